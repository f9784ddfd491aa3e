// Talking to a child process and waiting for it with a bound, for the
// runners of run.cpp and child.cpp: no wait of a test may hang.
#ifndef TEST_SUPPORT_REAP_H
#define TEST_SUPPORT_REAP_H

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// Writes `input` to `in_fd` (none when it is -1) as the child takes it, and
// reads each of `fds` into its sink, until every one of `fds` has ended (end
// of file or an error) or `deadline` has passed; then the child `pid` is
// killed and `*timed_out` set. Closes all the descriptors.
inline void collect(int pid, int in_fd, std::string_view input, std::span<int> fds,
                    std::span<std::string *const> sinks, double deadline, bool *timed_out)
{
    constexpr size_t kInput = SIZE_MAX;  // the entry of `in_fd` among the polled
    char buf[65536];
    size_t written = 0;
    if (in_fd >= 0 && input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    for (;;) {
        std::vector<pollfd> p;
        std::vector<size_t> map;  // index in fds of each entry of p, or kInput
        for (size_t i = 0; i < fds.size(); i++)
            if (fds[i] >= 0) {
                p.push_back({fds[i], POLLIN, 0});
                map.push_back(i);
            }
        if (p.empty())
            break;
        if (in_fd >= 0) {
            p.push_back({in_fd, POLLOUT, 0});
            map.push_back(kInput);
        }
        double left = deadline - now();
        if (left <= 0) {
            *timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(p.data(), p.size(), static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR)
            break;
        for (size_t k = 0; k < p.size(); k++) {
            if (p[k].revents == 0)
                continue;
            if (map[k] == kInput) {
                ssize_t w = write(in_fd, input.data() + written, input.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            size_t i = map[k];
            ssize_t r = read(fds[i], buf, sizeof buf);
            if (r > 0) {
                sinks[i]->append(buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    for (int &fd : fds)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

}  // namespace testsupport::detail

#endif
