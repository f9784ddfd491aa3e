// Message lists and text layout beside the C library in one run: building
// reports of 1 MB and 10 MB with imsg_list_add_msg and imsg_list_add_str
// (the time per byte must not grow with the report: linear, not
// quadratic), and imsg_strwidth against mbstowcs + wcswidth in C.UTF-8
// and EUC-JP. Prints the ratios and their targets at the end.
// Run: build/bench/imsg_list_bench (shared) or build/bench/imsg_list_bench_static.
// The EUC-JP locale is the one the test suites build (ctest -R ks_test_locales).
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iconv.h>
#include <iostream>
#include <langinfo.h>
#include <string>
#include <vector>
#include <wchar.h>

#include "ks/imsg.h"
#include "times_reporter.h"

namespace {

// The list benchmarks grow a fresh list in each iteration until it reaches the length in argument
// 0; the width benchmarks enter a locale, make a text in its codeset and time two ways to measure
// it. The locale belongs to the whole process, so enter must come before text, and "C" is put back
// afterwards. print_ratios finds the results by name, so the names it spells out must follow the
// functions and arguments registered with BENCHMARK.
constexpr long kMB = 1 << 20;

// A report line of 80 bytes.
void BM_imsg_list_add_msg(benchmark::State &state)
{
    const long size = state.range(0);
    for (auto _ : state) {
        imsg_list_t list;
        imsg_list_create(&list);
        for (int i = 0; list.list_buf_len < size; i++)
            imsg_list_add_msg(&list, "%-40s %12d %-24s\n", -1, "/home/user/project/src/file.c", i,
                              "modified");
        benchmark::DoNotOptimize(list.list_buf);
        imsg_list_destroy(&list);
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_imsg_list_add_str(benchmark::State &state)
{
    const long size = state.range(0);
    const std::string line(79, 'x');
    // 79 letters and the newline make 80 bytes an append. The string is built outside the loop, so
    // its cost is not timed.
    const std::string text = line + "\n";
    for (auto _ : state) {
        imsg_list_t list;
        imsg_list_create(&list);
        while (list.list_buf_len < size)
            imsg_list_add_str(&list, text.c_str());
        benchmark::DoNotOptimize(list.list_buf);
        imsg_list_destroy(&list);
    }
    // Counts the size asked for, not the length reached, which may be a little more because whole
    // lines are added.
    state.SetBytesProcessed(state.iterations() * size);
}

// Locales by argument: 0 "C.UTF-8", 1 "ja_JP.eucJP".
const char *const kLocales[] = {"C.UTF-8", "ja_JP.eucJP"};

// Texts by argument: 0 Japanese, 1 Japanese and ASCII mixed (one word in
// three), 2 ASCII; about 4 KB, in the locale's codeset.
std::string text(int kind)
{
    static const char *const pieces[] = {"日本語の文章です。", "the word ", "abc def "};
    std::string utf8;
    // Adds whole pieces, so no character is cut. The Japanese piece has 9 characters of 3 bytes:
    // 152 of them give 4104 bytes, the first length not below 4096.
    for (int i = 0; utf8.size() < 4096; i++)
        utf8 += kind == 0 ? pieces[0] : kind == 2 ? pieces[2] : pieces[i % 3 == 0 ? 0 : 1];
    // The target is the codeset of the locale in force, which is why the caller must have entered
    // it already.
    iconv_t cd = iconv_open(nl_langinfo(CODESET), "UTF-8");
    // Twice the input is ample: these characters take 3 bytes in UTF-8 and 2 in EUC-JP.
    std::string out(utf8.size() * 2, '\0');
    char *in = utf8.data(), *o = out.data();
    size_t in_left = utf8.size(), out_left = out.size();
    iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    // iconv lowers out_left by what it writes, so the difference is the converted length.
    // Untrimmed, the padding would count in the bytes processed.
    out.resize(out.size() - out_left);
    return out;
}

bool enter(benchmark::State &state)
{
    // The C library consults LOCPATH when it loads a locale, so it has to be set before setlocale.
    setenv("LOCPATH", TEST_LOCPATH, 1);
    if (std::setlocale(LC_ALL, kLocales[state.range(0)]) == nullptr) {
        state.SkipWithError("locale missing: run ctest -R ks_test_locales first");
        return false;
    }
    return true;
}

void BM_imsg_strwidth(benchmark::State &state)
{
    // enter has already marked the run as skipped; going on would build the text in the wrong
    // codeset.
    if (!enter(state))
        return;
    std::string s = text(static_cast<int>(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(imsg_strwidth(s.c_str()));
    state.SetBytesProcessed(state.iterations() * static_cast<long>(s.size()));
    std::setlocale(LC_ALL, "C");
}

void BM_mbstowcs_wcswidth(benchmark::State &state)
{
    if (!enter(state))
        return;
    std::string s = text(static_cast<int>(state.range(1)));
    // A character takes at least one byte, so one element per byte and one for the terminator
    // always suffice.
    std::vector<wchar_t> wide(s.size() + 1);
    for (auto _ : state) {
        // The conversion is timed too, since imsg_strwidth also starts from the multibyte string.
        size_t n = std::mbstowcs(wide.data(), s.c_str(), wide.size());
        benchmark::DoNotOptimize(::wcswidth(wide.data(), n));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(s.size()));
    std::setlocale(LC_ALL, "C");
}

BENCHMARK(BM_imsg_list_add_msg)->Arg(kMB)->Arg(10 * kMB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_imsg_list_add_str)->Arg(kMB)->Arg(10 * kMB)->Unit(benchmark::kMillisecond);
// Two locales by three texts: six runs, named from /0/0 to /1/2.
BENCHMARK(BM_imsg_strwidth)->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(BM_mbstowcs_wcswidth)->ArgsProduct({{0, 1}, {0, 1, 2}});

// scale takes out the difference in work. A 10 MB report that takes 10.5 times as long as 1 MB
// gives 10.5 / 10 = 1.05, within 1.2; quadratic growth would give about 10. Without a ratio no
// line is printed.
void print_ratio(const TimesReporter &times, const char *what, const std::string &ours,
                 const std::string &theirs, double scale, double target)
{
    if (auto ratio = times.ratio(ours, theirs))
        std::fprintf(stderr, "  %-52s %.2f (target at most %.1f)\n", what, *ratio / scale, target);
}

void print_ratios(const TimesReporter &times)
{
    std::fprintf(stderr, "ratios:\n");
    print_ratio(times, "add_msg: time per byte, 10 MB / 1 MB", "BM_imsg_list_add_msg/10485760",
                "BM_imsg_list_add_msg/1048576", 10, 1.2);
    print_ratio(times, "add_str: time per byte, 10 MB / 1 MB", "BM_imsg_list_add_str/10485760",
                "BM_imsg_list_add_str/1048576", 10, 1.2);
    // Both label arrays must keep the order of kLocales and of the kinds in text, as l and k also
    // form the names: /1/2 is EUC-JP, ASCII.
    static const char *const locales[] = {"C.UTF-8", "EUC-JP"};
    static const char *const kinds[] = {"Japanese", "mixed", "ASCII"};
    for (int l = 0; l < 2; l++)
        for (int k = 0; k < 3; k++) {
            char what[96], ours[64], theirs[64];
            std::snprintf(what, sizeof what, "imsg_strwidth / mbstowcs+wcswidth, %s, %s",
                          locales[l], kinds[k]);
            std::snprintf(ours, sizeof ours, "BM_imsg_strwidth/%d/%d", l, k);
            std::snprintf(theirs, sizeof theirs, "BM_mbstowcs_wcswidth/%d/%d", l, k);
            print_ratio(times, what, ours, theirs, 1, 1.2);
        }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize removes the options it knows; anything left over ends the program before a
    // benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    run_and_print_ratios(std::cout, print_ratios);
    benchmark::Shutdown();
    return 0;
}
