// The process framework in real child processes: assertions and panics,
// exit handlers and statuses, and signals sent by a real second process (a
// sender forked by the worker, driven through pipes). Every wait has a
// time-out.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks_test.h"
#include "pfm_protocol.h"
#include "write_all.h"

using testsupport::ChildOptions;
using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

// Writes to descriptor 1 without stdio: usable in handlers and at exit.
void out(const std::string &text)
{
    testsupport::write_all(STDOUT_FILENO, text.data(), text.size());
}

// Joins texts with +=, never with + on temporaries (which gcc 12 warns
// about wrongly).
template <typename... Parts>
std::string cat(const Parts &...parts)
{
    std::string text;
    ((text += parts), ...);
    return text;
}

std::string str(long n)
{
    return std::to_string(n);
}

ChildOptions quick(std::vector<std::string> settings = {})
{
    ChildOptions options = kstest::env(std::move(settings));
    options.timeout_seconds = 20;  // a fault that makes the child spin fails, never hangs
    return options;
}

// ---- The second process ---------------------------------------------------

// A process forked by the worker that sends it signals on request. Each
// request is answered once its signal has been sent: the signal is then
// pending in the worker, and handled before the worker's code sees the
// answer (unless the worker blocks it).
class Sender {
public:
    enum Op : int { kQuit, kSend, kSendLater, kContinueWhenStopped };

    Sender()
    {
        int cmd[2], ack[2];
        if (pipe(cmd) != 0 || pipe(ack) != 0)
            std::abort();
        pid_t worker = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            close(cmd[1]);
            close(ack[0]);
            serve(worker, cmd[0], ack[1]);
            _exit(0);
        }
        close(cmd[0]);
        close(ack[1]);
        cmd_ = cmd[1];
        ack_ = ack[0];
    }

    ~Sender()
    {
        request(kQuit, 0, 0);
        close(cmd_);
        close(ack_);
        for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; i++)
            usleep(10000);
    }

    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;

    // Sends `sig` now; returns once it is sent.
    bool send(int sig) { return request(kSend, sig, 0); }
    // Sends `sig` after `ms` milliseconds, `times` times over; returns at
    // once.
    bool send_later(int sig, int ms, int times = 1) { return request(kSendLater, sig, ms, times); }
    // Returns at once; the sender waits for the worker to stop, then sends
    // SIGCONT. stopped_then_continued() reads its report afterwards.
    bool continue_when_stopped() { return request(kContinueWhenStopped, 0, 0); }
    bool stopped_then_continued() { return read_ack() == 'C'; }

private:
    struct Request {
        int op, sig, ms, times;
    };

    static bool read_full(int fd, void *buf, size_t n, int timeout_ms)
    {
        auto p = static_cast<char *>(buf);
        while (n > 0) {
            pollfd pf = {fd, POLLIN, 0};
            int r = poll(&pf, 1, timeout_ms);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            ssize_t got = read(fd, p, n);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    static bool is_stopped(pid_t pid)
    {
        char path[64], text[512];
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
        int fd = open(path, O_RDONLY);
        if (fd < 0)
            return false;
        ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0)
            return false;
        text[n] = '\0';
        const char *paren = std::strrchr(text, ')');
        return paren != nullptr && paren[1] == ' ' && (paren[2] == 'T' || paren[2] == 't');
    }

    static void serve(pid_t worker, int cmd, int ack)
    {
        Request r;
        while (read_full(cmd, &r, sizeof r, 20000) && r.op != kQuit) {
            char done = 'A';
            if (r.op == kSend) {
                kill(worker, r.sig);
                (void)!write(ack, &done, 1);
            } else if (r.op == kSendLater) {
                (void)!write(ack, &done, 1);
                for (int i = 0; i < r.times; i++) {
                    usleep(static_cast<useconds_t>(r.ms) * 1000);
                    kill(worker, r.sig);
                }
            } else if (r.op == kContinueWhenStopped) {
                (void)!write(ack, &done, 1);
                bool stopped = false;
                for (int i = 0; i < 1000 && !(stopped = is_stopped(worker)); i++)
                    usleep(10000);
                kill(worker, SIGCONT);
                char result = stopped ? 'C' : 'N';
                (void)!write(ack, &result, 1);
            }
        }
    }

    bool request(int op, int sig, int ms, int times = 1)
    {
        Request r = {op, sig, ms, times};
        if (write(cmd_, &r, sizeof r) != static_cast<ssize_t>(sizeof r))
            return false;
        return op == kQuit || read_ack() == 'A';
    }

    char read_ack()
    {
        char c = 0;
        return read_full(ack_, &c, 1, 20000) ? c : 0;
    }

    pid_t pid_ = -1;
    int cmd_ = -1, ack_ = -1;
};

// Handlers that note what they got, for the worker's report.
volatile sig_atomic_t got_count;
volatile sig_atomic_t got_order[8];

void note_signal(int sig)
{
    if (got_count < 8)
        got_order[got_count] = sig;
    got_count = got_count + 1;
}

std::string noted()
{
    std::string text;
    for (int i = 0; i < got_count && i < 8; i++)
        text += cat(i ? "," : "", str(got_order[i]));
    return text;
}

// ---- Assertions, panic, exit ----------------------------------------------

void note_exit(int code, void *arg)
{
    out(std::string(static_cast<const char *>(arg)) + std::to_string(code) + " ");
}

TEST(PfmAssert, FailedAssertionPrintsAndAbortsWithoutExitHandlers)
{
    auto r = run_in_child(
        []() -> int {
            imsg_set_app_name("t");
            pfm_on_exit(note_exit, const_cast<char *>("handler"));
            pfm_assert_fail("p != NULL", "x", 42);
        },
        quick());
    EXPECT_EQ(r.signal, SIGABRT) << describe(r);
    EXPECT_EQ(r.err, "t: Error: PFM_ASSERT:(p != NULL) failed: 'x':42\n");
    EXPECT_EQ(r.out, "");

    r = run_in_child(
        []() -> int {
            imsg_set_app_name("t");
            pfm_panic("y", 7);
        },
        quick());
    EXPECT_EQ(r.signal, SIGABRT) << describe(r);
    EXPECT_EQ(r.err, "t: Error: ***ABORT***  'y':7\n");
}

// An assertion that fails while another one is printed (here in the output
// procedure of error messages) writes its own line raw and aborts, instead
// of printing through the same path again and again.
void asserting_proc(void *, const char *)
{
    pfm_assert_fail("inner", "y.cpp", 2);
}

void panicking_proc(void *, const char *)
{
    pfm_panic("z.cpp", 3);
}

TEST(PfmAssert, FailureWhilePrintingAFailureIsWrittenRaw)
{
    for (auto proc : {asserting_proc, panicking_proc}) {
        auto r = run_in_child(
            [&]() -> int {
                imsg_out_fn_t procs[IMSG_TYPE_COUNT];
                imsg_get_redirect_procs(IMSG_TYPE_COUNT, procs, nullptr);
                procs[IMSG_ERROR] = proc;
                imsg_set_redirect_procs(procs, IMSG_TYPE_COUNT, nullptr);
                pfm_assert_fail("outer", "x.cpp", 1);
            },
            quick());
        EXPECT_EQ(r.signal, SIGABRT) << describe(r);
        EXPECT_EQ(r.err, proc == asserting_proc ? "PFM_ASSERT:(inner) failed: 'y.cpp':2\n"
                                                : "***ABORT***  'z.cpp':3\n");
    }
}

// An interrupt that arrives while a failure prints (sent here by the output
// procedure itself) must not raise out of it: the process still aborts.
void interrupted_proc(void *, const char *text)
{
    kill(getpid(), SIGINT);
    ssize_t n = write(STDERR_FILENO, text, std::strlen(text));
    (void)n;
}

TEST(PfmAssert, InterruptWhileAFailurePrintsStillAborts)
{
    auto r = run_in_child(
        []() -> int {
            pfm_init();
            pfm_on_exit(note_exit, const_cast<char *>("handler"));
            imsg_out_fn_t procs[IMSG_TYPE_COUNT];
            imsg_get_redirect_procs(IMSG_TYPE_COUNT, procs, nullptr);
            procs[IMSG_ERROR] = interrupted_proc;
            imsg_set_redirect_procs(procs, IMSG_TYPE_COUNT, nullptr);
            pfm_assert_fail("p != NULL", "x.cpp", 42);
        },
        quick());
    EXPECT_EQ(r.signal, SIGABRT) << describe(r);
    EXPECT_NE(r.err.find("PFM_ASSERT:(p != NULL) failed: 'x.cpp':42"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(PfmExit, HandlersRunLastRegisteredFirstWithTheCode)
{
    auto r = run_in_child(
        [] {
            pfm_on_exit(note_exit, const_cast<char *>("A"));
            pfm_on_exit(note_exit, const_cast<char *>("B"));
            pfm_exit(3);
            return 0;
        },
        quick());
    EXPECT_EQ(r.exit_code, 3) << describe(r);
    EXPECT_EQ(r.out, "B3 A3 ");
}

// The system's exit runs the handlers that remain, with code 0.
TEST(PfmExit, SystemExitRunsTheRemainingHandlersWithZero)
{
    auto r = run_in_child(
        []() -> int {
            pfm_on_exit(note_exit, const_cast<char *>("A"));
            std::exit(5);
        },
        quick());
    EXPECT_EQ(r.exit_code, 5) << describe(r);
    EXPECT_EQ(r.out, "A0 ");
}

void register_late(int code, void *)
{
    out("first" + std::to_string(code) + " ");
    pfm_on_exit(note_exit, const_cast<char *>("late"));
}

TEST(PfmExit, HandlerRegisteredDuringTheRunRunsNext)
{
    auto r = run_in_child(
        [] {
            pfm_on_exit(note_exit, const_cast<char *>("old"));
            pfm_on_exit(register_late, nullptr);
            pfm_exit(2);
            return 0;
        },
        quick());
    EXPECT_EQ(r.exit_code, 2) << describe(r);
    EXPECT_EQ(r.out, "first2 late2 old2 ");
}

void exit_nine(int code)
{
    out("routine" + std::to_string(code) + " ");
    _exit(9);
}

void returning_routine(int code)
{
    out("returned" + std::to_string(code) + " ");
}

TEST(PfmExit, ReplacedExitRoutineRunsAfterTheHandlers)
{
    auto r = run_in_child(
        [] {
            pfm_exit_routine_t first = pfm_set_exit(exit_nine);
            if (first != static_cast<pfm_exit_routine_t>(std::exit))
                return 20;
            pfm_on_exit(note_exit, const_cast<char *>("A"));
            pfm_exit(1);
            return 21;
        },
        quick());
    EXPECT_EQ(r.exit_code, 9) << describe(r);
    EXPECT_EQ(r.out, "A1 routine1 ");

    // pfm_raise without a record ends the process even when the routine
    // returns.
    r = run_in_child(
        []() -> int {
            pfm_set_exit(returning_routine);
            pfm_on_exit(note_exit, const_cast<char *>("A"));
            pfm_raise(6);
        },
        quick());
    EXPECT_EQ(r.exit_code, 6) << describe(r);
    EXPECT_EQ(r.out, "A6 returned6 ");
}

// ---- Cleanup records --------------------------------------------------------

// Arms a record and raises `code` in its region; reports what the region
// saw come back.
void raise_in_region(int code)
{
    pfm_cl_rec_t rec;
    PFM_CLEANUP_ARM(&rec);
    int status = pfm_cleanup_start(&rec, 0);
    if (status > 0) {
        report(cat(str(status), "/", str(pfm_inhibit_count()), " "));
        pfm_enable();
        return;
    }
    if (status < 0) {
        // Still armed: released as a region that went on.
        report(cat(str(status), " "));
        pfm_cleanup_rls(&rec);
        return;
    }
    pfm_raise(code);
}

TEST(PfmCleanup, RaiseReturnsToTheRecordWithItsCode)
{
    auto r = run_in_child(
        [] {
            for (int code : {5, 0, -3})
                raise_in_region(code);
            return pfm_inhibit_count();
        },
        quick());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "5/1 1/1 -3 ");
}

// A trip runs one level above the depth at arming; a reset drops that
// level; an inhibiting record counts its own level at arming.
TEST(PfmCleanup, TripAndResetSetTheInhibitionDepth)
{
    auto r = run_in_child(
        []() -> int {
            pfm_inhibit();
            pfm_inhibit_suspend();
            pfm_cl_rec_t rec;
            volatile int trips = 0;  // changed after arming, read after a jump
            PFM_CLEANUP_ARM(&rec);
            if (pfm_cleanup_start(&rec, 1) != 0) {
                trips = trips + 1;
                report("trip " + std::to_string(pfm_inhibit_count()) + "," +
                       std::to_string(pfm_inhibit_suspend_count()) + " ");
                if (trips == 1) {
                    pfm_cleanup_reset(&rec);
                    report("reset " + std::to_string(pfm_inhibit_count()) + " ");
                    pfm_inhibit();  // left inhibited: the next trip lowers it
                    pfm_inhibit();
                    pfm_raise(2);
                }
                return 0;
            }
            report("armed " + std::to_string(pfm_inhibit_count()) + " ");
            pfm_inhibit_suspend();
            pfm_inhibit_suspend();
            pfm_raise(1);
        },
        quick());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "armed 2 trip 2,1 reset 1 trip 2,1 ");
}

// Regions compiled as C that store what sigsetjmp returns in the record's
// status: the code must arrive through the jump itself (0 as 1, a negative
// code leaving the record armed), from a nested region, from a signal
// handler and through a wait in pfm_select_inhibited.
TEST(PfmCleanup, CallersInCSeeTheRaisedCode)
{
    struct Case {
        const char *name;
        const char *(*regions)();
        std::string expected;
    };
    const Case cases[] = {
        {"codes", pfmc_raise_codes, "7/1 3/1 1/1 -3/0 5/1 0"},
        {"inner to outer", pfmc_inner_to_outer, "inner 7 outer 7/1"},
        {"from a handler", pfmc_raise_from_handler, cat(str(100 + SIGUSR1), "/1")},
        // The wake code ends the wait and never reaches the region; a code
        // raised during the wait does, and so does the wake code raised by
        // the region itself.
        {"select", pfmc_select_in_region,
         cat("-1EINTR delivered 1 raised ", str(100 + SIGBUS), "/1 ", str(PFM_CODE_SELECT_WAKE),
             "/1")},
    };
    for (const auto &c : cases) {
        auto r = run_in_child(
            [&] {
                report(c.regions());
                return 0;
            },
            quick());
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << describe(r);
        EXPECT_EQ(r.report, c.expected) << c.name;
    }
}

TEST(PfmCleanup, MisuseFailsItsAssertion)
{
    struct Case {
        const char *expected;
        void (*misuse)();
    };
    const Case cases[] = {
        {"inh_count >= 0", [] { pfm_enable(); }},
        {"pfm_inh_susp_count >= 0", [] { pfm_enable_suspend(); }},
        {"cl_tmp != cl_rec",
         [] {
             pfm_cl_rec_t rec;
             PFM_CLEANUP_ARM(&rec);
             pfm_cleanup_start(&rec, 0);
             PFM_CLEANUP_ARM(&rec);
             pfm_cleanup_start(&rec, 0);
         }},
        {"cl_rec == cl_rec_root && cl_rec->magic == MAGIC_SET",
         [] {
             pfm_cl_rec_t outer, inner;
             PFM_CLEANUP_ARM(&outer);
             pfm_cleanup_start(&outer, 0);
             PFM_CLEANUP_ARM(&inner);
             pfm_cleanup_start(&inner, 0);
             pfm_cleanup_rls(&outer);  // not the innermost
         }},
        {"cl_rec->magic == MAGIC_TRIPPED",
         [] {
             pfm_cl_rec_t rec;
             PFM_CLEANUP_ARM(&rec);
             pfm_cleanup_start(&rec, 0);
             pfm_cleanup_reset(&rec);
         }},
        // A record that is no longer intact is never jumped to.
        {"cl_rec->magic == MAGIC_SET",
         [] {
             pfm_cl_rec_t rec;
             PFM_CLEANUP_ARM(&rec);
             if (pfm_cleanup_start(&rec, 0) != 0)
                 _exit(30);  // jumped: the fault
             rec.magic = 0;
             pfm_raise(1);
         }},
        {"pfm_inh_count == 1",
         [] {
             fd_set none;
             FD_ZERO(&none);
             timeval zero = {0, 0};
             pfm_select_inhibited(0, &none, nullptr, nullptr, &zero);
         }},
    };
    for (const auto &c : cases) {
        auto r = run_in_child(
            [&] {
                imsg_set_app_name("t");
                c.misuse();
                return 0;
            },
            quick());
        EXPECT_EQ(r.signal, SIGABRT) << c.expected << "\n" << describe(r);
        EXPECT_EQ(r.err.rfind(std::string("t: Error: PFM_ASSERT:(") + c.expected + ") failed: '", 0),
                  0u)
            << r.err;
    }
}

// ---- Signals ----------------------------------------------------------------

// An interrupt with no record and no inhibition ends the process through
// the exit handlers with status 4; so does a terminate or a hang-up.
TEST(PfmSignal, InterruptEndsTheProcessWithFour)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        auto r = run_in_child(
            [&] {
                pfm_on_exit(note_exit, const_cast<char *>("A"));
                Sender sender;
                sender.send(sig);
                return 0;
            },
            quick());
        EXPECT_EQ(r.exit_code, 4) << sig << "\n" << describe(r);
        EXPECT_EQ(r.out, "A4 ") << sig;
    }

    // Ignored at start, an interrupt stays ignored.
    auto r = run_in_child(
        [] {
            signal(SIGINT, SIG_IGN);
            pfm_init();
            Sender sender;
            sender.send(SIGINT);
            return pfm_signal(SIGINT, PFM_SIG_IGN) == PFM_SIG_IGN ? 0 : 1;
        },
        quick());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
}

// Deferred while inhibited, once however often it arrives (a second
// interrupt writes the line of the framework's handler), delivered by the
// pfm_enable that brings the depth to 0.
TEST(PfmSignal, InhibitedSignalIsDeferredOnceAndDeliveredAtEnable)
{
    auto r = run_in_child(
        [] {
            pfm_signal(SIGINT, note_signal);
            Sender sender;
            pfm_inhibit();
            pfm_inhibit();
            sender.send(SIGINT);
            std::string seen = cat(str(got_count), "/", str(pfm_blocked_count()));
            sender.send(SIGINT);
            seen += cat(" ", str(got_count), "/", str(pfm_blocked_count()));
            pfm_enable();
            seen += cat(" ", str(got_count));
            pfm_enable();
            seen += cat(" ", str(got_count), "/", str(pfm_blocked_count()));
            report(seen);
            return 0;
        },
        quick());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "0/1 0/1 0 1/0");
    EXPECT_EQ(r.err, "pfm_signal_handler: got signal 2, inhibited\n");
}

// Deferred signals are delivered once each in increasing signal order; a
// signal not among the user signals repeats silently.
TEST(PfmSignal, DeferredSignalsAreDeliveredInIncreasingOrder)
{
    auto r = run_in_child(
        [] {
            for (int sig : {SIGHUP, SIGUSR1, SIGUSR2, SIGWINCH})
                pfm_signal(sig, note_signal);
            Sender sender;
            pfm_inhibit();
            for (int sig : {SIGWINCH, SIGUSR2, SIGUSR2, SIGHUP, SIGUSR1})
                sender.send(sig);
            report(std::to_string(pfm_blocked_count()) + " ");
            pfm_enable();
            report(noted());
            return 0;
        },
        quick());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "4 " + std::to_string(SIGHUP) + "," + std::to_string(SIGUSR1) + "," +
                            std::to_string(SIGUSR2) + "," + std::to_string(SIGWINCH));
    EXPECT_EQ(r.err, "");
}

// A deferred interrupt with the framework's default catcher raises 4 at
// delivery: it unwinds through the record armed before.
TEST(PfmSignal, RealInterruptUnwindsNestedRecords)
{
    auto r = run_in_child(
        [] {
            static Sender *sender;
            static std::string seen;
            struct Regions {
                static void inner()
                {
                    pfm_cl_rec_t rec;
                    PFM_CLEANUP_ARM(&rec);
                    if (int code = pfm_cleanup_start(&rec, 0); code != 0) {
                        seen += "inner " + std::to_string(code) + "/" +
                                std::to_string(pfm_inhibit_count()) + " ";
                        pfm_raise(code);  // passed on
                    }
                    sender->send(SIGINT);
                    seen += "not interrupted ";
                    pfm_cleanup_rls(&rec);
                }
                static int outer()
                {
                    pfm_cl_rec_t rec;
                    PFM_CLEANUP_ARM(&rec);
                    if (int code = pfm_cleanup_start(&rec, 0); code != 0) {
                        seen += "outer " + std::to_string(code) + "/" +
                                std::to_string(pfm_inhibit_count());
                        pfm_enable();
                        return code;
                    }
                    inner();
                    pfm_cleanup_rls(&rec);
                    return 0;
                }
            };
            Sender s;
            sender = &s;
            int code = Regions::outer();
            report(seen);
            return code;
        },
        quick());
    EXPECT_EQ(r.exit_code, 4) << describe(r);
    EXPECT_EQ(r.report, "inner 4/1 outer 4/1");
}

// SIGTSTP while suspend-inhibited waits, even with no other inhibition; the
// pfm_enable_suspend that ends it stops the process for real, and after
// SIGCONT the catcher is back for the next stop.
TEST(PfmSignal, TerminalStopWaitsForTheSuspendInhibition)
{
    auto r = run_in_child(
        [] {
            // A group of its own, whose parent is in another group of the
            // session: a stop signal of an orphaned group would be dropped.
            setpgid(0, 0);
            Sender sender;
            pfm_inhibit_suspend();
            sender.send(SIGTSTP);
            std::string seen = std::to_string(pfm_blocked_count()) + " ";
            sender.continue_when_stopped();
            pfm_enable_suspend();
            seen += sender.stopped_then_continued() ? "stopped " : "not stopped ";
            seen += std::to_string(pfm_blocked_count()) + " ";
            // The catcher is in place again: a second stop works the same.
            sender.send_later(SIGTSTP, 100);
            sender.continue_when_stopped();
            seen += sender.stopped_then_continued() ? "stopped" : "not stopped";
            report(seen);
            return 0;
        },
        quick());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "1 stopped 0 stopped");
}

TEST(PfmSignal, SuspendInhibitionDefersOnlyTheTerminalStop)
{
    auto r = run_in_child(
        [] {
            pfm_signal(SIGTSTP, note_signal);
            pfm_signal(SIGUSR1, note_signal);
            Sender sender;
            pfm_inhibit_suspend();
            sender.send(SIGUSR1);
            sender.send(SIGTSTP);
            sender.send(SIGTSTP);
            std::string seen = noted() + "/" + std::to_string(pfm_blocked_count()) + " ";
            // Still held while signals are inhibited otherwise.
            pfm_inhibit();
            pfm_enable_suspend();
            seen += noted() + " ";
            pfm_enable();
            seen += noted();
            report(seen);
            return 0;
        },
        quick());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, std::to_string(SIGUSR1) + "/1 " + std::to_string(SIGUSR1) + " " +
                            std::to_string(SIGUSR1) + "," + std::to_string(SIGTSTP));
    EXPECT_EQ(r.err, "pfm_signal_handler: got signal 20, inhibited\n");
}

// A synchronous signal is delivered at once even while signals are
// inhibited: deferring it would run the faulting instruction again and
// again.
void raise_fault(int sig)
{
    pfm_raise(100 + sig);
}

TEST(PfmSignal, SynchronousSignalIsDeliveredAtOnceWhileInhibited)
{
    auto r = run_in_child(
        [] {
            pfm_signal(SIGILL, raise_fault);
            pfm_signal(SIGBUS, raise_fault);
            Sender sender;  // outside the regions: the jumps skip no destructor
            for (int round = 0; round < 2; round++) {
                pfm_cl_rec_t rec;
                PFM_CLEANUP_ARM(&rec);
                if (int code = pfm_cleanup_start(&rec, 0); code != 0) {
                    report(std::to_string(code) + " ");
                    pfm_enable();  // the region's level, which the trip keeps
                    continue;
                }
                pfm_inhibit();
                if (round == 0)
                    __builtin_trap();  // a real fault: SIGILL
                else
                    sender.send(SIGBUS);  // from another process too
                pfm_cleanup_rls(&rec);
            }
            report(std::to_string(pfm_inhibit_count()));
            return 0;
        },
        quick());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, std::to_string(100 + SIGILL) + " " + std::to_string(100 + SIGBUS) + " 0");
}

// The wait ends at once for a pending signal, and for one that arrives while
// it waits; the signal is delivered when the caller lowers the inhibition.
TEST(PfmSignal, SelectInhibitedIsWokenBySignals)
{
    auto r = run_in_child(
        [] {
            pfm_signal(SIGUSR1, note_signal);
            int fds[2];
            if (pipe(fds) != 0)
                return 2;
            Sender sender;
            std::string seen;
            auto wait = [&](int seconds) {
                fd_set readable;
                FD_ZERO(&readable);
                FD_SET(fds[0], &readable);
                timeval limit = {seconds, 0};
                int result = pfm_select_inhibited(fds[0] + 1, &readable, nullptr, nullptr, &limit);
                return std::to_string(result) + (result < 0 && errno == EINTR ? "EINTR" : "");
            };
            pfm_inhibit();
            sender.send_later(SIGUSR1, 200);
            seen += wait(15) + "/" + std::to_string(got_count) + "/" +
                    std::to_string(pfm_inhibit_count()) + " ";
            seen += wait(15) + " ";  // still pending
            pfm_enable();
            seen += std::to_string(got_count) + " ";
            pfm_inhibit();
            (void)!write(fds[1], "x", 1);
            seen += wait(15) + " ";  // readable
            seen += wait(0);         // readable again, no time
            pfm_enable();
            report(seen);
            return 0;
        },
        quick());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "-1EINTR/0/1 -1EINTR 1 1 1");
}

// Numbers the platform does not have, and signals the system refuses, are
// refused with EINVAL and change nothing.
TEST(PfmSignal, RefusedSignalsChangeNothing)
{
    auto r = run_in_child(
        [] {
            pfm_init();
            sigset_t before, after;
            pthread_sigmask(SIG_SETMASK, nullptr, &before);
            std::string seen;
            for (int sig : {0, -1, NSIG, NSIG + 1, SIGKILL, SIGSTOP, 32}) {
                errno = 0;
                pfm_signal_t result = pfm_signal(sig, note_signal);
                seen += result == PFM_SIG_ERR && errno == EINVAL ? "refused " : "ACCEPTED ";
            }
            errno = 0;
            if (pfm_signal(SIGUSR1, PFM_SIG_ERR) != PFM_SIG_ERR || errno != EINVAL)
                seen += "SIG_ERR as handler accepted ";
            pthread_sigmask(SIG_SETMASK, nullptr, &after);
            for (int sig = 1; sig < NSIG; sig++)
                if (sigismember(&before, sig) != sigismember(&after, sig))
                    seen += "mask changed ";
            // A refused call leaves the entry: it still reads as before.
            if (pfm_signal(SIGUSR1, PFM_SIG_IGN) != PFM_SIG_DFL)
                seen += "entry changed";
            report(seen);
            return 0;
        },
        quick());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "refused refused refused refused refused refused refused ");
}

// pfm_signal answers with the disposition found at initialisation; a
// handler installed before the framework is recorded, but the framework's
// own handler still goes in when the framework takes the signal over.
volatile sig_atomic_t foreign_count;
void foreign_handler(int)
{
    foreign_count = foreign_count + 1;
}

TEST(PfmSignal, ForeignHandlerRecordedAtStartIsReplacedForReal)
{
    auto r = run_in_child(
        [] {
            signal(SIGUSR1, foreign_handler);
            signal(SIGUSR2, SIG_IGN);
            pfm_init();
            std::string seen;
            if (pfm_signal(SIGUSR1, note_signal) != foreign_handler)
                seen += "foreign not recorded ";
            if (pfm_signal(SIGUSR2, PFM_SIG_DFL) != PFM_SIG_IGN)
                seen += "ignore not recorded ";
            Sender sender;
            pfm_inhibit();
            sender.send(SIGUSR1);
            seen += std::to_string(got_count) + "," + std::to_string(foreign_count) + " ";
            pfm_enable();
            seen += std::to_string(got_count) + "," + std::to_string(foreign_count);
            report(seen);
            return 0;
        },
        quick());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "0,0 1,0");
}

// Initialisation clears the flags of SIGCHLD's action but keeps SA_SIGINFO
// of a three-argument handler, which then still gets its information, and
// the program's SA_RESTART.
volatile sig_atomic_t child_pid_seen;
void chld_info(int, siginfo_t *info, void *)
{
    child_pid_seen = info->si_pid;
}

TEST(PfmSignal, ChildHandlerKeepsItsInformation)
{
    auto r = run_in_child(
        [] {
            struct sigaction sa;
            std::memset(&sa, 0, sizeof sa);
            sa.sa_sigaction = chld_info;
            sa.sa_flags = SA_SIGINFO | SA_NOCLDSTOP | SA_RESTART;
            sigaction(SIGCHLD, &sa, nullptr);
            pfm_init();
            struct sigaction now;
            sigaction(SIGCHLD, nullptr, &now);
            std::string seen;
            if ((now.sa_flags & SA_SIGINFO) == 0 || now.sa_sigaction != chld_info)
                seen += "SA_SIGINFO lost ";
            if (now.sa_flags & SA_NOCLDSTOP)
                seen += "SA_NOCLDSTOP kept ";
            if ((now.sa_flags & SA_RESTART) == 0)
                seen += "SA_RESTART lost ";
            pid_t child = fork();
            if (child == 0)
                _exit(0);
            for (int i = 0; i < 1000 && child_pid_seen == 0; i++)
                usleep(10000);
            waitpid(child, nullptr, 0);
            if (child_pid_seen != child)
                seen += "wrong information";
            report(seen);
            return 0;
        },
        quick());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "");
}

// A raise deferred while inhibited comes out with its own code when the
// inhibition ends, also when SIGINT was ignored at start.
TEST(PfmSignal, DeferredRaiseKeepsItsCode)
{
    for (bool ignored : {false, true}) {
        auto r = run_in_child(
            [&] {
                if (ignored)
                    signal(SIGINT, SIG_IGN);
                pfm_cl_rec_t rec;
                PFM_CLEANUP_ARM(&rec);
                if (int code = pfm_cleanup_start(&rec, 0); code != 0) {
                    report("raised " + std::to_string(code) + "/" +
                           std::to_string(pfm_blocked_count()));
                    pfm_enable();
                    return 0;
                }
                pfm_inhibit();
                pfm_raise_deferred(7);
                report("deferred " + std::to_string(pfm_blocked_count()) + " ");
                pfm_enable();
                report("lost");
                pfm_cleanup_rls(&rec);
                return 1;
            },
            quick());
        EXPECT_EQ(r.exit_code, 0) << "ignored " << ignored << "\n" << describe(r);
        EXPECT_EQ(r.report, "deferred 1 raised 7/0") << "ignored " << ignored;
    }

    // Not inhibited: raised at once.
    auto r = run_in_child(
        [] {
            pfm_raise_deferred(8);
            return 0;
        },
        quick());
    EXPECT_EQ(r.exit_code, 8) << describe(r);
}

// Output of the library that a signal interrupts is not lost: the process
// writes a message to a full pipe and is signalled while it waits, once
// with signals inhibited (deferred) and once not (the handler returns).
TEST(PfmSignal, OutputInterruptedBySignalsIsNotLost)
{
    for (bool inhibited : {true, false}) {
        auto r = run_in_child(
            [&] {
                pfm_signal(SIGUSR1, note_signal);
                Sender sender;  // before the pipe: it must not hold the pipe open
                int fds[2];
                if (pipe(fds) != 0)
                    return 2;
                int capacity = fcntl(fds[1], F_GETPIPE_SZ);
                std::string filler(static_cast<size_t>(capacity), 'f');
                if (write(fds[1], filler.data(), filler.size()) != capacity)
                    return 3;
                // The message core writes to descriptor 1: make it the full
                // pipe. A reader drains it slowly after the signals.
                fflush(stdout);
                int saved = dup(STDOUT_FILENO);
                dup2(fds[1], STDOUT_FILENO);
                close(fds[1]);
                pid_t reader = fork();
                if (reader == 0) {
                    close(STDOUT_FILENO);
                    usleep(500000);
                    std::string got;
                    char buf[4096];
                    ssize_t n;
                    while ((n = read(fds[0], buf, sizeof buf)) > 0)
                        got.append(buf, static_cast<size_t>(n));
                    _exit(got.size() == static_cast<size_t>(capacity) + 1001 &&
                                  got.compare(static_cast<size_t>(capacity), 1001,
                                              std::string(1000, 'm') + "\n") == 0
                              ? 0
                              : 1);
                }
                close(fds[0]);
                sender.send_later(SIGUSR1, 100, 3);  // while the write waits
                if (inhibited)
                    pfm_inhibit();
                imsg_print(IMSG_OK, "%s\n", -1, std::string(1000, 'm').c_str());
                if (inhibited)
                    pfm_enable();
                fflush(stdout);
                dup2(saved, STDOUT_FILENO);
                int status = -1;
                for (int i = 0; i < 1000 && waitpid(reader, &status, WNOHANG) == 0; i++)
                    usleep(10000);
                report(std::string(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "whole"
                                                                                : "lost") +
                       " " + std::to_string(got_count > 0));
                return 0;
            },
            quick());
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.report, "whole 1") << (inhibited ? "inhibited" : "not inhibited");
    }
}

}  // namespace
