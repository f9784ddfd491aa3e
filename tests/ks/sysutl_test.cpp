// Host, user and group identity through the one-entry caches, against a
// private copy of the real databases that the tests change between calls;
// addresses; descriptor helpers on real sockets on loopback, real pipes
// and the real /proc/self/fd.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "ident_world.h"
#include "ks/credutl.h"
#include "ks/stg_heap.h"
#include "ks/sysutl.h"
#include "ks_seams.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::run_in_child;
using testsupport::TempDir;

namespace {

// The text is built in a local buffer and copied into the returned string before that buffer goes
// out of scope.
std::string text_of(const credutl_sid_t &sid)
{
    char buf[CREDUTL_SID_STR_SIZE];
    return credutl_sid_to_str(&sid, buf);
}

// Rewrites the line of `name` in /etc/passwd or /etc/group of the world
// (the copy bound over /etc), replacing `from` by `to` in it.
bool edit_entry(const char *file, const std::string &name, const std::string &from,
                const std::string &to)
{
    std::string text = testsupport::read_file(file);
    // The leading newline ties the match to the start of a line, so "ops" does not match inside
    // another name. It also means that the first line of the file cannot be edited.
    size_t at = text.find("\n" + name + ":");
    if (at == std::string::npos)
        return false;
    // The found position is the newline before the entry, so the search for its end starts one
    // further on. The extracted line still begins with that newline, and it is put back together
    // with the rest.
    size_t end = text.find('\n', at + 1);
    std::string line = text.substr(at, end - at);
    size_t pos = line.find(from);
    if (pos == std::string::npos)
        return false;
    // Only the first occurrence in the line is replaced. For "ops", ":5001:5001:" covers user and
    // group id in one go, so the two cannot be confused with each other.
    line.replace(pos, from.size(), to);
    text.replace(at, end - at, line);
    // Written in place: /etc/passwd is a file inside the bind mount.
    std::ofstream out(file, std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Asks quietly, so an unknown name prints no message. Any result other than 0 becomes the text
// "unknown".
std::string usid_of(const char *name)
{
    credutl_sid_t sid;
    return sysutl_user_to_usid(name, 1, &sid) == 0 ? text_of(sid) : "unknown";
}

// The same for groups. The name may also be a decimal gid or the text of a SID, as the tests below
// use it.
std::string group_gsid_of(const char *name)
{
    credutl_sid_t sid;
    return sysutl_group_to_gsid(name, 1, &sid) == 0 ? text_of(sid) : "unknown";
}

}  // namespace

// Each cache answers a repeated key from its entry (the database changed
// meanwhile, the old answer stands), and another key replaces the entry.
TEST(SysutlCache, HitMissAndReplacement)
{
    // All steps share one world, and later ones build on the edits of earlier ones, so their order
    // matters. Each cache goes through the same round: fill it, change the database, ask again for
    // the old answer, ask for another key, then find the new answer.
    EXPECT_WORLD_OK(identworld::run({}, [] {
        // user -> user SID
        CHILD_EXPECT_EQ(usid_of("ops"), std::string("UNIX:UID-5001"));
        CHILD_EXPECT(edit_entry("/etc/passwd", "ops", ":5001:5001:", ":5999:5998:"));
        CHILD_EXPECT_EQ(usid_of("ops"), std::string("UNIX:UID-5001"));    // hit
        CHILD_EXPECT_EQ(usid_of("crowd"), std::string("UNIX:UID-5002"));  // replaced
        CHILD_EXPECT_EQ(usid_of("ops"), std::string("UNIX:UID-5999"));    // miss: asked again

        // user -> primary group SID
        credutl_sid_t sid;
        CHILD_EXPECT_EQ(sysutl_user_to_gsid("plain", 1, &sid), 0);
        CHILD_EXPECT_EQ(text_of(sid), std::string("UNIX:GID-5003"));
        CHILD_EXPECT(edit_entry("/etc/passwd", "plain", ":5003:5003:", ":5003:5777:"));
        CHILD_EXPECT_EQ(sysutl_user_to_gsid("plain", 1, &sid), 0);
        CHILD_EXPECT_EQ(text_of(sid), std::string("UNIX:GID-5003"));
        // Asked only to push "plain" out of the single entry; the value for "ops" is not looked
        // at.
        CHILD_EXPECT_EQ(sysutl_user_to_gsid("ops", 1, &sid), 0);
        CHILD_EXPECT_EQ(sysutl_user_to_gsid("plain", 1, &sid), 0);
        CHILD_EXPECT_EQ(text_of(sid), std::string("UNIX:GID-5777"));

        // group -> group SID
        CHILD_EXPECT_EQ(group_gsid_of("g01"), std::string("UNIX:GID-6001"));
        CHILD_EXPECT(edit_entry("/etc/group", "g01", ":6001:", ":6501:"));
        CHILD_EXPECT_EQ(group_gsid_of("g01"), std::string("UNIX:GID-6001"));
        CHILD_EXPECT_EQ(group_gsid_of("g02"), std::string("UNIX:GID-6002"));
        CHILD_EXPECT_EQ(group_gsid_of("g01"), std::string("UNIX:GID-6501"));

        // uid -> name, gid -> name
        int found = -1;
        // The found flag tells a real name from a number given in its place.
        CHILD_EXPECT_STR(sysutl_uid_to_user_flag(5002, &found), "crowd");
        CHILD_EXPECT_EQ(found, 1);
        CHILD_EXPECT(edit_entry("/etc/passwd", "crowd", "crowd:", "mob:"));
        CHILD_EXPECT_STR(sysutl_uid_to_user_flag(5002, &found), "crowd");
        // No user has uid 4999, so the number itself is the answer, with found at 0. This failed
        // lookup replaces the entry too, which is why 5002 is looked up afresh below and gives
        // "mob".
        CHILD_EXPECT_STR(sysutl_uid_to_user_flag(4999, &found), "4999");
        CHILD_EXPECT_EQ(found, 0);
        CHILD_EXPECT_STR(sysutl_uid_to_user_flag(5002, &found), "mob");
        CHILD_EXPECT_STR(sysutl_gid_to_group_flag(6002, &found), "g02");
        CHILD_EXPECT(edit_entry("/etc/group", "g02", "g02:", "h02:"));
        // The found flag may be null when the caller does not need it.
        CHILD_EXPECT_STR(sysutl_gid_to_group_flag(6002, nullptr), "g02");
        // The largest 32-bit id must print as an unsigned number, not as -1.
        CHILD_EXPECT_STR(sysutl_gid_to_group_flag(4294967295u, &found), "4294967295");
        CHILD_EXPECT_EQ(found, 0);
        CHILD_EXPECT_STR(sysutl_gid_to_group_flag(6002, &found), "h02");

        // user -> full name, none kept as such
        CHILD_EXPECT_STR(sysutl_user_to_fullname("plain"), nullptr);
        // The text to replace, ":5777::", exists only because the group id of "plain" was changed
        // to 5777 further up. The empty field behind it is the one for the full name.
        CHILD_EXPECT(edit_entry("/etc/passwd", "plain", ":5777::", ":5777:Plain Jane:"));
        // The absence of a full name is an answer that the cache keeps like any other, so the name
        // just added does not show until another user has been asked for.
        CHILD_EXPECT_STR(sysutl_user_to_fullname("plain"), nullptr);
        CHILD_EXPECT_STR(sysutl_user_to_fullname("ops"), "Team ops");
        CHILD_EXPECT_STR(sysutl_user_to_fullname("plain"), "Plain Jane");
        return identworld::child_status();
    }));
}

TEST(SysutlUsers, NamesToSids)
{
    auto r = identworld::run({}, [] {
        credutl_sid_t sid;
        // A SID text converts without a lookup; a number that names no user
        // is that uid; decimal names of groups are gids at once.
        CHILD_EXPECT_EQ(usid_of("UNIX:UID-77"), std::string("UNIX:UID-77"));
        CHILD_EXPECT_EQ(usid_of("4242"), std::string("UNIX:UID-4242"));
        // This world sets no domain, and a name with the prefix "lab/" is not found in it.
        CHILD_EXPECT_EQ(usid_of("lab/ops"), std::string("unknown"));
        // 99999999999 is larger than 4294967295, the largest 32-bit uid, and must be refused
        // rather than wrapped to some other user.
        CHILD_EXPECT_EQ(usid_of("99999999999"), std::string("unknown"));
        // A number that names no user gives a group SID with the same number.
        CHILD_EXPECT_EQ(sysutl_user_to_gsid("77", 1, &sid), 0);
        CHILD_EXPECT_EQ(text_of(sid), std::string("UNIX:GID-77"));
        CHILD_EXPECT_EQ(sysutl_user_to_gsid("crowd", 1, &sid), 0);
        CHILD_EXPECT_EQ(text_of(sid), std::string("UNIX:GID-5002"));
        // The world also has a group named "100" whose gid is 5100. The result GID-100 shows that
        // digits are read as a gid before any name is looked up.
        CHILD_EXPECT_EQ(group_gsid_of("100"), std::string("UNIX:GID-100"));
        CHILD_EXPECT_EQ(group_gsid_of("ops"), std::string("UNIX:GID-5001"));
        CHILD_EXPECT_EQ(group_gsid_of("UNIX:GID-9"), std::string("UNIX:GID-9"));

        // Unknown names: 2 and one message each, none when quiet.
        CHILD_EXPECT_EQ(sysutl_user_to_usid("nosuch", 0, &sid), 2);
        CHILD_EXPECT_EQ(sysutl_user_to_usid("nosuch", 1, &sid), 2);
        CHILD_EXPECT_EQ(sysutl_user_to_gsid("nosuch2", 0, &sid), 2);
        CHILD_EXPECT_EQ(sysutl_group_to_gsid("nogroup-here", 0, &sid), 2);
        // A null name is refused before anything reads it.
        CHILD_EXPECT_EQ(sysutl_user_to_usid(nullptr, 0, &sid), 2);
        CHILD_EXPECT_EQ(sysutl_group_to_gsid(nullptr, 1, &sid), 2);
        return identworld::child_status();
    });
    EXPECT_WORLD_OK(r);
    // Four lines for the four calls that were not quiet. The null user name appears as an empty
    // string in the last one.
    EXPECT_EQ(r.err, "noname: Error: Unknown user name: \"nosuch\".\n"
                     "noname: Error: Unknown user name: \"nosuch2\".\n"
                     "noname: Error: Unknown group name: \"nogroup-here\".\n"
                     "noname: Error: Unknown user name: \"\".\n");
}

TEST(SysutlUsers, SidsToNamesByForm)
{
    identworld::World world;
    world.domain = "lab.example";
    // The failed lookups below show up as trace text, so tracing has to be switched on for this
    // subsystem.
    auto options = kstest::env({"TRACE_VERBOSITY=4", "TRACE_SUBSYS=ks/sysutl"});
    auto r = identworld::run(
        world,
        [] {
            // Each SID stands for one kind of input: users with and without a full name, a uid
            // without an entry, a group, and a SID that is neither a uid nor a gid.
            credutl_sid_t ops, plain, ghost, g100, other;
            credutl_unix_uid_to_sid(identworld::kOps, &ops);
            credutl_unix_uid_to_sid(identworld::kPlain, &plain);
            credutl_unix_uid_to_sid(4999, &ghost);
            credutl_unix_gid_to_sid(identworld::kGroup100, &g100);
            credutl_str_to_sid("SID:3.0102", &other);
            struct Row {
                bool user;
                const credutl_sid_t *sid;
                // In these rows 1 gives the bare name, 2 the name behind the domain and 4 the full
                // name. Where several are added up, the smallest decides: 7 and 3 act as 1, and 6
                // acts as 2. 8 selects none of them and gives the text of the SID.
                int form;
                const char *name;
                // 0 goes with the text of the SID in place of a name, so the name is never null in
                // these rows. The constants NOBODY and DONTCARE count as found and get no domain,
                // even with form 2.
                int found;
            } rows[] = {
                {true, &ops, 1, "ops", 1},
                {true, &ops, 7, "ops", 1},
                {true, &ops, 2, "lab.example/ops", 1},
                {true, &ops, 6, "lab.example/ops", 1},
                {true, &ops, 4, "Team ops", 1},
                {true, &plain, 4, "UNIX:UID-5003", 0},  // no comment field
                {true, &ghost, 1, "UNIX:UID-4999", 0},
                {true, &g100, 1, "UNIX:GID-5100", 0},  // not a user SID
                {true, &other, 1, "SID:3.0102", 0},
                {true, &ops, 8, "UNIX:UID-5001", 0},
                {true, &CREDUTL_SID_NOBODY, 1, "NOBODY", 1},
                {false, &CREDUTL_SID_DONTCARE, 2, "DONTCARE", 1},
                {false, &g100, 3, "100", 1},
                {false, &g100, 2, "lab.example/100", 1},
                {false, &g100, 4, "UNIX:GID-5100", 0},
                {false, &ops, 1, "UNIX:UID-5001", 0},
            };
            for (const auto &row : rows) {
                // -1 is neither of the two valid results, so a call that does not set the flag is
                // noticed.
                int found = -1;
                const char *name = row.user ? sysutl_usid_to_user(row.sid, row.form, &found)
                                            : sysutl_gsid_to_group(row.sid, row.form, &found);
                CHILD_EXPECT_STR(name, row.name);
                CHILD_EXPECT_EQ(found, row.found);
            }
            CHILD_EXPECT_STR(sysutl_usid_to_user(&ops, 1, nullptr), "ops");
            return identworld::child_status();
        },
        options);
    EXPECT_WORLD_OK(r);
    // The failed lookups are traced, the found ones are not.
    EXPECT_NE(r.err.find("Unknown user name: \"UNIX:UID-4999\"."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Unknown group name: \"UNIX:UID-5001\"."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Unknown user name: \"NOBODY\""), std::string::npos) << r.err;
    // An unknown SID is not reported as an error to the user, only traced.
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
}

TEST(SysutlUsers, FullNamesHomesAndGroupNames)
{
    identworld::World world;
    // Two extra users test the full name: one with ampersands and a comma, one with a field of 300
    // characters.
    world.passwd = {"amp:x:5010:5010:&&, more:/home/amp:/bin/sh",
                    "long:x:5011:5011:" + std::string(300, 'L') + ":/home/long:/bin/sh"};
    EXPECT_WORLD_OK(identworld::run(world, [] {
        CHILD_EXPECT_STR(sysutl_user_to_fullname("ops"), "Team ops");
        // The text ends at the comma, which leaves "&&". The first ampersand is replaced by the
        // login name, giving "amp" followed by the second ampersand.
        CHILD_EXPECT_STR(sysutl_user_to_fullname("amp"), "amp&");  // the first "&" only
        // A full name is cut to 256 characters.
        CHILD_EXPECT_EQ(std::string(sysutl_user_to_fullname("long")), std::string(256, 'L'));
        CHILD_EXPECT_STR(sysutl_user_to_fullname("nosuch"), nullptr);
        CHILD_EXPECT_STR(sysutl_user_to_fullname(nullptr), nullptr);
        // "/home/ops" needs 10 bytes with its terminating zero. In 8 bytes it is cut to 7
        // characters and a zero, and the call still returns 1 because the user was found.
        char home[8];
        CHILD_EXPECT_EQ(sysutl_get_homedir("ops", sizeof home, home), 1);
        CHILD_EXPECT_STR(home, "/home/o");
        CHILD_EXPECT_EQ(sysutl_get_homedir("nosuch", sizeof home, home), 0);
        // The name follows the effective group id, which setegid changes. A group that exists
        // gives its name, here "100" for gid 5100, and an id without a group gives its digits.
        if (setegid(identworld::kGroup100) != 0)
            return 90;
        CHILD_EXPECT_STR(sysutl_mygroupname(), "100");
        if (setegid(4321) != 0)
            return 91;
        CHILD_EXPECT_STR(sysutl_mygroupname(), "4321");
        return identworld::child_status();
    }));
}

// getlogin fails without a terminal (as in CI) or names another user than
// the real uid after setuid: either way the real uid's name answers.
TEST(SysutlUsers, LoginNameFallsBackToTheRealUid)
{
    EXPECT_WORLD_OK(identworld::run({}, [] {
        CHILD_EXPECT_STR(sysutl_myloginname(), "root");
        CHILD_EXPECT_EQ(text_of(sysutl_myusid()), std::string("UNIX:UID-0"));
        // The group has to change first: after setuid has given up root, the process may no longer
        // pick another group.
        if (setgid(identworld::kOps) != 0 || setuid(identworld::kOps) != 0)
            return 90;
        CHILD_EXPECT_STR(sysutl_myloginname(), "ops");
        CHILD_EXPECT_STR(sysutl_myfullname(), "Team ops");
        CHILD_EXPECT_EQ(text_of(sysutl_mygsid()), std::string("UNIX:GID-5001"));
        // A null first name stands for the user running the process. The comparison accepts
        // another domain in front of the name as well as other letter case.
        CHILD_EXPECT(credutl_string_eq(nullptr, "elsewhere/OPS"));
        return identworld::child_status();
    }));
    EXPECT_WORLD_OK(identworld::run({}, [] {
        // A child of its own, because a process that has given up root cannot get it back to try
        // another user.
        if (setuid(identworld::kPlain) != 0)
            return 90;
        CHILD_EXPECT_STR(sysutl_myfullname(), "plain");  // no full name: the login name
        return identworld::child_status();
    }));
    EXPECT_WORLD_OK(identworld::run({}, [] {
        // No entry exists for uid 4998, so there is neither a login name nor a full name to fall
        // back on, and the comparison with a null name is false.
        if (setuid(4998) != 0)
            return 90;
        CHILD_EXPECT_STR(sysutl_myloginname(), nullptr);
        CHILD_EXPECT_STR(sysutl_myfullname(), nullptr);
        CHILD_EXPECT(!credutl_string_eq(nullptr, "root"));
        return identworld::child_status();
    }));
}

TEST(SysutlHost, NamesIdAndDomain)
{
    identworld::World world;
    world.domain = "lab.example";
    EXPECT_WORLD_OK(identworld::run(world, [] {
        CHILD_EXPECT_STR(sysutl_myhostname(), "identhost");
        // The id packs the address with its first part in the highest byte: 0x0a is 10, followed
        // by 01, 02 and 03.
        CHILD_EXPECT_EQ(sysutl_myhostid(), 0x0a010203u);  // 10.1.2.3 in the world's hosts
        const char *domain = nullptr;
        CHILD_EXPECT_EQ(sysutl_get_host_domain_name(&domain), 0);
        CHILD_EXPECT_STR(domain, "lab.example");
        // Asked once: the name stays what it was.
        std::string other = "renamed";
        // The rename really happens, so the unchanged answer below must come from the stored name.
        if (sethostname(other.data(), other.size()) != 0)
            return 90;
        CHILD_EXPECT_STR(sysutl_myhostname(), "identhost");
        return identworld::child_status();
    }));
    // With an empty host name a fixed text takes its place. The domain query then fails with 1 and
    // leaves the caller's pointer as it was.
    identworld::World nameless;
    nameless.hostname = "";
    EXPECT_WORLD_OK(identworld::run(nameless, [] {
        CHILD_EXPECT_STR(sysutl_myhostname(), "UnknownHost");
        const char *domain = "untouched";
        CHILD_EXPECT_EQ(sysutl_get_host_domain_name(&domain), 1);
        CHILD_EXPECT_STR(domain, "untouched");
        return identworld::child_status();
    }));
}

TEST(SysutlHost, ProcessGroups)
{
    auto r = run_in_child(
        [] {
            std::vector<gid_t> groups;
            // 40 groups, from 6040 down to 6001. They are set in falling order but come back
            // rising, so index 0 is 6001 and index 39 is 6040.
            for (gid_t g = 6040; g > 6000; --g)
                groups.push_back(g);
            if (setgroups(groups.size(), groups.data()) != 0)
                return 90;
            int count = -1;
            // Without an array the call only counts. It returns 1, as the list did not fit, and
            // gives the full number of 40.
            CHILD_EXPECT_EQ(sysutl_getgroups(0, &count, nullptr), 1);
            CHILD_EXPECT_EQ(count, 40);
            // The caller's array holds 5: the sixth slot stays as it was.
            gid_t five[6] = {0, 0, 0, 0, 0, 12345};
            // With an array too short for the list, the call fills what fits, sets the count to
            // that number and returns 0.
            CHILD_EXPECT_EQ(sysutl_getgroups(5, &count, five), 0);
            CHILD_EXPECT_EQ(count, 5);
            CHILD_EXPECT_EQ(five[5], 12345u);
            CHILD_EXPECT_EQ(five[0], 6001u);
            gid_t many[64];
            CHILD_EXPECT_EQ(sysutl_getgroups(64, &count, many), 0);
            // Even with room for 64 this call gives at most 32 of the 40 groups. The next one
            // allocates and gives them all.
            CHILD_EXPECT_EQ(count, 32);
            gid_t *all = nullptr;
            CHILD_EXPECT_EQ(sysutl_getgroups_vxro(&count, &all), 0);
            CHILD_EXPECT_EQ(count, 40);
            CHILD_EXPECT(all != nullptr && all[39] == 6040u);
            // The array belongs to the caller, who releases it with stg_free. For an empty list
            // the pointer is null and there is nothing to release.
            stg_free(all);
            if (setgroups(0, nullptr) != 0)
                return 91;
            CHILD_EXPECT_EQ(sysutl_getgroups_vxro(&count, &all), 0);
            CHILD_EXPECT(count == 0 && all == nullptr);
            return identworld::child_status();
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
}

// ---- Addresses ----

namespace {

// The host must be a numeric address, since inet_pton does not resolve names. The port is given in
// host byte order and converted here; fields not set stay zero.
struct sockaddr_in v4_of(const char *host, int port)
{
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// The scope id and flow information stay zero, so two records made from the same text and port are
// equal in every field.
struct sockaddr_in6 v6_of(const char *host, int port)
{
    struct sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host, &a.sin6_addr);
    return a;
}

// Takes a pointer to any address record, which spares the tests a cast for each family.
const struct sockaddr *sa(const void *p)
{
    return static_cast<const struct sockaddr *>(p);
}

}  // namespace

TEST(SysutlAddress, Texts)
{
    // The brackets surround IPv4 addresses as well, so the text has one shape for both families.
    // An AF_UNIX address has neither host nor port and gets a fixed text instead.
    auto a4 = v4_of("127.0.0.1", 80);
    auto a6 = v6_of("::1", 8080);
    struct sockaddr_un un = {};
    un.sun_family = AF_UNIX;
    char buf[64];
    EXPECT_STREQ(sysutl_sockaddr_to_str(sa(&a4), sizeof buf, buf), "[127.0.0.1]:80");
    EXPECT_STREQ(sysutl_sockaddr_to_str(sa(&a6), sizeof buf, buf), "[::1]:8080");
    EXPECT_STREQ(sysutl_sockaddr_to_str(sa(&un), sizeof buf, buf), "<unresolvable address>");
    char host[64], service[16];
    EXPECT_EQ(sysutl_host_numeric(sa(&a4), sizeof host, host, sizeof service, service), 0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_STREQ(service, "80");
    // On failure the call returns 1 and the host buffer still holds printable text.
    EXPECT_EQ(sysutl_host_numeric(sa(&un), sizeof host, host, sizeof service, service), 1);
    EXPECT_STREQ(host, "<unresolvable numeric address>");
    // The service part may be left out with size 0 and a null buffer.
    EXPECT_EQ(sysutl_host_name(sa(&un), sizeof host, host, 0, nullptr), 1);
}

// The records are the platform's own: an IPv6 address is 28 bytes, and
// nothing reads or writes past them (each sits in an allocation of exactly
// its size, so that the sanitizers see any overrun).
TEST(SysutlAddress, RecordSizesCopiesAndComparisons)
{
    auto a4 = std::make_unique<struct sockaddr_in>(v4_of("10.0.0.1", 1));
    auto a6 = std::make_unique<struct sockaddr_in6>(v6_of("fe80::1", 2));
    EXPECT_EQ(sysutl_sockaddr_size(sa(a4.get())), 16u);
    EXPECT_EQ(sysutl_sockaddr_size(sa(a6.get())), sizeof(struct sockaddr_in6));
    EXPECT_EQ(sizeof(struct sockaddr_in6), 28u);
    struct sockaddr_un un = {};
    un.sun_family = AF_UNIX;
    // Size 0 marks a family that these functions do not handle. It goes with the refusal to copy
    // and the failing port functions further down.
    EXPECT_EQ(sysutl_sockaddr_size(sa(&un)), 0u);

    auto c6 = std::make_unique<struct sockaddr_in6>();
    // The target has exactly the size of an IPv6 record, so a copy that used a larger, generic
    // size would run past its end.
    EXPECT_EQ(sysutl_copy_sockaddr(reinterpret_cast<struct sockaddr *>(c6.get()), sa(a6.get())), 0);
    EXPECT_TRUE(sysutl_sockaddr_equal(sa(c6.get()), sa(a6.get())));
    auto c4 = std::make_unique<struct sockaddr_in>();
    EXPECT_EQ(sysutl_copy_sockaddr(reinterpret_cast<struct sockaddr *>(c4.get()), sa(a4.get())), 0);
    EXPECT_TRUE(sysutl_sockaddr_equal(sa(c4.get()), sa(a4.get())));
    EXPECT_EQ(sysutl_copy_sockaddr(reinterpret_cast<struct sockaddr *>(c4.get()), sa(&un)), 1);

    // Only the port differs from here on: the full comparison sees it, the comparison of hosts
    // does not.
    c6->sin6_port = htons(3);
    EXPECT_FALSE(sysutl_sockaddr_equal(sa(c6.get()), sa(a6.get())));
    EXPECT_TRUE(sysutl_sockaddr_host_equal(sa(c6.get()), sa(a6.get())));
    c6->sin6_scope_id = 9;  // in the record, not in the address
    EXPECT_TRUE(sysutl_sockaddr_host_equal(sa(c6.get()), sa(a6.get())));
    // The last byte of fe80::1 goes from 1 to 2, which makes it another host.
    c6->sin6_addr.s6_addr[15] = 2;
    EXPECT_FALSE(sysutl_sockaddr_host_equal(sa(c6.get()), sa(a6.get())));
    EXPECT_FALSE(sysutl_sockaddr_host_equal(sa(a4.get()), sa(a6.get())));
    // A record of a family that is not handled is not equal even to itself.
    EXPECT_FALSE(sysutl_sockaddr_equal(sa(&un), sa(&un)));

    uint16_t port = 0;
    // Ports go in and come out in network byte order, hence htons on the way in and ntohs when
    // reading back.
    EXPECT_EQ(sysutl_sockaddr_set_port(reinterpret_cast<struct sockaddr *>(a6.get()), htons(99)),
              0);
    EXPECT_EQ(sysutl_sockaddr_get_port(sa(a6.get()), &port), 0);
    EXPECT_EQ(ntohs(port), 99);
    EXPECT_EQ(sysutl_sockaddr_set_port(reinterpret_cast<struct sockaddr *>(&un), 1), 1);
    EXPECT_EQ(sysutl_sockaddr_get_port(sa(&un), &port), 1);
}

TEST(SysutlAddress, FamiliesWildcardsAndMappedAddresses)
{
    char buf[64];
    auto any6 = std::make_unique<struct sockaddr_in6>();
    auto *out6 = reinterpret_cast<struct sockaddr *>(any6.get());
    // The record starts zeroed, and the family has to be filled in as well: the text form that
    // follows depends on it.
    EXPECT_EQ(sysutl_sockaddr_any_init(AF_INET6, out6), 0);
    EXPECT_STREQ(sysutl_sockaddr_to_str(out6, sizeof buf, buf), "[::]:0");
    EXPECT_EQ(sysutl_sockaddr_loopback_init(AF_INET6, out6), 0);
    EXPECT_STREQ(sysutl_sockaddr_to_str(out6, sizeof buf, buf), "[::1]:0");
    auto lo4 = std::make_unique<struct sockaddr_in>();
    auto *out4 = reinterpret_cast<struct sockaddr *>(lo4.get());
    EXPECT_EQ(sysutl_sockaddr_loopback_init(AF_INET, out4), 0);
    EXPECT_STREQ(sysutl_sockaddr_to_str(out4, sizeof buf, buf), "[127.0.0.1]:0");
    // A family other than the two for the internet is refused with 1.
    EXPECT_EQ(sysutl_sockaddr_any_init(AF_UNIX, out4), 1);

    auto v4 = v4_of("192.0.2.7", 0);
    auto m = v6_of("2001:db8::1", 4444);
    EXPECT_FALSE(sysutl_is_addr_v4mapped(sa(&m)));
    // Only the address part of the target is replaced. It keeps its port 4444, although the IPv4
    // record has port 0.
    EXPECT_EQ(sysutl_set_ipv4_as_ipv6mapped(&v4, &m), 0);
    EXPECT_TRUE(sysutl_is_addr_v4mapped(sa(&m)));
    EXPECT_STREQ(sysutl_sockaddr_to_str(sa(&m), sizeof buf, buf), "[::ffff:192.0.2.7]:4444");
    unsigned char last[4] = {};
    EXPECT_EQ(sysutl_get_v4mapped_addr(sa(&m), last), 0);
    EXPECT_EQ(std::memcmp(last, "\xc0\x00\x02\x07", 4), 0);
    EXPECT_EQ(sysutl_get_v4mapped_addr(sa(&v4), last), 1);
    EXPECT_FALSE(sysutl_is_addr_v4mapped(sa(&v4)));

    EXPECT_EQ(sysutl_sa_family_to_ks_addrfamily(AF_INET6), KS_ADDRFAMILY_IPV6);
    // 0 stands for an unknown family in both directions, and the table of names accordingly has a
    // null pointer at index 0.
    EXPECT_EQ(sysutl_sa_family_to_ks_addrfamily(AF_UNIX), 0);
    EXPECT_EQ(sysutl_ks_addrfamily_to_sa_family(KS_ADDRFAMILY_IPV4), AF_INET);
    EXPECT_EQ(sysutl_ks_addrfamily_to_sa_family(7), 0);
    EXPECT_EQ(ks_addrfamily_names[0], nullptr);
    EXPECT_STREQ(ks_addrfamily_names[KS_ADDRFAMILY_IPV6], "IPv6");
}

TEST(SysutlAddress, Resolution)
{
    EXPECT_WORLD_OK(identworld::run({}, [] {
        struct addrinfo *list = nullptr;
        CHILD_EXPECT_EQ(sysutl_host_addr("127.0.0.1", "80", SOCK_STREAM, &list), 0);
        if (list != nullptr) {
            char buf[64];
            CHILD_EXPECT_STR(sysutl_sockaddr_to_str(list->ai_addr, sizeof buf, buf),
                             "[127.0.0.1]:80");
            freeaddrinfo(list);
        }
        // The numeric variant must refuse a host name that the ordinary lookup just below
        // resolves.
        CHILD_EXPECT(sysutl_host_addr_numeric("identhost", &list) != 0);
        CHILD_EXPECT_EQ(sysutl_host_addr("identhost", nullptr, SOCK_STREAM, &list), 0);
        // The list belongs to the caller and is released with freeaddrinfo. The check keeps a
        // failed lookup from being followed by a crash that would hide it.
        if (list != nullptr) {
            CHILD_EXPECT_EQ(list->ai_family, AF_INET);
            freeaddrinfo(list);
        }
        // Names under .invalid are reserved and do not resolve, so this does not depend on the
        // network.
        CHILD_EXPECT(sysutl_host_addr("no-such-host.invalid", nullptr, 0, &list) != 0);
        char canonical[SYSUTL_HOST_CANONICAL_SIZE];
        CHILD_EXPECT_EQ(sysutl_host_canonical("identhost", canonical), 0);
        CHILD_EXPECT_STR(canonical, "identhost");
        CHILD_EXPECT_EQ(sysutl_host_canonical("no-such-host.invalid", canonical), 1);
        CHILD_EXPECT_STR(canonical, "<unresolvable canonical name>");
        return identworld::child_status();
    }));
    // IPv6 only: an IPv4 text is no address of that family.
    auto r = identworld::run(
        {},
        [] {
            struct addrinfo *list = nullptr;
            // Turns the expected refusal into exit code 0.
            return sysutl_host_addr_numeric("127.0.0.1", &list) != 0 ? 0 : 1;
        },
        kstest::env({"BRENN_IP_VERSION=6"}));
    EXPECT_WORLD_OK(r);

    r = run_in_child(
        [] {
            char canonical[SYSUTL_HOST_CANONICAL_SIZE];
            // A null name is a programming error and ends the process by SIGABRT, so the return
            // below is not reached. This is why it runs in a child of its own.
            sysutl_host_canonical(nullptr, canonical);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.signal, SIGABRT) << describe(r);
    EXPECT_NE(r.err.find("PFM_ASSERT:(hostname != NULL) failed"), std::string::npos) << r.err;
}

// ---- Descriptors ----

namespace {

// Reading the descriptor flags changes nothing and fails when the number is not open.
bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) >= 0;
}

// The descriptor must be open. If it is not, fcntl gives -1, whose bits are all set, and the
// answer would be true.
bool cloexec(int fd)
{
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

}  // namespace

TEST(SysutlFd, DupForStdioKeepsTheLowRangeFree)
{
    auto r = run_in_child(
        [] {
            for (bool with_cloexec : {false, true}) {
                int fd = open("/dev/null", O_RDONLY | (with_cloexec ? O_CLOEXEC : 0));
                int moved = sysutl_dup_for_stdio(fd);
                // The descriptor moves to 256 or above, the old number is closed, and the
                // close-on-exec flag goes along unchanged in both rounds.
                CHILD_EXPECT(moved >= 256);
                CHILD_EXPECT(!is_open(fd));
                CHILD_EXPECT_EQ(cloexec(moved), with_cloexec);
                CHILD_EXPECT_EQ(sysutl_dup_for_stdio(moved), moved);  // already high
            }
            CHILD_EXPECT_EQ(sysutl_dup_for_stdio(200), -1);  // not open
            CHILD_EXPECT_EQ(sysutl_dup_for_stdio(-1), -1);
            // No number at 256 or above: the descriptor stays where it is, open.
            struct rlimit rl = {200, 200};
            if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
                return 90;
            int fd = open("/dev/null", O_RDONLY);
            CHILD_EXPECT_EQ(sysutl_dup_for_stdio(fd), fd);
            CHILD_EXPECT(is_open(fd));
            return identworld::child_status();
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
}

TEST(SysutlFd, SocketsOnLoopback)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // Port 0 lets the system pick a free one. getsockname reads it back into the same record for
    // the client to connect to.
    auto addr = v4_of("127.0.0.1", 0);
    ASSERT_EQ(bind(listener, sa(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<struct sockaddr *>(&addr), &len), 0);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On one thread this does not block: the system completes the connection through the listen
    // queue before anyone accepts it.
    ASSERT_EQ(connect(client, sa(&addr), sizeof addr), 0);

    struct sockaddr_in peer = {};
    socklen_t peer_len = sizeof peer;
    int s = sysutl_accept(listener, reinterpret_cast<struct sockaddr *>(&peer), &peer_len);
    // The accepted socket is moved out of the low numbers, as with sysutl_dup_for_stdio.
    EXPECT_GE(s, 256);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    ASSERT_EQ(write(client, "hello", 5), 5);
    int ready = -1;
    // The bytes may take a moment to arrive. The loop waits at most 100 times 10 ms, about a
    // second, and the check after it reports a count that never reached 5.
    for (int i = 0; i < 100 && ready != 5; ++i) {
        ASSERT_EQ(sysutl_socket_bytes_ready(s, &ready), 0);
        if (ready != 5)
            usleep(10000);
    }
    EXPECT_EQ(ready, 5);
    EXPECT_EQ(sysutl_socket_bytes_ready(-1, &ready), 1);

    // Each setting is switched on and off again and read back through fcntl, so the test looks at
    // the descriptor's state and not just at the return value.
    EXPECT_EQ(sysutl_set_socket_nonblocking(s, 1), 0);
    EXPECT_NE(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(sysutl_set_socket_nonblocking(s, 0), 0);
    EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(sysutl_set_cloexec_file(s, 1), 0);
    EXPECT_TRUE(cloexec(s));
    EXPECT_EQ(sysutl_set_cloexec_file(s, 0), 0);
    EXPECT_FALSE(cloexec(s));
    EXPECT_EQ(sysutl_set_cloexec_file(-1, 1), 1);
    EXPECT_EQ(sysutl_set_socket_interrupting(s), 0);
    // Signal-driven input needs both an owner to receive the signal and the O_ASYNC flag. Clearing
    // takes both back.
    EXPECT_EQ(fcntl(s, F_GETOWN), getpid());
    EXPECT_NE(fcntl(s, F_GETFL) & O_ASYNC, 0);
    EXPECT_EQ(sysutl_clear_socket_interrupting(s), 0);
    EXPECT_EQ(fcntl(s, F_GETOWN), 0);
    EXPECT_EQ(fcntl(s, F_GETFL) & O_ASYNC, 0);
    close(s);
    close(client);
    close(listener);
}

// glibc's fd_set ends at 1024; the library's sets reach 16384.
TEST(SysutlFd, SelectBeyondTheCLibrarySet)
{
    auto r = run_in_child(
        [] {
            // Descriptor 3000 is possible only with a limit above it, so the limit is set first.
            struct rlimit rl = {4096, 4096};
            if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
                return 90;
            int p[2];
            // The read end gets a second number beyond 1024, and the byte written makes it
            // readable at once, so the select below need not wait out its 5 seconds.
            if (pipe(p) != 0 || dup2(p[0], 3000) != 3000 || write(p[1], "x", 1) != 1)
                return 91;
            sysutl_fd_set_t readable, quiet;
            sysutl_fd_zero(&readable);
            sysutl_fd_set(3000, &readable);
            // The write end is never ready for reading. It is in the set so that select has
            // something to take out.
            sysutl_fd_set(p[1], &readable);
            sysutl_fd_zero(&quiet);
            CHILD_EXPECT(sysutl_fd_isset(3000, &readable));
            CHILD_EXPECT_EQ(sysutl_fd_set_popcount(&readable, SYSUTL_FD_SETSIZE), 2);
            struct timeval tv = {5, 0};
            // The first argument is the highest descriptor plus one. One ready descriptor is
            // returned, and the set is reduced to it.
            CHILD_EXPECT_EQ(sysutl_select(3001, &readable, nullptr, nullptr, &tv), 1);
            CHILD_EXPECT(sysutl_fd_isset(3000, &readable));
            CHILD_EXPECT(!sysutl_fd_isset(p[1], &readable));
            // One more than the set can hold is refused before anything is waited for.
            CHILD_EXPECT_EQ(sysutl_select(SYSUTL_FD_SETSIZE + 1, &quiet, nullptr, nullptr, &tv),
                            -1);
            return identworld::child_status();
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
}

TEST(SysutlFd, SetOperationsAndPopcount)
{
    sysutl_fd_set_t set;
    sysutl_fd_zero(&set);
    // The numbers sit on both sides of the borders at 32, at 1024 and at the end of the set, where
    // an index off by one would show.
    for (int fd : {0, 1, 31, 32, 33, 1023, 1024, 16383})
        sysutl_fd_set(fd, &set);
    sysutl_fd_set(16384, &set);  // out of range: ignored
    sysutl_fd_set(-1, &set);
    struct Row {
        // Only descriptors below nfds count. For 32 these are 0, 1 and 31, so 3; for 34 also 32
        // and 33, so 5. 16383 leaves out the last member, 16384 includes it. A larger nfds counts
        // the whole set and a negative one nothing.
        int nfds, count;
    } rows[] = {{0, 0},    {1, 1},     {31, 2},    {32, 3},    {34, 5}, {1024, 6},
                {1025, 7}, {16383, 7}, {16384, 8}, {99999, 8}, {-5, 0}};
    for (const auto &row : rows)
        EXPECT_EQ(sysutl_fd_set_popcount(&set, row.nfds), row.count) << row.nfds;
    // Clearing one number must leave its neighbour in the set.
    sysutl_fd_clr(32, &set);
    EXPECT_FALSE(sysutl_fd_isset(32, &set));
    EXPECT_TRUE(sysutl_fd_isset(33, &set));
    // Reading a number out of range gives false, which matches the ignored attempt to set it.
    EXPECT_FALSE(sysutl_fd_isset(16384, &set));
    EXPECT_EQ(sizeof(sysutl_fd_set_t) * 8, 16384u);
}

TEST(SysutlFd, DescriptorLimit)
{
    auto r = run_in_child(
        [] {
            // Hard limits only go down here (without CAP_SYS_RESOURCE): the
            // machine's own first.
            struct rlimit rl;
            if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
                return 90;
            rlim_t hard = rl.rlim_max;
            // Before the first sysutl_get_max_fds there is no remembered limit, so the result is
            // 0.
            CHILD_EXPECT_EQ(sysutl_get_proc_fds(nullptr), 0);
            rl.rlim_cur = 100;
            if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
                return 91;
            // The answer is the hard limit, but at most 16384, the size of the library's
            // descriptor sets. The soft limit of 100 does not restrict it.
            CHILD_EXPECT_EQ(sysutl_get_max_fds(), static_cast<int>(std::min<rlim_t>(hard, 16384)));
            rl = {1024, 4096};
            if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
                return 92;
            // Still 100, the soft limit that the previous sysutl_get_max_fds met, although it is
            // 1024 by now. The next such call updates it, and the value read afterwards is 1024.
            CHILD_EXPECT_EQ(sysutl_get_proc_fds(nullptr), 100);
            CHILD_EXPECT_EQ(sysutl_get_max_fds(), 4096);
            int found = 0;
            CHILD_EXPECT_EQ(sysutl_get_proc_fds(&found), 1024);
            CHILD_EXPECT_EQ(found, 1024);
            return identworld::child_status();
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
}

// closefrom when the C library has it; the listing of /proc/self/fd when it
// is hidden; every number up to the limit when /proc is gone as well (an
// empty file system mounted over it in a private mount namespace).
TEST(SysutlFd, CloseFdsByEveryRoute)
{
    enum Route { kClosefrom, kProcListing, kEveryNumber };
    for (Route route : {kClosefrom, kProcListing, kEveryNumber}) {
        auto r = run_in_child(
            [route] {
                // Keeps the highest number at 599, so that trying every number stays short.
                struct rlimit rl = {600, 600};
                if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
                    return 90;
                // Hiding the symbol makes the library believe that the C library has no closefrom,
                // which forces one of the two other routes.
                if (route != kClosefrom)
                    ks_seams_hide_symbol("closefrom");
                if (route == kEveryNumber) {
                    // Needs privileges that a container may withhold. The reason is reported, so
                    // that this failure can be told from one in the code under test.
                    if (unshare(CLONE_NEWNS) != 0) {
                        testsupport::report(std::string("unshare(CLONE_NEWNS) refused: ") +
                                            std::strerror(errno));
                        return 92;
                    }
                    // The mounts are made private first, because otherwise the empty file system
                    // could spread over /proc outside this namespace.
                    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                        mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
                        return 93;
                }
                int fd = open("/dev/null", O_RDONLY);
                // 300 is the first number to be closed and 599 the last possible one, so both ends
                // of the range are covered. The original descriptor and standard error lie below
                // and must survive.
                for (int target : {300, 301, 599})
                    if (dup2(fd, target) != target)
                        return 94;
                CHILD_EXPECT_EQ(sysutl_close_fds(300), 0);
                for (int target : {300, 301, 599})
                    CHILD_EXPECT(!is_open(target));
                CHILD_EXPECT(is_open(fd));
                CHILD_EXPECT(is_open(2));
                return identworld::child_status();
            },
            kstest::env());
        EXPECT_EQ(r.exit_code, 0) << "route " << route << "\n" << describe(r);
    }
}

TEST(SysutlFd, PipesAndTheClock)
{
    for (int parent_reads : {1, 0}) {
        int fds[2] = {-5, -5};
        ASSERT_EQ(sysutl_pipe(parent_reads, fds), 0);
        // The end that the parent keeps is close-on-exec, and the end meant for the child is
        // inherited. When the parent reads, its end is fds[0].
        EXPECT_EQ(cloexec(fds[0]), parent_reads == 1);
        EXPECT_EQ(cloexec(fds[1]), parent_reads == 0);
        EXPECT_EQ(sysutl_pipe_close(fds[0]), 0);
        EXPECT_EQ(sysutl_pipe_close(fds[1]), 0);
        // The second close of the same end fails and is reported as 1.
        EXPECT_EQ(sysutl_pipe_close(fds[1]), 1);
    }
    auto r = run_in_child(
        [] {
            struct rlimit rl = {3, 3};  // 0 to 2 in use: no pipe can be made
            if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
                return 90;
            int fds[2] = {7, 7};
            CHILD_EXPECT_EQ(sysutl_pipe(1, fds), 1);
            // A failed call overwrites both numbers with -1, so the caller is not left with old
            // values that might be other open descriptors.
            CHILD_EXPECT(fds[0] == -1 && fds[1] == -1);
            struct timeval now = {5000, 7};
            ks_seams_set_now(&now);
            // Microseconds since the epoch, cut to 32 bits: 5000 s and 7 us are 5000000007, and
            // less 4294967296 that leaves 705032711. The clock is set by hand to make the result
            // predictable.
            CHILD_EXPECT_EQ(sysutl_sock_port_uniquifier(),
                            static_cast<uint32_t>(5000ull * 1000000ull + 7ull));
            return identworld::child_status();
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
}

TEST(SysutlNfs, LockFileComesAndGoesAndFollowsNoLink)
{
    TempDir dir;
    std::string sub = dir / "sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    sysutl_nfs_flush(sub.c_str());
    sysutl_nfs_flush((sub + "/missing/deeper").c_str());  // the nearest ancestors instead
    sysutl_nfs_flush(nullptr);
    // Lists the directory at the time of each call, to show whether a lock file was left behind.
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(sub))
            names.push_back(e.path().filename());
        return names;
    };
    EXPECT_TRUE(entries().empty());

    // A link where the lock file goes is left alone, and not followed.
    std::string lock =
        sub + "/.nfs_lock_file." + sysutl_myhostname() + "." + std::to_string(getpid());
    std::string target = dir / "target";
    // The target does not exist. If the link were followed when the lock file is created, the
    // target would appear.
    ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
    sysutl_nfs_lock(sub.c_str());
    EXPECT_FALSE(testsupport::exists(target));
    // The link points nowhere, so this is true only because the check looks at the link itself.
    EXPECT_TRUE(testsupport::exists(lock));

    auto r = run_in_child(
        [&] {
            std::string gone = dir / "gone";
            // The child stands in a directory that has just been removed, so even "." cannot be
            // reached. That is where the search for an existing ancestor of "relative" ends, with
            // one message and no crash.
            if (mkdir(gone.c_str(), 0755) != 0 || chdir(gone.c_str()) != 0 ||
                rmdir(gone.c_str()) != 0)
                return 90;
            sysutl_nfs_flush("relative");
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "noname: Error: unable to access directory .: No such file or directory\n");
}

TEST(SysutlHost, SyncAndSecurity)
{
    TempDir dir;
    FILE *f = std::fopen((dir / "f").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("data", f);
    // The text still sits in the stream's buffer at this point. Reading "data" back before fclose
    // shows that the call flushes the stream and does not only sync the descriptor.
    EXPECT_EQ(sysutl_fsync_fptr(f), 0);
    EXPECT_EQ(testsupport::read_file(dir / "f"), "data");
    EXPECT_EQ(sysutl_fsync(fileno(f)), 0);
    std::fclose(f);
    EXPECT_EQ(sysutl_fsync(-1), -1);
    EXPECT_EQ(sysutl_init_security(), 0);
}
