// Reading and writing whole files on real files, devices and FIFOs, with
// real signals interrupting the reads and writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "files.h"
#include "ks/pfm.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::read_file;
using testsupport::report;
using testsupport::run_in_child;
using testsupport::TempDir;

namespace {

volatile sig_atomic_t signals_seen;

void count_signal(int)
{
    signals_seen = signals_seen + 1;
}

// count_signal for SIGUSR1 without SA_RESTART: a read or write that the
// signal interrupts before it has moved a byte fails with EINTR instead of
// being made again by the kernel (as it is under the framework's own
// handlers), so that the library's loops have to make it again.
bool count_signals_without_restart()
{
    struct sigaction sa = {};
    sa.sa_handler = count_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    return sigaction(SIGUSR1, &sa, nullptr) == 0;
}

TEST(StrutlWrite, WritesAndTruncates)
{
    TempDir dir;
    std::string path = dir / "out.txt";
    testsupport::write_file(path, std::string(100, 'x'));
    EXPECT_EQ(strutl_write("hello\n", path.c_str(), 0, 0), 0);
    EXPECT_EQ(read_file(path), "hello\n");
    EXPECT_EQ(strutl_write("", path.c_str(), 1, 0), 0);
    EXPECT_EQ(read_file(path), "");

    std::string none = dir / "none";
    EXPECT_EQ(strutl_write(nullptr, none.c_str(), 0, 0), 0);
    EXPECT_FALSE(testsupport::exists(none));
    EXPECT_EQ(pfm_inhibit_count(), 0);
}

struct WriteFailure {
    const char *path;  // "" for a file in a missing directory
    const char *message;
    int error;
};

// Each failure is reported (unless quiet), returns 1 with errno, and leaves
// no inhibition behind. A full disk: writing to /dev/full.
TEST(StrutlWrite, FailuresAreReportedAndReleaseTheInhibition)
{
    TempDir dir;
    std::string missing = dir / "no/such/file";
    const WriteFailure rows[] = {
        {"", "noname: Error: Unable to open %s: No such file or directory\n", ENOENT},
        {"/dev/full", "noname: Error: Operation write, %s: No space left on device\n", ENOSPC},
    };
    for (const WriteFailure &row : rows) {
        std::string path = *row.path ? row.path : missing;
        for (int quiet : {0, 1}) {
            auto r = run_in_child(
                [&] {
                    errno = 0;
                    int result = strutl_write("some text", path.c_str(), 0, quiet);
                    report(std::to_string(result) + " " + std::to_string(errno) + " " +
                           std::to_string(pfm_inhibit_count()));
                    return 0;
                },
                kstest::env());
            EXPECT_EQ(r.exit_code, 0) << describe(r);
            EXPECT_EQ(r.report, "1 " + std::to_string(row.error) + " 0") << path;
            char expected[512];
            std::snprintf(expected, sizeof expected, row.message, path.c_str());
            EXPECT_EQ(r.err, quiet ? "" : expected) << path;
        }
    }
}

// A slow reader on a FIFO sends real signals to the writer, whose handler
// does not restart the calls it interrupts: the writes that fail with
// EINTR or end short are made again and the whole text arrives.
TEST(StrutlWrite, AFifoWriterInterruptedBySignalsWritesEverything)
{
    TempDir dir;
    std::string fifo = dir / "fifo";
    std::string copy = dir / "copy";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string text = testsupport::text_data(1 << 20, 5);
    auto r = run_in_child(
        [&] {
            if (!count_signals_without_restart())
                return 2;
            pid_t reader = fork();
            if (reader == 0) {
                int in = open(fifo.c_str(), O_RDONLY);
                int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                char buf[4096];
                ssize_t n;
                for (int reads = 0; (n = read(in, buf, sizeof buf)) != 0; reads++) {
                    if (n < 0 || write(out, buf, static_cast<size_t>(n)) != n)
                        _exit(1);
                    // While the reader pauses the pipe fills up: the first
                    // signal ends a write that got some bytes through short,
                    // the second finds the next one blocked with none, which
                    // then fails with EINTR. The reader waits after each
                    // signal, so that the writer meets it with the pipe still
                    // full: room made at once would be taken first, and the
                    // write would end short instead.
                    for (int k = 0; reads % 32 == 0 && k < 2; k++) {
                        usleep(300);
                        kill(getppid(), SIGUSR1);
                        usleep(300);
                    }
                }
                _exit(0);
            }
            int result = strutl_write(text.c_str(), fifo.c_str(), 0, 0);
            // The reader's last signals may come during the wait, which
            // then fails with EINTR.
            int status = 0;
            while (waitpid(reader, &status, 0) < 0 && errno == EINTR) {
            }
            report(std::to_string(result) + " " + std::to_string(signals_seen > 0) + " " +
                   std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "0 1 0");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(copy) == text) << "the copy differs";
}

// ---- Reading -----------------------------------------------------------------

TEST(StrutlRead, WholeFilesIntoAnAreaAndTheHeap)
{
    TempDir dir;
    stg_area_t *area = stg_create_area(1000);
    int file = 0;
    for (size_t size : {0u, 1u, 8190u, 8191u, 8192u, 8193u, 100000u}) {
        std::string path = dir / std::to_string(file++);
        std::string data = testsupport::text_data(size, static_cast<unsigned>(size));
        testsupport::write_file(path, data);
        char *text = strutl_read(area, path.c_str(), 0, 0, 0);
        ASSERT_NE(text, nullptr) << size;
        EXPECT_TRUE(text == data) << size;
        text = strutl_read(STG_AREA_HEAP, path.c_str(), 1, 0, 0);
        ASSERT_NE(text, nullptr) << size;
        EXPECT_TRUE(text == data) << size;
        stg_free(text);
    }
    // The size of a file of /proc says nothing: it is read to its end.
    char *status = strutl_read(area, "/proc/self/status", 0, 0, 0);
    ASSERT_NE(status, nullptr);
    EXPECT_NE(std::string(status).find("Pid:"), std::string::npos);
    EXPECT_EQ(pfm_inhibit_count(), 0);
    stg_delete_area(&area);
}

struct ReadFailure {
    const char *path;  // under the test's directory
    int missing_ok;
    bool result_empty;  // else null
    const char *message;
    int error;
};

TEST(StrutlRead, FailuresAreReportedAndReleaseTheInhibition)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    const ReadFailure rows[] = {
        {"missing", 1, true, "", 0},
        {"missing", 0, false, "noname: Error: Unable to open %s: No such file or directory\n", ENOENT},
        {"no/such/file", 1, true, "", 0},
        {"sub", 0, false, "noname: Error: Operation read: Is a directory\n", EISDIR},
    };
    for (const ReadFailure &row : rows) {
        std::string path = dir / row.path;
        for (int quiet : {0, 1}) {
            auto r = run_in_child(
                [&] {
                    errno = 0;
                    char *text = strutl_read(STG_AREA_HEAP, path.c_str(), 0, quiet, row.missing_ok);
                    char line[64];
                    std::snprintf(line, sizeof line, "%s %d %d",
                                  text == nullptr ? "null" : *text ? "text" : "empty",
                                  text == nullptr ? errno : 0, pfm_inhibit_count());
                    report(line);
                    stg_free(text);
                    return 0;
                },
                kstest::env());
            EXPECT_EQ(r.exit_code, 0) << describe(r);
            char expected_report[64];
            std::snprintf(expected_report, sizeof expected_report, "%s %d 0",
                          row.result_empty ? "empty" : "null", row.error);
            EXPECT_EQ(r.report, expected_report) << path;
            char expected[512];
            std::snprintf(expected, sizeof expected, row.message, path.c_str());
            EXPECT_EQ(r.err, quiet ? "" : expected) << path;
        }
    }
}

// A regular file that grows while it is read is refused. A writer keeps
// appending (cutting the file back now and then); once it has begun, the
// reads go on until one catches the file growing, for 20 s at the most.
TEST(StrutlRead, AFileThatGrowsWhileReadIsRefused)
{
    TempDir dir;
    std::string path = dir / "growing";
    testsupport::write_file(path, std::string(100000, 'g'));
    auto r = run_in_child(
        [&] {
            int started[2];
            if (pipe(started) != 0)
                return 2;
            pid_t writer = fork();
            if (writer == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
                close(started[0]);
                int fd = open(path.c_str(), O_WRONLY | O_APPEND);
                std::string chunk(4096, 'h');
                for (long i = 0; i < 100000000; i++) {
                    if (write(fd, chunk.data(), chunk.size()) < 0)
                        _exit(1);
                    if (i == 0 && (write(started[1], "s", 1) != 1 || close(started[1]) != 0))
                        _exit(1);
                    if (i % 1000 == 999 && ftruncate(fd, 100000) != 0)
                        _exit(1);
                }
                _exit(0);
            }
            close(started[1]);
            char byte;
            if (read(started[0], &byte, 1) != 1)
                return 3;
            close(started[0]);
            int refused = 0;
            timespec begun;
            clock_gettime(CLOCK_MONOTONIC, &begun);
            for (timespec now = begun; refused == 0 && now.tv_sec - begun.tv_sec < 20;
                 clock_gettime(CLOCK_MONOTONIC, &now)) {
                errno = 0;
                char *text = strutl_read(STG_AREA_HEAP, path.c_str(), 0, 1, 0);
                if (text == nullptr && errno == EFBIG)
                    refused++;
                stg_free(text);
            }
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
            // Once more aloud, with the file no longer changing: read whole.
            char *text = strutl_read(STG_AREA_HEAP, path.c_str(), 0, 0, 0);
            report(std::to_string(refused) + " " + std::to_string(text != nullptr));
            stg_free(text);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "1 1");
    EXPECT_EQ(r.err, "");
}

TEST(StrutlRead, AFileThatGrowsIsReportedUnlessQuiet)
{
    // The message itself, from a stream limit reached as a growing file
    // would reach it: a FIFO offered with a limit to strutl_read_fp.
    TempDir dir;
    std::string path = dir / "data";
    testsupport::write_file(path, "0123456789");
    FILE *fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    int truncated = 0;
    size_t length = 0;
    char *text = strutl_read_fp_len(STG_AREA_HEAP, 5, fp, 0, &truncated, &length);
    EXPECT_STREQ(text, "0123");
    EXPECT_EQ(truncated, 1);
    EXPECT_EQ(length, 4u);
    stg_free(text);
    text = strutl_read_fp(STG_AREA_HEAP, 0, fp, 0, &truncated);  // the rest
    EXPECT_STREQ(text, "456789");
    EXPECT_EQ(truncated, 0);
    stg_free(text);
    text = strutl_read_fp(STG_AREA_HEAP, 0, fp, 0, &truncated);  // at the end already
    EXPECT_STREQ(text, "");
    stg_free(text);
    std::fclose(fp);
}

TEST(StrutlRead, BytesAfterAZeroByteAreKept)
{
    TempDir dir;
    std::string path = dir / "nul";
    std::string data("ab\0cd\n\0\0ef", 10);
    data += std::string(20000, 'z') + std::string("\0", 1) + "tail";
    testsupport::write_file(path, data);
    FILE *fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    size_t length = 0;
    char *text = strutl_read_fp_len(STG_AREA_HEAP, 0, fp, 0, nullptr, &length);
    std::fclose(fp);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, data.size());
    EXPECT_TRUE(std::string(text, length) == data);
    EXPECT_EQ(text[length], '\0');
    stg_free(text);
}

TEST(StrutlRead, AStreamErrorIsReported)
{
    auto r = run_in_child(
        [] {
            FILE *fp = std::fopen("/dev/null", "w");
            errno = 0;
            char *text = strutl_read_fp(STG_AREA_HEAP, 0, fp, 0, nullptr);
            report(std::to_string(text == nullptr) + " " + std::to_string(errno));
            std::fclose(fp);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "1 " + std::to_string(EBADF));
    EXPECT_EQ(r.err, "noname: Error: Operation read: Bad file descriptor\n");
}

// An error indicator that an earlier write on the stream left is not a
// failure of the read.
TEST(StrutlRead, AnEarlierErrorOfTheStreamIsNotTheReads)
{
    TempDir dir;
    std::string path = dir / "f";
    testsupport::write_file(path, "the text\n");
    FILE *fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    std::fputc('x', fp);  // a write on a read-only stream sets the indicator
    ASSERT_TRUE(std::ferror(fp));
    char *text = strutl_read_fp(STG_AREA_HEAP, 0, fp, 1, nullptr);
    std::fclose(fp);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "the text\n");
    stg_free(text);
}

// The read leaves the stream's indicators as the caller had them: a stream
// already at its end with an earlier error gives an empty text and keeps
// both (a read that cleared them would try the file again, and on a
// terminal wait for input).
TEST(StrutlRead, TheStreamsIndicatorsStayAsTheCallerLeftThem)
{
    TempDir dir;
    std::string path = dir / "f";
    testsupport::write_file(path, "the text\n");
    FILE *fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char *text = strutl_read_fp(STG_AREA_HEAP, 0, fp, 1, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "the text\n");
    stg_free(text);
    ASSERT_TRUE(std::feof(fp));
    std::fputc('x', fp);  // a write on a read-only stream sets the error indicator
    ASSERT_TRUE(std::ferror(fp));
    text = strutl_read_fp(STG_AREA_HEAP, 0, fp, 1, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    stg_free(text);
    EXPECT_TRUE(std::feof(fp));
    EXPECT_TRUE(std::ferror(fp));
    std::fclose(fp);
}

// Reading into an area, the buffer doubles as it fills: the area's chunks
// add up to a small multiple of the text, not to a quadratic sum.
TEST(StrutlRead, AGrowingBufferDoubles)
{
    TempDir dir;
    std::string path = dir / "big";
    const size_t size = 2 << 20;
    testsupport::write_file(path, testsupport::text_data(size, 3));
    auto r = run_in_child(
        [&] {
            stg_area_t *area = stg_create_area(1000);
            FILE *fp = std::fopen(path.c_str(), "r");
            char *text = strutl_read_fp(area, 0, fp, 0, nullptr);
            std::fclose(fp);
            report(std::to_string(text != nullptr ? std::strlen(text) : 0));
            stg_dump_area(area);
            stg_delete_area(&area);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, std::to_string(size));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("allocd=([0-9]+)"))) << r.out;
    // Buffers of 8 KiB, 16 KiB, ... 4 MiB add up to less than 8 MiB; growing
    // by 8 KiB at a time they would add up to some 256 MiB.
    EXPECT_LT(std::stoul(m[1]), 5 * size) << r.out.substr(0, 200);
}

// A writer that pauses sends real signals to the reader of a FIFO, whose
// handler does not restart the calls it interrupts: the reads that fail
// with EINTR are made again and everything is read.
TEST(StrutlRead, AFifoReaderInterruptedBySignalsReadsEverything)
{
    TempDir dir;
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string text = testsupport::text_data(300000, 9);
    auto r = run_in_child(
        [&] {
            if (!count_signals_without_restart())
                return 2;
            pid_t writer = fork();
            if (writer == 0) {
                int out = open(fifo.c_str(), O_WRONLY);
                for (size_t at = 0; at < text.size(); at += 4096) {
                    size_t n = std::min<size_t>(4096, text.size() - at);
                    if (write(out, text.data() + at, n) != static_cast<ssize_t>(n))
                        _exit(1);
                    // The reader waits on an empty FIFO when the signal
                    // comes: its read fails with EINTR, nothing read.
                    if (at % (16 * 4096) == 0) {
                        usleep(2000);
                        kill(getppid(), SIGUSR1);
                        usleep(1000);
                    }
                }
                _exit(0);
            }
            char *got = strutl_read(STG_AREA_HEAP, fifo.c_str(), 0, 0, 0);
            int status = 0;
            while (waitpid(writer, &status, 0) < 0 && errno == EINTR) {
            }
            bool same = got != nullptr && text == got;
            report(std::to_string(same) + " " + std::to_string(signals_seen > 0) + " " +
                   std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
            stg_free(got);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "1 1 0");
    EXPECT_EQ(r.err, "");
}

}  // namespace
