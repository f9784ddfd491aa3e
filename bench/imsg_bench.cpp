// The cost of printing a short message through the message core beside
// fprintf + fflush of the same text, to a pipe (drained by a thread) and to
// /dev/null, and the cost of the trace test in an untraced program. Prints
// the ratios at the end. Run: build/bench/imsg_bench
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

#include "ks/imsg.h"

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
        imsg_print(IMSG_OK, &_ks_ks_msg_table, 0, kText);  // "%s\n"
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

// Records each run's time per call beside showing it.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // With --benchmark_repetitions the medians stand for the runs.
        for (const auto &run : runs) {
            std::string name = run.benchmark_name();
            size_t cut = name.rfind("_median");
            if (cut != std::string::npos && cut + 7 == name.size())
                times_[name.substr(0, cut)] = run.GetAdjustedRealTime();
            else if (times_.find(name) == times_.end() || run.run_type == Run::RT_Iteration)
                times_[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const
    {
        std::cerr << "\nratio to fprintf + fflush of the same text (target: at most 1.5)\n";
        for (const char *sink : {"0", "1"}) {
            std::string base = std::string("BM_fprintf_fflush/") + sink + "/iterations:1000000";
            auto b = times_.find(base);
            if (b == times_.end())
                continue;
            for (const char *what : {"BM_imsg_print_literal", "BM_imsg_print_catalogued"}) {
                auto t = times_.find(std::string(what) + "/" + sink + "/iterations:1000000");
                if (t != times_.end())
                    std::fprintf(stderr, "  %-26s to %-9s %.2f\n", what, *sink == '0' ? "/dev/null" : "a pipe",
                                 t->second / b->second);
            }
        }
        auto trace = times_.find("BM_trace_test_untraced");
        auto compare = times_.find("BM_integer_comparison");
        if (trace != times_.end() && compare != times_.end())
            std::fprintf(stderr, "  untraced trace test: %.2f ns, one integer comparison: %.2f ns\n",
                         trace->second, compare->second);
    }

private:
    std::map<std::string, double> times_;
};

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
    RatioReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
