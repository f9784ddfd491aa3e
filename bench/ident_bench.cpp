// The identity caches beside the C library's reentrant lookups: a cached
// name -> SID and id -> name against getpwnam_r and getgrgid_r of the same
// entries (a hit must be at least 20 times faster), and string credentials
// of 32 groups, both ways. The machine's own databases, read only: root
// and the groups that exist. Prints the ratios at the end.
// Run: build/bench/ident_bench (shared) or build/bench/ident_bench_static
#include <benchmark/benchmark.h>

#include <cstdio>
#include <grp.h>
#include <iostream>
#include <pwd.h>
#include <string>
#include <vector>

#include "ks/credutl.h"
#include "ks/sysutl.h"
#include "times_reporter.h"

namespace {

void BM_getpwnam_r(benchmark::State &state)
{
    struct passwd pw, *found = nullptr;
    char buf[16384];
    for (auto _ : state) {
        getpwnam_r("root", &pw, buf, sizeof buf, &found);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_getpwnam_r);

void BM_user_to_usid_hit(benchmark::State &state)
{
    credutl_sid_t sid;
    sysutl_user_to_usid("root", 1, &sid);
    for (auto _ : state) {
        sysutl_user_to_usid("root", 1, &sid);
        benchmark::DoNotOptimize(sid);
    }
}
BENCHMARK(BM_user_to_usid_hit);

// Two names in turn: every call replaces the entry (the miss path).
void BM_user_to_usid_miss(benchmark::State &state)
{
    credutl_sid_t sid;
    const char *names[] = {"root", "daemon"};
    unsigned i = 0;
    for (auto _ : state) {
        sysutl_user_to_usid(names[i++ & 1], 1, &sid);
        benchmark::DoNotOptimize(sid);
    }
}
BENCHMARK(BM_user_to_usid_miss);

void BM_getgrgid_r(benchmark::State &state)
{
    struct group gr, *found = nullptr;
    char buf[16384];
    for (auto _ : state) {
        getgrgid_r(0, &gr, buf, sizeof buf, &found);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_getgrgid_r);

void BM_gid_to_group_hit(benchmark::State &state)
{
    int found = 0;
    sysutl_gid_to_group_flag(0, &found);
    for (auto _ : state)
        benchmark::DoNotOptimize(sysutl_gid_to_group_flag(0, &found));
}
BENCHMARK(BM_gid_to_group_hit);

void BM_uid_to_user_hit(benchmark::State &state)
{
    int found = 0;
    sysutl_uid_to_user_flag(0, &found);
    for (auto _ : state)
        benchmark::DoNotOptimize(sysutl_uid_to_user_flag(0, &found));
}
BENCHMARK(BM_uid_to_user_hit);

// 32 gids of groups this machine has (fewer when it has fewer; the rest
// repeat them).
credutl_credentials_t credentials_of_32_groups()
{
    std::vector<uint32_t> gids;
    setgrent();
    while (struct group *g = getgrent())
        gids.push_back(g->gr_gid);
    endgrent();
    credutl_credentials_t c = {0, 0, 32, {}};
    for (int i = 0; i < 32; ++i)
        c.groups[i] = gids.empty() ? 0 : gids[static_cast<size_t>(i) % gids.size()];
    return c;
}

void BM_credentials_to_string_credentials_32(benchmark::State &state)
{
    credutl_credentials_t c = credentials_of_32_groups();
    for (auto _ : state) {
        credutl_string_credentials_t s;
        credutl_credentials_to_string_credentials(&c, &s);
        credutl_free_string_credentials(&s);
    }
}
BENCHMARK(BM_credentials_to_string_credentials_32);

void BM_string_credentials_to_credentials_32(benchmark::State &state)
{
    credutl_credentials_t c = credentials_of_32_groups();
    credutl_string_credentials_t s;
    credutl_credentials_to_string_credentials(&c, &s);
    for (auto _ : state) {
        credutl_credentials_t back;
        credutl_string_credentials_to_credentials(&s, &back);
        benchmark::DoNotOptimize(back);
    }
    credutl_free_string_credentials(&s);
}
BENCHMARK(BM_string_credentials_to_credentials_32);

// The floor under the string credentials: 33 getgrgid_r of the same gids.
void BM_getgrgid_r_32(benchmark::State &state)
{
    credutl_credentials_t c = credentials_of_32_groups();
    struct group gr, *found = nullptr;
    char buf[16384];
    for (auto _ : state) {
        getgrgid_r(c.gid, &gr, buf, sizeof buf, &found);
        for (uint32_t g : c.groups)
            getgrgid_r(g, &gr, buf, sizeof buf, &found);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_getgrgid_r_32);

void print_ratios(const TimesReporter &times)
{
    struct Case {
        const char *what, *ours, *theirs;
        double target;  // speed-up at least this; 0: no target
    } cases[] = {
        {"user -> SID, cache hit", "BM_user_to_usid_hit", "BM_getpwnam_r", 20},
        {"gid -> group name, cache hit", "BM_gid_to_group_hit", "BM_getgrgid_r", 20},
        {"user -> SID, replaced each call", "BM_user_to_usid_miss", "BM_getpwnam_r", 0},
        {"credentials -> string, 32 groups", "BM_credentials_to_string_credentials_32",
         "BM_getgrgid_r_32", 0},
    };
    std::fprintf(stderr, "\nspeed-up over the C library's lookup (target in brackets)\n");
    for (const auto &c : cases) {
        auto ratio = times.ratio(c.theirs, c.ours);
        if (!ratio)
            continue;
        if (c.target > 0)
            std::fprintf(stderr, "  %-36s %8.1f  (at least %.0f)%s\n", c.what, *ratio, c.target,
                         *ratio < c.target ? "  MISSED" : "");
        else
            std::fprintf(stderr, "  %-36s %8.2f\n", c.what, *ratio);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    run_and_print_ratios(std::cerr, print_ratios);
    benchmark::Shutdown();
    return 0;
}
