// Children with a private mount namespace (and host name), for the suites
// of path names and mounts: whatever they mount ends with them, and the
// machine's own mounts and name stay untouched.
#ifndef TESTS_KS_MOUNT_NS_H
#define TESTS_KS_MOUNT_NS_H

#include <cerrno>
#include <cstring>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

#include "child.h"
#include "files.h"
#include "ks_test.h"

namespace mountns {

// Exit status of a child that could not enter its namespaces.
constexpr int kNoNamespace = 99;

// Collects the failures of a child's checks into its report.
struct Checks {
    int failures = 0;
    void operator()(bool ok, const std::string &what)
    {
        if (!ok) {
            testsupport::report(what + "\n");
            failures++;
        }
    }
    int status() const { return failures == 0 ? 0 : 1; }
};

// Runs `body` in a child with its own mount and UTS namespaces, every mount
// private, and the host name `hostname`.
inline testsupport::ChildResult run(const std::string &hostname, const std::function<int()> &body,
                                    testsupport::ChildOptions options = kstest::env())
{
    return testsupport::run_in_child(
        [&]() {
            if (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                sethostname(hostname.data(), hostname.size()) != 0) {
                testsupport::report(std::string("private namespaces refused: ") +
                                    std::strerror(errno) + " (needs root with CAP_SYS_ADMIN)");
                return kNoNamespace;
            }
            return body();
        },
        options);
}

// Mounts a tmpfs whose source text is `source` at `dir`: "" or an error.
inline std::string tmpfs(const std::string &source, const std::string &dir, unsigned long flags = 0,
                         const char *data = nullptr)
{
    if (mount(source.c_str(), dir.c_str(), "tmpfs", flags, data) != 0)
        return "mount tmpfs " + source + " at " + dir + ": " + std::strerror(errno);
    return "";
}

inline std::string bind(const std::string &from, const std::string &to)
{
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "bind " + from + " at " + to + ": " + std::strerror(errno);
    return "";
}

// In the child: host names are looked up in a private hosts file only
// (written into `dir` with `lines`, bind-mounted over /etc/hosts, with an
// nsswitch.conf of "hosts: files"), so that no query leaves the machine
// and a slow resolver cannot hold a test up. "" or an error.
inline std::string private_hosts(const std::string &dir, const std::string &lines)
{
    std::string hosts = dir + "/hosts", nsswitch = dir + "/nsswitch.conf";
    testsupport::write_file(hosts, "127.0.0.1 localhost\n::1 localhost\n" + lines);
    testsupport::write_file(nsswitch, "hosts: files\n");
    return mountns::bind(hosts, "/etc/hosts") + mountns::bind(nsswitch, "/etc/nsswitch.conf");
}

}  // namespace mountns

#define EXPECT_CHILD_OK(result)                                                              \
    do {                                                                                     \
        const auto &child_result_ = (result);                                                \
        EXPECT_NE(child_result_.exit_code, ::mountns::kNoNamespace) << child_result_.report; \
        EXPECT_EQ(child_result_.exit_code, 0) << ::testsupport::describe(child_result_);     \
    } while (0)

#endif
