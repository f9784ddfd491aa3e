// The message core against a clock held still and allocations that fail on
// demand, through the test seams of the library: the exact time stamp of a
// trace line and of imsg_print_time, and what a print does when its own
// buffers cannot be had.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <sys/time.h>

#include "child.h"
#include "ks/imsg.h"
#include "ks_seams.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::run_in_child;

namespace {

// Tuesday 2023-11-14 22:13:20 UTC.
constexpr time_t kNow = 1700000000;

struct StampCase {
    const char *tz;
    long microseconds;
    const char *trace;  // the stamp of a trace line
    const char *time;   // what imsg_print_time writes
};

// Milliseconds are cut, not rounded: 999999 microseconds are .999, never
// the next second.
const StampCase kStampCases[] = {
    {"TZ=UTC", 0, "22:13:20.000", "2023-11-14T22:13:20Z "},
    {"TZ=UTC", 1999, "22:13:20.001", "2023-11-14T22:13:20Z "},
    {"TZ=UTC", 999999, "22:13:20.999", "2023-11-14T22:13:20Z "},
    {"TZ=EST5", 500000, "17:13:20.500", "2023-11-14T17:13:20-05:00 "},
    {"TZ=IST-5:30", 0, "03:43:20.000", "2023-11-15T03:43:20+05:30 "},
};

TEST(ImsgTime, TraceStampsAndPrintTimeTellTheFixedNow)
{
    for (const StampCase &c : kStampCases) {
        auto r = run_in_child(
            [&] {
                imsg_set_app_name("t");
                timeval now = {kNow, c.microseconds};
                ks_seams_set_now(&now);
                imsg_print(IMSG_TRACE, "step %s\n", -1, "one");
                imsg_print_time(stdout, IMSG_OK);
                return 0;
            },
            kstest::env({c.tz}));
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.err, std::string(">>> ") + c.trace + " (t): step one\n") << c.tz;
        EXPECT_EQ(r.out, c.time) << c.tz;
    }
}

// The first print of a process initialises the message core and then makes
// its buffers, each of them allocations that may fail. Each fails in turn,
// until the print needs no more: a kept text that cannot be copied leaves
// its default and the message still comes out after the heap's; a buffer
// that cannot be had leaves nothing to format into, and the print ends in
// the assertion (after the heap's message, a nested print with buffers of
// its own) instead of writing through a null buffer.
TEST(ImsgPrint, EveryAllocationFailureOfTheFirstPrint)
{
    const std::string no_memory = "noname: Error: No more memory available.\n";
    const std::regex assertion(no_memory + "noname: Error: PFM_ASSERT:\\(out_buf_p != NULL\\) "
                               "failed: '[^']*imsg\\.cpp':[0-9]+\n");
    int printed = 0, asserted = 0;
    bool done = false;
    for (unsigned long n = 1; n <= 30 && !done; n++) {
        auto r = run_in_child(
            [&] {
                ks_seams_fail_allocation(n);
                imsg_print(IMSG_ERROR, "hello %s\n", -1, "x");
                return ks_seams_allocation_pending() ? 2 : 0;
            },
            kstest::env());
        if (r.exit_code == 2) {
            EXPECT_EQ(r.err, "noname: Error: hello x\n");
            done = true;
        } else if (r.signal == SIGABRT) {
            EXPECT_TRUE(std::regex_match(r.err, assertion)) << "allocation " << n << "\n" << r.err;
            asserted++;
        } else {
            EXPECT_EQ(r.exit_code, 0) << "allocation " << n << "\n" << describe(r);
            EXPECT_EQ(r.err, no_memory + "noname: Error: hello x\n") << "allocation " << n;
            printed++;
        }
    }
    EXPECT_TRUE(done);
    EXPECT_GT(printed, 0);
    EXPECT_GT(asserted, 0) << "no allocation of a buffer failed";
}

}  // namespace
