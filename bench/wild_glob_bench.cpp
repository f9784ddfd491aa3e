// Globbing beside the C library, on a real tree made at the start of the run
// (in TMPDIR, or /tmp) and removed at its end: 1000 directories, each with
// 20 files (f00.c to f17.c, x.c and Makefile) and a subdirectory `sub`
// holding a Makefile.
//  - wild_glob of `*/*.c` and `*/*/Makefile` beside glob(3) of the same
//    patterns (LC_ALL=C, so that both sort by bytes);
//  - wild_glob of `.../x.c` beside nftw with FTW_PHYS and fnmatch of each
//    file's name, the matching paths collected as strings.
// The kernel's caches are warm after the first round. Built twice:
// wild_glob_bench calls the shared library, wild_glob_bench_static the
// static one. Prints the ratios at the end, for example:
//     build/bench/wild_glob_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fnmatch.h>
#include <ftw.h>
#include <glob.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ks/stg_heap.h"
#include "ks/wild_glob.h"
#include "times_reporter.h"

namespace {

std::string top;
constexpr int kDirs = 1000;

void touch(const std::string &path)
{
    if (FILE *f = std::fopen(path.c_str(), "w"))
        std::fclose(f);
}

bool make_tree()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/wild_glob_bench.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr)
        return false;
    top = templ;
    char name[32];
    for (int d = 0; d < kDirs; d++) {
        std::snprintf(name, sizeof name, "/d%04d", d);
        std::string dir = top + name;
        mkdir(dir.c_str(), 0755);
        for (int f = 0; f < 18; f++) {
            std::snprintf(name, sizeof name, "/f%02d.c", f);
            touch(dir + name);
        }
        touch(dir + "/x.c");
        touch(dir + "/Makefile");
        mkdir((dir + "/sub").c_str(), 0755);
        touch(dir + "/sub/Makefile");
    }
    return true;
}

void ours(benchmark::State &state, const char *pattern, size_t expected)
{
    for (auto _ : state) {
        char *r = nullptr;
        int status = wild_glob(pattern, top.c_str(), &r);
        if (status != 0 || r == nullptr) {
            state.SkipWithError("wild_glob failed");
            break;
        }
        size_t words = 1;
        for (const char *p = r; *p != '\0'; p++)
            words += *p == ' ';
        stg_free(r);
        if (words != expected) {
            state.SkipWithError("wild_glob: wrong count");
            break;
        }
    }
}

void theirs(benchmark::State &state, const char *pattern, size_t expected)
{
    std::string full = top + "/" + pattern;
    for (auto _ : state) {
        glob_t g;
        int status = glob(full.c_str(), 0, nullptr, &g);
        size_t n = g.gl_pathc;
        globfree(&g);
        if (status != 0 || n != expected) {
            state.SkipWithError("glob failed");
            break;
        }
    }
}

void BM_wild_glob_star_c(benchmark::State &state)
{
    ours(state, "*/*.c", kDirs * 19);
}
void BM_glob_star_c(benchmark::State &state)
{
    theirs(state, "*/*.c", kDirs * 19);
}
void BM_wild_glob_makefile(benchmark::State &state)
{
    ours(state, "*/*/Makefile", kDirs);
}
void BM_glob_makefile(benchmark::State &state)
{
    theirs(state, "*/*/Makefile", kDirs);
}
void BM_wild_glob_walk(benchmark::State &state)
{
    ours(state, ".../x.c", kDirs);
}

std::vector<std::string> *found;

int collect(const char *path, const struct stat *, int type, struct FTW *ftw)
{
    if (type == FTW_F && fnmatch("x.c", path + ftw->base, FNM_PATHNAME | FNM_PERIOD) == 0)
        found->emplace_back(path);
    return 0;
}

void BM_nftw_fnmatch(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<std::string> paths;
        found = &paths;
        nftw(top.c_str(), collect, 64, FTW_PHYS);
        if (paths.size() != kDirs) {
            state.SkipWithError("nftw: wrong count");
            break;
        }
    }
}

void print_ratios(const TimesReporter &times)
{
    if (auto r = times.ratio("BM_wild_glob_star_c", "BM_glob_star_c"))
        std::fprintf(stderr, "\nwild_glob to glob, */*.c (target: at most 1.5): %.2f\n", *r);
    if (auto r = times.ratio("BM_wild_glob_makefile", "BM_glob_makefile"))
        std::fprintf(stderr, "wild_glob to glob, */*/Makefile (target: at most 1.5): %.2f\n", *r);
    if (auto r = times.ratio("BM_wild_glob_walk", "BM_nftw_fnmatch"))
        std::fprintf(stderr, "wild_glob .../x.c to nftw + fnmatch (target: at most 1.5): %.2f\n",
                     *r);
}

}  // namespace

BENCHMARK(BM_glob_star_c)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wild_glob_star_c)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_glob_makefile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wild_glob_makefile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nftw_fnmatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wild_glob_walk)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    setenv("LC_ALL", "C", 1);
    std::setlocale(LC_ALL, "C");
    benchmark::Initialize(&argc, argv);
    if (!make_tree()) {
        std::perror("wild_glob_bench: mkdtemp");
        return 1;
    }
    run_and_print_ratios(std::cout, print_ratios);
    std::error_code ec;
    std::filesystem::remove_all(top, ec);
    benchmark::Shutdown();
    return 0;
}
