#include "run.h"
#include "reap.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

[[noreturn]] void child_fail(const char *what)
{
    // Use _exit, not exit: the test process's exit handlers and stdio
    // buffers must not run twice.
    dprintf(2, "test child: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

// Makes target in the child a copy of fd, or when fd is -1, opens path
// (or /dev/null) onto it.
void attach(int fd, const std::string &path, int flags, int target)
{
    bool opened = fd < 0;
    if (opened) {
        fd = open(path.empty() ? "/dev/null" : path.c_str(), flags, 0644);
        if (fd < 0)
            child_fail(path.c_str());
    }
    if (dup2(fd, target) < 0)
        child_fail("dup2");
    if (opened && fd != target)
        close(fd);
}

// Forks and runs argv. Descriptors 0, 1 and 2 come from the given
// descriptors; where one is -1, from the option's file, or /dev/null.
pid_t start_child(const std::vector<std::string> &argv, const RunOptions &options, int in_fd,
                  int out_fd, int err_fd, const std::string &stderr_path)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid != 0)
        return pid;

    if (!options.cwd.empty() && chdir(options.cwd.c_str()) < 0)
        child_fail("chdir");
    const int create = O_WRONLY | O_CREAT | O_TRUNC;
    attach(in_fd, options.stdin_path, O_RDONLY, 0);
    attach(out_fd, options.stdout_path, create, 1);
    attach(err_fd, stderr_path, create, 2);
    for (const auto &setting : options.env)
        putenv(const_cast<char *>(setting.c_str()));
    if (options.umask >= 0)
        umask(static_cast<mode_t>(options.umask));
    if (options.uid >= 0 && options.gid >= 0 &&
        (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.gid)) != 0 ||
         setuid(static_cast<uid_t>(options.uid)) != 0))
        child_fail("dropping privileges");
    // The test process may block or ignore signals; the child must not
    // inherit that.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE})
        signal(sig, SIG_DFL);
    execv(args[0], args.data());
    child_fail("execv");
}

}  // namespace

RunResult run(const std::vector<std::string> &argv, const RunOptions &options)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) < 0 || pipe2(out_pipe, O_CLOEXEC) < 0 ||
        pipe2(err_pipe, O_CLOEXEC) < 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = start_child(argv, options, options.stdin_path.empty() ? in_pipe[0] : -1,
                            options.stdout_path.empty() ? out_pipe[1] : -1, err_pipe[1], "");

    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // The parent never blocks on one pipe while the child blocks on another.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    auto ignore_pipe = signal(SIGPIPE, SIG_IGN);

    RunResult result;
    int in_fd = in_pipe[1];
    if (!options.stdin_path.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    double deadline = detail::now() + options.timeout_seconds;
    int fds[2] = {out_pipe[0], err_pipe[0]};
    std::string *sinks[2] = {&result.out, &result.err};
    detail::collect(pid, in_fd, options.input, fds, sinks, deadline, &result.timed_out);
    signal(SIGPIPE, ignore_pipe);

    // A child may close its output and still run: the wait has the same
    // deadline.
    detail::wait_with_deadline(pid, deadline, &result.exit_code, &result.signal,
                               &result.timed_out);
    return result;
}

Spawned spawn(const std::vector<std::string> &argv, const RunOptions &options,
              const std::string &stderr_path)
{
    return Spawned{start_child(argv, options, -1, -1, -1, stderr_path)};
}

RunResult wait_for(Spawned child, int timeout_seconds)
{
    RunResult result;
    detail::wait_with_deadline(child.pid, detail::now() + timeout_seconds, &result.exit_code,
                               &result.signal, &result.timed_out);
    return result;
}

}  // namespace testsupport
