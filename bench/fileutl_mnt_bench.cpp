// The mount-table cache and the physical path name. A cached
// fileutl_setmntent costs one poll of the open table; beside it the same
// open after fileutl_flushmntent, which reads and parses the whole table
// again, and a plain read of /proc/self/mountinfo. fileutl_abspn of a
// directory six levels deep beside realpath(3), which asks the kernel for
// each component instead of walking up. Ratios printed at the end.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ks/fileutl_mnt.h"
#include "ks/fileutl_path.h"
#include "times_reporter.h"

namespace {

void BM_setmntent_cached(benchmark::State &state)
{
    fileutl_endmntent(fileutl_setmntent());
    for (auto _ : state) {
        fileutl_mnthandle_t *h = fileutl_setmntent();
        benchmark::DoNotOptimize(h);
        fileutl_endmntent(h);
    }
}

void BM_setmntent_reread(benchmark::State &state)
{
    for (auto _ : state) {
        fileutl_flushmntent();
        fileutl_mnthandle_t *h = fileutl_setmntent();
        benchmark::DoNotOptimize(h);
        fileutl_endmntent(h);
    }
}

void BM_read_mountinfo(benchmark::State &state)
{
    char buf[65536];
    for (auto _ : state) {
        int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        while (read(fd, buf, sizeof buf) > 0) {
        }
        close(fd);
    }
}

std::string deep_dir()
{
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/fileutl-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        for (const char *d : {"/a", "/b", "/c", "/d", "/e", "/f"}) {
            dir += d;
            mkdir(dir.c_str(), 0755);
        }
    }
    return dir;
}

void BM_fileutl_abspn(benchmark::State &state)
{
    std::string dir = deep_dir();
    char out[1024];
    for (auto _ : state)
        benchmark::DoNotOptimize(fileutl_abspn(dir.c_str(), out, sizeof out));
}

void BM_realpath(benchmark::State &state)
{
    std::string dir = deep_dir();
    char out[PATH_MAX];
    for (auto _ : state)
        benchmark::DoNotOptimize(realpath(dir.c_str(), out));
}

void print_ratio(const TimesReporter &times, const char *what, const char *ours, const char *theirs)
{
    if (auto ratio = times.ratio(ours, theirs))
        std::fprintf(stderr, "  %-44s %.3f\n", what, *ratio);
}

void print_ratios(const TimesReporter &times)
{
    std::fprintf(stderr, "ratios:\n");
    print_ratio(times, "cached setmntent / setmntent after a flush", "BM_setmntent_cached",
                "BM_setmntent_reread");
    print_ratio(times, "cached setmntent / a read of mountinfo", "BM_setmntent_cached",
                "BM_read_mountinfo");
    print_ratio(times, "fileutl_abspn / realpath", "BM_fileutl_abspn", "BM_realpath");
}

}  // namespace

BENCHMARK(BM_setmntent_cached);
BENCHMARK(BM_setmntent_reread);
BENCHMARK(BM_read_mountinfo);
BENCHMARK(BM_fileutl_abspn);
BENCHMARK(BM_realpath);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    run_and_print_ratios(std::cout, print_ratios);
    benchmark::Shutdown();
    std::string dir = deep_dir();
    for (int i = 0; i < 7; i++) {
        rmdir(dir.c_str());
        dir = dir.substr(0, dir.rfind('/'));
    }
    return 0;
}
