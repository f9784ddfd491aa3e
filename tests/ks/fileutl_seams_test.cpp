// The file utilities where the real thing cannot be made to fail or hold
// still on demand: the clock of the dated unique names, and allocations
// failing in turn inside directory reads and tree walks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <sys/time.h>

#include "child.h"
#include "files.h"
#include "ks/date.h"
#include "ks/fileutl.h"
#include "ks/stg_heap.h"
#include "ks_seams.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::run_in_child;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

TEST(FileutlUniquePn, DatedNumberedAndBadControls)
{
    TempDir dir;
    std::string base = dir / "log";
    auto r = run_in_child(
        [&] {
            timeval fixed = {1800000000, 250000};
            ks_seams_set_now(&fixed);
            char out[1100];
            if (fileutl_make_unique_pn(base.c_str(), ".old", FILEUTL_UNIQUE_DATE, sizeof out,
                                       out) != 0)
                return 1;
            std::string expect = base + ".old." + date_fmt_token_date_time_pname(1800000000);
            if (out != expect)
                return 2;
            // Not tested for existence: the same name again.
            write_file(out, "");
            if (fileutl_make_unique_pn(base.c_str(), ".old", 0, sizeof out, out) != 0 ||
                out != expect)
                return 3;
            if (fileutl_make_unique_pn(base.c_str(), ".old", 0, expect.size(), out) != 1 ||
                errno != ENAMETOOLONG)
                return 4;
            if (fileutl_make_unique_pn(base.c_str(), nullptr, 7, sizeof out, out) != 1 ||
                errno != EINVAL)
                return 5;
            return 0;
        },
        kstest::env({"TZ=UTC"}));
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "noname: Error: Internal error: fileutl_make_unique_pn: bad suffix control "
                     "value '7'\n");
}

// The name itself, then .1 to .998: when all 999 exist the operation
// fails without trying .999.
TEST(FileutlUniquePn, NumberedNamesEndAt998)
{
    TempDir dir;
    std::string base = dir / "f";
    char out[1100];
    ASSERT_EQ(fileutl_make_unique_pn(base.c_str(), nullptr, FILEUTL_UNIQUE_NUMBER, sizeof out, out),
              0);
    EXPECT_EQ(std::string(out), base);
    write_file(base, "");
    ASSERT_EQ(fileutl_make_unique_pn(base.c_str(), "", 1, sizeof out, out), 0);
    EXPECT_EQ(std::string(out), base + ".1");
    for (int i = 1; i <= 997; i++)
        write_file(base + "." + std::to_string(i), "");
    ASSERT_EQ(fileutl_make_unique_pn(base.c_str(), "", 1, sizeof out, out), 0);
    EXPECT_EQ(std::string(out), base + ".998");
    write_file(base + ".998", "");
    errno = 0;
    EXPECT_EQ(fileutl_make_unique_pn(base.c_str(), "", 1, sizeof out, out), 1);
    EXPECT_EQ(errno, EEXIST);
    std::string long_base(1020, 'b');
    EXPECT_EQ(fileutl_make_unique_pn(long_base.c_str(), "1234", 1, sizeof out, out), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// Every allocation of a whole-directory read and of a walk fails in turn:
// each gives its failure result, and nothing is left allocated (the
// sanitizer build's leak check), until the operation succeeds.
TEST(FileutlSeams, AllocationsFailingInTurn)
{
    TempDir dir;
    for (int i = 0; i < 600; i++)
        write_file(dir / std::string("n").append(std::to_string(i)), "");
    testsupport::write_file(dir / "x", "");
    struct Op {
        const char *what;
        std::function<int()> call;  // 0 on success, 1 on the expected failure
    };
    const std::string path = dir.path();
    const Op ops[] = {
        {"read_whole_dir",
         [&] {
             char **names = nullptr;
             int n = fileutl_read_whole_dir(path.c_str(), STG_AREA_HEAP, &names);
             if (n < 0)
                 return errno == ENOMEM && names == nullptr ? 1 : 2;
             for (int i = 0; i < n; i++)
                 stg_free(names[i]);
             stg_free(names);
             return 0;
         }},
        {"opendir",
         [&] {
             fileutl_dir_t *d = fileutl_opendir(path.c_str());
             if (d == nullptr)
                 return errno == ENOMEM ? 1 : 2;
             return fileutl_closedir(d);
         }},
        {"walk",
         [&] {
             int w = fileutl_walk_tree(path.c_str(), nullptr,
                                       FILEUTL_WALK_RECURSE | FILEUTL_WALK_QUIET);
             return w == 0 ? 0 : w == FILEUTL_WALK_ERROR ? 1 : 2;
         }},
    };
    for (const Op &op : ops) {
        bool done = false;
        for (unsigned n = 1; n < 700 && !done; n++) {
            auto r = run_in_child(
                [&] {
                    ks_seams_fail_allocation(n);
                    int result = op.call();
                    bool pending = ks_seams_allocation_pending() != 0;
                    ks_seams_reset();
                    if (result == 0)
                        return pending ? 10 : 11;
                    return result == 1 && !pending ? 12 : 13;
                },
                kstest::env());
            ASSERT_TRUE(r.exit_code >= 10 && r.exit_code <= 12)
                << op.what << " " << n << " " << describe(r);
            done = r.exit_code == 10;
        }
        EXPECT_TRUE(done) << op.what;
    }
}

}  // namespace
