#include "on_pty.h"

#include <cstdio>
#include <fcntl.h>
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
    if (pid == 0)
        detail::run_body(rep_pipe[1], body, options);
    close(rep_pipe[1]);

    ChildResult result;
    // The master reads EIO once the last slave descriptor is closed, after
    // everything written before has been read: that ends its output.
    int fds[2] = {master, rep_pipe[0]};
    std::string *sinks[2] = {&result.out, &result.report};
    detail::await(pid, fds, sinks, options, result);
    return result;
}

}  // namespace testsupport
