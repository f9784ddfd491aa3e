// The file utilities beside the C library, on a real tree made at the
// start of the run (in TMPDIR, or /tmp) and removed at its end:
//  - fileutl_walk_tree over 100 000 entries (10 x 10 directories of 1000
//    empty files) beside nftw with FTW_PHYS, both counting the entries in
//    their callback;
//  - fileutl_read_whole_dir of a directory of 10 000 names into an area
//    (and into the heap) beside scandir without filter nor sort, each
//    releasing what it got.
// The kernel's caches are warm after the first round, so the figures are
// those of the walk's own work and its system calls. Built twice:
// fileutl_bench calls the shared library, fileutl_bench_static the static
// one. Prints the ratios at the end, for example:
//     build/bench/fileutl_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ks/fileutl.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "times_reporter.h"

namespace {

std::string top;   // the tree's directory
std::string tree;  // 100 000 entries below it
std::string flat;  // 10 000 names in one directory
constexpr int kFlat = 10000;

void make_files(const std::string &dir, int count)
{
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < count; i++) {
        std::string name = dir + "/file" + std::to_string(i);
        int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0)
            close(fd);
    }
}

bool make_trees()
{
    const char *base = std::getenv("TMPDIR");
    std::string templ =
        std::string(base != nullptr && *base ? base : "/tmp") + "/fileutl-bench-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr)
        return false;
    top = templ;
    tree = top + "/tree";
    flat = top + "/flat";
    mkdir(tree.c_str(), 0755);
    for (int i = 0; i < 10; i++) {
        std::string d = tree + "/d" + std::to_string(i);
        mkdir(d.c_str(), 0755);
        for (int j = 0; j < 10; j++)
            make_files(d + "/e" + std::to_string(j), 1000);
    }
    make_files(flat, kFlat);
    return true;
}

void remove_trees()
{
    nftw(
        top.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 64,
        FTW_DEPTH | FTW_PHYS);
}

long counted;

int count_nftw(const char *, const struct stat *, int, FTW *)
{
    counted++;
    return 0;
}

int count_walk(void *, const char *, const char *, const char *, const char *, const struct stat *,
               int, int)
{
    counted++;
    return 0;
}

void BM_nftw_phys(benchmark::State &state)
{
    for (auto _ : state) {
        counted = 0;
        nftw(tree.c_str(), count_nftw, 64, FTW_PHYS);
        benchmark::DoNotOptimize(counted);
    }
    state.counters["entries"] = static_cast<double>(counted);
}

void BM_fileutl_walk_tree(benchmark::State &state)
{
    fileutl_walk_cb_t cb = {nullptr, FILEUTL_WALK_CB_PRE, count_walk, nullptr};
    for (auto _ : state) {
        counted = 0;
        fileutl_walk_tree(tree.c_str(), &cb, FILEUTL_WALK_RECURSE);
        benchmark::DoNotOptimize(counted);
    }
    state.counters["entries"] = static_cast<double>(counted);
}

void BM_scandir(benchmark::State &state)
{
    for (auto _ : state) {
        struct dirent **list = nullptr;
        int n = scandir(flat.c_str(), &list, nullptr, nullptr);
        for (int i = 0; i < n; i++)
            std::free(list[i]);
        std::free(list);
        benchmark::DoNotOptimize(n);
    }
}

void BM_fileutl_read_whole_dir_area(benchmark::State &state)
{
    stg_area_t *area = stg_create_area(65536);
    for (auto _ : state) {
        char **names = nullptr;
        int n = fileutl_read_whole_dir(flat.c_str(), area, &names);
        benchmark::DoNotOptimize(names);
        benchmark::DoNotOptimize(n);
        stg_free_area(area, 1);
    }
    stg_delete_area(&area);
}

void BM_fileutl_read_whole_dir_heap(benchmark::State &state)
{
    for (auto _ : state) {
        char **names = nullptr;
        int n = fileutl_read_whole_dir(flat.c_str(), STG_AREA_HEAP, &names);
        for (int i = 0; i < n; i++)
            stg_free(names[i]);
        stg_free(names);
        benchmark::DoNotOptimize(n);
    }
}

void print_ratios(const TimesReporter &times)
{
    if (auto r = times.ratio("BM_fileutl_walk_tree", "BM_nftw_phys"))
        std::fprintf(stderr,
                     "\nfileutl_walk_tree to nftw(FTW_PHYS), 100 000 entries "
                     "(target: at most 1.3): %.2f\n",
                     *r);
    if (auto r = times.ratio("BM_fileutl_read_whole_dir_area", "BM_scandir"))
        std::fprintf(stderr,
                     "fileutl_read_whole_dir into an area to scandir, %d names "
                     "(target: at most 1.2): %.2f\n",
                     kFlat, *r);
    if (auto r = times.ratio("BM_fileutl_read_whole_dir_heap", "BM_scandir"))
        std::fprintf(stderr, "fileutl_read_whole_dir into the heap to scandir: %.2f\n", *r);
}

}  // namespace

BENCHMARK(BM_nftw_phys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fileutl_walk_tree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scandir)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fileutl_read_whole_dir_area)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fileutl_read_whole_dir_heap)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (!make_trees()) {
        std::perror("fileutl_bench: mkdtemp");
        return 1;
    }
    run_and_print_ratios(std::cout, print_ratios);
    remove_trees();
    benchmark::Shutdown();
    return 0;
}
