// The file utilities where the real thing cannot be made to fail or hold
// still on demand: the clock of the dated unique names, and allocations
// failing in turn inside directory reads and tree walks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <sys/time.h>
#include <unistd.h>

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

// The dated form adds the suffix, a dot and the formatted time to the base, and a control value
// that is not known gives EINVAL. The steps share one child, and their return codes 1 to 5 tell
// which one failed.
TEST(FileutlUniquePn, DatedNumberedAndBadControls)
{
    TempDir dir;
    std::string base = dir / "log";
    auto r = run_in_child(
        [&] {
            // The quarter second does not appear in the expected name, which is built from the
            // whole seconds alone.
            timeval fixed = {1800000000, 250000};
            // Held still so that the two names made below are equal and can be compared with a
            // date formatted separately. The child keeps the fixed clock away from other tests.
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
            // Control 0 gives the dated form as well, and the file just written does not change
            // the name.
            if (fileutl_make_unique_pn(base.c_str(), ".old", 0, sizeof out, out) != 0 ||
                out != expect)
                return 3;
            // The size equals the length of the name, so only the NUL has no room.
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
    // The whole error output is compared, which also shows that the name too long for its buffer
    // printed nothing.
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
    // Nothing exists yet, so the base comes back without a number. A null suffix and the empty one
    // used below both add nothing.
    ASSERT_EQ(fileutl_make_unique_pn(base.c_str(), nullptr, FILEUTL_UNIQUE_NUMBER, sizeof out, out),
              0);
    EXPECT_EQ(std::string(out), base);
    write_file(base, "");
    ASSERT_EQ(fileutl_make_unique_pn(base.c_str(), "", 1, sizeof out, out), 0);
    EXPECT_EQ(std::string(out), base + ".1");
    // Fills .1 to .997, so the next call has exactly one number left to find.
    for (int i = 1; i <= 997; i++)
        write_file(base + "." + std::to_string(i), "");
    ASSERT_EQ(fileutl_make_unique_pn(base.c_str(), "", 1, sizeof out, out), 0);
    EXPECT_EQ(std::string(out), base + ".998");
    write_file(base + ".998", "");
    errno = 0;
    EXPECT_EQ(fileutl_make_unique_pn(base.c_str(), "", 1, sizeof out, out), 1);
    EXPECT_EQ(errno, EEXIST);
    // With the suffix this makes 1024 characters. The 1100 bytes of out could hold them, so the
    // limit met here is not the caller's size.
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
             // Starts as null and must still be null after a failure: the caller then has nothing
             // to free. On success it owns each name and the array, which are freed separately.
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
        {"resolve_pattern",
         [&] {
             char **result = nullptr;
             // The pattern matches 111 of the files: n1, n10 to n19 and n100 to n199.
             int r = fileutl_resolve_pattern_index(path.c_str(), "n1*", 0, F_OK, STG_AREA_HEAP, 1,
                                                   &result, nullptr);
             if (r == 1)
                 return errno == ENOMEM && result == nullptr ? 1 : 2;
             fileutl_resolve_pattern_free(result);
             return r == 0 ? 0 : 2;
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
        // n is the number of the allocation that fails. It rises until the operation finishes
        // without reaching it; the bound of 700 only keeps the loop from running on.
        for (unsigned n = 1; n < 700 && !done; n++) {
            auto r = run_in_child(
                [&] {
                    ks_seams_fail_allocation(n);
                    int result = op.call();
                    // Read before the reset, which would clear it. If the failure is still
                    // pending, the operation made fewer than n allocations.
                    bool pending = ks_seams_allocation_pending() != 0;
                    ks_seams_reset();
                    // 10 means success with the failure never reached, 11 success in spite of it,
                    // 12 the expected failure and 13 anything else, such as a failure that no
                    // refused allocation explains. 11 is accepted below, but only 10 ends the
                    // loop.
                    if (result == 0)
                        return pending ? 10 : 11;
                    return result == 1 && !pending ? 12 : 13;
                },
                kstest::env());
            ASSERT_TRUE(r.exit_code >= 10 && r.exit_code <= 12)
                << op.what << " " << n << " " << describe(r);
            done = r.exit_code == 10;
        }
        // Fails if an operation was still hitting the refused allocation at n = 699.
        EXPECT_TRUE(done) << op.what;
    }
}

// A name too long for the entry record (here 300 bytes, put in front of
// the directory's real entries) is skipped and reported, and the reading
// goes on: neither cut (the cut name would be another file's) nor taken
// for the end of the directory.
TEST(FileutlSeams, NameTooLongForTheEntryRecord)
{
    TempDir dir;
    for (const char *name : {"a", "b", "c"})
        write_file(dir / name, "");
    auto read_all = [&] {
        return run_in_child(
            [&] {
                fileutl_dir_t *d = fileutl_opendir(dir.path().c_str());
                if (d == nullptr)
                    return 99;
                // Set after the directory is open, so the long name turns up among the entries
                // being read.
                ks_seams_long_dir_entry(300);
                int n = 0;
                while (fileutl_dirent_t *e = fileutl_readdir(d, 0)) {
                    if (std::strlen(e->name) > 255)
                        return 98;
                    n++;
                }
                fileutl_closedir(d);
                // The count travels as the exit code: a, b, c and the two dot entries make 5. The
                // codes 98 and 99 are far enough away not to be mistaken for a count.
                return n;
            },
            kstest::env());
    };
    auto r = read_all();
    EXPECT_EQ(r.exit_code, 5) << describe(r);
    EXPECT_EQ(r.err, "noname: Error: " + dir.path() + ": File name too long\n");

    // The quiet flag may change only the error output; the entries visited and the result must
    // stay the same.
    for (int quiet : {0, FILEUTL_WALK_QUIET}) {
        auto w = run_in_child(
            [&] {
                ks_seams_long_dir_entry(300);
                int count = 0;
                fileutl_walk_cb_t cb = {nullptr, 0,
                                        [](void *data, const char *, const char *, const char *,
                                           const char *name, const struct stat *, int, int) {
                                            // Calls without a name are not counted. The count of 3
                                            // expected below is a, b and c, so the dot entries do
                                            // not reach the callback.
                                            if (name != nullptr)
                                                ++*static_cast<int *>(data);
                                            return 0;
                                        },
                                        &count};
                int result =
                    fileutl_walk_tree(dir.path().c_str(), &cb, FILEUTL_WALK_RECURSE | quiet);
                // The skipped name must still make the whole walk report an error, although the
                // other entries were visited; any other result gives 90.
                return result == FILEUTL_WALK_ERROR ? count : 90;
            },
            kstest::env());
        EXPECT_EQ(w.exit_code, 3) << describe(w);
        EXPECT_EQ(w.err, quiet ? "" : "noname: Error: " + dir.path() + ": File name too long\n");
    }
}

}  // namespace
