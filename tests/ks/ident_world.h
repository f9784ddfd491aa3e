// A private world of users, groups and host names for the identity suites:
// a child process in its own mount and UTS namespaces, with a copy of /etc
// (extra lines added to passwd, group and hosts) bind-mounted over /etc and
// its own host and NIS domain names. The machine's own /etc and names stay
// untouched. When the namespaces are refused (a container without the
// rights), the child says so in its report and fails.
#ifndef TESTS_KS_IDENT_WORLD_H
#define TESTS_KS_IDENT_WORLD_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "ks_test.h"

namespace identworld {

// The users and groups every world has.
//   ops     5001:5001 "Team &,x"        (full name "Team ops")
//   crowd   5002:5002, member of the 40 groups g01 (6001) to g40 (6040)
//   plain   5003:5003 without a comment field
//   group "100" with gid 5100
constexpr unsigned kOps = 5001, kCrowd = 5002, kPlain = 5003, kGroup100 = 5100;
constexpr unsigned kFirstCrowdGroup = 6001, kCrowdGroups = 40;

struct World {
    std::string hostname = "identhost";
    std::string domain;               // the NIS domain; empty: none
    std::vector<std::string> hosts;   // more lines of /etc/hosts
    std::vector<std::string> passwd;  // more lines of /etc/passwd
};

inline bool append(const std::string &path, const std::vector<std::string> &lines)
{
    std::ofstream out(path, std::ios::app);
    for (const auto &line : lines)
        out << line << '\n';
    return static_cast<bool>(out);
}

// In the child: the namespaces, the copy of /etc under `dir`, the names.
// An empty text, or what went wrong.
inline std::string enter(const World &world, const std::string &dir)
{
    if (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0)
        return std::string("unshare(CLONE_NEWNS|CLONE_NEWUTS) refused: ") + std::strerror(errno) +
               "; the identity tests need private mount and UTS namespaces (root with "
               "CAP_SYS_ADMIN)";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making mounts private failed: ") + std::strerror(errno);
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string etc = dir + "/etc";
    fs::copy("/etc", etc, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return "copying /etc failed: " + ec.message();
    std::vector<std::string> passwd = {"ops:x:5001:5001:Team &,x:/home/ops:/bin/sh",
                                       "crowd:x:5002:5002:The Crowd:/home/crowd:/bin/sh",
                                       "plain:x:5003:5003::/home/plain:/bin/sh"};
    passwd.insert(passwd.end(), world.passwd.begin(), world.passwd.end());
    std::vector<std::string> group = {
        "ops:x:5001:", "crowd:x:5002:", "plain:x:5003:", "100:x:5100:"};
    for (unsigned i = 0; i < kCrowdGroups; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "g%02u:x:%u:crowd", i + 1, kFirstCrowdGroup + i);
        group.push_back(line);
    }
    std::vector<std::string> hosts = {"10.1.2.3 " + world.hostname};
    hosts.insert(hosts.end(), world.hosts.begin(), world.hosts.end());
    if (!append(etc + "/passwd", passwd) || !append(etc + "/group", group) ||
        !append(etc + "/hosts", hosts))
        return "writing the copy of /etc failed";
    if (mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind-mounting the copy over /etc failed: ") + std::strerror(errno);
    if (sethostname(world.hostname.data(), world.hostname.size()) != 0)
        return std::string("sethostname failed: ") + std::strerror(errno);
    if (setdomainname(world.domain.data(), world.domain.size()) != 0)
        return std::string("setdomainname failed: ") + std::strerror(errno);
    return "";
}

// Exit status of a child that could not enter its world.
constexpr int kNoWorld = 99;

// Runs `body` in a child inside `world`.
inline testsupport::ChildResult run(const World &world, const std::function<int()> &body,
                                    testsupport::ChildOptions options = kstest::env())
{
    testsupport::TempDir dir;
    return testsupport::run_in_child(
        [&]() {
            std::string failure = enter(world, dir.path());
            if (!failure.empty()) {
                testsupport::report(failure);
                return kNoWorld;
            }
            return body();
        },
        options);
}

// The test fails, saying why, unless the child entered its world and
// ended with status 0.
#define EXPECT_WORLD_OK(result)                                                             \
    do {                                                                                    \
        const auto &world_result_ = (result);                                               \
        EXPECT_NE(world_result_.exit_code, ::identworld::kNoWorld) << world_result_.report; \
        EXPECT_EQ(world_result_.exit_code, 0) << ::testsupport::describe(world_result_);    \
    } while (0)

// A line of /proc/self/status ("Uid:", "Gid:", "Groups:"), its fields
// after the name separated by single blanks.
inline std::string status_line(const std::string &name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size(), name) == 0) {
            std::string rest = line.substr(name.size());
            std::string out;
            bool blank = true;
            for (char c : rest) {
                if (c == ' ' || c == '\t') {
                    blank = true;
                    continue;
                }
                if (blank && !out.empty())
                    out += ' ';
                blank = false;
                out += c;
            }
            return out;
        }
    }
    return "?";
}

// Checks inside a child: each failure goes to the report with its line,
// and the body ends with child_status().
inline int failures = 0;
inline void fail(int line, const std::string &text)
{
    ++failures;
    testsupport::report("line " + std::to_string(line) + ": " + text + "\n");
}
inline std::string show(const std::string &s)
{
    std::string quoted(1, '"');
    quoted += s;
    quoted += '"';
    return quoted;
}
inline std::string show(const char *s)
{
    return s == nullptr ? std::string("(null)") : show(std::string(s));
}
template <typename T>
std::string show(T v)
{
    return std::to_string(v);
}
inline int child_status()
{
    return failures == 0 ? 0 : 1;
}

}  // namespace identworld

#define CHILD_EXPECT(cond)                       \
    do {                                         \
        if (!(cond))                             \
            ::identworld::fail(__LINE__, #cond); \
    } while (0)
#define CHILD_EXPECT_EQ(a, b)                                                                      \
    do {                                                                                           \
        auto a_ = (a);                                                                             \
        auto b_ = (b);                                                                             \
        if (!(a_ == b_))                                                                           \
            ::identworld::fail(__LINE__, std::string(#a " == " #b ": ") + ::identworld::show(a_) + \
                                             " vs " + ::identworld::show(b_));                     \
    } while (0)
// Texts: either may be null.
#define CHILD_EXPECT_STR(a, b)                                                                     \
    do {                                                                                           \
        const char *a_ = (a);                                                                      \
        const char *b_ = (b);                                                                      \
        if ((a_ == nullptr) != (b_ == nullptr) || (a_ != nullptr && std::strcmp(a_, b_) != 0))     \
            ::identworld::fail(__LINE__, std::string(#a " == " #b ": ") + ::identworld::show(a_) + \
                                             " vs " + ::identworld::show(b_));                     \
    } while (0)

#endif
