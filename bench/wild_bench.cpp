// Wildcard matching beside glibc's fnmatch (FNM_PATHNAME for path-name
// mode) on the same patterns and texts, in C and C.UTF-8, and the patterns
// that make a matcher with one recursive try per position explode (no
// fnmatch beside those: a backtracking fnmatch would take minutes). The
// pattern is compiled once, as users do; fnmatch reads its pattern on each
// call. Prints the ratios and the targets at the end. Built twice:
// wild_bench calls the shared library (through the PLT), wild_bench_static
// the static one. Run: build/bench/wild_bench
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <fnmatch.h>
#include <iostream>
#include <string>
#include <vector>

#include "ks/wild.h"
#include "times_reporter.h"

namespace {

const char *const kLocales[] = {"C", "C.UTF-8"};

// Patterns on which wild_match and fnmatch agree: no `!`, `^`, `...` nor
// brace, no leading dot.
struct Case {
    const char *name;
    const char *pattern;
    std::string text;
    bool path;
};

const std::vector<Case> &cases()
{
    static const std::vector<Case> all = {
        {"star_suffix", "*.c", "main.c", false},
        {"star_suffix_miss", "*.c", "lib/ks/strutl_step_internal.h", false},
        {"literal", "Makefile.in", "Makefile.in", false},
        {"path_components", "src/*/x?.[ch]", "src/lib/x1.c", true},
        {"path_miss", "src/*/*.c", "src/lib/deep/name.c", true},
        {"stars_inside", "a*b*c*d", "aXXXXbXXXXcXXXXdXXXXaXXXXbXXXXcXXXXd", false},
        {"set_range", "[a-z]*[0-9]", "filename7", false},
        {"long_miss", "*needle*", std::string(200, 'h').append("needl"), false},
        {"question_marks", "????????.???", "abcdefgh.txt", false},
    };
    return all;
}

struct Pathological {
    const char *name;
    const char *pattern;
    std::string text;
    bool path;
};

std::string components(int n, const char *last)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += "d/";
    s += last;
    return s;
}

const std::vector<Pathological> &pathological()
{
    static const std::vector<Pathological> all = {
        {"stars_60", "*a*a*a*a*a*a*a*a*b", std::string(60, 'a'), false},
        {"stars_60_path", "*a*a*a*a*a*a*a*a*b", std::string(60, 'a'), true},
        {"dots_40", ".../.../.../.../q", components(40, "x"), true},
        {"star_question_80", "*?*?*?*?*?*?*?*?*?*?*?*?c", std::string(80, 'x'), true},
    };
    return all;
}

std::vector<char> compile(const char *pattern)
{
    std::vector<char> buf(std::string(pattern).size() * 2 + 8);
    int wild;
    if (wild_compile_pattern(pattern, static_cast<int>(buf.size()), buf.data(), &wild) < 0)
        std::abort();
    return buf;
}

bool enter(benchmark::State &state, int locale)
{
    if (std::setlocale(LC_ALL, kLocales[locale]) != nullptr)
        return true;
    state.SkipWithError("locale missing");
    return false;
}

void BM_wild_match(benchmark::State &state)
{
    if (!enter(state, static_cast<int>(state.range(0))))
        return;
    const Case &c = cases()[static_cast<size_t>(state.range(1))];
    std::vector<char> compiled = compile(c.pattern);
    const char *text = c.text.c_str();
    for (auto _ : state)
        benchmark::DoNotOptimize(wild_match(compiled.data(), text, c.path));
}

void BM_fnmatch(benchmark::State &state)
{
    if (!enter(state, static_cast<int>(state.range(0))))
        return;
    const Case &c = cases()[static_cast<size_t>(state.range(1))];
    const char *text = c.text.c_str();
    const int flags = c.path ? FNM_PATHNAME : 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(fnmatch(c.pattern, text, flags));
}

void BM_wild_pathological(benchmark::State &state)
{
    if (!enter(state, static_cast<int>(state.range(0))))
        return;
    const Pathological &p = pathological()[static_cast<size_t>(state.range(1))];
    std::vector<char> compiled = compile(p.pattern);
    const char *text = p.text.c_str();
    for (auto _ : state)
        benchmark::DoNotOptimize(wild_match(compiled.data(), text, p.path));
}

// The collation calls that the rule makes for the row set_range ("[a-z]*[0-9]"
// against "filename7") in a multibyte locale, where a range is decided by
// strcoll: the first set's test of "f" and the second set's test of each of
// the eight later characters, two calls each. No matcher that follows the
// rule goes below this.
void BM_strcoll_floor_set_range(benchmark::State &state)
{
    if (!enter(state, static_cast<int>(state.range(0))))
        return;
    static const char *const calls[][2] = {
        {"a", "f"}, {"f", "z"}, {"0", "i"}, {"i", "9"}, {"0", "l"}, {"l", "9"},
        {"0", "e"}, {"e", "9"}, {"0", "n"}, {"n", "9"}, {"0", "a"}, {"a", "9"},
        {"0", "m"}, {"m", "9"}, {"0", "e"}, {"e", "9"}, {"0", "7"}, {"7", "9"},
    };
    for (auto _ : state)
        for (const auto &c : calls)
            benchmark::DoNotOptimize(std::strcoll(c[0], c[1]));
}

void case_args(benchmark::internal::Benchmark *b)
{
    for (int locale = 0; locale < 2; locale++)
        for (size_t i = 0; i < cases().size(); i++)
            b->Args({locale, static_cast<int64_t>(i)});
}

void pathological_args(benchmark::internal::Benchmark *b)
{
    for (int locale = 0; locale < 2; locale++)
        for (size_t i = 0; i < pathological().size(); i++)
            b->Args({locale, static_cast<int64_t>(i)});
}

// The two matchers must give the same results, or the comparison means
// nothing.
bool agree()
{
    bool ok = true;
    for (const char *locale : kLocales) {
        if (std::setlocale(LC_ALL, locale) == nullptr)
            continue;
        for (const Case &c : cases()) {
            std::vector<char> compiled = compile(c.pattern);
            int ours = wild_match(compiled.data(), c.text.c_str(), c.path);
            int theirs = fnmatch(c.pattern, c.text.c_str(), c.path ? FNM_PATHNAME : 0) == 0;
            if (ours != theirs) {
                std::fprintf(stderr, "%s: %s gives %d, fnmatch %d\n", locale, c.name, ours, theirs);
                ok = false;
            }
        }
    }
    std::setlocale(LC_ALL, "C");
    return ok;
}

// The name of benchmark `base` with the arguments locale and case.
std::string run_name(const char *base, int locale, size_t i)
{
    char name[96];
    std::snprintf(name, sizeof name, "%s/%d/%zu", base, locale, i);
    return name;
}

void print_ratios(const TimesReporter &times)
{
    std::fprintf(stderr, "\nratio of wild_match's time to fnmatch's (target: at most 1.00)\n");
    for (int locale = 0; locale < 2; locale++) {
        for (size_t i = 0; i < cases().size(); i++) {
            auto ratio = times.ratio(run_name("BM_wild_match", locale, i),
                                     run_name("BM_fnmatch", locale, i));
            if (!ratio)
                continue;
            std::fprintf(stderr, "  %-8s %-18s %5.2f%s\n", kLocales[locale], cases()[i].name,
                         *ratio, *ratio > 1.0 ? "  MISSED" : "");
        }
    }
    for (size_t i = 0; i < cases().size(); i++) {
        if (std::strcmp(cases()[i].name, "set_range") != 0)
            continue;
        auto floor = times.ratio("BM_strcoll_floor_set_range/1", run_name("BM_fnmatch", 1, i));
        if (floor)
            std::fprintf(stderr, "  C.UTF-8  set_range: its strcoll calls alone %5.2f\n", *floor);
    }
    std::fprintf(stderr, "\npathological rows (target: under 1 ms each)\n");
    for (int locale = 0; locale < 2; locale++) {
        for (size_t i = 0; i < pathological().size(); i++) {
            auto t = times.time(run_name("BM_wild_pathological", locale, i));
            if (!t)
                continue;
            // The reporter's times are in the benchmark's unit, here ns.
            double ms = *t / 1e6;
            std::fprintf(stderr, "  %-8s %-18s %9.4f ms%s\n", kLocales[locale],
                         pathological()[i].name, ms, ms >= 1.0 ? "  MISSED" : "");
        }
    }
}

}  // namespace

BENCHMARK(BM_fnmatch)->Apply(case_args);
BENCHMARK(BM_wild_match)->Apply(case_args);
BENCHMARK(BM_wild_pathological)->Apply(pathological_args);
BENCHMARK(BM_strcoll_floor_set_range)->Arg(1);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (!agree())
        return 1;
    run_and_print_ratios(std::cerr, print_ratios);
    benchmark::Shutdown();
    return 0;
}
