// A console reporter that also keeps the time of each benchmark, so that a
// benchmark program can print its ratios to its peers at the end of a run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

class TimesReporter : public benchmark::ConsoleReporter {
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

    // The time per iteration of benchmark `name`, none when it did not run.
    std::optional<double> time(const std::string &name) const
    {
        auto t = times_.find(name);
        if (t == times_.end())
            return std::nullopt;
        return t->second;
    }

    // The time of `ours` over that of `theirs`, none unless both ran.
    std::optional<double> ratio(const std::string &ours, const std::string &theirs) const
    {
        auto o = time(ours);
        auto t = time(theirs);
        if (!o || !t)
            return std::nullopt;
        return *o / *t;
    }

private:
    std::map<std::string, double> times_;
};

// Runs the program's benchmarks, reporting to `out`, then hands their times
// to `print_ratios`: the part of main that every benchmark program shares.
inline void run_and_print_ratios(std::ostream &out, void (*print_ratios)(const TimesReporter &))
{
    TimesReporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter);
}
