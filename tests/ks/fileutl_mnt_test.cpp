// Global paths and the mount table: the mountinfo reader on a fixture, the
// cache and every conversion against real mounts in a private mount
// namespace (tmpfs mounts whose source is a remote special such as
// server.invalid:/export, bind mounts), with a host name of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "ks/fileutl_mnt.h"
#include "ks/fileutl_path.h"
#include "ks/sysutl.h"
#include "ks_seams.h"
#include "ks_test.h"
#include "mount_ns.h"
#include "platform/mountinfo.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;
using testsupport::TempDir;

namespace {

// The host name that the child processes take. It also stands in kHosts, so that the name resolves
// there to an address of its own, different from that of server.invalid.
constexpr const char *kHost = "fpathhost";
// Text of the private hosts file. server.invalid and srvalias.invalid share one address, which
// lets a test tell a match by address from a match by name.
constexpr const char *kHosts = "10.9.9.9 server.invalid srvalias.invalid\n10.1.1.1 fpathhost\n";

// Resolves symbolic links, because the mount table names mount points by their resolved paths and
// the tests compare strings. A path that cannot be resolved gives "", which SetUp rejects.
std::string physical(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? buf : "";
}

// Holds a reported entry as strings of its own, so that the vector can be compared by content
// after the parser has returned. The defaulted comparison includes the device number.
struct Seen {
    std::string special, mountp, fstype, mntopts;
    uint64_t dev;
    bool operator==(const Seen &) const = default;
};

// Lets a failed EXPECT_EQ print entries in readable form, with the device as major:minor, the way
// the fixture text writes it.
std::ostream &operator<<(std::ostream &os, const Seen &s)
{
    return os << s.special << " " << s.mountp << " " << s.fstype << " " << s.mntopts << " "
              << major(s.dev) << ":" << minor(s.dev);
}

// Collects the entries in the order in which the parser reports them. The lambda captures nothing,
// since the parser takes a plain function and a context pointer; the vector travels through that
// pointer. Malformed lines must not make the parse fail, so the result is expected to be true for
// every text passed here.
std::vector<Seen> parse(const std::string &text)
{
    std::vector<Seen> seen;
    bool ok = ks_platform::parse_mountinfo(
        text.data(), text.size(),
        [](void *context, const ks_platform::MountEntry &e) {
            static_cast<std::vector<Seen> *>(context)->push_back(
                {e.special, e.mountp, e.fstype, e.mntopts, e.dev});
        },
        &seen);
    EXPECT_TRUE(ok);
    return seen;
}

TEST(FileutlMountinfo, FieldsBindsRemotesAndBadLines)
{
    // Fields in order: mount id, parent id, device, root within the file system, mount point,
    // mount options, optional tags up to " - ", then type, source and file system options. Octal
    // escapes such as \040 stand for a space. Four lines are to be dropped: the garbage, the
    // device x:1, the one cut short after its type, and the relative mount point.
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
        "30 22 8:1 /export/home /home rw,relatime shared:1 master:3 - ext4 /dev/sda1 rw\n"
        "31 22 0:40 / /mnt/with\\040space rw,nosuid - tmpfs tmp\\040fs rw,size=10k\n"
        "32 22 0:41 / /net/srv rw,relatime - nfs4 srv.invalid:/export rw,vers=4.2,soft\n"
        "33 22 0:41 /sub /srvsub rw - nfs4 srv.invalid:/export rw,soft\n"
        "34 22 0:42 /x /orphan rw - ext4 /dev/sdb1 rw\n"
        "garbage line\n"
        "35 22 x:1 / /baddev rw - ext4 /dev/sdc rw\n"
        "36 22 8:1 /export /mnt/ex ro - ext4 /dev/sda1 rw\n"
        "37 22 0:44 / /cut rw - tmpfs\n"
        "38 22 0:45 / relative rw - tmpfs none rw\n"
        "39 22 8:1 / /mnt/root rw - ext4 /dev/sda1 rw\n"
        "40 22 0:4 net:[4026531840] /run/netns/x rw - nsfs nsfs rw\n"
        "41 22 0:46 / /last rw - tmpfs none rw";  // no newline at the end
    // The two option lists are joined without repeats: "rw,relatime" and "rw,errors=remount-ro"
    // give one rw, while "ro" and "rw" are both kept. When the same device is already mounted from
    // its root, a further mount shows the directory it mounts and gains "bind". A remote source
    // takes the root as a suffix instead: srv.invalid:/export with root /sub gives
    // srv.invalid:/export/sub. The nsfs root is no path, so its source stays as it is.
    std::vector<Seen> want = {
        {"/dev/sda1", "/", "ext4", "rw,relatime,errors=remount-ro", makedev(8, 1)},
        {"/export/home", "/home", "ext4", "rw,relatime,bind", makedev(8, 1)},
        {"tmp fs", "/mnt/with space", "tmpfs", "rw,nosuid,size=10k", makedev(0, 40)},
        {"srv.invalid:/export", "/net/srv", "nfs4", "rw,relatime,vers=4.2,soft", makedev(0, 41)},
        {"srv.invalid:/export/sub", "/srvsub", "nfs4", "rw,soft", makedev(0, 41)},
        {"/dev/sdb1", "/orphan", "ext4", "rw", makedev(0, 42)},  // its file system is not mounted
        {"/export", "/mnt/ex", "ext4", "ro,rw,bind", makedev(8, 1)},
        {"/", "/mnt/root", "ext4", "rw,bind", makedev(8, 1)},  // a second mount of 8:1
        {"nsfs", "/run/netns/x", "nsfs", "rw", makedev(0, 4)},
        {"none", "/last", "tmpfs", "rw", makedev(0, 46)},
    };
    EXPECT_EQ(parse(text), want);
    EXPECT_TRUE(parse("").empty());
    // The explicit length keeps the NUL inside the string; without it the text would end at "s".
    // The 24 characters stop just before the newline. A NUL where a space should separate two
    // fields must yield no entry.
    EXPECT_TRUE(parse(std::string("1 2 3:4 / /a rw - t s\0rw\n", 24)).empty());
}

// Each check runs in a child in its own namespaces, with these mounts:
//   <root>/nfs      tmpfs "server.invalid:/export" (nodev, size=1m), holding a/
//   <root>/srvroot  tmpfs "server.invalid:/", holding x/
//   <root>/home     bind of <root>/export/home
//   <root>/amnt/o   tmpfs "other.invalid:/data": under the automount prefix
class FileutlWhere : public ::testing::Test {
protected:
    // Builds the directories and files that the mounts will later cover or show. It runs outside
    // the child's namespaces, so nothing is mounted here.
    void SetUp() override
    {
        // A temporary directory reached through a symbolic link would otherwise differ from the
        // paths in the mount table, and the string comparisons would fail.
        root = physical(dir.path());
        ASSERT_FALSE(root.empty());
        // Parents come before their children, as mkdir makes one level only. /late stays empty and
        // unmounted until a test mounts on it to change the table.
        for (const char *d : {"/nfs", "/srvroot", "/export", "/export/home", "/export/home/u",
                              "/home", "/local", "/amnt", "/amnt/o", "/hd", "/hd/config", "/late"})
            ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0) << d;
        testsupport::write_file(root + "/export/home/u/f", "f");
        testsupport::write_file(root + "/local/f", "f");
        testsupport::write_file(root + "/hd/config/automount_prefix", root + "/amnt\n");
        // The blank line between the names is deliberate: HostNames expects alias.invalid, which
        // follows it, to be accepted as this host.
        testsupport::write_file(root + "/hd/config/alternate_hostnames",
                                "first.invalid\n\nalias.invalid\n");
    }

    // Runs body in a child that has the fixture's mounts, the private hosts file and the host data
    // directory under root. Failed checks are gathered in a Checks object whose status becomes the
    // child's result, which the caller must test with EXPECT_CHILD_OK.
    testsupport::ChildResult run(const std::function<void(mountns::Checks &)> &body)
    {
        return mountns::run(
            kHost,
            [&] {
                // Each helper returns an empty string on success and a message on failure, so the
                // joined string is empty only if every step worked.
                std::string failure =
                    mountns::private_hosts(root, kHosts) +
                    mountns::tmpfs("server.invalid:/export", root + "/nfs", MS_NODEV, "size=1m") +
                    mountns::tmpfs("server.invalid:/", root + "/srvroot") +
                    mountns::bind(root + "/export/home", root + "/home") +
                    mountns::tmpfs("other.invalid:/data", root + "/amnt/o");
                // These directories must be made after the mounts: a new tmpfs is empty and hides
                // what lay beneath it. The failure test comes first, so that without the mounts
                // nothing is created in the covered directories.
                if (!failure.empty() || mkdir((root + "/nfs/a").c_str(), 0755) != 0 ||
                    mkdir((root + "/srvroot/x").c_str(), 0755) != 0) {
                    report(failure);
                    return 2;
                }
                mountns::Checks check;
                body(check);
                return check.status();
            },
            kstest::env({"BRENN_HOSTDATA_DIR=" + root + "/hd"}));
    }

    TempDir dir;
    // The resolved path of dir, set by SetUp and used as the prefix of the paths in the tests.
    std::string root;
};

// "fn(arg) gave <out>" unless it succeeded with `want`.
void expect_text(mountns::Checks &check, int (*fn)(const char *, char *, size_t), const char *name,
                 const std::string &arg, const std::string &want)
{
    // Starts empty so that the message below has a terminated string to print even when the call
    // fails without writing.
    char out[2048] = "";
    errno = 0;
    int r = fn(arg.c_str(), out, sizeof out);
    check(r == 0 && want == out, std::string(name) + "(" + arg + ") gave " + std::to_string(r) +
                                     " \"" + out + "\", wanted \"" + want + "\"");
}

// Goes from local paths to global ones. A path is split at its mount point and the rest is added
// to the mount's special: <root>/nfs/a is a under <root>/nfs, so server.invalid:/export gives
// server.invalid:/export/a. Local files take this host's name instead.
TEST_F(FileutlWhere, WhereAndItsQueries)
{
    if (testsupport::exists("/var/adm/velden/tessel") || testsupport::exists("/var/adm/norva"))
        GTEST_SKIP() << "this machine has a host data directory of its own";
    auto result = run([&](mountns::Checks &check) {
        // An empty mount means that the mount point is not checked: /local/f lies on whatever file
        // system holds the temporary directory, which differs between machines.
        struct Case {
            std::string path, where, host, mount;
        } cases[] = {
            {root + "/nfs/a", "server.invalid:/export/a", "server.invalid", root + "/nfs"},
            {root + "/nfs", "server.invalid:/export", "server.invalid", root + "/nfs"},
            // A special of server:/ gives no doubled separator.
            {root + "/srvroot/x", "server.invalid:/x", "server.invalid", root + "/srvroot"},
            {root + "/srvroot", "server.invalid:/", "server.invalid", root + "/srvroot"},
            // A bind mount shows the directory that it mounts.
            {root + "/home/u/f", std::string(kHost) + ":" + root + "/export/home/u/f", kHost,
             root + "/home"},
            {root + "/local/f", std::string(kHost) + ":" + root + "/local/f", kHost, ""},
        };
        for (const Case &c : cases) {
            expect_text(check, fileutl_where, "where", c.path, c.where);
            expect_text(check, fileutl_path_host, "path_host", c.path, c.host);
            if (!c.mount.empty())
                expect_text(check, fileutl_mount_pname, "mount_pname", c.path, c.mount);
            // Neither 0 nor 1, so a call that returns 0 without storing a result cannot pass.
            int same = -1;
            check(fileutl_path_host_cmp(c.path.c_str(), c.host.c_str(), &same) == 0 && same == 1,
                  "path_host_cmp " + c.path);
        }
        expect_text(check, fileutl_mount_pname, "mount_pname", "/", "/");
        check(fileutl_is_mount_point((root + "/nfs").c_str()) == 1, "nfs is a mount point");
        check(fileutl_is_mount_point((root + "/nfs/a").c_str()) == 0, "nfs/a is none");
        check(fileutl_is_softmnt((root + "/nfs/a").c_str()) == 0, "not soft");
        int same = -1;
        // A null host stands for this host.
        check(fileutl_path_host_cmp((root + "/local/f").c_str(), nullptr, &same) == 0 && same,
              "a local file is on this host");
        check(fileutl_path_host_cmp((root + "/nfs/a").c_str(), nullptr, &same) == 0 && !same,
              "an NFS file is not");

        char host[64] = "junk", mount[64] = "junk";
        // The location is that of the mount, not of the file: the a of nfs/a does not appear in
        // "/export".
        check(fileutl_get_location((root + "/nfs/a").c_str(), host, sizeof host, mount,
                                   sizeof mount) == 0 &&
                  std::string(host) == "server.invalid" && std::string(mount) == "/export",
              std::string("location of nfs/a: ") + host + " " + mount);
        // For a local mount the host is empty and the mount is the local mount point. The host
        // buffer still holds "server.invalid" from the call before, so an empty string shows that
        // it was written.
        check(fileutl_get_location((root + "/home/u").c_str(), host, sizeof host, mount,
                                   sizeof mount) == 0 &&
                  std::string(host).empty() && root + "/home" == mount,
              std::string("location of home/u: ") + host + " " + mount);
        errno = 0;
        check(fileutl_get_location((root + "/nfs/a").c_str(), host, sizeof host, mount, 0) == -1 &&
                  errno == EINVAL,
              "a mount size of 0");

        // The result "server.invalid:/export/a" has 24 characters and needs 25 bytes. A buffer
        // that is too small gives ENAMETOOLONG, while a size of 0 is an invalid argument and gives
        // EINVAL.
        char out[8];
        errno = 0;
        check(fileutl_where((root + "/nfs/a").c_str(), out, sizeof out) == -1 &&
                  errno == ENAMETOOLONG,
              "a where that does not fit");
        errno = 0;
        check(fileutl_where("/", out, 0) == -1 && errno == EINVAL, "a size of 0");
    });
    EXPECT_CHILD_OK(result);
}

// Goes the other way, from global paths to local ones. For server.invalid:/export/a both /export
// and / match; the longer special wins and its rest, /a, is added to <root>/nfs. The conversion
// works on the text: a/b and x/y do not exist on the mounts, yet they are mapped.
TEST_F(FileutlWhere, UnwhereAndLocate)
{
    if (testsupport::exists("/var/adm/velden/tessel") || testsupport::exists("/var/adm/norva"))
        GTEST_SKIP() << "this machine has a host data directory of its own";
    auto result = run([&](mountns::Checks &check) {
        // For /exportx the special /export must not match, because a match ends at a whole
        // component; the path falls to the mount of server.invalid:/ instead.
        struct Case {
            std::string global, want;  // want empty: no mapping
        } cases[] = {
            {"server.invalid:/export/a", root + "/nfs/a"},
            {"SERVER.Invalid:/export/a/b", root + "/nfs/a/b"},  // hosts ignore case
            {"srvalias.invalid:/export/a", root + "/nfs/a"},    // or have one address
            {"server.invalid:/export", root + "/nfs"},
            // server:/ holds every path of the server; /export is longer.
            {"server.invalid:/x/y", root + "/srvroot/x/y"},
            {"server.invalid:/exportx", root + "/srvroot/exportx"},
            {"server.invalid:/", root + "/srvroot/"},
            // This host's paths (also by an alternate name) are their path part.
            {std::string(kHost) + ":/no/such/dir", "/no/such/dir"},
            {"FPATHHOST:/q", "/q"},
            {"alias.invalid:/q", "/q"},
            // Mounts under the automount prefix are not used.
            {"other.invalid:/data/z", ""},
            {"nowhere.invalid:/export/a", ""},
        };
        for (const Case &c : cases) {
            char out[1024] = "junk";
            int r = fileutl_unwhere(c.global.c_str(), out, sizeof out);
            // When no mapping is wanted only the -1 counts; what is left in the buffer is not
            // examined.
            check(c.want.empty() ? r == -1 : r == 0 && c.want == out,
                  "unwhere(" + c.global + ") gave " + std::to_string(r) + " " + out);
            // Without a usable hint directory both functions must agree.
            // GlobalUnwherePrefersHintDirectories covers the case in which they differ.
            r = fileutl_global_unwhere(c.global.c_str(), out, sizeof out);
            check(c.want.empty() ? r == -1 : r == 0 && c.want == out,
                  "global_unwhere(" + c.global + ") gave " + std::to_string(r) + " " + out);
        }
        // The automount prefix keeps a mount out of unwhere only; where still reports its special.
        expect_text(check, fileutl_where, "where", root + "/amnt/o", "other.invalid:/data");

        char host[64], host_path[256], local[256];
        std::string path = root + "/nfs/a";
        check(fileutl_path_locate(path.c_str(), host, sizeof host, host_path, sizeof host_path,
                                  local, sizeof local) == 0 &&
                  std::string(host) == "server.invalid" && std::string(host_path) == "/export/a" &&
                  path == local,
              std::string("locate: ") + host + " " + host_path + " " + local);
        // Set but empty, which must act as no hints rather than as a hint directory with an empty
        // name. The "/./" in the path must come back unchanged, so the local form is the caller's
        // own spelling.
        setenv("BRENN_GPATH_HINTS", "", 1);
        std::string dotted = root + "/nfs/./a";
        check(fileutl_path_locate(dotted.c_str(), host, sizeof host, host_path, sizeof host_path,
                                  local, sizeof local) == 0 &&
                  dotted == local,
              std::string("locate with empty hints: ") + local);
        unsetenv("BRENN_GPATH_HINTS");
        // Points at something first, so that the null found afterwards must have been stored by
        // the call. Success with a null result is the expected outcome for this path.
        char *none = &host[0];
        check(fileutl_get_local_path(path.c_str(), &none) == 0 && none == nullptr, "local path");
    });
    EXPECT_CHILD_OK(result);
}

// A path valid on every host (under a hint directory) is preferred to the
// local form of a path of this host: here <root>/hint/fpathhost is a bind
// mount of /, as an automounter would show this host there.
TEST_F(FileutlWhere, GlobalUnwherePrefersHintDirectories)
{
    // Calls mountns::run directly, since this test needs only the hosts file and one bind mount
    // and none of the fixture's remote mounts.
    auto result = mountns::run(kHost, [&] {
        mountns::Checks check;
        std::string hint = root + "/hint";
        if (mkdir(hint.c_str(), 0755) != 0 || mkdir((hint + "/" + kHost).c_str(), 0755) != 0) {
            report("mkdir");
            return 2;
        }
        std::string failure =
            mountns::private_hosts(root, kHosts) + mountns::bind("/", hint + "/" + kHost);
        if (!failure.empty()) {
            report(failure);
            return 2;
        }
        std::string global = std::string(kHost) + ":" + root + "/local/f";
        char out[1024] = "";
        check(fileutl_global_unwhere(global.c_str(), out, sizeof out) == 0 &&
                  root + "/local/f" == out,
              std::string("without hints: ") + out);
        // The hints are a list separated by colons. The first directory does not exist and must be
        // passed over. With a root of /t, fpathhost:/t/local/f becomes
        // /t/hint/fpathhost/t/local/f.
        setenv("BRENN_GPATH_HINTS", (root + "/nohint:" + hint).c_str(), 1);
        check(fileutl_global_unwhere(global.c_str(), out, sizeof out) == 0 &&
                  hint + "/" + kHost + root + "/local/f" == out,
              std::string("with hints: ") + out);
        // The hints are still set here, which shows that unwhere does not prefer them for a path
        // of this host.
        check(fileutl_unwhere(global.c_str(), out, sizeof out) == 0 && root + "/local/f" == out,
              std::string("unwhere takes the path part: ") + out);
        return check.status();
    });
    EXPECT_CHILD_OK(result);
}

// The last rule of unwhere: the login user's home directory, when its
// global path begins the global path (by whole components). Here the home
// is a remote mount of homesrv.invalid:/export/h under the automount
// prefix, which the mount-table rule does not use.
TEST_F(FileutlWhere, UnwhereThroughTheHomeDirectory)
{
    if (testsupport::exists("/var/adm/velden/tessel") || testsupport::exists("/var/adm/norva"))
        GTEST_SKIP() << "this machine has a host data directory of its own";
    auto result = run([&](mountns::Checks &check) {
        char buf[1024];
        const char *login = sysutl_myloginname();
        // The home gets mounted over below, so it must be an absolute path other than "/". A user
        // without such a home makes the test fail rather than skip.
        if (login == nullptr || !sysutl_get_homedir(login, sizeof buf, buf) || buf[0] != '/' ||
            std::strcmp(buf, "/") == 0) {
            check(false, "the login user has no home directory of its own");
            return;
        }
        std::string home = buf;
        // Replaces the prefix written by SetUp with the home itself, so that the mount-table rule
        // passes over the mount made next and only the home rule can give a result. It is written
        // before the first fileutl call of this body.
        testsupport::write_file(root + "/hd/config/automount_prefix", home + "\n");
        std::string failure = mountns::tmpfs("homesrv.invalid:/export/h", home);
        check(failure.empty(), failure);
        // The global path of the home is homesrv.invalid:/export/h, so a further /f is added to
        // the home. hx begins with the same characters but is another component, and must not
        // become <home>x.
        struct Case {
            const char *global;
            std::string want;  // empty: no mapping
        } cases[] = {
            {"homesrv.invalid:/export/h/f", home + "/f"},
            {"homesrv.invalid:/export/h", home},
            // Another directory beside it is not under this home.
            {"homesrv.invalid:/export/hx", ""},
        };
        for (const Case &c : cases) {
            char out[1024] = "";
            int r = fileutl_unwhere(c.global, out, sizeof out);
            check(c.want.empty() ? r == -1 : r == 0 && c.want == out,
                  std::string(c.global) + " gave " + std::to_string(r) + " " + out);
        }
    });
    EXPECT_CHILD_OK(result);
}

// Contrasts two comparisons: hostnames_equal looks at the names alone, ignoring case, while
// hosts_equal also accepts different names with the same address.
TEST_F(FileutlWhere, HostNames)
{
    auto result = run([&](mountns::Checks &check) {
        // The names differ first at character 71, so a comparison cut off at 64 characters would
        // wrongly call them equal.
        std::string long_a = std::string(70, 'h') + "a.invalid";
        std::string long_b = std::string(70, 'h') + "b.invalid";
        struct Case {
            std::string a, b;
            int equal, names_equal;
        } cases[] = {
            {"Server.Invalid", "server.invalid", 1, 1},
            {long_a, long_b, 0, 0},  // names differ after 64 characters
            {long_a, std::string(70, 'H') + "A.INVALID", 1, 1},
            {"a.invalid", "b.invalid", 0, 0},
            {"localhost", "127.0.0.1", 1, 0},  // the same address
            {"srvalias.invalid", "server.invalid", 1, 0},
        };
        for (const Case &c : cases) {
            check(fileutl_hosts_equal(c.a.c_str(), c.b.c_str()) == c.equal,
                  "hosts_equal " + c.a + " " + c.b);
            check(fileutl_hostnames_equal(c.a.c_str(), c.b.c_str()) == c.names_equal,
                  "hostnames_equal " + c.a + " " + c.b);
        }
        check(fileutl_is_localhost(kHost) == 1, "this host");
        check(fileutl_is_localhost("alias.invalid") == 1, "an alternate name");
        check(fileutl_is_localhost("other.invalid") == 0, "another host");

        // Filled with "junk" again before each call, so that an empty result proves that the call
        // cleared the buffer.
        char out[16] = "junk";
        check(fileutl_pick_path(kHost, "/p", out, sizeof out) == 0 && std::string(out) == "/p",
              "pick for this host");
        std::strcpy(out, "junk");
        // A path of another host is no error: the call returns 0 and the empty output says that
        // there is no path here.
        check(fileutl_pick_path("other.invalid", "/p", out, sizeof out) == 0 && out[0] == '\0',
              "pick for another host empties the output");
        std::strcpy(out, "junk");
        check(fileutl_pick_path(nullptr, "/p", out, sizeof out) == 0 && out[0] == '\0',
              "pick without a host");
        std::strcpy(out, "junk");
        errno = 0;
        // The path has 19 characters and needs 20 bytes, more than the 16 of out. On this error
        // too the output must be empty rather than hold a cut-off path.
        check(fileutl_pick_path(kHost, "/a/much/longer/path", out, sizeof out) == -1 &&
                  errno == ENAMETOOLONG && out[0] == '\0',
              "pick that does not fit");
    });
    EXPECT_CHILD_OK(result);
}

// The cache: two handles share one copy (the same entries, not read again);
// a mount makes the next open read a new copy while the old handles go on
// with theirs; the last of them releases it.
TEST_F(FileutlWhere, CacheIsSharedRefreshedOnChangeAndReleased)
{
    auto result = run([&](mountns::Checks &check) {
        // Reads the handle from its present position to the end, so it counts only the entries not
        // yet read and leaves the handle used up. found is set before the loop, which is why
        // callers may pass it uninitialized.
        auto count = [](fileutl_mnthandle_t *h, const std::string &mountp, bool *found) {
            int n = 0;
            *found = false;
            while (fileutl_mntent_t *e = fileutl_getmntent(h)) {
                n++;
                *found = *found || mountp == e->mnt_mountp;
            }
            return n;
        };
        fileutl_mnthandle_t *h1 = fileutl_setmntent();
        fileutl_mnthandle_t *h2 = fileutl_setmntent();
        check(h1 != nullptr && h2 != nullptr, "setmntent");
        if (h1 == nullptr || h2 == nullptr)
            return;
        fileutl_mntent_t *first1 = fileutl_getmntent(h1);
        fileutl_mntent_t *first2 = fileutl_getmntent(h2);
        // Compares the pointers, not the contents: equal addresses show that the two handles walk
        // the same copy.
        check(first1 != nullptr && first1 == first2, "two handles share one copy");
        std::string late = root + "/late";
        std::string failure = mountns::tmpfs("late", late);
        check(failure.empty(), failure);
        fileutl_mnthandle_t *h3 = fileutl_setmntent();
        bool found1, found3;
        // The 1 is the entry already taken from h1 above; h3 is fresh and counts from the start.
        // h1 is read on only after h3 has loaded the new table, so this also shows that the reload
        // left the old copy intact. One mount was added, hence n3 == n1 + 1.
        int n1 = count(h1, late, &found1) + 1;
        int n3 = count(h3, late, &found3);
        check(!found1 && found3 && n3 == n1 + 1, "the third handle reads the new table: " +
                                                     std::to_string(n1) + " " + std::to_string(n3));
        // Flushing must be refused while handles are open, because their entries lie in the copies
        // it would release.
        check(fileutl_flushmntent() == -1, "flush while a handle is open");
        fileutl_endmntent(h1);
        fileutl_endmntent(h2);
        fileutl_endmntent(h3);
        // A null handle must be accepted and ignored.
        fileutl_endmntent(nullptr);
        check(fileutl_flushmntent() == 0, "flush");
        check(fileutl_flushmntent() == 0, "flush of nothing");

        // The whole-option test on the real entry: nodev and size=1m are
        // options of the nfs mount, dev and siz are not.
        fileutl_mnthandle_t *h = fileutl_setmntent();
        // Points into the copy that h holds, so h is closed only after the last use of the entry.
        const fileutl_mntent_t *nfs = nullptr;
        while (fileutl_mntent_t *e = fileutl_getmntent(h))
            if (root + "/nfs" == e->mnt_mountp)
                nfs = e;
        check(nfs != nullptr, "the nfs entry");
        if (nfs != nullptr) {
            struct stat st;
            // The device number read from the table must be comparable with st_dev from stat.
            check(stat((root + "/nfs").c_str(), &st) == 0 && st.st_dev == nfs->mnt_dev,
                  "its device number");
            check(std::string(nfs->mnt_special) == "server.invalid:/export", nfs->mnt_special);
            check(fileutl_hasmntopt(nfs, "nodev") != nullptr, "nodev");
            // "dev" ends "nodev" and "siz" begins "size=1m", so a plain substring search would
            // find both. An option must match from its start to a comma, an equals sign or the
            // end.
            check(fileutl_hasmntopt(nfs, "dev") == nullptr,
                  std::string("dev in ") + nfs->mnt_mntopts);
            // The result points at the option within the list, value included, so only its first
            // five characters are compared.
            const char *size = fileutl_hasmntopt(nfs, "size");
            check(size != nullptr && std::strncmp(size, "size=", 5) == 0, "size=");
            check(fileutl_hasmntopt(nfs, "siz") == nullptr, "siz");
        }
        fileutl_endmntent(h);
    });
    EXPECT_CHILD_OK(result);
}

// A forked child shares the parent's descriptor of the table, which shows
// the parent's namespace and whose record of the last change the two would
// consume from each other: the child reads a copy of its own. Here it
// enters a namespace of its own and mounts there, which the parent's copy
// could never report.
TEST_F(FileutlWhere, AForkedChildReadsItsOwnTable)
{
    auto result = run([&](mountns::Checks &check) {
        // Opens the table and fills the cache in the parent before the fork; otherwise the child
        // would inherit nothing and the test would prove nothing.
        fileutl_endmntent(fileutl_setmntent());
        std::string late = root + "/late";
        pid_t pid = fork();
        if (pid == 0) {
            // The mounts are made private before the tmpfs is mounted, since a shared mount would
            // pass the new one on to the parent's namespace and break the last check.
            bool mounted = unshare(CLONE_NEWNS) == 0 &&
                           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                           mountns::tmpfs("late", late).empty();
            // Exit status 0 means that the child saw its mount, 1 that it did not, and 2 that the
            // set-up failed. _exit avoids running the exit handlers and flushing the buffers
            // copied from the parent.
            _exit(!mounted ? 2 : fileutl_is_mount_point(late.c_str()) == 1 ? 0 : 1);
        }
        int status = -1;
        // The test of pid comes first because waitpid with -1, the value of a failed fork, would
        // wait for any child.
        bool reaped = pid > 0 && waitpid(pid, &status, 0) == pid;
        check(reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0,
              "the child's mount: status " + std::to_string(status));
        check(fileutl_is_mount_point(late.c_str()) == 0, "the parent has no such mount");
    });
    EXPECT_CHILD_OK(result);
}

// A copy that cannot be allocated ends the process after "malloc failed".
TEST(FileutlMntCache, AllocationFailureEndsTheProcess)
{
    // Fails the first allocation of an open, then the second, and so on, up to the sixth. Each n
    // needs a child of its own because the expected outcome is the death of the process.
    for (unsigned long n = 1; n <= 6; n++) {
        auto result = run_in_child([&] {
            ks_seams_fail_allocation(n);
            fileutl_mnthandle_t *h = fileutl_setmntent();
            // Still pending means that the open finished before reaching allocation n, so larger
            // values of n would test nothing and the loop ends.
            if (ks_seams_allocation_pending())
                return 3;  // the open needed fewer allocations
            fileutl_endmntent(h);
            return 0;
        });
        if (result.exit_code == 3)
            break;
        // Death by a signal is required. A child that carried on after the failed allocation would
        // exit with 0, have no signal and fail here.
        EXPECT_NE(result.signal, 0) << "allocation " << n << ": " << describe(result);
        EXPECT_NE(result.err.find("malloc failed"), std::string::npos) << describe(result);
    }
}

}  // namespace
