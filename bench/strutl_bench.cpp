// The string module beside the C library in one run: counting characters
// against strlen, the searches against strchr/strstr/memmem, case
// conversion against a mbrtowc/towupper/wcrtomb loop, and the UTF-8/UTF-16
// conversions against iconv. Prints the ratios and their targets at the
// end. Run: build/bench/strutl_bench
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iconv.h>
#include <iostream>
#include <string>
#include <vector>

#include "ks/strutl.h"
#include "times_reporter.h"

namespace {

// Locales by argument: 0 "C", 1 "C.UTF-8".
const char *const kLocales[] = {"C", "C.UTF-8"};

void enter(benchmark::State &state, int locale)
{
    if (std::setlocale(LC_ALL, kLocales[locale]) == nullptr)
        state.SkipWithError("locale missing");
}

// Text of `size` bytes. In UTF-8 (`utf8` set) one two- or three-byte
// character stands in each `every` bytes (0: none, all ASCII; 1: all of
// them), in C the text is ASCII.
std::string text(size_t size, bool utf8, size_t every = 64)
{
    static const char words[] = "the quick brown fox jumps over a lazy dog, ";
    std::string s;
    for (size_t i = 0; s.size() < size; i++) {
        if (utf8 && every != 0 && i % every == every - 1)
            s += i % (2 * every) == 2 * every - 1 ? "\xe2\x82\xac" : "\xc3\xa9";
        else
            s += words[i % (sizeof words - 1)];
    }
    s.resize(size);
    return s;
}

// A text copied to a 64-byte boundary, so that the C library's functions
// and ours see the same alignment (which alone moves strlen by a third).
class Text {
public:
    explicit Text(const std::string &s)
        : size_(s.size()), p_(static_cast<char *>(std::aligned_alloc(64, (s.size() + 64) / 64 * 64)))
    {
        std::memcpy(p_, s.c_str(), s.size() + 1);
    }
    ~Text() { std::free(p_); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    const char *c_str() const { return p_; }
    const char *data() const { return p_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    char *p_;
};

// Counting: arguments locale, size, and how often a character that is not
// ASCII stands in the UTF-8 text.
std::string counted_text(const benchmark::State &state)
{
    return text(static_cast<size_t>(state.range(1)), state.range(0) == 1,
                static_cast<size_t>(state.range(2)));
}

constexpr size_t kSize = 4096;

void BM_strlen(benchmark::State &state)
{
    enter(state, static_cast<int>(state.range(0)));
    Text s(counted_text(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(std::strlen(s.c_str()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}

void BM_strutl_mb_strlen(benchmark::State &state)
{
    enter(state, static_cast<int>(state.range(0)));
    Text s(counted_text(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(strutl_mb_strlen(s.c_str()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}

// The searches look for what stands only at the end of the text.
void BM_strchr(benchmark::State &state)
{
    enter(state, static_cast<int>(state.range(0)));
    Text s(text(kSize, state.range(0) == 1) + "#");
    for (auto _ : state)
        benchmark::DoNotOptimize(std::strchr(s.c_str(), '#'));
}

void BM_strutl_find_char(benchmark::State &state)
{
    enter(state, static_cast<int>(state.range(0)));
    Text s(text(kSize, state.range(0) == 1) + "#");
    size_t pos;
    for (auto _ : state)
        benchmark::DoNotOptimize(strutl_find_char(s.c_str(), 0, '#', &pos));
}

void BM_strstr(benchmark::State &state)
{
    enter(state, static_cast<int>(state.range(0)));
    Text s(text(kSize, state.range(0) == 1) + "needle");
    for (auto _ : state)
        benchmark::DoNotOptimize(std::strstr(s.c_str(), "needle"));
}

void BM_strutl_find_str(benchmark::State &state)
{
    enter(state, static_cast<int>(state.range(0)));
    Text s(text(kSize, state.range(0) == 1) + "needle");
    size_t pos;
    for (auto _ : state)
        benchmark::DoNotOptimize(strutl_find_str(s.c_str(), 0, "needle", &pos));
}

void BM_memmem(benchmark::State &state)
{
    enter(state, static_cast<int>(state.range(0)));
    Text s(text(kSize, state.range(0) == 1) + "needle");
    for (auto _ : state)
        benchmark::DoNotOptimize(memmem(s.data(), s.size(), "needle", 6));
}

void BM_strutl_find_str_range(benchmark::State &state)
{
    enter(state, static_cast<int>(state.range(0)));
    Text s(text(kSize, state.range(0) == 1) + "needle");
    size_t pos;
    for (auto _ : state)
        benchmark::DoNotOptimize(strutl_find_str_range(s.c_str(), 0, s.size(), "needle", &pos));
}

// The reference case conversion: the obvious loop through the wide form.
size_t wide_loop_upper(const char *src, size_t len, char *dst)
{
    std::mbstate_t in{}, out{};
    size_t j = 0;
    for (size_t i = 0; i < len;) {
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, src + i, len - i, &in);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
            in = {};
            dst[j++] = src[i++];
            continue;
        }
        j += std::wcrtomb(dst + j, static_cast<wchar_t>(std::towupper(static_cast<wint_t>(wc))), &out);
        i += n;
    }
    dst[j] = '\0';
    return j;
}

// Case conversion: arguments locale and how often a character that is not
// ASCII stands in the UTF-8 text (1: all of them, a text of a script other
// than Latin as far as the conversion's cost goes).
std::string case_text(const benchmark::State &state)
{
    return text(kSize, state.range(0) == 1, static_cast<size_t>(state.range(1)));
}

void BM_towupper_loop(benchmark::State &state)
{
    enter(state, static_cast<int>(state.range(0)));
    std::string s = case_text(state);
    std::vector<char> dst(s.size() * 6 + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(wide_loop_upper(s.c_str(), s.size(), dst.data()));
}

void BM_strutl_cvt_case_string(benchmark::State &state)
{
    enter(state, static_cast<int>(state.range(0)));
    std::string s = case_text(state);
    std::vector<char> dst(s.size() * 6 + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(strutl_cvt_case_string(s.c_str(), 1, dst.size(), dst.data()));
}

// UTF-8 text of many scripts for the UTF conversions.
std::string utf8_text()
{
    std::string s;
    const char *const pieces[] = {"plain ascii words ", "\xc3\xa9t\xc3\xa9 ", "\xe2\x82\xac\xe6\x97\xa5\xe6\x9c\xac ",
                                  "\xf0\x9f\x98\x80 "};
    for (int i = 0; s.size() < kSize; i++)
        s += pieces[i % 4];
    return s;
}

void BM_iconv_utf8_to_utf16(benchmark::State &state)
{
    std::string s = utf8_text();
    std::vector<char> out(s.size() * 4);
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    for (auto _ : state) {
        char *in = s.data();
        size_t in_left = s.size();
        char *o = out.data();
        size_t out_left = out.size();
        benchmark::DoNotOptimize(iconv(cd, &in, &in_left, &o, &out_left));
    }
    iconv_close(cd);
}

void BM_strutl_utf8to16(benchmark::State &state)
{
    std::string s = utf8_text();
    std::vector<uint32_t> out(s.size() + 1);
    size_t consumed;
    for (auto _ : state)
        benchmark::DoNotOptimize(strutl_utf8to16(out.data(), s.data(), s.size(), s.size(), &consumed));
}

std::vector<uint32_t> utf16_units(const std::string &s)
{
    std::vector<uint32_t> units(s.size() + 1);
    size_t consumed;
    strutl_utf8to16(units.data(), s.data(), s.size(), s.size(), &consumed);
    units.resize(std::char_traits<char32_t>::length(reinterpret_cast<const char32_t *>(units.data())));
    return units;
}

void BM_iconv_utf16_to_utf8(benchmark::State &state)
{
    std::vector<uint32_t> units = utf16_units(utf8_text());
    std::string in16;
    for (uint32_t u : units) {
        in16 += static_cast<char>(u & 0xFF);
        in16 += static_cast<char>(u >> 8);
    }
    std::vector<char> out(units.size() * 4 + 1);
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    for (auto _ : state) {
        char *in = in16.data();
        size_t in_left = in16.size();
        char *o = out.data();
        size_t out_left = out.size();
        benchmark::DoNotOptimize(iconv(cd, &in, &in_left, &o, &out_left));
    }
    iconv_close(cd);
}

void BM_strutl_utf16to8(benchmark::State &state)
{
    std::vector<uint32_t> units = utf16_units(utf8_text());
    std::vector<char> out(units.size() * 4 + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(strutl_utf16to8(out.data(), units.data(), units.size(), out.size() - 1));
}

struct Comparison {
    const char *ours;
    const char *theirs;
    const char *args;  // "", "/locale" or the benchmark's arguments
    const char *what;
    double target;  // ratio ours/theirs at most this; 0: no target
};

const Comparison comparisons[] = {
    {"BM_strutl_mb_strlen", "BM_strlen", "/0/64/0", "mb_strlen, C, 64 bytes", 1.05},
    {"BM_strutl_mb_strlen", "BM_strlen", "/0/4096/0", "mb_strlen, C, 4096 bytes", 1.05},
    {"BM_strutl_mb_strlen", "BM_strlen", "/0/65536/0", "mb_strlen, C, 65536 bytes", 1.05},
    {"BM_strutl_mb_strlen", "BM_strlen", "/1/64/0", "mb_strlen, UTF-8 ASCII, 64 bytes", 3.0},
    {"BM_strutl_mb_strlen", "BM_strlen", "/1/4096/0", "mb_strlen, UTF-8 ASCII, 4096 bytes", 3.0},
    {"BM_strutl_mb_strlen", "BM_strlen", "/1/4096/1024", "mb_strlen, UTF-8 1 in 1024, 4096", 3.0},
    {"BM_strutl_mb_strlen", "BM_strlen", "/1/4096/256", "mb_strlen, UTF-8 1 in 256, 4096", 3.0},
    {"BM_strutl_mb_strlen", "BM_strlen", "/1/64/64", "mb_strlen, UTF-8 1 in 64, 64 bytes", 3.0},
    {"BM_strutl_mb_strlen", "BM_strlen", "/1/4096/64", "mb_strlen, UTF-8 1 in 64, 4096", 3.0},
    {"BM_strutl_mb_strlen", "BM_strlen", "/1/4096/1", "mb_strlen, UTF-8 none ASCII, 4096", 0},
    {"BM_strutl_find_char", "BM_strchr", "/0", "find_char, C", 1.3},
    {"BM_strutl_find_str", "BM_strstr", "/0", "find_str, C", 1.3},
    {"BM_strutl_find_str_range", "BM_memmem", "/0", "find_str_range, C", 1.3},
    {"BM_strutl_find_char", "BM_strchr", "/1", "find_char, UTF-8", 0},
    {"BM_strutl_find_str", "BM_strstr", "/1", "find_str, UTF-8", 0},
    {"BM_strutl_find_str_range", "BM_memmem", "/1", "find_str_range, UTF-8", 0},
    {"BM_strutl_cvt_case_string", "BM_towupper_loop", "/0/64", "cvt_case_string, C", 1.2},
    {"BM_strutl_cvt_case_string", "BM_towupper_loop", "/1/64", "cvt_case_string, UTF-8", 1.2},
    {"BM_strutl_cvt_case_string", "BM_towupper_loop", "/1/1", "cvt_case_string, UTF-8 none ASCII", 1.2},
    {"BM_strutl_utf8to16", "BM_iconv_utf8_to_utf16", "", "utf8to16 (iconv: at least as fast)", 1.0},
    {"BM_strutl_utf16to8", "BM_iconv_utf16_to_utf8", "", "utf16to8 (iconv: at least as fast)", 1.0},
};

// The ratios of the run, printed after the benchmarks' own lines.
void print_ratios(const TimesReporter &times)
{
    std::fprintf(stderr, "\nratio of the time to the C library's (target in brackets)\n");
    for (const Comparison &c : comparisons) {
        auto ratio = times.ratio(std::string(c.ours) + c.args, std::string(c.theirs) + c.args);
        if (!ratio)
            continue;
        if (c.target > 0)
            std::fprintf(stderr, "  %-40s %5.2f  (at most %.2f)%s\n", c.what, *ratio, c.target,
                         *ratio > c.target ? "  MISSED" : "");
        else
            std::fprintf(stderr, "  %-40s %5.2f\n", c.what, *ratio);
    }
}

}  // namespace

// Locale, size, one character not ASCII in so many bytes of UTF-8 text.
void count_args(benchmark::internal::Benchmark *b)
{
    b->Args({0, 64, 0})->Args({0, 4096, 0})->Args({0, 65536, 0});
    b->Args({1, 64, 0})->Args({1, 4096, 0})->Args({1, 4096, 1024})->Args({1, 4096, 256});
    b->Args({1, 64, 64})->Args({1, 4096, 64})->Args({1, 4096, 1});
}
BENCHMARK(BM_strlen)->Apply(count_args);
BENCHMARK(BM_strutl_mb_strlen)->Apply(count_args);
BENCHMARK(BM_strchr)->Arg(0)->Arg(1);
BENCHMARK(BM_strutl_find_char)->Arg(0)->Arg(1);
BENCHMARK(BM_strstr)->Arg(0)->Arg(1);
BENCHMARK(BM_strutl_find_str)->Arg(0)->Arg(1);
BENCHMARK(BM_memmem)->Arg(0)->Arg(1);
BENCHMARK(BM_strutl_find_str_range)->Arg(0)->Arg(1);
// Locale, one character not ASCII in so many bytes of UTF-8 text.
void case_args(benchmark::internal::Benchmark *b)
{
    b->Args({0, 64})->Args({1, 64})->Args({1, 1});
}
BENCHMARK(BM_towupper_loop)->Apply(case_args);
BENCHMARK(BM_strutl_cvt_case_string)->Apply(case_args);
BENCHMARK(BM_iconv_utf8_to_utf16);
BENCHMARK(BM_strutl_utf8to16);
BENCHMARK(BM_iconv_utf16_to_utf8);
BENCHMARK(BM_strutl_utf16to8);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    run_and_print_ratios(std::cerr, print_ratios);
    benchmark::Shutdown();
    return 0;
}
