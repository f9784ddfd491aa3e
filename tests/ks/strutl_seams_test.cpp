// The string module where real files and the real clock cannot be made to
// misbehave on demand: a close that fails after the text was written, short
// and failed writes, allocations that fail one after the other, and a clock
// held at a chosen second. Each fault is armed through the test seams of
// the library, in a child of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>

#include "child.h"
#include "files.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "ks_seams.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::read_file;
using testsupport::report;
using testsupport::run_in_child;
using testsupport::TempDir;

namespace {

// The descriptors open in this process: a failure path that forgets to
// close shows as one more afterwards.
int open_descriptors()
{
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    int count = 0;
    while (readdir(d) != nullptr)
        count++;
    closedir(d);
    return count;
}

enum Fault { kCloseFails, kWriteFails, kShortWrite };

struct WriteCase {
    const char *name;
    Fault fault;
    int value;            // the error, or the length of the short write
    int result;           // of strutl_write
    const char *message;  // "" for none; %s the path
    int error;            // errno after a failure
};

// Every case writes the whole text when it succeeds, returns 1 with errno
// and the message (unless quiet) when it fails, and leaves neither an
// inhibition nor a descriptor behind. A close that fails comes after every
// byte was handed over: the text is in the file, and still the write is a
// failure, since a network file system or a full disk may have lost it.
const WriteCase kWriteCases[] = {
    {"close EIO", kCloseFails, EIO, 1, "noname: Error: Operation close, %s: Input/output error\n",
     EIO},
    {"close ENOSPC", kCloseFails, ENOSPC, 1,
     "noname: Error: Operation close, %s: No space left on device\n", ENOSPC},
    {"close EINTR", kCloseFails, EINTR, 0, "", 0},
    {"write EIO", kWriteFails, EIO, 1, "noname: Error: Operation write, %s: Input/output error\n",
     EIO},
    {"write of nothing", kWriteFails, 0, 1,
     "noname: Error: Operation write, %s: Input/output error\n", EIO},
    {"write EINTR", kWriteFails, EINTR, 0, "", 0},
    {"short write of 1", kShortWrite, 1, 0, "", 0},
    {"short write of 4095", kShortWrite, 4095, 0, "", 0},
};

TEST(StrutlWrite, FailedClosesAndShortOrFailedWrites)
{
    const std::string text = testsupport::text_data(10000);
    for (const WriteCase &c : kWriteCases) {
        for (int quiet : {0, 1}) {
            TempDir dir;
            std::string path = dir / "out.txt";
            auto r = run_in_child(
                [&] {
                    int before = open_descriptors();
                    if (c.fault == kCloseFails)
                        ks_seams_fail_close(c.value);
                    else if (c.fault == kWriteFails)
                        ks_seams_fail_write(c.value);
                    else
                        ks_seams_short_write(static_cast<size_t>(c.value));
                    errno = 0;
                    int result = strutl_write(text.c_str(), path.c_str(), 0, quiet);
                    int error = result != 0 ? errno : 0;
                    report(std::to_string(result) + " " + std::to_string(error) + " " +
                           std::to_string(pfm_inhibit_count()) + " " +
                           std::to_string(open_descriptors() - before));
                    return 0;
                },
                kstest::env());
            EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << describe(r);
            EXPECT_EQ(r.report, std::to_string(c.result) + " " + std::to_string(c.error) + " 0 0")
                << c.name;
            char expected[512];
            std::snprintf(expected, sizeof expected, c.message, path.c_str());
            EXPECT_EQ(r.err, quiet ? "" : expected) << c.name;
            // Only a failed write may leave the text incomplete.
            if (c.fault != kWriteFails || c.result == 0) {
                EXPECT_EQ(read_file(path), text) << c.name;
            }
        }
    }
}

// Each heap allocation of a read fails in turn, until the read needs no
// more: a failure prints the heap's message and the module's own, returns
// null with ENOMEM and leaves no inhibition; the next read succeeds. The
// stream is not a regular file, so the buffer starts small and grows
// (8192, 16384, 32768 and 65536 bytes for 40000 bytes of text).
TEST(StrutlRead, EveryAllocationFailureOfAGrowingReadIsReported)
{
    const std::string text = testsupport::text_data(40000);
    int allocations = 0;
    for (unsigned long n = 1; n < 20; n++) {
        auto r = run_in_child(
            [&] {
                // The print buffers of the messages are made before the
                // countdown starts, so that it counts the read alone.
                imsg_print(IMSG_OK_NOPREFIX, "%s", -1, "");
                FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
                if (fp == nullptr)
                    return 10;
                ks_seams_fail_allocation(n);
                errno = 0;
                char *got = strutl_read_fp(STG_AREA_HEAP, 0, fp, 0, nullptr);
                int error = errno;
                bool reached = !ks_seams_allocation_pending();
                ks_seams_reset();
                std::fclose(fp);
                if (got != nullptr)
                    report(got == text ? "whole" : "wrong text");
                else
                    report("null " + std::to_string(error));
                stg_free(got);
                report(" ");
                report(std::to_string(pfm_inhibit_count()));
                return reached ? 1 : 0;
            },
            kstest::env());
        if (r.exit_code == 0) {
            EXPECT_EQ(r.report, "whole 0") << describe(r);
            EXPECT_EQ(r.err, "");
            allocations = static_cast<int>(n) - 1;
            break;
        }
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.report, "null " + std::to_string(ENOMEM) + " 0") << "allocation " << n;
        // The first block is the read's error, a larger one only a warning:
        // the text read so far is given up, not the program.
        std::string expected = "noname: Error: No more memory available.\n";
        expected += n == 1 ? "noname: Error: " : "noname: Warning: ";
        expected += "No memory available for storage allocation.\n";
        EXPECT_EQ(r.err, expected) << "allocation " << n;
    }
    EXPECT_EQ(allocations, 4);
}

// The start key of a scrambled text is the second of the clock modulo 64:
// the same text scrambles alike within one second, differently in each of
// 64 seconds in a row, and alike again 64 seconds later; every form reads
// back to the text.
TEST(StrutlScramble, TheFormFollowsTheSecondOfTheClock)
{
    auto r = run_in_child(
        [] {
            const char *text = "some text";
            std::set<std::string> forms;
            std::string first;
            for (long second = 0; second <= 64; second++) {
                char out[64], back[64], again[64];
                timeval now = {1700000000 + second, 999999};
                ks_seams_set_now(&now);
                if (strutl_extract_head(text, out, sizeof out) != 0)
                    return 10;
                now.tv_usec = 0;
                ks_seams_set_now(&now);
                if (strutl_extract_head(text, again, sizeof again) != 0)
                    return 11;
                if (std::strcmp(out, again) != 0)
                    report("differs within second " + std::to_string(second) + "|");
                if (strutl_extract_tail(out, back, sizeof back) != 0 || std::strcmp(back, text) != 0)
                    report("no way back in second " + std::to_string(second) + "|");
                if (second == 0)
                    first = out;
                else if (second == 64 && first != out)
                    report("64 seconds later not the same|");
                forms.insert(out);
            }
            report(std::to_string(forms.size()));
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "64");
}

}  // namespace
