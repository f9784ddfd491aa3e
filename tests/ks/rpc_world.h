// A private network for the RPC suites: the test process moves into a
// network and mount namespace of its own, brings up loopback, puts a tmpfs
// over /run (where rpcbind keeps its socket and state) and runs a real
// rpcbind there. Nothing is registered with the machine's own rpcbind, and
// nothing outside the process sees the network. A second namespace ("peer",
// reached over a veth pair: 10.211.0.1 here, 10.211.0.2 there) stands for a
// host that is not this one.
#ifndef KS_TESTS_RPC_WORLD_H
#define KS_TESTS_RPC_WORLD_H

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "run.h"

namespace rpcworld {

inline const char *kPeerAddress = "10.211.0.2";
inline const char *kLocalVethAddress = "10.211.0.1";

// The path of a system program (the runner takes no search path).
inline std::string program(const std::string &name)
{
    for (const char *dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        std::string p = dir + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return name;
}

inline std::string run_ip(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {program("ip")};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunResult r = testsupport::run(argv);
    if (r.exit_code != 0) {
        std::string cmd;
        for (const auto &a : argv)
            cmd += a + " ";
        return cmd + "failed: " + r.err;
    }
    return "";
}

inline std::string set_up()
{
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNET|CLONE_NEWNS) refused: ") + std::strerror(errno) +
               "; the RPC suites need private network namespaces (run as root)";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        return std::string("private /run refused: ") + std::strerror(errno);
    for (const char *d : {"/run/rpcbind", "/run/netns"})
        (void)mkdir(d, 0755);
    std::string e = run_ip({"link", "set", "lo", "up"});
    if (e.empty())
        e = run_ip({"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"});
    if (e.empty())
        e = run_ip({"addr", "add", std::string(kLocalVethAddress) + "/24", "dev", "veth0"});
    if (e.empty())
        e = run_ip({"link", "set", "veth0", "up"});
    if (e.empty())
        e = run_ip({"netns", "add", "peer"});
    if (e.empty())
        e = run_ip({"link", "set", "veth1", "netns", "peer"});
    if (e.empty())
        e = run_ip({"netns", "exec", "peer", program("ip"), "addr", "add",
                    std::string(kPeerAddress) + "/24", "dev", "veth1"});
    if (e.empty())
        e = run_ip({"netns", "exec", "peer", program("ip"), "link", "set", "veth1", "up"});
    if (e.empty())
        e = run_ip({"netns", "exec", "peer", program("ip"), "link", "set", "lo", "up"});
    if (!e.empty())
        return e;
    // rpcbind drops to its own user, and a process that changes its
    // credentials loses its parent-death signal. So it runs as the second
    // process of a PID namespace of its own whose first process (the
    // keeper) does keep that signal: when the test ends, however it ends,
    // the keeper is killed, and with it every process of its namespace.
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (unshare(CLONE_NEWPID) != 0)
            _exit(126);
        pid_t keeper = fork();
        if (keeper == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            pid_t daemon = fork();
            if (daemon == 0) {
                execl(program("rpcbind").c_str(), "rpcbind", "-f", "-w",
                      static_cast<char *>(nullptr));
                _exit(127);
            }
            int status = 0;
            waitpid(daemon, &status, 0);
            _exit(1);
        }
        int status = 0;
        waitpid(keeper, &status, 0);
        _exit(1);
    }
    if (pid < 0)
        return std::string("fork: ") + std::strerror(errno);
    // rpcbind is ready when rpcinfo gets its answer.
    for (int i = 0; i < 100; ++i) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return "rpcbind ended at once (is the package rpcbind installed?)";
        if (testsupport::run({program("rpcinfo"), "-p", "127.0.0.1"}).exit_code == 0)
            return "";
        usleep(50000);
    }
    return "rpcbind did not answer";
}

// Enters the world once per process: empty, or why it could not be made.
inline const std::string &enter()
{
    static const std::string error = set_up();
    return error;
}

// Runs `body` in a child that has moved into the peer namespace: its
// result, or -1 when the namespace could not be entered.
template <typename F>
int in_peer(F body)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open("/run/netns/peer", O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
            _exit(255);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

}  // namespace rpcworld

#endif
