// Recursive mutexes beside the system's: an uncontended lock and unlock of a
// vxthread mutex against the same on a plain pthread_mutex (the mutex the
// vxthread one is built on) and on the system's recursive mutex, a further level of a mutex already
// held against a recursive system mutex, and the library critical section. Prints the ratios at the
// end. Built twice: vxthread_bench calls the shared library (through the PLT),
// vxthread_bench_static the static one. Run with TRACE_VXTHREAD unset, for example:
//     build/bench/vxthread_bench --benchmark_repetitions=10
//         --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <pthread.h>

#include "ks/vxthread.h"
#include "times_reporter.h"

namespace {

void BM_pthread_mutex(benchmark::State &state)
{
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        benchmark::ClobberMemory();
        pthread_mutex_unlock(&m);
    }
}

void BM_vxthread_mutex(benchmark::State &state)
{
    vxthread_mutex_t m;
    vxthread_mutex_init(&m);
    for (auto _ : state) {
        vxthread_mutex_lock(&m);
        benchmark::ClobberMemory();
        vxthread_mutex_unlock(&m);
    }
}

// The system's own recursive mutex, taken and given up at its first level:
// the same bookkeeping (owner, count) inside the system library, with no
// call boundary between it and the lock. The floor of a recursive mutex
// built over the plain one.
void BM_pthread_mutex_recursive(benchmark::State &state)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t m;
    pthread_mutex_init(&m, &attr);
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        benchmark::ClobberMemory();
        pthread_mutex_unlock(&m);
    }
    pthread_mutex_destroy(&m);
}

void BM_pthread_mutex_recursive_level(benchmark::State &state)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t m;
    pthread_mutex_init(&m, &attr);
    pthread_mutex_lock(&m);
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        benchmark::ClobberMemory();
        pthread_mutex_unlock(&m);
    }
    pthread_mutex_unlock(&m);
    pthread_mutex_destroy(&m);
}

void BM_vxthread_mutex_recursive_level(benchmark::State &state)
{
    vxthread_mutex_t m;
    vxthread_mutex_init(&m);
    vxthread_mutex_lock(&m);
    for (auto _ : state) {
        vxthread_mutex_lock(&m);
        benchmark::ClobberMemory();
        vxthread_mutex_unlock(&m);
    }
    vxthread_mutex_unlock(&m);
}

void BM_critical_section(benchmark::State &state)
{
    for (auto _ : state) {
        vxthread_enter_critical_section();
        benchmark::ClobberMemory();
        vxthread_leave_critical_section();
    }
}

BENCHMARK(BM_pthread_mutex);
BENCHMARK(BM_vxthread_mutex);
BENCHMARK(BM_pthread_mutex_recursive);
BENCHMARK(BM_pthread_mutex_recursive_level);
BENCHMARK(BM_vxthread_mutex_recursive_level);
BENCHMARK(BM_critical_section);

void print_ratio(const TimesReporter &times, const char *ours, const char *theirs,
                 const char *format)
{
    if (auto r = times.ratio(ours, theirs))
        std::fprintf(stderr, format, *r);
}

void print_ratios(const TimesReporter &times)
{
    std::fprintf(stderr, "\nuncontended lock + unlock\n");
    print_ratio(times, "BM_vxthread_mutex", "BM_pthread_mutex",
                "  vxthread mutex to pthread_mutex (target: at most 1.5): %.2f\n");
    print_ratio(times, "BM_vxthread_mutex", "BM_pthread_mutex_recursive",
                "  vxthread mutex to a recursive pthread_mutex (the floor): %.2f\n");
    print_ratio(times, "BM_vxthread_mutex_recursive_level", "BM_pthread_mutex_recursive_level",
                "  one more level, to a recursive pthread_mutex: %.2f\n");
    print_ratio(times, "BM_critical_section", "BM_pthread_mutex",
                "  enter + leave of the critical section to pthread_mutex: %.2f\n");
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    run_and_print_ratios(std::cout, print_ratios);
    benchmark::Shutdown();
    return 0;
}
