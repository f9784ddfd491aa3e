// The date module beside the C library in one run: the date token against
// localtime_r + strftime("%FT%T%z"), ISO 8601 parsing against strptime +
// mktime, and the numeric stamps against strptime. The zone is
// Europe/Berlin (TZ is set before the first call), so that both sides look
// up a real zone. Prints the ratios and their targets at the end.
// Run: build/bench/date_bench (shared) or build/bench/date_bench_static.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "ks/date.h"
#include "times_reporter.h"

namespace {

constexpr time_t kMarch2011 = 1300094813;

void BM_date_fmt_token_general(benchmark::State &state)
{
    time_t t = kMarch2011;
    for (auto _ : state) {
        char *text = date_fmt_token_general(t++, DATE_TOKEN_DATE_TIME, DATE_FMT_STYLE_ISO, 0, 0);
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
}

void BM_localtime_strftime(benchmark::State &state)
{
    time_t t = kMarch2011;
    for (auto _ : state) {
        tm local;
        char text[128];
        localtime_r(&t, &local);
        t++;
        benchmark::DoNotOptimize(std::strftime(text, sizeof text, "%FT%T%z", &local));
        benchmark::DoNotOptimize(text);
    }
}

// Argument 0: with a zone offset; 1: local time.
const char *const kIso[] = {"2011-03-14T09:26:53+02:00", "2011-03-14T09:26:53"};
const char *const kIsoFormat[] = {"%Y-%m-%dT%H:%M:%S%z", "%Y-%m-%dT%H:%M:%S"};

void BM_date_str_to_time_iso(benchmark::State &state)
{
    const char *text = kIso[state.range(0)];
    for (auto _ : state) {
        time_t t;
        benchmark::DoNotOptimize(date_str_to_time(text, &t));
        benchmark::DoNotOptimize(t);
    }
}

void BM_strptime_mktime(benchmark::State &state)
{
    const char *text = kIso[state.range(0)];
    const char *format = kIsoFormat[state.range(0)];
    for (auto _ : state) {
        tm fields = {};
        fields.tm_isdst = -1;
        strptime(text, format, &fields);
        time_t t = mktime(&fields);
        benchmark::DoNotOptimize(t);
    }
}

void BM_date_numeric_str_to_time(benchmark::State &state)
{
    for (auto _ : state) {
        time_t t;
        benchmark::DoNotOptimize(date_numeric_str_to_time(0, "110314.092653", &t));
        benchmark::DoNotOptimize(t);
    }
}

void BM_strptime_numeric(benchmark::State &state)
{
    for (auto _ : state) {
        tm fields = {};
        benchmark::DoNotOptimize(strptime("110314.092653", "%y%m%d.%H%M%S", &fields));
        benchmark::DoNotOptimize(fields);
    }
}

// The floor of any conversion of local fields: one mktime.
void BM_mktime(benchmark::State &state)
{
    for (auto _ : state) {
        tm fields = {};
        fields.tm_year = 111;
        fields.tm_mon = 2;
        fields.tm_mday = 14;
        fields.tm_hour = 9;
        fields.tm_isdst = -1;
        benchmark::DoNotOptimize(mktime(&fields));
    }
}

void print_ratio(const TimesReporter &times, const char *what, const char *ours, const char *theirs,
                 double target)
{
    if (auto ratio = times.ratio(ours, theirs))
        std::fprintf(stderr, "  %-44s %.2f (target at most %.1f)\n", what, *ratio, target);
}

void print_ratios(const TimesReporter &times)
{
    std::fprintf(stderr, "ratios (date module / C library):\n");
    print_ratio(times, "date_fmt_token_general / localtime_r+strftime", "BM_date_fmt_token_general",
                "BM_localtime_strftime", 1.5);
    print_ratio(times, "date_str_to_time ISO, offset / strptime+mktime",
                "BM_date_str_to_time_iso/0", "BM_strptime_mktime/0", 4);
    print_ratio(times, "date_str_to_time ISO, local / strptime+mktime", "BM_date_str_to_time_iso/1",
                "BM_strptime_mktime/1", 4);
    print_ratio(times, "date_numeric_str_to_time / strptime", "BM_date_numeric_str_to_time",
                "BM_strptime_numeric", 2);
    print_ratio(times, "mktime alone / strptime", "BM_mktime", "BM_strptime_numeric", 2);
}

}  // namespace

BENCHMARK(BM_date_fmt_token_general);
BENCHMARK(BM_localtime_strftime);
BENCHMARK(BM_date_str_to_time_iso)->Arg(0)->Arg(1);
BENCHMARK(BM_strptime_mktime)->Arg(0)->Arg(1);
BENCHMARK(BM_date_numeric_str_to_time);
BENCHMARK(BM_strptime_numeric);
BENCHMARK(BM_mktime);

int main(int argc, char **argv)
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    benchmark::Initialize(&argc, argv);
    run_and_print_ratios(std::cout, print_ratios);
    benchmark::Shutdown();
    return 0;
}
