// Reading and writing whole files on real files, devices and FIFOs, with
// real signals arriving while the framework defers them.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "files.h"
#include "ks/pfm.h"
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

// A slow reader on a FIFO sends real signals to the writer, which the
// framework defers while the file is open: the interrupted writes go on
// and the whole text arrives; the signals are delivered afterwards.
TEST(StrutlWrite, AFifoWriterInterruptedBySignalsWritesEverything)
{
    TempDir dir;
    std::string fifo = dir / "fifo";
    std::string copy = dir / "copy";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string text = testsupport::text_data(1 << 20, 5);
    auto r = run_in_child(
        [&] {
            pfm_signal(SIGUSR1, count_signal);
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
                    // signal ends a write that got some bytes through, the
                    // second finds the next one blocked with none (EINTR).
                    for (int k = 0; reads % 32 == 0 && k < 2; k++) {
                        usleep(300);
                        kill(getppid(), SIGUSR1);
                    }
                }
                _exit(0);
            }
            int result = strutl_write(text.c_str(), fifo.c_str(), 0, 0);
            int status = 0;
            waitpid(reader, &status, 0);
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

}  // namespace
