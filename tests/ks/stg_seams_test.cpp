// Allocation failures of the heap and of areas made on demand through the
// countdown of the test seams: the N-th allocation fails as an exhausted
// system allocator would. Unlike a limit on the address space, this also
// works under AddressSanitizer, whose allocator aborts on exhaustion.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "child.h"
#include "ks/imsg.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "ks_seams.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

const std::vector<std::string> kChecked = {"TRACE_VERBOSITY=1", "TRACE_SUBSYS=ks/stg"};

// Only the armed allocation fails: the ones before and after it succeed.
TEST(StgSeams, TheCountdownFailsOnlyTheNthAllocation)
{
    auto r = run_in_child(
        [] {
            imsg_set_app_name("t");
            ks_seams_fail_allocation(3);
            std::string seen;
            void *blocks[5];
            for (void *&p : blocks) {
                p = stg_malloc(16);
                seen += p != nullptr ? "+" : "-";
                seen += ks_seams_allocation_pending() ? "p" : "";
            }
            for (void *p : blocks)
                stg_free(p);
            report(seen);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report, "+p+p-++") << describe(r);
    EXPECT_EQ(r.err, "t: Error: No more memory available.\n");
}

struct Operation {
    const char *name;
    // Made before the countdown starts: what the operation works on.
    std::function<void()> prepare;
    // The operation: true when it succeeded, false when it failed with null
    // and ENOMEM; a broken promise is reported.
    std::function<bool()> run;
};

char *kept;
stg_area_t *area;

// Each operation is made with its 1st, 2nd, ... allocation failing, until
// it needs no more. Every failure returns null with ENOMEM, prints one
// message, keeps what existed before (a block that was to grow, an area
// and its blocks) and leaves the heap usable: the same operation then
// succeeds.
const Operation kOperations[] = {
    {"stg_malloc", [] {}, [] { return stg_malloc(100) != nullptr; }},
    {"stg_realloc", [] { kept = stg_strdup("kept"); },
     [] {
         void *grown = stg_realloc(kept, 100000);
         if (grown == nullptr)
             return false;
         kept = static_cast<char *>(grown);
         return true;
     }},
    {"stg_strdup", [] {}, [] { return stg_strdup("copy") != nullptr; }},
    {"stg_create_area", [] {}, [] { return stg_create_area(1000) != STG_AREA_NULL; }},
    {"a new chunk of an area",
     [] {
         area = stg_create_area(64);
         kept = stg_area_strdup(area, "kept");
     },
     [] { return stg_alloc(area, 5000) != nullptr; }},
    {"stg_area_strdup into a new chunk",
     [] {
         area = stg_create_area(64);
         kept = stg_area_strdup(area, "kept");
     },
     [] { return stg_area_strdup(area, std::string(300, 'x').c_str()) != nullptr; }},
};

TEST(StgSeams, EveryAllocationFailureOfAnOperationIsReportedAndSurvived)
{
    for (const Operation &op : kOperations) {
        for (const auto &settings : {std::vector<std::string>{}, kChecked}) {
            bool done = false;
            for (unsigned long n = 1; n <= 4 && !done; n++) {
                auto r = run_in_child(
                    [&] {
                        imsg_set_app_name("t");
                        // The print buffers of the message are made first,
                        // so that the countdown counts the operation alone.
                        imsg_print(IMSG_OK_NOPREFIX, "%s", -1, "");
                        kept = nullptr;
                        area = STG_AREA_NULL;
                        op.prepare();
                        ks_seams_fail_allocation(n);
                        errno = 0;
                        bool ok = op.run();
                        int error = errno;
                        if (!ks_seams_allocation_pending()) {
                            if (ok || error != ENOMEM)
                                report("failure not seen: errno " + std::to_string(error) + "|");
                            if (!op.run())
                                report("fails again|");
                        } else {
                            ks_seams_reset();
                            report(ok ? "done" : "failed without the countdown");
                        }
                        if (kept != nullptr && std::strcmp(kept, "kept") != 0)
                            report("lost|");
                        return 0;
                    },
                    kstest::env(settings));
                EXPECT_EQ(r.exit_code, 0) << op.name << " " << n << "\n" << describe(r);
                done = r.report == "done";
                if (!done) {
                    EXPECT_EQ(r.report, "") << op.name << ", allocation " << n;
                    EXPECT_EQ(r.err, "t: Error: No more memory available.\n")
                        << op.name << ", allocation " << n;
                }
            }
            EXPECT_TRUE(done) << op.name << " needs more than 3 allocations";
        }
    }
}

}  // namespace
