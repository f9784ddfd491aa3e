/*
 * Runs a function in a forked copy of the test process and gathers what it writes. Three pipes
 * carry descriptors 1 and 2 and the report; the parent keeps the read ends and passes them to
 * await, which drains them and then reaps the child. The child goes into run_body, which never
 * returns to the caller's code.
 */
#include "child.h"
#include "reap.h"
#include "write_all.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

namespace {

void apply_env(const ChildOptions &options)
{
    for (const auto &name : options.unset)
        unsetenv(name.c_str());
    for (const auto &setting : options.env) {
        // Only the first '=' splits, so "A=b=c" sets A to "b=c"; an entry without one is skipped.
        // A name also listed in unset ends up set, as removal came first.
        size_t eq = setting.find('=');
        if (eq == std::string::npos)
            continue;
        setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
    }
}

}  // namespace

namespace detail {

// Stays -1 in the test process itself, where report() therefore does nothing.
int report_fd = -1;

void run_body(int report, const std::function<int()> &body, const ChildOptions &options)
{
    report_fd = report;
    signal(SIGPIPE, SIG_DFL);
    apply_env(options);
    int status = 126;
    try {
        status = body();
    } catch (...) {
    }
    std::fflush(nullptr);
    // _exit, not exit: the test process's exit handlers and stdio buffers
    // must not run twice.
    _exit(status);
}

void await(int pid, std::span<int> fds, std::span<std::string *const> sinks,
           const ChildOptions &options, ChildResult &result)
{
    // One deadline covers both steps, so time spent reading shortens the wait for the exit.
    double deadline = now() + options.timeout_seconds;
    collect(pid, -1, {}, fds, sinks, deadline, &result.timed_out);
    wait_with_deadline(pid, deadline, &result.exit_code, &result.signal, &result.timed_out);
}

}  // namespace detail

ChildResult run_in_child(const std::function<int()> &body, const ChildOptions &options)
{
    int out_pipe[2], err_pipe[2], rep_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) < 0 || pipe2(err_pipe, O_CLOEXEC) < 0 ||
        pipe2(rep_pipe, O_CLOEXEC) < 0)
        throw std::runtime_error("pipe failed");
    std::fflush(nullptr);  // nothing buffered in the test may be written twice
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        // 125 marks a failed set-up, apart from 126 for a body that threw.
        if (null < 0 || dup2(null, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0)
            _exit(125);
        detail::run_body(rep_pipe[1], body, options);
    }
    // While the parent held a write end, its reads would never see end of file and await would run
    // into the time-out.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(rep_pipe[1]);

    ChildResult result;
    int fds[3] = {out_pipe[0], err_pipe[0], rep_pipe[0]};
    std::string *sinks[3] = {&result.out, &result.err, &result.report};
    detail::await(pid, fds, sinks, options, result);
    return result;
}

void report(const std::string &text)
{
    if (detail::report_fd >= 0)
        write_all(detail::report_fd, text.data(), text.size());
}

std::string describe(const ChildResult &r)
{
    return "exit " + std::to_string(r.exit_code) + ", signal " + std::to_string(r.signal) +
           (r.timed_out ? ", timed out" : "") + "\n--- out:\n" + r.out + "--- err:\n" + r.err +
           "--- report:\n" + r.report;
}

}  // namespace testsupport
