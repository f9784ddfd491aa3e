// Commands run with real children (exit statuses, signals, missing
// programs, 64 MB of output), the listener ticking from the real interval
// timer, and the edit loop with a real editor script. Each case runs in a
// fresh child process: the signal mask, the timer and the message
// redirection are process-wide.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "ks/imsg.h"
#include "ks/imsg_prompt.h"
#include "ks/pfm.h"
#include "ks/sysutl.h"

using testsupport::ChildOptions;
using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

// A bool passed here converts to int, so the reports spell yes as "1" and no as "0".
std::string str(int v)
{
    return std::to_string(v);
}

// What an interface installed as the message output receives.
struct Captured {
    // Both strings grow by whole callback texts, so their sizes count every byte received up to
    // each text's terminating zero.
    std::string out;
    std::string err;
    // Length in bytes of the longest single text on either stream. It shows how large the chunks
    // were, which the joined strings no longer tell.
    size_t largest = 0;
};
// Filled only inside child processes, where the output is taken over. The parent's copy stays
// empty, so results have to travel back through report().
Captured captured;

// The unused first parameter is the context pointer, which take_over_output() registers as null.
// The text must be zero-terminated, since both the append and the length rely on that.
void out_proc(void *, const char *text)
{
    captured.out += text;
    captured.largest = std::max(captured.largest, std::strlen(text));
}
void err_proc(void *, const char *text)
{
    captured.err += text;
    captured.largest = std::max(captured.largest, std::strlen(text));
}

// Standard output and standard error each get a callback with its own null context. The
// redirection holds for the whole process, so it is called inside children only.
void take_over_output()
{
    imsg_redirect_output(out_proc, nullptr, err_proc, nullptr);
}

// Counts the entries of /proc/self/fd whose names do not start with a dot, which drops "." and
// "..". With 0, 1 and 2 open the listing also shows the descriptor opendir uses, so 4 entries give
// 3. Callers compare two counts rather than rely on one.
int count_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n - 1;  // the directory's own descriptor
}

struct Results {
    int status;
    int error;
};

// Every row runs twice, once with messages going to the real standard error and once with them
// going to the callbacks. Status, error and message must be the same either way.
TEST(SysutlProc, ExitStatusesSignalsAndMissingPrograms)
{
    struct Case {
        const char *name;
        // Chooses the entry point: 1 executes a path with an argument vector, 0 hands a single
        // command string to the shell.
        int use_argv;
        std::vector<std::string> argv;  // the shell command, or path and vector
        // Death by a signal gives -1 with error -1. A program that cannot be executed gives 255,
        // also with error -1, so the error is what tells it from a program that ran and exited
        // with 255.
        int status;
        int error;
        const char *message;  // expected on standard error, "" for none
    } cases[] = {
        {"exit 3", 0, {"exit 3"}, 3, 0, ""},
        {"exit 0", 0, {"true"}, 0, 0, ""},
        {"killed", 0, {"kill -9 $$"}, -1, -1, "Child process aborted with signal 9\n"},
        {"terminated", 0, {"kill -TERM $$"}, -1, -1, "Child process aborted with signal 15\n"},
        {"missing program",
         1,
         {"/nonexistent/prog", "prog"},
         255,
         -1,
         "Can't exec \"/nonexistent/prog\": No such file or directory\n"},
        {"vector", 1, {"/bin/sh", "sh", "-c", "exit 7"}, 7, 0, ""},
    };
    for (const Case &c : cases) {
        for (int gui = 0; gui < 2; gui++) {
            auto r = run_in_child([&] {
                if (gui)
                    take_over_output();
                // Element 0 of the row is the path to execute; the vector starts at element 1, the
                // program's own argv[0]. {"/bin/sh", "sh", "-c", "exit 7"} becomes path /bin/sh
                // and vector sh, -c, exit 7. The exec family needs the closing null pointer.
                std::vector<char *> v;
                for (size_t i = 1; i < c.argv.size(); i++)
                    v.push_back(const_cast<char *>(c.argv[i].c_str()));
                v.push_back(nullptr);
                // 99 is no expected value, so a call that leaves the error unset fails the
                // comparison.
                int error = 99;
                int status = c.use_argv
                                 ? sysutl_invokev_redirect(c.argv[0].c_str(), v.data(), &error)
                                 : sysutl_system_redirect(c.argv[0].c_str(), &error);
                // The bar separates the numbers from the captured message, which may hold spaces
                // and newlines of its own.
                report(str(status) + " " + str(error) + "|" + captured.err);
                return 0;
            });
            // With the output taken over, the message comes back behind the bar in the report;
            // otherwise it is on the child's standard error.
            std::string err = gui ? r.report.substr(r.report.find('|') + 1) : r.err;
            std::string head = r.report.substr(0, r.report.find('|'));
            EXPECT_EQ(head, str(c.status) + " " + str(c.error)) << c.name << " gui " << gui;
            EXPECT_NE(err.find(c.message), std::string::npos)
                << c.name << " gui " << gui << ": " << describe(r);
        }
    }
}

// Two system calls are made to fail in one child, and each failure must come back as status -1
// with the errno value in the error. The two report() calls join into "-1 1;-1 1".
TEST(SysutlProc, FailingTimerAndWaitAreReported)
{
    auto r = run_in_child([] {
        // The interval of -1 ms makes setitimer fail with EINVAL, because a negative time is not
        // valid. The callback does nothing, as only the timer matters here.
        sysutl_listener_t bad = {[](int, void *, int) {}, nullptr, -1};
        int error = 0;
        int status = sysutl_system_redirect_with_listener("true", &bad, &error);
        report(str(status) + " " + str(error == EINVAL) + ";");
        // With SIGCHLD ignored the system reaps the child itself.
        signal(SIGCHLD, SIG_IGN);
        // The same command as before, now without a listener, so no timer is involved and the wait
        // is the step that fails.
        status = sysutl_system_redirect("true", &error);
        report(str(status) + " " + str(error == ECHILD));
        return 0;
    });
    EXPECT_EQ(r.report, "-1 1;-1 1");
    EXPECT_NE(r.err.find("Unable to set interval timer using setitimer: "), std::string::npos);
    EXPECT_NE(r.err.find("Wait for child process failed: No child processes"), std::string::npos)
        << describe(r);
}

// NORVA_WEB_GUI alone switches the command's standard input to /dev/null. Setting
// BRENN_VXWEB_PERLIO_PATCH as well, or setting neither, leaves the caller's standard input in
// place.
TEST(SysutlProc, ChildStandardInputUnderTheWebInterfaceIsDevNull)
{
    struct Case {
        std::vector<std::string> env;
        const char *fd0;
    } cases[] = {
        {{"NORVA_WEB_GUI=1"}, "/dev/null"},
        {{"NORVA_WEB_GUI=1", "BRENN_VXWEB_PERLIO_PATCH=1"}, "kept"},
        {{}, "kept"},
    };
    for (const Case &c : cases) {
        ChildOptions options;
        options.env = c.env;
        auto r = run_in_child(
            [] {
                // Our own standard input is a pipe, so that it differs from
                // /dev/null.
                int p[2];
                // Descriptor 0 becomes the read end of the pipe. Its link in /proc then reads
                // "pipe:[...]", which the command below reports as "kept".
                if (pipe(p) != 0 || dup2(p[0], 0) < 0)
                    return 1;
                int error = 0;
                // /proc/self is the readlink process itself, which inherits standard input from
                // the shell and so shows what the shell was given. Any other target is echoed as
                // it is, so that a failed comparison shows it.
                sysutl_system_redirect(
                    "l=$(readlink /proc/self/fd/0); "
                    "case $l in /dev/null) echo /dev/null;; pipe*) echo kept;; *) echo $l;; esac",
                    &error);
                return error;
            },
            options);
        // The output is not taken over here, so the echo goes to the child's own standard output.
        EXPECT_EQ(r.out, std::string(c.fd0) + "\n") << describe(r);
    }
}

// With the output taken over, what the command writes must reach the callbacks, each stream its
// own, and nothing may appear on the real standard output.
TEST(SysutlProc, CapturedOutputArrivesInChunksAsMessages)
{
    auto r = run_in_child([] {
        take_over_output();
        int error = 0;
        // The doubled backslash leaves the newline escape to printf in the shell. Each stream gets
        // one line, so a mix-up of the two would show in the report.
        int status = sysutl_system_redirect("printf 'to out\\n'; printf 'to err\\n' >&2", &error);
        report(str(status) + "[" + captured.out + "][" + captured.err + "]");
        return 0;
    });
    EXPECT_EQ(r.report, "0[to out\n][to err\n]") << describe(r);
    EXPECT_EQ(r.out, "");

    // 64 MB on each stream at once: neither pipe may fill while the other
    // is read, nothing is lost, and no chunk exceeds 16384 bytes.
    r = run_in_child(
        [] {
            // Each child starts from the parent's empty capture, so the sizes below count this
            // command's output alone.
            take_over_output();
            int error = 0;
            // The first pipeline runs in the background while the second writes to standard error,
            // and wait keeps the shell alive until both are done. tr turns the zero bytes into
            // letters, because the callbacks take zero-terminated text. 67108864 is 64 * 1024 *
            // 1024.
            int status = sysutl_system_redirect("(head -c 67108864 /dev/zero | tr '\\0' a) & "
                                                "head -c 67108864 /dev/zero | tr '\\0' b >&2; wait",
                                                &error);
            // Counts bytes that landed on the wrong stream or were damaged: standard output may
            // hold only "a", standard error only "b".
            size_t bad = 0;
            for (char ch : captured.out)
                bad += ch != 'a';
            for (char ch : captured.err)
                bad += ch != 'b';
            report(str(status) + " " + std::to_string(captured.out.size()) + " " +
                   std::to_string(captured.err.size()) + " bad " + std::to_string(bad) +
                   " largest<=16384 " + str(captured.largest <= 16384));
            return 0;
        },
        ChildOptions{{}, {}, 300});
    EXPECT_EQ(r.report, "0 67108864 67108864 bad 0 largest<=16384 1") << describe(r);
}

// The redirection has to work when the pipe it creates lands on the very numbers that the child's
// standard streams use.
TEST(SysutlProc, CapturedOutputWhenTheStandardStreamsWereClosed)
{
    // With descriptors 0 and 1 closed the output pipe is 0 and 1: its
    // write end is already the child's standard output and must stay open.
    auto r = run_in_child([] {
        take_over_output();
        // A new descriptor takes the lowest free number, so closing 0 and 1 makes the next pipe
        // read from 0 and write to 1.
        close(0);
        close(1);
        int error = 0;
        int status = sysutl_system_redirect("echo still here", &error);
        report(str(status) + "[" + captured.out + "]");
        return 0;
    });
    EXPECT_EQ(r.report, "0[still here\n]") << describe(r);
}

// What one listener saw during a run or, in the test with a thousand runs, during all of them,
// since nothing resets it between calls.
struct Events {
    // Event numbers other than ticks, in order of arrival. Ticks are kept out because their number
    // depends on the load of the machine.
    std::vector<int> order;
    int ticks = 0;
    // Argument of the latest end event. 99 remains if no such event came.
    int end_arg = 99;
};

// The data pointer is the one stored in the sysutl_listener_t, here an Events that must outlive
// the run. For the end event the argument is the run's error code: 0 after "exit 4", -1 after a
// kill.
void listen(int event, void *data, int arg)
{
    auto *e = static_cast<Events *>(data);
    if (event == SYSUTL_LISTENER_TICK)
        e->ticks++;
    else
        e->order.push_back(event);
    if (event == SYSUTL_LISTENER_END)
        e->end_arg = arg;
}

// The listener must get its first and last event once each with ticks between them, and the ticks
// must not disturb the command's exit status, whether the output is captured or not.
TEST(SysutlProc, ListenerTicksFromTheIntervalTimer)
{
    // 250 ms over a 2-second command: about 8 ticks; a loaded machine
    // delays some.
    for (int gui = 0; gui < 2; gui++) {
        auto r = run_in_child([gui] {
            if (gui)
                take_over_output();
            Events e;
            sysutl_listener_t l = {listen, &e, 250};
            int error = 0;
            int status = sysutl_system_redirect_with_listener("sleep 2; exit 4", &l, &error);
            // The report is built as "4 0 order 1 3 end 0 ticks 8". Everything before " ticks" is
            // compared exactly; the tick count alone gets a range.
            report(str(status) + " " + str(error) + " order");
            std::string order;
            for (int ev : e.order)
                order += ' ' + str(ev);
            report(order + " end " + str(e.end_arg) + " ticks " + str(e.ticks));
            return 0;
        });
        EXPECT_EQ(r.report.substr(0, r.report.find(" ticks")), "4 0 order 1 3 end 0")
            << describe(r);
        // The 6 skips "ticks " with its space, so atoi starts at the digits.
        int ticks = std::atoi(r.report.substr(r.report.find("ticks ") + 6).c_str());
        // 2000 ms / 250 ms gives 8. The range from 3 to 12 leaves room for late signals, yet fails
        // if the timer fires only once or runs at a much shorter interval.
        EXPECT_GE(ticks, 3) << "gui " << gui;
        EXPECT_LE(ticks, 12) << "gui " << gui;
    }
    // The end event carries the error code of a failed command.
    auto r = run_in_child([] {
        Events e;
        sysutl_listener_t l = {listen, &e, 50};
        int error = 0;
        // $$ is the shell's own process id, so the shell itself dies by the signal and the run
        // ends with error -1, which the end event must pass on.
        sysutl_system_redirect_with_listener("kill -9 $$", &l, &error);
        report(str(e.end_arg));
        return 0;
    });
    EXPECT_EQ(r.report, "-1");
}

// Does nothing. It gives the tests a handler address that they can recognise after a run, and
// keeps SIGALRM from ending the process, as its default action would.
void count_alarm(int) {}

// Compared by members: the words of a sigset_t beyond the kernel's are not
// part of the mask.
int differing_signals(const sigset_t &a, const sigset_t &b)
{
    // Signal numbers start at 1 and SIGRTMAX is itself valid, hence the inclusive bound. The
    // result 0 means that the masks agree.
    int n = 0;
    for (int sig = 1; sig <= SIGRTMAX; sig++)
        n += sigismember(&a, sig) != sigismember(&b, sig);
    return n;
}

// A leak of one descriptor, zombie or signal per run would be easy to miss once but adds up over
// 1000 runs. The runs alternate between plain and with a listener, and halfway through the output
// is taken over, so four paths get 250 runs each.
TEST(SysutlProc, ThousandRunsLeaveNoDescriptorZombieTimerOrMask)
{
    auto r = run_in_child(
        [] {
            // The caller's own state, which every run must put back: a
            // long-running timer, a SIGALRM handler and a mask with SIGUSR1.
            struct itimerval mine = {{0, 0}, {3600, 0}};
            setitimer(ITIMER_REAL, &mine, nullptr);
            signal(SIGALRM, count_alarm);
            sigset_t usr1, before, after;
            sigemptyset(&usr1);
            sigemptyset(&before);
            sigemptyset(&after);
            sigaddset(&usr1, SIGUSR1);
            sigprocmask(SIG_BLOCK, &usr1, nullptr);
            // With a null set sigprocmask changes nothing and only reads the mask, here with
            // SIGUSR1 already blocked.
            sigprocmask(SIG_BLOCK, nullptr, &before);
            // Taken after the set-up and before the first run, so the later difference holds only
            // what the runs left open.
            int fds = count_fds();
            Events e;
            // An interval of 1 ms gives ticks a chance to arrive even while a command this short
            // starts and ends.
            sysutl_listener_t l = {listen, &e, 1};
            int failures = 0;
            for (int i = 0; i < 1000; i++) {
                if (i == 500)
                    take_over_output();
                int error = 0;
                // Odd runs exit with 5 under the listener, even runs exit with 0 without one.
                // Before run 500 the even command is ":", which prints nothing; afterwards it
                // prints "x" and a newline into the capture.
                int status = i % 2 ? sysutl_system_redirect_with_listener("exit 5", &l, &error)
                                   : sysutl_system_redirect(i < 500 ? ":" : "echo x", &error);
                failures += status != (i % 2 ? 5 : 0) || error != 0;
            }
            sigprocmask(SIG_BLOCK, nullptr, &after);
            struct itimerval left;
            getitimer(ITIMER_REAL, &left);
            struct sigaction alarm_action;
            sigaction(SIGALRM, nullptr, &alarm_action);
            // With WNOHANG a child that still runs would give 0 and a zombie would give its
            // process id. Only -1 with ECHILD means that no child is left.
            bool no_zombie = waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
            report("failures " + str(failures) + " fds " + str(count_fds() - fds) + " zombie " +
                   str(!no_zombie) + " mask " + str(differing_signals(before, after)) + " timer " +
                   str(left.it_value.tv_sec > 3500) + " handler " +
                   str(alarm_action.sa_handler == count_alarm) + " events " +
                   str(static_cast<int>(e.order.size())) + " captured " +
                   std::to_string(captured.out.size()));
            return 0;
        },
        ChildOptions{{}, {}, 300});
    // 500 listener runs with 2 events each give 1000 events. 250 captured runs with 2 bytes each
    // give 500 bytes. The timer shows 1 while more than 3500 of its 3600 seconds are left, which a
    // leftover 1 ms timer or a disarmed one would not.
    EXPECT_EQ(r.report,
              "failures 0 fds 0 zombie 0 mask 0 timer 1 handler 1 events 1000 captured 500")
        << describe(r);
}

// Sends the signal to its own process from inside the listener, so the interrupt arrives while the
// run's own timer and handler are in force.
void interrupt_on_tick(int event, void *, int)
{
    if (event == SYSUTL_LISTENER_TICK)
        kill(getpid(), SIGINT);
}

TEST(SysutlProc, InterruptDuringARunPutsTimerHandlerAndMaskBack)
{
    // SIGINT raises 4 through the framework; the run is left through the
    // raise, and the caller's region must find its own timer, handler and
    // mask, not the run's.
    auto r = run_in_child([] {
        pfm_init();
        struct itimerval mine = {{0, 0}, {3600, 0}};
        setitimer(ITIMER_REAL, &mine, nullptr);
        signal(SIGALRM, count_alarm);
        sigset_t before, after;
        sigemptyset(&before);
        sigemptyset(&after);
        sigprocmask(SIG_BLOCK, nullptr, &before);
        sysutl_listener_t l = {interrupt_on_tick, nullptr, 100};
        pfm_cl_rec_t rec;
        PFM_CLEANUP_ARM(&rec);
        // The branch is entered when a raise returns control here; the first pass gets 0 and goes
        // on to the command. The timer, handler and mask are read inside the branch, as the
        // interrupted run left them.
        if (pfm_cleanup_start(&rec, 0) != 0) {
            struct itimerval left;
            getitimer(ITIMER_REAL, &left);
            struct sigaction alarm_action;
            sigaction(SIGALRM, nullptr, &alarm_action);
            sigprocmask(SIG_BLOCK, nullptr, &after);
            report("raised " + str(rec.status) + " timer " + str(left.it_value.tv_sec > 3500) +
                   " handler " + str(alarm_action.sa_handler == count_alarm) + " mask " +
                   str(differing_signals(before, after)) + " inhibit " + str(pfm_inhibit_count()));
            return 0;
        }
        int error = 0;
        // The sleep of 3 s is far longer than the 100 ms interval, so the first tick interrupts
        // the command. The lines below are reached only if no raise happened, and their report
        // then fails the comparison.
        sysutl_system_redirect_with_listener("sleep 3", &l, &error);
        pfm_cleanup_rls(&rec);
        report("not raised");
        return 0;
    });
    // The one level of inhibition is the caller's own trip's.
    EXPECT_EQ(r.report, "raised 4 timer 1 handler 1 mask 0 inhibit 1") << describe(r);
}

TEST(SysutlProc, ShellInfo)
{
    struct Case {
        std::vector<std::string> env;
        int use_default;
        // Return value, path, name and flag, joined by spaces. The last row's path of 1101
        // characters is too long to store, so the default shell is given together with the return
        // value 1.
        const char *expect;
    } cases[] = {
        {{}, 0, "0 /bin/sh sh -c"},
        {{"SHELL=/usr/bin/zsh"}, 0, "0 /usr/bin/zsh zsh -c"},
        {{"SHELL=/usr/bin/zsh"}, 1, "0 /bin/sh sh -c"},
        {{"SHELL=/" + std::string(1100, 'x')}, 0, "1 /bin/sh sh -c"},
    };
    for (const Case &c : cases) {
        ChildOptions options;
        options.env = c.env;
        // A row without SHELL has to remove the variable, since the child would otherwise inherit
        // the one of whoever runs the tests.
        options.unset =
            c.env.empty() ? std::vector<std::string>{"SHELL"} : std::vector<std::string>{};
        auto r = run_in_child(
            [&] {
                const char *path, *name, *flag;
                int first = sysutl_get_shell_info(&path, &name, &flag, c.use_default);
                report(str(first) + " " + path + " " + name + " " + flag);
                // Later calls give the stored description whatever they ask.
                const char *again;
                // Asks with the opposite use_default and without the two outputs it does not need.
                // It must return 0, even where the first call returned 1, and give the same path.
                int second = sysutl_get_shell_info(&again, nullptr, nullptr, !c.use_default);
                return second != 0 || std::strcmp(again, path) != 0;
            },
            options);
        EXPECT_EQ(r.report, c.expect);
        EXPECT_EQ(r.exit_code, 0);
    }
}

TEST(SysutlProc, PlatformDescription)
{
    char buf[SYSUTL_PLATFORM_SIZE];
    sysutl_platform_description(buf);
    // rfind with position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(std::string(buf).rfind("Linux ", 0), 0u) << buf;
    EXPECT_NE(std::string(buf).find(" ("), std::string::npos);
}

// ---- The edit loop ----

class SysutlEdit : public ::testing::Test {
protected:
    // Each test gets a directory of its own with the script in it. The log receives one line for
    // each argument, so a file name split into words by the shell would show as several lines.
    void SetUp() override
    {
        editor = dir / "editor.sh";
        log = dir / "args.log";
        // Records each argument on a line of its own and appends a line to
        // the file; exits with EDIT_STATUS (default 0).
        testsupport::write_file(editor, "#!/bin/sh\n"
                                        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " +
                                            log +
                                            "; done\n"
                                            "echo edited >> \"$1\"\n"
                                            "exit ${EDIT_STATUS:-0}\n");
        // The script is started as a program, which needs the execute permission.
        chmod(editor.c_str(), 0755);
    }
    testsupport::TempDir dir;
    std::string editor;
    std::string log;
};

// The answers the prompts read, one per line.
const char *answers;
// Stands in for the terminal: each call hands out one line of the answers and moves the pointer
// past it. Once no newline is left, or the pointer is null, it signals the end of input through
// at_end and returns 0.
int answer(char *buf, int size, int *at_end, int)
{
    const char *nl = answers != nullptr ? std::strchr(answers, '\n') : nullptr;
    if (nl == nullptr) {
        *at_end = 1;
        return 0;
    }
    // Keeps the newline and leaves a byte for the terminating zero. For "y\n" in a buffer of 64
    // the newline is at offset 1, so 2 bytes are copied. A longer line is cut and its rest
    // dropped, because the pointer moves past the newline regardless.
    int n = std::min(static_cast<int>(nl - answers + 1), size - 1);
    std::memcpy(buf, answers, n);
    buf[n] = '\0';
    answers = nl + 1;
    return 1;
}

// Succeeds once the editor has run `needed` times (lines "edited").
struct Apply {
    // With 0 the first call succeeds whatever the file holds.
    int needed;
    int calls = 0;
    std::string seen;
};
// Counts the lines that the editor script appended and returns 0 once there are enough. Otherwise
// it returns 7, a value that the caller can recognise when the loop passes it through.
int apply(void *arg, const char *file)
{
    auto *a = static_cast<Apply *>(arg);
    a->calls++;
    a->seen = testsupport::read_file(file);
    int edits = 0;
    for (size_t at = 0; (at = a->seen.find("edited", at)) != std::string::npos; at++)
        edits++;
    return edits >= a->needed ? 0 : 7;
}

// Each name would be split, cut short or executed by the shell if it reached the command line
// unquoted. The editor's log and the absence of MARKER show that it did not.
TEST_F(SysutlEdit, FileNamesReachTheEditorAsOneAbsoluteWord)
{
    const char *names[] = {"a b", "it's", "$(touch MARKER)", "x;touch MARKER", "`touch MARKER`"};
    for (const char *name : names) {
        std::string file = dir / name;
        testsupport::write_file(file, "text\n");
        // The script appends to its log, so the log of the previous name has to go first.
        unlink(log.c_str());
        ChildOptions options;
        options.env = {"EDITOR=" + editor};
        // Both variables take precedence over EDITOR, so a value inherited from the user's
        // environment would start another editor.
        options.unset = {"WINEDITOR", "VISUAL"};
        std::string cwd = dir.path();
        auto r = run_in_child(
            [&] {
                // A relative name, from the file's directory: the editor runs
                // in /tmp.
                if (chdir(cwd.c_str()) != 0)
                    return 1;
                Apply a{1, 0, {}};
                return sysutl_edit_and_apply_until_ok(name, "ks/test", nullptr, 0, nullptr, 0, &a,
                                                      apply);
            },
            options);
        EXPECT_EQ(r.exit_code, 0) << name << describe(r);
        // Exactly one line, the absolute path: the editor got a single argument although the name
        // was given relative to the directory.
        EXPECT_EQ(testsupport::read_file(log), file + "\n") << name;
        EXPECT_EQ(testsupport::read_file(file), "text\nedited\n") << name;
        struct stat st;
        // A command hidden in the name would run either in /tmp, where the editor is started, or
        // in the file's directory, so both are searched for its trace.
        EXPECT_NE(stat("/tmp/MARKER", &st), 0) << name;
        EXPECT_NE(stat((dir / "MARKER").c_str(), &st), 0) << name;
        unlink(file.c_str());
    }
}

TEST_F(SysutlEdit, FormatQuotesAndRefusesWhatDoesNotFit)
{
    char buf[SYSUTL_EDIT_CMD_SIZE];
    int n = sysutl_format_edit_cmd(buf, "emacs -nw", "/d/it's");
    // A single quote cannot stand inside single quotes, so it is written as a closing quote, an
    // escaped quote and an opening quote. The editor text stays unquoted, which lets "emacs -nw"
    // carry an option.
    EXPECT_STREQ(buf, "cd /tmp; emacs -nw '/d/it'\\''s'");
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));

    std::string longname = "/" + std::string(1010, 'n');
    errno = 0;
    // A command that does not fit gives -1, ENAMETOOLONG and an empty buffer, so no shortened file
    // name can reach the shell.
    EXPECT_EQ(sysutl_format_edit_cmd(buf, "vi", longname.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(buf, "");

    // The loop does not run a command that was cut.
    ChildOptions options;
    options.env = {"EDITOR=" + editor};
    options.unset = {"WINEDITOR", "VISUAL"};
    auto r = run_in_child(
        [&] {
            Apply a{0, 0, {}};
            int result = sysutl_edit_and_apply_until_ok(longname.c_str(), "ks/test", nullptr, 0,
                                                        nullptr, 0, &a, apply);
            // Packs two values into the exit code: 10 means result 1 with no call of the apply
            // function. That function would have succeeded at once, as it needs 0 edits.
            return result * 10 + a.calls;
        },
        options);
    EXPECT_EQ(r.exit_code, 10) << describe(r);
    EXPECT_NE(r.err.find("File name too long"), std::string::npos) << describe(r);
    EXPECT_FALSE(testsupport::exists(log));
}

TEST_F(SysutlEdit, ApplyReeditAndAbort)
{
    struct Case {
        const char *name;
        const char *proceed;
        const char *reedit;
        const char *answers;
        int needed;  // editor runs the apply function waits for
        // 0 when the apply function succeeded, its own code 7 when it failed and no further edit
        // followed, 1 when the user declined or aborted before it was called.
        int result;
        int edits;
        int applies;
    } cases[] = {
        {"no questions, applied", nullptr, nullptr, "", 1, 0, 1, 1},
        {"no questions, failed apply", nullptr, nullptr, "", 2, 7, 1, 1},
        {"proceed yes", "Apply?", nullptr, "y\n", 1, 0, 1, 1},
        {"proceed no", "Apply?", nullptr, "n\n", 1, 1, 1, 0},
        {"proceed abort", "Apply?", nullptr, "a\n", 1, 1, 1, 0},
        {"re-edit once", nullptr, "Again?", "y\n", 2, 0, 2, 2},
        {"re-edit declined", nullptr, "Again?", "n\n", 2, 7, 1, 1},
        {"both, twice", "Apply?", "Again?", "y\ny\ny\n", 2, 0, 2, 2},
    };
    for (const Case &c : cases) {
        std::string file = dir / "f.txt";
        testsupport::write_file(file, "");
        unlink(log.c_str());
        ChildOptions options;
        // VISUAL must win over EDITOR. /bin/false would leave the file empty and the count of
        // edits at 0.
        options.env = {"VISUAL=" + editor, "EDITOR=/bin/false"};
        options.unset = {"WINEDITOR"};
        auto r = run_in_child(
            [&] {
                answers = c.answers;
                imsg_set_prompt_input_proc(answer);
                // In the row "both, twice" the first apply sees 1 edit where 2 are needed and
                // returns 7. "Again?" is then answered with y, and after the second edit the apply
                // sees 2 and returns 0. With the two "Apply?" questions this uses up all three
                // answers.
                Apply a{c.needed, 0, {}};
                int result = sysutl_edit_and_apply_until_ok(file.c_str(), "ks/test", c.proceed,
                                                            IMSG_CHOICE_NO, c.reedit,
                                                            IMSG_CHOICE_NO, &a, apply);
                report(str(result) + " " + str(a.calls));
                return 0;
            },
            options);
        // Read in the parent after the child has ended. The file on disk counts the editor runs
        // independently of what the child reports.
        std::string edited = testsupport::read_file(file);
        int edits = 0;
        for (size_t at = 0; (at = edited.find("edited", at)) != std::string::npos; at++)
            edits++;
        EXPECT_EQ(r.report, str(c.result) + " " + str(c.applies)) << c.name << describe(r);
        EXPECT_EQ(edits, c.edits) << c.name;
    }
}

TEST_F(SysutlEdit, EditorStatusIsAWarningAndTheLoopGoesOn)
{
    std::string file = dir / "f.txt";
    testsupport::write_file(file, "");
    ChildOptions options;
    // WINEDITOR is expected to win over VISUAL. The script appends its line before it exits with
    // 3, so the edit itself has been done.
    options.env = {"WINEDITOR=" + editor, "EDIT_STATUS=3", "VISUAL=/bin/false"};
    auto r = run_in_child(
        [&] {
            Apply a{1, 0, {}};
            return sysutl_edit_and_apply_until_ok(file.c_str(), "ks/test", nullptr, 0, nullptr, 0,
                                                  &a, apply);
        },
        options);
    // The exit code is the loop's result, 0, because the apply function ran and succeeded in spite
    // of the editor's status.
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_NE(r.err.find("Running editor \"" + editor + "\" resulted in exit status: 3."),
              std::string::npos)
        << describe(r);
}

TEST_F(SysutlEdit, MessageListIsEditedInATemporaryFileThatGoesAway)
{
    ChildOptions options;
    // TMPDIR points into the test's own directory, so the temporary file does not depend on the
    // machine's settings.
    options.env = {"EDITOR=" + editor, "TMPDIR=" + dir.path()};
    options.unset = {"WINEDITOR", "VISUAL"};
    auto r = run_in_child(
        [&] {
            imsg_list_t list;
            imsg_list_create(&list);
            imsg_list_add_str(&list, "first line\nsecond line\n");
            struct Seen {
                std::string name, text;
            } seen;
            // Reads the text while the file still exists, as it is gone once the call returns. A
            // lambda that captures nothing converts to the plain function pointer needed here, so
            // its state comes in through arg.
            auto keep = [](void *arg, const char *file) {
                auto *s = static_cast<Seen *>(arg);
                s->name = file;
                s->text = testsupport::read_file(file);
                return 0;
            };
            int result = sysutl_edit_content_from_imsg_list_and_apply_until_ok(
                &list, "ks/test", nullptr, nullptr, &seen, keep);
            imsg_list_destroy(&list);
            // access() gives -1 after the call, which shows that the temporary file was removed.
            report(str(result) + "|" + seen.text + "|" + str(access(seen.name.c_str(), F_OK)));
            return 0;
        },
        options);
    EXPECT_EQ(r.report, "0|first line\nsecond line\nedited\n|-1") << describe(r);
}

}  // namespace
