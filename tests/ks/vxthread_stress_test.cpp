// The library from eight threads at once, each stretch of calls inside the
// library critical section: environment expansion (which registers an area
// and arms a cleanup record), areas, the heap in plain and checked mode,
// attribute lists and messages. Every result must be right and, in the
// ThreadSanitizer build, no race may be reported. Without the section, two
// threads expanding at once corrupt the register of areas.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "ks/imsg.h"
#include "ks/list.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "ks/vxthread.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 150;

// One round of library calls by thread `t`; false when a result was wrong.
bool one_round(int t, int round)
{
    bool ok = true;
    char *path = strutl_expand_evs("${VXT_HOME}/t$VXT_N-\\$x");
    ok = ok && path != nullptr && std::strcmp(path, "/home/vxt/t8-$x") == 0;
    stg_free(path);

    stg_area_t *area = stg_create_area(256);
    list_t *list = list_create(area, sizeof(int));
    for (int i = 0; i < 40; i++) {
        char *copy = stg_area_strdup(area, "a text to keep in the area");
        ok = ok && copy != nullptr;
        list_elem_t *e = list_append(list, copy);
        list_set_attrs(list, e, sizeof i, &i);
    }
    ok = ok && list_length(list) == 40;
    // The section is recursive: a helper that enters it again is fine.
    vxthread_enter_critical_section();
    void *data = nullptr;
    list_elem_t *last = list_final(list, &data);
    size_t size = 0;
    int *attr = static_cast<int *>(list_get_attrs(list, last, &size));
    ok = ok && attr != nullptr && *attr == 39;
    vxthread_leave_critical_section();
    list_destroy(list);
    stg_delete_area(&area);
    ok = ok && area == STG_AREA_NULL;

    char *block = static_cast<char *>(stg_malloc(100));
    ok = ok && block != nullptr;
    if (block != nullptr) {
        std::memset(block, 'x', 100);
        block = static_cast<char *>(stg_realloc(block, 400));
        ok = ok && block != nullptr && block[99] == 'x';
    }
    stg_free(block);

    char text[32];
    ok = ok && imsg_snprintf(text, sizeof text, "round %d", -1, round) > 0 &&
         text == "round " + std::to_string(round);

    imsg_print(IMSG_OK, "thread %d round %d\n", -1, t, round);
    return ok;
}

TEST(VxthreadStress, EightThreadsUseTheLibraryThroughTheCriticalSection)
{
    struct Case {
        const char *name;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {"plain heap", {}},
        {"checked heap", {"TRACE_VERBOSITY=1", "TRACE_SUBSYS=ks/stg"}},
        // Trace lines are formatted by the message core outside the section
        // while its holder prints.
        {"traced", {"TRACE_VXTHREAD=TRUE"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> env = c.env;
        env.push_back("VXT_HOME=/home/vxt");
        env.push_back("VXT_N=8");
        auto r = run_in_child(
            [] {
                imsg_set_app_name("stress");
                std::atomic<int> wrong{0};
                std::latch start(kThreads);
                std::vector<std::thread> threads;
                for (int t = 0; t < kThreads; t++) {
                    threads.emplace_back([&, t] {
                        start.arrive_and_wait();
                        for (int round = 0; round < kRounds; round++) {
                            vxthread_enter_critical_section();
                            if (!one_round(t, round))
                                wrong++;
                            vxthread_leave_critical_section();
                        }
                    });
                }
                for (auto &t : threads)
                    t.join();
                report(std::to_string(wrong.load()));
                return 0;
            },
            kstest::env(env));
        ASSERT_EQ(r.exit_code, 0) << c.name << describe(r);
        EXPECT_EQ(r.report, "0") << c.name;
        EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << c.name << r.err;
        if (c.name != std::string("traced")) {
            EXPECT_EQ(r.err, "") << c.name;
        }

        // Every line whole, and each thread's rounds in their order.
        std::map<int, int> next;
        std::istringstream lines(r.out);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            int t = -1, round = -1;
            ASSERT_EQ(std::sscanf(line.c_str(), "thread %d round %d", &t, &round), 2) << line;
            EXPECT_EQ(round, next[t]++) << c.name << ": " << line;
            count++;
        }
        EXPECT_EQ(count, kThreads * kRounds) << c.name;
    }
}

}  // namespace
