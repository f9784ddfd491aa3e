// Log files and daemon logging on real files: entry headers, locks against a
// real second process, daemons set up in forked children (their descriptors
// read back from /proc/self/fd), the hourly re-open under a clock held still,
// and opens that fail for real (a directory in the way, a tmpfs out of
// inodes in a private mount namespace).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "files.h"
#include "ks/imsg.h"
#include "ks/imsg_log.h"
#include "ks_seams.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::read_file;
using testsupport::report;
using testsupport::run_in_child;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

const std::string kStars =
    "\n*******************************************************************\n";
// The header line after the stars: date, host, pid, user.
const std::regex kHeaderLine(R"([^\n]+\. host "[^"]+", pid [0-9]+, user "[^"]*"\n)");
// A daemon time stamp as imsg_print_time writes it.
const std::string kStamp = R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\S* )";

void say(const char *text)
{
    imsg_print(IMSG_OK, text, -1);
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// What /proc/self/fd says each open descriptor is: "pipe:[...]", a path.
std::map<int, std::string> open_fds()
{
    std::map<int, std::string> fds;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec)
            fds[fd] = target.string();
    }
    return fds;
}

std::string describe_fds(const std::map<int, std::string> &fds)
{
    std::string text;
    for (const auto &[fd, what] : fds)
        text += std::to_string(fd) + "=" + what + " ";
    return text;
}

bool cloexec(int fd)
{
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// ---------------------------------------------------------------------------
// Log files

TEST(ImsgLogFile, CreatesThenAppendsWithAnEntryHeaderEachTime)
{
    TempDir dir;
    std::string log = dir / "run.log";
    write_file(log, "earlier contents\n");
    auto r = run_in_child(
        [&] {
            FILE *first = imsg_start_log_file(log.c_str(), 0);
            if (first == stderr || imsg_log_ref_count() != 1)
                return 1;
            say("one\n");
            // Open already: another header in the same log, nothing opened.
            if (imsg_start_log_file(log.c_str(), 0) != first || imsg_log_ref_count() != 1)
                return 2;
            imsg_print(IMSG_ERROR, "two\n", -1);
            imsg_end_log_file(0);
            if (imsg_log_ref_count() != 0)
                return 3;
            say("after\n");
            return 0;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out, "after\n");
    std::string text = read_file(log);
    std::string h = R"(\n\*{67}\n[^\n]+\. host "[^"]+", pid [0-9]+, user "[^"]*"\n)";
    EXPECT_TRUE(std::regex_match(
        text, std::regex("earlier contents\n" + h + "one\n" + h + "[^\n]*Error: two\n")))
        << text;

    struct stat sb;
    ASSERT_EQ(stat(log.c_str(), &sb), 0);
    std::string fresh = dir / "new.log";
    r = run_in_child(
        [&] {
            umask(0);
            imsg_start_log(fresh.c_str(), 0, 0);  // no header
            say("plain\n");
            imsg_end_log(0);
            return 0;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(read_file(fresh), "plain\n");
    ASSERT_EQ(stat(fresh.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
}

// A log that cannot be used becomes the module's standard error, with the
// count 1 all the same; closing it must leave standard error open.
TEST(ImsgLogFile, UnusablePathsFallBackToStandardError)
{
    TempDir dir;
    std::string target = dir / "target";
    write_file(target, "kept\n");
    std::string link = dir / "link.log";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string directory = dir / "dir.log";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);

    struct Case {
        const std::string path;
        const char *refusal;  // printed before the fallback, or null
    } cases[] = {
        {link, "pathname must not be a symbolic link."},
        {directory, nullptr},
        {dir / "missing/dir/x.log", nullptr},
    };
    for (const auto &c : cases) {
        auto r = run_in_child(
            [&] {
                if (imsg_start_log(c.path.c_str(), 0, 0) != stderr || imsg_log_ref_count() != 1)
                    return 1;
                say("to the log\n");
                imsg_end_log_file(0);
                std::fputs("stderr still open\n", stderr);
                return std::fflush(stderr) == 0 ? 0 : 2;
            },
            kstest::env());
        ASSERT_EQ(r.exit_code, 0) << c.path << describe(r);
        std::string expected = "to the log\nstderr still open\n";
        if (c.refusal != nullptr)
            expected = "Unable to open log file \"" + c.path + "\": " + c.refusal + "\n" + expected;
        EXPECT_EQ(r.err, expected) << c.path;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_file(target), "kept\n");
}

TEST(ImsgLogFile, SyncLogCountsOnlyAnOpenLog)
{
    TempDir dir;
    std::string log = dir / "sync.log";
    auto r = run_in_child(
        [&] {
            // No log open: a count here would send messages to no stream.
            imsg_sync_log(3);
            if (imsg_log_ref_count() != 0)
                return 1;
            say("to stdout\n");
            imsg_start_log(log.c_str(), 0, 0);
            imsg_sync_log(2);
            imsg_end_log_file(0);
            if (imsg_log_ref_count() != 1)
                return 2;
            say("still logged\n");
            imsg_sync_log(0);  // closes
            if (imsg_log_ref_count() != 0)
                return 3;
            imsg_end_log_file(0);  // nothing open: stays 0
            say("stdout again\n");
            return imsg_log_ref_count() == 0 ? 0 : 4;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out, "to stdout\nstdout again\n");
    EXPECT_EQ(read_file(log), "still logged\n");
}

// Two processes log entries into the same file at once, each entry opened,
// written in pieces and closed. An entry whose lock the other holds goes to
// standard error and is written again; every entry in the file is whole,
// none overwritten, and there are as many as were written.
TEST(ImsgLogFile, EntriesOfTwoProcessesNeverInterleave)
{
    TempDir dir;
    std::string log = dir / "shared.log";
    constexpr int kEntries = 200;
    auto writer = [&](char who) {
        return [&, who] {
            for (int i = 0; i < kEntries; ++i) {
                for (;;) {
                    FILE *stream = imsg_start_log_file(log.c_str(), 0);
                    if (stream != stderr)
                        break;
                    imsg_end_log_file(0);
                    usleep(100);
                }
                for (int line = 0; line < 5; ++line)
                    imsg_print(IMSG_OK, "%c %d line %d of a long entry %s\n", -1, who, i, line,
                               std::string(300, who).c_str());
                imsg_end_log_file(0);
            }
            return 0;
        };
    };
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        auto r = run_in_child(writer('b'), kstest::env());
        _exit(r.exit_code);
    }
    auto r = run_in_child(writer('a'), kstest::env());
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string text = read_file(log);
    std::map<char, int> next;
    size_t at = 0;
    int entries = 0;
    while (at < text.size()) {
        ASSERT_EQ(text.compare(at, kStars.size(), kStars), 0) << "at " << at;
        at += kStars.size();
        size_t eol = text.find('\n', at);
        ASSERT_NE(eol, std::string::npos);
        ASSERT_TRUE(std::regex_match(text.substr(at, eol + 1 - at), kHeaderLine));
        at = eol + 1;
        char who = text[at];
        int i = next[who]++;
        for (int line = 0; line < 5; ++line) {
            std::string expected = std::string(1, who) + " " + std::to_string(i) + " line " +
                                   std::to_string(line) + " of a long entry " +
                                   std::string(300, who) + "\n";
            ASSERT_EQ(text.compare(at, expected.size(), expected), 0)
                << "entry " << entries << " at " << at;
            at += expected.size();
        }
        ++entries;
    }
    EXPECT_EQ(next['a'], kEntries);
    EXPECT_EQ(next['b'], kEntries);
}

// The lock is held from the open to the close, against a real second
// process that tries it without pause; what the caller wrote on the
// returned stream and left in its buffer reaches the file before the lock
// goes.
TEST(ImsgLogFile, LockHeldUntilEverythingIsWritten)
{
    TempDir dir;
    std::string log = dir / "locked.log";
    const std::string text(3000, 'h');  // stays in the stream's buffer
    auto r = run_in_child(
        [&] {
            FILE *stream = imsg_start_log(log.c_str(), 0, 0);
            if (stream == stderr)
                return 1;
            int to_parent[2];
            if (pipe(to_parent) != 0)
                return 1;
            pid_t pid = fork();
            if (pid == 0) {
                // A process of its own: the holder's lock is not its lock.
                int fd = open(log.c_str(), O_WRONLY);
                bool refused = imsg_set_lock(fd) == -1 && (errno == EAGAIN || errno == EACCES);
                (void)!write(to_parent[1], refused ? "r" : "x", 1);
                while (imsg_set_lock(fd) != 0) {
                }
                struct stat sb;
                fstat(fd, &sb);
                _exit(sb.st_size == off_t(text.size()) ? 0 : 3);
            }
            std::fputs(text.c_str(), stream);
            char c = 0;
            (void)!read(to_parent[0], &c, 1);
            imsg_end_log_file(0);
            int status = 0;
            waitpid(pid, &status, 0);
            if (c != 'r')
                return 4;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 5;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(read_file(log), text);
}

// ---------------------------------------------------------------------------
// Daemons, each in a child of its own: the set-up cannot be undone.

TEST(ImsgDaemon, PipesCarryTheProcessOutputIntoTheLog)
{
    TempDir dir;
    std::string log = dir / "daemon.log";
    write_file(log, "");
    ASSERT_EQ(chmod(log.c_str(), 0666), 0);
    auto r = run_in_child(
        [&] {
            imsg_set_app_name("svc");
            close(STDIN_FILENO);
            auto before = open_fds();
            if (imsg_init_daemon(log.c_str()) != 0 || !imsg_am_daemon())
                return 1;
            std::printf("from printf\n");
            (void)!write(STDERR_FILENO, "raw stderr\n", 11);
            say("a message\n");
            auto fds = open_fds();
            report(describe_fds(before) + "\n" + describe_fds(fds));
            if (fds[0] != "/dev/null" || !fds[1].starts_with("pipe:") || fds[1] == before[1] ||
                !fds[2].starts_with("pipe:") || fds[2] == before[2])
                return 2;
            // New: the two read ends and the log twice, all close-on-exec;
            // the copies of 1 and 2 and the write ends are gone.
            int pipes = 0, logs = 0;
            for (const auto &[fd, what] : fds) {
                if (fd <= 2 || before.contains(fd))
                    continue;
                if (!cloexec(fd))
                    return 3;
                pipes += what.starts_with("pipe:");
                logs += what == log;
            }
            if (pipes != 2 || logs != 2)
                return 4;
            // Writers all gone: the pipe of descriptor 1 ends and is
            // dropped, without an error at every message.
            std::fflush(stdout);
            close(STDOUT_FILENO);
            say("after close\n");
            say("and again\n");
            int now_pipes = 0;
            for (const auto &[fd, what] : open_fds())
                now_pipes += fd > 2 && !before.contains(fd) && what.starts_with("pipe:");
            return now_pipes == 1 ? 0 : 5;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r) << r.report;
    std::string text = read_file(log);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(kStamp + "svc: Ok: from printf\n" + kStamp + "svc: Error: raw stderr\n" +
                         kStamp + "svc: Ok: a message\n" + kStamp + "svc: Ok: after close\n" +
                         kStamp + "svc: Ok: and again\n")))
        << text;
    EXPECT_EQ(count_of(text, "Error while reading pipe"), 0);
    struct stat sb;
    ASSERT_EQ(stat(log.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
}

TEST(ImsgDaemon, LongestLineKeepsItsPrefixAndEveryByte)
{
    TempDir dir;
    std::string log = dir / "long.log";
    constexpr size_t kLine = 153599;  // fills the drain buffer
    auto r = run_in_child(
        [&] {
            imsg_set_app_name("svc");
            if (imsg_init_daemon(log.c_str()) != 0)
                return 1;
            if (fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20) < 0)
                return 2;
            std::string line(kLine, 'x');
            line += "\n";
            if (write(STDOUT_FILENO, line.data(), line.size()) != ssize_t(line.size()))
                return 3;
            say("end\n");
            return 0;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    std::string text = read_file(log);
    EXPECT_EQ(count_of(text, "svc: Ok: " + std::string(kLine, 'x')), 1);
    EXPECT_EQ(count_of(text, "svc: Ok: end\n"), 1);
}

TEST(ImsgDaemon, SuspendedLoggingUsesTheProcessStreams)
{
    TempDir dir;
    std::string log = dir / "abe.log";
    auto r = run_in_child(
        [&] {
            imsg_set_app_name("svc");
            if (imsg_init_abe(log.c_str()) != 0)
                return 1;
            say("logged\n");
            imsg_resume_daemon_logging();  // not suspended: nothing
            imsg_suspend_daemon_logging();
            imsg_suspend_daemon_logging();  // as once
            say("on stdout\n");
            imsg_resume_daemon_logging();
            imsg_print(IMSG_ERROR, "logged error\n", -1);
            // Descriptors 1 and 2 untouched, the one log stream close-on-exec.
            auto fds = open_fds();
            int logs = 0;
            for (const auto &[fd, what] : fds)
                logs += what == log && cloexec(fd);
            return logs == 1 && fds[1].starts_with("pipe:") ? 0 : 2;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out, "on stdout\n");
    EXPECT_TRUE(std::regex_match(read_file(log), std::regex(kStamp + "svc: Ok: logged\n" + kStamp +
                                                            "svc: Error: logged error\n")))
        << read_file(log);

    r = run_in_child(
        [] {
            imsg_suspend_daemon_logging();
            imsg_resume_daemon_logging();
            return imsg_am_daemon();
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("Can't suspend daemon logging, process not a daemon"), std::string::npos);
    EXPECT_NE(r.err.find("Can't resume daemon logging, process not a daemon"), std::string::npos);
}

// A log file open in a daemon takes the drained lines, each followed by an
// empty line unless imsg_set_log_nextra_nls was called.
TEST(ImsgDaemon, DrainedLinesIntoAnOpenLogFile)
{
    TempDir dir;
    std::string daemon_log = dir / "daemon.log";
    std::string log = dir / "job.log";
    auto r = run_in_child(
        [&] {
            if (imsg_init_daemon(daemon_log.c_str()) != 0)
                return 1;
            imsg_start_log(log.c_str(), 0, 0);
            std::printf("first\n");
            imsg_drain_pipes();
            imsg_set_log_nextra_nls();
            std::printf("second\n");
            imsg_end_log_file(0);
            return 0;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(read_file(log), "first\n\nsecond\n");

    // A log opened before the set-up on standard error (its file is in
    // the way): standard error becomes a pipe, and its lines must not be
    // written back into it.
    std::string directory = dir / "dir.log";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    std::string second = dir / "second.log";
    r = run_in_child(
        [&] {
            imsg_set_app_name("svc");
            if (imsg_start_log(directory.c_str(), 0, 0) != stderr)
                return 1;
            if (imsg_init_daemon(second.c_str()) != 0)
                return 2;
            std::printf("printed\n");
            std::fputs("to stderr\n", stderr);
            imsg_drain_pipes();
            imsg_end_log_file(0);
            return 0;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_TRUE(std::regex_match(read_file(second), std::regex(kStamp + "svc: Ok: printed\n" +
                                                               kStamp + "svc: Error: to stderr\n")))
        << read_file(second);
}

// Failures of the set-up put everything back: the module's streams and
// descriptors 1 and 2 are the process's again.
TEST(ImsgDaemon, FailedSetUpRestoresTheProcess)
{
    TempDir dir;
    std::string target = dir / "target";
    write_file(target, "");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    std::string link = dir / "link.log";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string directory = dir / "dir.log";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);

    struct Case {
        std::string path;
        std::string err;
    } cases[] = {
        {link, "Unable to open log file \"" + link + "\": pathname must not be a symbolic link.\n"},
        {directory, directory + ": Is a directory\n"},
    };
    for (const auto &c : cases) {
        auto r = run_in_child(
            [&] {
                auto before = open_fds();
                if (imsg_init_daemon(c.path.c_str()) != -1 || imsg_am_daemon())
                    return 1;
                say("still on stdout\n");
                auto after = open_fds();
                return before[1] == after[1] && before[2] == after[2] ? 0 : 2;
            },
            kstest::env());
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.out, "still on stdout\n");
        EXPECT_EQ(r.err, c.err);
    }
    struct stat sb;
    ASSERT_EQ(stat(target.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0600u) << "the link's target was changed";
    EXPECT_EQ(read_file(target), "");
}

// The pipes cannot be had (no descriptors left): 1 and 2 are put back, the
// copies kept meanwhile are gone again, and the log stays the module's.
TEST(ImsgDaemon, PipeFailureRestoresDescriptorsOneAndTwo)
{
    TempDir dir;
    std::string log = dir / "d.log";
    auto r = run_in_child(
        [&] {
            imsg_set_app_name("svc");
            auto before = open_fds();
            rlimit limit = {64, 64};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return 1;
            // Leave four descriptors: the log twice and the two copies of 1
            // and 2; the first pipe then fails.
            std::vector<int> fillers;
            for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
                fillers.push_back(fd);
            for (int i = 0; i < 4; ++i) {
                close(fillers.back());
                fillers.pop_back();
            }
            if (imsg_init_daemon(log.c_str()) != -1)
                return 2;
            auto after = open_fds();
            if (before[1] != after[1] || before[2] != after[2])
                return 3;
            // Two free again: the copies were closed.
            int free_fds = 0;
            for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) {
                fillers.push_back(fd);
                ++free_fds;
            }
            if (free_fds != 2)
                return 4;
            for (int fd : fillers)
                close(fd);
            say("into the log\n");
            return imsg_am_daemon() ? 0 : 5;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "Can't create pipe: Too many open files\n");
    EXPECT_TRUE(std::regex_match(read_file(log), std::regex(kStamp + "svc: Ok: into the log\n")))
        << read_file(log);
}

// No inode left on the file system of the log: a tmpfs of one inode in a
// private mount namespace of the child.
TEST(ImsgDaemon, FullFileSystemFailsTheSetUp)
{
    TempDir dir;
    std::string mnt = dir / "full";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    auto r = run_in_child(
        [&] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                report("no mount namespace");
                return 77;
            }
            if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "nr_inodes=1") != 0)
                return 2;
            std::string log = mnt + "/d.log";
            if (imsg_init_daemon(log.c_str()) != -1 || imsg_am_daemon())
                return 3;
            if (imsg_start_log(log.c_str(), 0, 1) != stderr)
                return 4;
            imsg_end_log(0);
            say("on stdout\n");
            return 0;
        },
        kstest::env());
    if (r.exit_code == 77)
        GTEST_SKIP() << r.report;
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out, "on stdout\n");
    EXPECT_NE(r.err.find("/d.log: No space left on device\n"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// The hourly re-open, under a clock held still.

void set_now(time_t t)
{
    timeval tv = {t, 0};
    ks_seams_set_now(&tv);
}

TEST(ImsgDaemonReopen, AnHourAfterEachOpenAndAfterAFailedOne)
{
    TempDir dir;
    std::string log = dir / "svc.log";
    std::string rotated = dir / "svc.log.1";
    constexpr time_t t0 = 1700000000;
    auto r = run_in_child(
        [&] {
            imsg_set_app_name("svc");
            set_now(t0);
            if (imsg_init_daemon(log.c_str()) != 0)
                return 1;
            say("one\n");
            if (rename(log.c_str(), rotated.c_str()) != 0)
                return 2;
            set_now(t0 + 3600);
            say("two\n");  // not due yet: still the rotated file
            // Due, but a directory is in the way: the old stream goes on,
            // and the next try is an hour later, not at every message.
            if (mkdir(log.c_str(), 0755) != 0)
                return 3;
            set_now(t0 + 3601);
            say("three\n");
            set_now(t0 + 3602);
            say("four\n");
            imsg_starting_process();
            if (rmdir(log.c_str()) != 0)
                return 4;
            set_now(t0 + 3601 + 3600);
            imsg_starting_process();  // not due yet
            say("five\n");
            set_now(t0 + 3602 + 3600);
            imsg_starting_process();  // due: re-opened before a child starts
            say("six\n");
            std::printf("via the pipe\n");
            say("seven\n");
            return 0;
        },
        kstest::env({"TZ=UTC"}));
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    std::string old_text = read_file(rotated);
    EXPECT_EQ(old_text, "2023-11-14T22:13:20Z svc: Ok: one\n"
                        "2023-11-14T23:13:20Z svc: Ok: two\n"
                        "2023-11-14T23:13:21Z svc: Error: " +
                            log +
                            ": Is a directory\n"
                            "2023-11-14T23:13:21Z svc: Ok: three\n"
                            "2023-11-14T23:13:22Z svc: Ok: four\n"
                            "2023-11-15T00:13:21Z svc: Ok: five\n");
    EXPECT_EQ(read_file(log), "2023-11-15T00:13:22Z svc: Ok: six\n"
                              "2023-11-15T00:13:22Z svc: Ok: via the pipe\n"
                              "2023-11-15T00:13:22Z svc: Ok: seven\n");
    struct stat sb;
    ASSERT_EQ(stat(log.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
}

}  // namespace
