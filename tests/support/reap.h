// Waiting for a child process with a bound, for the runners of run.cpp and
// child.cpp: no wait of a test may hang.
#ifndef TEST_SUPPORT_REAP_H
#define TEST_SUPPORT_REAP_H

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport::detail {

// Seconds of the monotonic clock, for deadlines.
inline double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Waits for the child `pid` until `deadline` (a now() value). Past it the
// child is killed with SIGKILL, `*timed_out` is set, and the wait goes on for
// ten more seconds: a killed child is reaped at once, and one that is not
// is given up rather than waited for forever. On reaping, `*exit_code` gets
// the exit status (when it exited) or `*signal` the signal that ended it;
// both stay as they are when the child is not reaped (waitpid failed, or it
// survived SIGKILL).
inline void wait_with_deadline(int pid, double deadline, int *exit_code, int *signal,
                               bool *timed_out)
{
    int status = 0;
    bool killed = false;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            return;
        if (now() > deadline) {
            if (killed)
                return;
            killed = true;
            *timed_out = true;
            kill(pid, SIGKILL);
            deadline = now() + 10;
        }
        usleep(2000);
    }
    if (WIFEXITED(status))
        *exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        *signal = WTERMSIG(status);
}

}  // namespace testsupport::detail

#endif
