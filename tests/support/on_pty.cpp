#include "on_pty.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

ChildResult run_on_pty(const std::function<int()> &body, const ChildOptions &options)
{
    int rep_pipe[2];
    if (pipe2(rep_pipe, O_CLOEXEC) < 0)
        throw std::runtime_error("pipe failed");
    termios tio{};
    cfmakeraw(&tio);  // no output processing, no echo
    winsize ws{24, 80, 0, 0};
    std::fflush(nullptr);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, &tio, &ws);
    if (pid < 0)
        throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        detail::report_fd = rep_pipe[1];
        fcntl(detail::report_fd, F_SETFD, FD_CLOEXEC);
        signal(SIGPIPE, SIG_DFL);
        detail::apply_env(options);
        int status = 126;
        try {
            status = body();
        } catch (...) {
        }
        std::fflush(nullptr);
        _exit(status);
    }
    close(rep_pipe[1]);

    ChildResult result;
    double deadline = detail::now() + options.timeout_seconds;
    int fds[2] = {master, rep_pipe[0]};
    std::string *sinks[2] = {&result.out, &result.report};
    char buf[65536];
    for (;;) {
        pollfd p[2];
        int map[2];
        int n = 0;
        for (int i = 0; i < 2; i++)
            if (fds[i] >= 0) {
                p[n] = {fds[i], POLLIN, 0};
                map[n++] = i;
            }
        if (n == 0)
            break;
        double left = deadline - detail::now();
        if (left <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(p, static_cast<nfds_t>(n), static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR)
            break;
        for (int k = 0; k < n; k++) {
            if (p[k].revents == 0)
                continue;
            int i = map[k];
            ssize_t r = read(fds[i], buf, sizeof buf);
            if (r > 0) {
                sinks[i]->append(buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                // The master reads EIO once the last slave descriptor is
                // closed, after everything written before has been read.
                close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    detail::reap(pid, deadline, result);
    return result;
}

}  // namespace testsupport
