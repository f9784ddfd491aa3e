// The cost of printing a short message through the message core beside
// fprintf + fflush of the same text, to a pipe (drained by a thread) and to
// /dev/null, and the cost of the trace test in an untraced program. Prints
// the ratios at the end. Run: build/bench/imsg_bench
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

#include "ks/imsg.h"
#include "ks_msg.h"
#include "times_reporter.h"

namespace {

constexpr int kCalls = 1000000;
const char *const kText = "short message 42";

// Descriptor 1 is pointed at the sink while a benchmark runs; the results go
// to standard error.
int pipe_write = -1;
int devnull = -1;
int saved_stdout = -1;

void start_sinks()
{
    int fds[2];
    if (pipe(fds) != 0 || (devnull = open("/dev/null", O_WRONLY)) < 0 ||
        (saved_stdout = dup(STDOUT_FILENO)) < 0) {
        std::perror("imsg_bench");
        std::exit(1);
    }
    pipe_write = fds[1];
    std::thread([fd = fds[0]] {
        char buf[65536];
        while (read(fd, buf, sizeof buf) > 0 || errno == EINTR) {
        }
    }).detach();
}

class Sink {
public:
    explicit Sink(int to_pipe)
    {
        std::fflush(stdout);
        dup2(to_pipe ? pipe_write : devnull, STDOUT_FILENO);
    }
    ~Sink()
    {
        std::fflush(stdout);
        dup2(saved_stdout, STDOUT_FILENO);
    }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
};

void BM_fprintf_fflush(benchmark::State &state)
{
    Sink sink(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::fprintf(stdout, "%s\n", kText);
        std::fflush(stdout);
    }
}

void BM_imsg_print_literal(benchmark::State &state)
{
    Sink sink(static_cast<int>(state.range(0)));
    for (auto _ : state)
        imsg_print(IMSG_OK, "%s\n", -1, kText);
}

void BM_imsg_print_catalogued(benchmark::State &state)
{
    Sink sink(static_cast<int>(state.range(0)));
    for (auto _ : state)
        imsg_print(IMSG_OK, &_ks_ks_msg_table, ks_msg::kMsgLine, kText);
}

// An untraced program: after the first decision the cheap half of the
// idiom is false and the rest is never called.
void BM_trace_test_untraced(benchmark::State &state)
{
    imsg_should_trace("ks/bench", 1);
    long traced = 0;
    for (auto _ : state) {
        if (imsg_get_desired_verbosity() >= 1 && imsg_should_trace("ks/bench", 1))
            traced++;
        benchmark::DoNotOptimize(traced);
    }
}

// The same loop around one comparison of a plain integer.
void BM_integer_comparison(benchmark::State &state)
{
    volatile int level = 0;
    long traced = 0;
    for (auto _ : state) {
        if (level >= 1)
            traced++;
        benchmark::DoNotOptimize(traced);
    }
}

// The ratios of the run, printed after the benchmarks' own lines.
void print_ratios(const TimesReporter &times)
{
    std::cerr << "\nratio to fprintf + fflush of the same text (target: at most 1.5)\n";
    for (const char *sink : {"0", "1"}) {
        std::string base = std::string("BM_fprintf_fflush/") + sink + "/iterations:1000000";
        for (const char *what : {"BM_imsg_print_literal", "BM_imsg_print_catalogued"}) {
            auto ratio = times.ratio(std::string(what) + "/" + sink + "/iterations:1000000", base);
            if (ratio)
                std::fprintf(stderr, "  %-26s to %-9s %.2f\n", what, *sink == '0' ? "/dev/null" : "a pipe",
                             *ratio);
        }
    }
    auto trace = times.time("BM_trace_test_untraced");
    auto compare = times.time("BM_integer_comparison");
    if (trace && compare)
        std::fprintf(stderr, "  untraced trace test: %.2f ns, one integer comparison: %.2f ns\n", *trace,
                     *compare);
}

}  // namespace

BENCHMARK(BM_fprintf_fflush)->Arg(0)->Arg(1)->Iterations(kCalls);
BENCHMARK(BM_imsg_print_literal)->Arg(0)->Arg(1)->Iterations(kCalls);
BENCHMARK(BM_imsg_print_catalogued)->Arg(0)->Arg(1)->Iterations(kCalls);
BENCHMARK(BM_trace_test_untraced);
BENCHMARK(BM_integer_comparison);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    start_sinks();
    run_and_print_ratios(std::cerr, print_ratios);
    benchmark::Shutdown();
    return 0;
}
