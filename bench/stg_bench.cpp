// The storage module beside its peers, in one run:
//  - stg_malloc/stg_free in plain mode beside glibc malloc/free;
//  - many small stg_alloc calls and one stg_free_area beside
//    std::pmr::monotonic_buffer_resource (also with its chunks filled, as
//    areas fill theirs), and beside malloc + free of each block;
//  - stg_create_area/stg_delete_area while other areas live.
// Every block is written once, as a user of it would. Prints the ratios at
// the end. Built twice: stg_bench calls the shared library (through the
// PLT), stg_bench_static the static one. Run with TRACE_VERBOSITY unset
// (plain mode), for example:
//     build/bench/stg_bench --benchmark_repetitions=10
//         --benchmark_enable_random_interleaving=true
//
// The system allocator's thresholds are fixed at the start: by default glibc
// gives freed memory at the top of its heap back to the system and raises
// its thresholds when large mapped blocks are freed, so the page faults of
// one benchmark would depend on which ran before it. Fixed, every benchmark
// measures the allocators' own work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <malloc.h>
#include <memory_resource>
#include <string>
#include <vector>

#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "times_reporter.h"

namespace {

constexpr int kBlocks = 10000;      // blocks per round of the pool benchmarks
constexpr size_t kFirstChunk = 4096;  // first chunk of the area and the resource

void BM_malloc_free(benchmark::State &state)
{
    const auto size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

void BM_stg_malloc_free(benchmark::State &state)
{
    const auto size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = stg_malloc(size);
        benchmark::DoNotOptimize(p);
        stg_free(p);
    }
}

void touch(void *p)
{
    *static_cast<volatile char *>(p) = 1;
}

// kBlocks allocations from an area, then the area emptied (keeping its
// first chunk for the next round when `keep_one` is set).
void pool_stg_area(benchmark::State &state, int keep_one)
{
    const auto size = static_cast<size_t>(state.range(0));
    stg_area_t *area = stg_create_area(kFirstChunk);
    stg_set_growth(area, 2.0);
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; i++)
            touch(stg_alloc(area, size));
        stg_free_area(area, keep_one);
    }
    stg_delete_area(&area);
}

void BM_pool_stg_area(benchmark::State &state)
{
    pool_stg_area(state, 0);
}

// The area keeping its first chunk between rounds, as a pool that is
// emptied and refilled does.
void BM_pool_stg_area_keep_one(benchmark::State &state)
{
    pool_stg_area(state, 1);
}

void BM_pool_pmr_monotonic(benchmark::State &state)
{
    const auto size = static_cast<size_t>(state.range(0));
    std::pmr::monotonic_buffer_resource pool(kFirstChunk);
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; i++)
            touch(pool.allocate(size, 8));
        pool.release();
    }
}

// An upstream for the monotonic resource that fills each chunk it hands
// out with 0xFF, as an area fills its chunks (so that no block shows what
// the heap held before).
class FillingResource : public std::pmr::memory_resource {
    void *do_allocate(size_t bytes, size_t alignment) override
    {
        void *p = std::pmr::new_delete_resource()->allocate(bytes, alignment);
        std::memset(p, 0xFF, bytes);
        return p;
    }
    void do_deallocate(void *p, size_t bytes, size_t alignment) override
    {
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const memory_resource &other) const noexcept override
    {
        return this == &other;
    }
};

// The monotonic resource with the areas' fill: the floor that the fill sets
// under the areas' time.
void BM_pool_pmr_monotonic_filled(benchmark::State &state)
{
    const auto size = static_cast<size_t>(state.range(0));
    FillingResource upstream;
    std::pmr::monotonic_buffer_resource pool(kFirstChunk, &upstream);
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; i++)
            touch(pool.allocate(size, 8));
        pool.release();
    }
}

void BM_pool_malloc_each(benchmark::State &state)
{
    const auto size = static_cast<size_t>(state.range(0));
    std::vector<void *> blocks(kBlocks);
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; i++)
            touch(blocks[static_cast<size_t>(i)] = std::malloc(size));
        for (void *p : blocks)
            std::free(p);
    }
}

// One area created, used once and deleted while `live` others exist.
void BM_create_delete_area(benchmark::State &state)
{
    std::vector<stg_area_t *> others(static_cast<size_t>(state.range(0)));
    for (auto &a : others)
        a = stg_create_area(1000);
    for (auto _ : state) {
        stg_area_t *area = stg_create_area(1000);
        touch(stg_alloc(area, 16));
        stg_delete_area(&area);
    }
    for (auto &a : others)
        stg_delete_area(&a);
}

// The ratio of `what` to `base`, both with argument `arg`, printed in
// `format` (which takes the argument and the ratio).
void print_ratio(const TimesReporter &times, const std::string &what, const std::string &base,
                 const char *arg, const char *format)
{
    if (auto ratio = times.ratio(what + arg, base + arg))
        std::fprintf(stderr, format, arg, *ratio);
}

// The ratios of the run, printed after the benchmarks' own lines.
void print_ratios(const TimesReporter &times)
{
    std::fprintf(stderr, "\nstg_malloc + stg_free to malloc + free (target: at most 1.1)\n");
    for (const char *size : {"16", "64", "256", "4096"})
        print_ratio(times, "BM_stg_malloc_free/", "BM_malloc_free/", size, "  size %-5s %.2f\n");
    std::fprintf(stderr, "\n%d stg_alloc + stg_free_area to the peers\n", kBlocks);
    for (const char *size : {"8", "32", "100"}) {
        print_ratio(times, "BM_pool_stg_area/", "BM_pool_pmr_monotonic/", size,
                    "  size %-5s to pmr monotonic (target: at most 1.5): %.2f\n");
        print_ratio(times, "BM_pool_stg_area_keep_one/", "BM_pool_pmr_monotonic/", size,
                    "  size %-5s keeping one chunk, to pmr monotonic: %.2f\n");
        print_ratio(times, "BM_pool_stg_area/", "BM_pool_pmr_monotonic_filled/", size,
                    "  size %-5s to pmr monotonic filling its chunks alike (the fill's floor): %.2f\n");
        print_ratio(times, "BM_pool_malloc_each/", "BM_pool_stg_area/", size,
                    "  size %-5s malloc + free of each, times the area (target: at least 3): %.2f\n");
    }
    std::fprintf(stderr, "\ncreate + delete of an area\n");
    for (const char *live : {"0", "600", "5000"})
        if (auto t = times.time(std::string("BM_create_delete_area/") + live))
            std::fprintf(stderr, "  with %-4s live areas: %.1f ns\n", live, *t);
}

}  // namespace

BENCHMARK(BM_malloc_free)->Arg(16)->Arg(64)->Arg(256)->Arg(4096);
BENCHMARK(BM_stg_malloc_free)->Arg(16)->Arg(64)->Arg(256)->Arg(4096);
BENCHMARK(BM_pool_stg_area)->Arg(8)->Arg(32)->Arg(100);
BENCHMARK(BM_pool_stg_area_keep_one)->Arg(8)->Arg(32)->Arg(100);
BENCHMARK(BM_pool_pmr_monotonic)->Arg(8)->Arg(32)->Arg(100);
BENCHMARK(BM_pool_pmr_monotonic_filled)->Arg(8)->Arg(32)->Arg(100);
BENCHMARK(BM_pool_malloc_each)->Arg(8)->Arg(32)->Arg(100);
BENCHMARK(BM_create_delete_area)->Arg(0)->Arg(600)->Arg(5000);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    run_and_print_ratios(std::cout, print_ratios);
    benchmark::Shutdown();
    return 0;
}
