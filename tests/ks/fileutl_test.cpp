// The file utilities on real files and trees: symbolic links, loops,
// unreadable directories (in children that drop to another user), mounts
// in private mount namespaces of forked children, locks and races against
// real second processes.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "run.h"
#include "ks/fileutl.h"
#include "ks/list.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::exists;
using testsupport::read_file;
using testsupport::report;
using testsupport::run_in_child;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Serves as both user and group id in drop_privileges(). The set*id calls take plain numbers, so
// no account has to exist; the number must not be 0, since root passes over the permission bits
// that the unreadable-directory test depends on.
constexpr int kUnprivileged = 4711;

// ASSERT_EQ returns from this helper only, not from the test that calls it, so after a failure the
// test goes on with the directory missing. The umask still applies to mode.
void make_dir(const std::string &path, mode_t mode = 0755)
{
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

// The target is stored as text and need not exist. A relative target is resolved from the
// directory that holds the link, not from the working directory.
void make_link(const std::string &target, const std::string &path)
{
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}

// In a child: a private mount namespace, so that what the test mounts is
// gone with the child. False when the kernel refuses (no privilege).
bool private_mounts()
{
    // A new namespace begins as a copy in which shared mounts still pass changes on to their
    // peers. The recursive MS_PRIVATE change cuts that tie; without it a tmpfs mounted by the
    // child could show up outside.
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// In a child: the unprivileged user and group, in no other group.
bool drop_privileges()
{
    // The call order matters: supplementary groups first, then the group ids, the user ids last,
    // because after setresuid() the process has no privilege left to change its groups. Setting
    // the real, effective and saved ids together leaves none from which root could be regained.
    gid_t none[1] = {static_cast<gid_t>(kUnprivileged)};
    return setgroups(1, none) == 0 && setresgid(kUnprivileged, kUnprivileged, kUnprivileged) == 0 &&
           setresuid(kUnprivileged, kUnprivileged, kUnprivileged) == 0;
}

// Counts newline characters, so text after the last newline is not counted. The long-path test
// uses it to prove that exactly one message was printed.
int count_lines(const std::string &text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// ---- Path names -----------------------------------------------------------

TEST(FileutlStripLeaf, SplitsAtTheLastRunsOfSeparators)
{
    struct Row {
        const char *path, *dir, *leaf;
    };
    // The rows fix how runs of separators are treated. In "/a//" the trailing run is dropped, the
    // leaf is "a", and the run before it shrinks to the root "/". In "//a/b" only the separator
    // before the leaf goes, so the leading run stays and the directory is "//a".
    const Row rows[] = {
        {"/a/b/c", "/a/b", "c"}, {"/a", "/", "a"},     {"a/b/", "a", "b"},
        {"/a//", "/", "a"},      {"a//b//", "a", "b"}, {"/", "/", ""},
        {"a/", "", "a"},         {"a", "", "a"},       {"", "", ""},
        {"///", "/", ""},        {"a//b", "a", "b"},   {"//a/b", "//a", "b"},
    };
    for (const Row &r : rows) {
        char dir[64], leaf[64];
        ASSERT_EQ(fileutl_strip_leaf(r.path, sizeof dir, dir, sizeof leaf, leaf), 0) << r.path;
        EXPECT_STREQ(dir, r.dir) << r.path;
        EXPECT_STREQ(leaf, r.leaf) << r.path;
    }
    // "/abc" needs 5 bytes with its terminator and the directory buffer has 3, so the call fails
    // instead of handing out a cut name.
    char small[3], leaf[64];
    errno = 0;
    EXPECT_EQ(fileutl_strip_leaf("/abc/d", sizeof small, small, sizeof leaf, leaf), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    char dir[64];
    // The size passed is 3, not the real 64 of the buffer: "bcd" needs 4 bytes and is refused,
    // while "bc" with its terminator fills the 3 exactly.
    EXPECT_EQ(fileutl_strip_leaf("/a/bcd", sizeof dir, dir, 3, leaf), 1);
    EXPECT_EQ(fileutl_strip_leaf("/a/bc", sizeof dir, dir, 3, leaf), 0);
    EXPECT_EQ(fileutl_pname_equal("/a/b", "/a/b"), 1);
    EXPECT_EQ(fileutl_pname_equal("/a/b", "/a/B"), 0);
}

// ---- Examining files ------------------------------------------------------

TEST(FileutlExamine, FailedStatusNeverCountsAsADirectory)
{
    TempDir dir;
    // A dangling link tells the two modes apart: following it ends at a name that does not exist,
    // while the link itself can be examined.
    make_link("missing", dir / "dangling");
    struct stat st;
    EXPECT_EQ(fileutl_stat(dir.path().c_str(), 1, &st), 0);
    EXPECT_NE(st.st_nlink, 0u);
    // Plants values that look like a good directory. The zero link count found after the failing
    // call must therefore have been written by that call, and callers can take st_nlink == 0 to
    // mean that there is no status.
    st.st_nlink = 7;
    st.st_mode = S_IFDIR;
    EXPECT_EQ(fileutl_stat((dir / "dangling").c_str(), 1, &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(fileutl_stat((dir / "dangling").c_str(), 0, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(fileutl_exists((dir / "dangling").c_str(), 0), 1);
    EXPECT_EQ(fileutl_exists((dir / "dangling").c_str(), 1), 0);
}

TEST(FileutlExamine, ReadlinkCountsTheTerminatorAndRefusesACutTarget)
{
    TempDir dir;
    make_link("0123456789", dir / "l");
    char buf[16];
    // The result is 11 for a 10-character target because the terminating null is counted.
    EXPECT_EQ(fileutl_readlink((dir / "l").c_str(), buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "0123456789");
    // 11 bytes are just enough. With 10 the characters would fit but the terminator would not, and
    // that already counts as a cut target.
    EXPECT_EQ(fileutl_readlink((dir / "l").c_str(), buf, 11), 11);
    errno = 0;
    EXPECT_EQ(fileutl_readlink((dir / "l").c_str(), buf, 10), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(fileutl_readlink((dir / "none").c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileutlExamine, StatfsCopiesUpToTheCallersSize)
{
    TempDir dir;
    fileutl_statfs_t s;
    std::memset(&s, 0xAA, sizeof s);
    // Pins the size of the structure, since the size is part of the call: the caller says how many
    // bytes it can take. The raw buffer below is declared with the same number.
    ASSERT_EQ(sizeof s, 48u);
    ASSERT_EQ(fileutl_statfs(dir.path().c_str(), &s, sizeof s), 0);
    EXPECT_GT(s.block_size, 0u);
    EXPECT_GT(s.total_blocks, 0u);
    EXPECT_LE(s.avail_blocks, s.free_blocks);
    unsigned char part[48];
    std::memset(part, 0xAA, sizeof part);
    // Only 8 bytes are asked for, so byte 8, the first one past them, must still hold the 0xAA
    // fill.
    ASSERT_EQ(fileutl_statfs(dir.path().c_str(), part, 8), 0);
    EXPECT_EQ(part[8], 0xAA);
    EXPECT_EQ(fileutl_statfs((dir / "none").c_str(), &s, sizeof s), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileutlExamine, LargeFileLimitAndItsMessage)
{
    // Runs in a child so that what the function prints on standard error can be compared as a
    // whole.
    auto r = run_in_child(
        [] {
            int a = fileutl_chk_large_file_overflow(INT64_C(2147483647), "big.dat");
            int b = fileutl_chk_large_file_overflow(INT64_C(2147483648), "big.dat");
            int c = fileutl_chk_large_file_overflow(INT64_C(1) << 40, "");
            int d = fileutl_chk_large_file_overflow(INT64_C(1) << 40, nullptr);
            // Packs the four results into one exit status, a digit each: 2147483647 still passes
            // (0) and the three larger sizes fail (1 each), which makes 0*1000 + 100 + 10 + 1 =
            // 111.
            return a * 1000 + b * 100 + c * 10 + d;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 111) << describe(r);
    // Three calls fail but one message is expected: with an empty or a null name the overflow is
    // returned without being printed.
    EXPECT_EQ(r.err, "noname: Error: File \"big.dat\" is larger than 2GB and cannot be handled by "
                     "Tessel.\n");
}

// ---- Locks ----------------------------------------------------------------

TEST(FileutlLock, ASecondProcessFindsTheRangeLocked)
{
    TempDir dir;
    std::string path = dir / "lock";
    write_file(path, std::string(100, 'x'));
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fileutl_lockfd(fd, 10, 10), 0);
    // The probe must be another process, because record locks belong to a process and do not
    // conflict with its own. It opens the file afresh and reports the returned error number as
    // text; a lock that it gets is gone when the child ends.
    auto probe = [&](int64_t start, int64_t len) {
        return run_in_child([&] {
                   int cfd = open(path.c_str(), O_RDWR);
                   int r = fileutl_lockfd(cfd, start, len);
                   report(std::to_string(r));
                   return 0;
               })
            .report;
    };
    std::string held = probe(15, 1);
    // POSIX lets a system report a conflicting record lock with either of these two errors.
    EXPECT_TRUE(held == std::to_string(EAGAIN) || held == std::to_string(EACCES)) << held;
    // The lock covers bytes 10 to 19. Bytes 0 to 9 and everything from 20 on are therefore free,
    // while a range from 0 to the end overlaps it and is refused.
    EXPECT_EQ(probe(0, 10), "0");
    EXPECT_EQ(probe(20, 0), "0");
    std::string to_end = probe(0, 0);
    EXPECT_NE(to_end, "0");
    ASSERT_EQ(fileutl_unlockfd(fd, 10, 10), 0);
    EXPECT_EQ(probe(15, 1), "0");
    // A length of 0 reaches past the present end of the file.
    ASSERT_EQ(fileutl_lockfd(fd, 50, 0), 0);
    // The file has 100 bytes, so byte 1000 does not exist yet, but the open-ended lock from 50
    // covers it all the same.
    EXPECT_NE(probe(1000, 1), "0");
    close(fd);
    int ro = open(path.c_str(), O_RDONLY);
    // A write lock needs a descriptor that is open for writing. The error number is the return
    // value here, not only errno.
    EXPECT_EQ(fileutl_lockfd(ro, 0, 1), EBADF);
    close(ro);
}

// ---- Directories ----------------------------------------------------------

TEST(FileutlDir, HandleReturnsEveryEntryWithItsInode)
{
    TempDir dir;
    write_file(dir / "f", "x");
    make_dir(dir / "d");
    fileutl_dir_t *h = fileutl_opendir(dir.path().c_str());
    ASSERT_NE(h, nullptr);
    std::vector<std::string> names;
    while (fileutl_dirent_t *e = fileutl_readdir(h, 0)) {
        names.push_back(e->name);
        EXPECT_EQ(e->namlen, std::strlen(e->name));
        // A record length follows from the name: 19 for "f" and 20 for "..".
        EXPECT_EQ(e->reclen, e->namlen + 18);
        if (names.back() == "f") {
            struct stat st;
            ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
            EXPECT_EQ(e->ino, st.st_ino);
        }
    }
    // A null entry stands for the end as well as for an error, and only errno tells them apart. It
    // has to be looked at before any other call can change it.
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(fileutl_closedir(h), 0);
    // The order of entries is up to the file system, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "d", "f"}));
    errno = 0;
    EXPECT_EQ(fileutl_opendir((dir / "f").c_str()), nullptr);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(fileutl_opendir((dir / "none").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// Past the first 512 names the array grows; in the heap area every name
// and the array are the caller's.
TEST(FileutlDir, WholeDirectoryIntoAnAreaOrTheHeap)
{
    TempDir dir;
    for (int i = 0; i < 1100; i++)
        write_file(dir / (std::string("n").append(std::to_string(i))), "");
    // The same checks run twice, once with an area that owns all the results and once with the
    // heap, where the caller owns them.
    stg_area_t *area = stg_create_area(4096);
    for (stg_area_t *where : {area, STG_AREA_HEAP}) {
        // A pointer that is not null but useless shows that the call itself sets the result.
        char **names = reinterpret_cast<char **>(1);
        int n = fileutl_read_whole_dir(dir.path().c_str(), where, &names);
        ASSERT_EQ(n, 1102);
        ASSERT_NE(names, nullptr);
        std::vector<std::string> got(names, names + n);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got[0], ".");
        EXPECT_EQ(got[1], "..");
        // The names sort as text, not as numbers: "n1099" comes before "n2", and "n999" is the
        // last of the 1100. With "." and ".." there are 1102 entries.
        EXPECT_EQ(got[2], "n0");
        EXPECT_EQ(got.back(), "n999");
        // In the heap each name is a block of its own, and the array must go last because the
        // names are reached through it. In the area case stg_delete_area() releases everything at
        // once.
        if (where == STG_AREA_HEAP) {
            for (int i = 0; i < n; i++)
                stg_free(names[i]);
            stg_free(names);
        }
    }
    stg_delete_area(&area);
    // The useless pointer again: a failing call must replace it with null, so that a caller does
    // not go on to use or free a stale array.
    char **names = reinterpret_cast<char **>(1);
    EXPECT_EQ(fileutl_read_whole_dir((dir / "none").c_str(), STG_AREA_HEAP, &names), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(names, nullptr);
}

// ---- Tree walks -----------------------------------------------------------

struct Visit {
    // One callback call, as Recorder::fn stores it: path is without the recorder's base, and a
    // null rel or name is kept as "-", which tells it from an empty string.
    std::string path, rel, name;
    int code, depth;
    bool operator==(const Visit &) const = default;
};

// Lets the test library print a readable visit when a comparison fails. It must stay in the same
// namespace as Visit, where argument-dependent lookup finds it.
std::ostream &operator<<(std::ostream &os, const Visit &v)
{
    return os << "{" << v.path << " rel=" << v.rel << " name=" << v.name << " code=" << v.code
              << " depth=" << v.depth << "}";
}

// Records every call relative to `base`; returns what `answer` says for a
// path (0 when it has no entry).
struct Recorder {
    explicit Recorder(std::string b) : base(std::move(b)) {}
    std::string base;
    std::vector<Visit> visits;
    // Receives the path with the base removed and the visit code, and supplies the callback's
    // result. Tests also use it to do something in the middle of a walk.
    std::function<int(const std::string &, int)> answer;
    static int fn(void *data, const char *path, const char *root, const char *rel, const char *name,
                  const struct stat *, int code, int depth)
    {
        // The walk knows nothing of the class: the data pointer given in the callback record
        // brings the Recorder back, so each record must point to a living Recorder.
        auto *r = static_cast<Recorder *>(data);
        // rfind(x, 0) looks at position 0 only, which makes it a test for "starts with".
        EXPECT_EQ(std::string(root).rfind(r->base, 0), 0u);
        std::string p = path;
        // With the base "/tmp/x" the path "/tmp/x/t/a" becomes "/t/a". A path outside the base is
        // kept whole, so a walk that left the tree would show in the records.
        p = p.rfind(r->base, 0) == 0 ? p.substr(r->base.size()) : p;
        // The visit is stored before the answer is asked for, so an entry that stops the walk is
        // itself the last one recorded.
        r->visits.push_back({p, rel ? rel : "-", name ? name : "-", code, depth});
        return r->answer ? r->answer(p, code) : 0;
    }
};

// The tree a/b/c/f and a/g, with `root` as its top.
void small_tree(const std::string &root)
{
    // Parents are made before their children. Counting the root the tree has six entries, two of
    // them files, and several tests below compare against these numbers.
    make_dir(root);
    make_dir(root + "/a");
    make_dir(root + "/a/b");
    make_dir(root + "/a/b/c");
    write_file(root + "/a/b/c/f", "");
    write_file(root + "/a/g", "");
}

// Works on its own copy, so the recorded order stays available to tests that check it. Sorting by
// path and then by code makes the expected tables independent of the order in which a directory
// lists its entries.
std::vector<Visit> sorted(std::vector<Visit> v)
{
    std::sort(v.begin(), v.end(), [](const Visit &x, const Visit &y) {
        return std::tie(x.path, x.code) < std::tie(y.path, y.code);
    });
    return v;
}

TEST(FileutlWalk, CallsEachCallbackAsItsFlagsSay)
{
    TempDir dir;
    std::string root = dir / "t";
    small_tree(root);
    Recorder pre(dir.path()), post(dir.path()), plain(dir.path());
    // The records form a list through their first member, so they are built from the last to the
    // first: c1 leads to c2, and c2 to c3. Each has its own flags and its own recorder, so one
    // walk shows what every kind of callback receives.
    fileutl_walk_cb_t c3 = {nullptr, 0, Recorder::fn, &plain};
    fileutl_walk_cb_t c2 = {&c3, FILEUTL_WALK_CB_POST, Recorder::fn, &post};
    fileutl_walk_cb_t c1 = {&c2, FILEUTL_WALK_CB_PRE, Recorder::fn, &pre};
    // In the tables below rel is the directory of the entry relative to the root of the walk and
    // name its leaf: "/t/a/b/c/f" has "a/b/c" and "f" at depth 4. The root has neither, and an
    // entry directly below it has a name but no rel.
    EXPECT_EQ(fileutl_walk_tree(root.c_str(), &c1, FILEUTL_WALK_RECURSE), 0);
    // Directories reach only the callbacks that ask for them.
    EXPECT_EQ(sorted(pre.visits), (std::vector<Visit>{
                                      {"/t", "-", "-", 1, 0},
                                      {"/t/a", "-", "a", 1, 1},
                                      {"/t/a/b", "a", "b", 1, 2},
                                      {"/t/a/b/c", "a/b", "c", 1, 3},
                                      {"/t/a/b/c/f", "a/b/c", "f", 1, 4},
                                      {"/t/a/g", "a", "g", 1, 2},
                                  }));
    EXPECT_EQ(sorted(post.visits), (std::vector<Visit>{
                                       {"/t", "-", "-", 2, 0},
                                       {"/t/a", "-", "a", 1, 1},
                                       {"/t/a/b", "a", "b", 1, 2},
                                       {"/t/a/b/c", "a/b", "c", 1, 3},
                                       {"/t/a/b/c/f", "a/b/c", "f", 1, 4},
                                       {"/t/a/g", "a", "g", 1, 2},
                                   }));
    EXPECT_EQ(sorted(plain.visits), (std::vector<Visit>{
                                        {"/t/a/b/c/f", "a/b/c", "f", 1, 4},
                                        {"/t/a/g", "a", "g", 1, 2},
                                    }));
    // A post-visit comes after everything below it.
    auto index = [&](const std::string &p) {
        // Gives the position of the first visit to a path. 99 stands for a path that was not
        // visited and lies past all real positions, as there are six visits.
        for (size_t i = 0; i < post.visits.size(); i++)
            if (post.visits[i].path == p)
                return i;
        return size_t(99);
    };
    EXPECT_LT(index("/t/a/b/c/f"), index("/t/a/b/c"));
    EXPECT_LT(index("/t/a/b"), index("/t/a"));
    EXPECT_EQ(index("/t"), post.visits.size() - 1);

    // Without FILEUTL_WALK_RECURSE only the root; a root that is no
    // directory reaches every callback.
    Recorder only(dir.path());
    // One callback may ask for both visits. The root is then reported twice, with code 1 before
    // and code 2 after its contents, which are skipped here for lack of the recurse flag.
    fileutl_walk_cb_t one = {nullptr, FILEUTL_WALK_CB_PRE | FILEUTL_WALK_CB_POST, Recorder::fn,
                             &only};
    EXPECT_EQ(fileutl_walk_tree(root.c_str(), &one, 0), 0);
    EXPECT_EQ(only.visits, (std::vector<Visit>{{"/t", "-", "-", 1, 0}, {"/t", "-", "-", 2, 0}}));
    only.visits.clear();
    fileutl_walk_cb_t any = {nullptr, 0, Recorder::fn, &only};
    // A callback with no flags gets the file although the same callback would not get a directory.
    // As the root of its walk the file has no rel and no name, and depth 0.
    EXPECT_EQ(fileutl_walk_tree((root + "/a/g").c_str(), &any, FILEUTL_WALK_RECURSE), 0);
    EXPECT_EQ(only.visits, (std::vector<Visit>{{"/t/a/g", "-", "-", 1, 0}}));
}

TEST(FileutlWalk, PruneStopAndTheCallbacksOwnBits)
{
    TempDir dir;
    std::string root = dir / "t";
    small_tree(root);
    // A seventh entry beside "a", which the count at the end of the loop includes.
    write_file(root + "/z", "");
    struct Case {
        const char *at;  // the path whose pre-visit answers
        int answer;
        int result;
        std::vector<std::string> absent;  // never visited
    };
    // The walk takes its own control bits out of an answer and returns the rest: a stop with 8
    // yields 8, a prune with 16 yields 16. A plain 32 has no influence on the course of the walk
    // but still comes back at its end.
    const Case cases[] = {
        // A stop three levels down ends the walk at every level.
        {"/t/a/b/c", FILEUTL_WALK_STOP | 8, 8, {"/t/a/b/c/f"}},
        {"/t/a/b", FILEUTL_WALK_PRUNE | 16, 16, {"/t/a/b/c", "/t/a/b/c/f"}},
        {"/t/a/g", 32, 32, {}},
        // A callback's error result stops only with FILEUTL_WALK_STOP_ON_ERROR.
        {"/t/a/b", FILEUTL_WALK_ERROR, FILEUTL_WALK_ERROR, {}},
    };
    for (const Case &c : cases) {
        // Each case runs with and without the flag. It may change only the case that answers with
        // an error; the others must come out the same both times.
        for (int stop_on_error : {0, FILEUTL_WALK_STOP_ON_ERROR}) {
            Recorder rec(dir.path());
            rec.answer = [&](const std::string &p, int code) {
                return p == c.at && code == 1 ? c.answer : 0;
            };
            fileutl_walk_cb_t cb = {nullptr, FILEUTL_WALK_CB_PRE, Recorder::fn, &rec};
            int r = fileutl_walk_tree(root.c_str(), &cb, FILEUTL_WALK_RECURSE | stop_on_error);
            EXPECT_EQ(r, c.result) << c.at;
            std::vector<std::string> seen;
            for (const Visit &v : rec.visits)
                seen.push_back(v.path);
            for (const std::string &a : c.absent)
                EXPECT_EQ(std::count(seen.begin(), seen.end(), a), 0) << c.at << " " << a;
            // The stop bit is tested alone, the error as a whole value, because a negative number
            // has many bits set; this relies on the stop bit not being one of them. A walk that
            // does not stop must see all seven entries but the absent ones, so 7 - 2 = 5 for the
            // pruned directory.
            bool stops =
                (c.answer & FILEUTL_WALK_STOP) || (stop_on_error && c.answer == FILEUTL_WALK_ERROR);
            // Nothing after the stopping entry: the entries visited are a
            // prefix of the walk.
            if (stops)
                EXPECT_EQ(seen.back(), c.at) << c.at;
            else
                EXPECT_EQ(seen.size(), 7u - c.absent.size()) << c.at;
        }
    }
}

// An unreadable subdirectory, examined by an unprivileged user: the walk
// goes on, returns -4 and prints one message unless quiet.
TEST(FileutlWalk, UnreadableDirectoryIsReportedOnce)
{
    TempDir dir;
    // The child runs as another user and has to pass through this directory to reach the tree,
    // whatever mode it was created with.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string root = dir / "t";
    small_tree(root);
    // Mode 0 keeps out everybody but a privileged user, which is why the child must give up its
    // rights before it walks.
    make_dir(root + "/closed", 0);
    make_dir(root + "/zz");
    write_file(root + "/zz/after", "");
    for (int quiet : {0, FILEUTL_WALK_QUIET}) {
        auto r = run_in_child(
            [&] {
                // The distinct status shows that the setup failed, not the walk. The visits are
                // sent back through report() because the child's memory, and the recorder in it,
                // is lost when it exits.
                if (!drop_privileges())
                    return 99;
                Recorder rec(dir.path());
                fileutl_walk_cb_t cb = {nullptr, FILEUTL_WALK_CB_PRE, Recorder::fn, &rec};
                int w = fileutl_walk_tree(root.c_str(), &cb, FILEUTL_WALK_RECURSE | quiet);
                for (const Visit &v : rec.visits)
                    report(v.path + "\n");
                return w == FILEUTL_WALK_ERROR ? 0 : 1;
            },
            kstest::env());
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        // The closed directory itself is visited, since its status can be read from its parent;
        // only opening it fails. The entry under "zz" shows that its siblings are still walked.
        EXPECT_NE(r.report.find("/t/closed\n"), std::string::npos);
        EXPECT_NE(r.report.find("/t/zz/after\n"), std::string::npos);
        if (quiet)
            EXPECT_EQ(r.err, "");
        else
            EXPECT_EQ(r.err, "noname: Error: " + root + "/closed: Permission denied\n");
    }
    // Gives the directory a usable mode again, because with mode 0 an ordinary user could not list
    // it.
    chmod((root + "/closed").c_str(), 0755);
}

TEST(FileutlWalk, LinksAreFollowedOnlyWhenAskedAndLoopsAreNotEntered)
{
    TempDir dir;
    std::string root = dir / "t";
    small_tree(root);
    make_dir(dir / "elsewhere");
    write_file(dir / "elsewhere/e", "");
    // Resolved from t/a, where the link lies, "../../elsewhere" is the directory beside t. A walk
    // that resolved the text from the working directory would miss it.
    make_link("../../elsewhere", root + "/a/rel");  // relative link to a directory
    make_link(root + "/a/rel", root + "/a/chain");  // a chain of links
    make_link("..", root + "/a/b/up");              // a loop
    make_link(root, dir / "toroot");                // the root through a link
    // Walks in a child so that the messages can be captured, then hands back the visited paths in
    // seen, the messages in err and the walk's result as the exit status.
    auto walk = [&](const std::string &top, int flags, std::vector<std::string> *seen,
                    std::string *err) {
        auto r = run_in_child(
            [&] {
                Recorder rec(dir.path());
                fileutl_walk_cb_t cb = {nullptr, FILEUTL_WALK_CB_PRE, Recorder::fn, &rec};
                int w = fileutl_walk_tree(top.c_str(), &cb, FILEUTL_WALK_RECURSE | flags);
                for (const Visit &v : rec.visits)
                    report(v.path + "\n");
                // An exit status holds only 0 to 255, so the negative error result is turned into
                // 4.
                return w == FILEUTL_WALK_ERROR ? 4 : w;
            },
            kstest::env());
        seen->clear();
        size_t start = 0;
        // Cuts the report at its newlines. Each path was written with one after it, so nothing is
        // left over behind the last.
        for (size_t nl; (nl = r.report.find('\n', start)) != std::string::npos; start = nl + 1)
            seen->push_back(r.report.substr(start, nl - start));
        *err = r.err;
        return r.exit_code;
    };
    std::vector<std::string> seen;
    std::string err;
    // Holds seen by reference, so it answers for the latest walk, not for the one that was current
    // when it was defined.
    auto has = [&](const std::string &p) { return std::count(seen.begin(), seen.end(), p); };

    // Without following, a link is an entry like a file: it is visited once under its own name and
    // nothing below it appears.
    EXPECT_EQ(walk(root, 0, &seen, &err), 0);
    EXPECT_EQ(has("/t/a/rel"), 1);
    EXPECT_EQ(has("/t/a/rel/e"), 0);
    EXPECT_EQ(has("/t/a/b/up"), 1);

    // The link at the root is the root's only entry without following.
    EXPECT_EQ(walk(dir / "toroot", 0, &seen, &err), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"/toroot"}));
    // Following the root applies to the root alone: the links further down are still only visited.
    EXPECT_EQ(walk(dir / "toroot", FILEUTL_WALK_FOLLOW_ROOT, &seen, &err), 0);
    EXPECT_EQ(has("/toroot/a/rel"), 1);
    EXPECT_EQ(has("/toroot/a/rel/e"), 0);

    // Following everywhere: the chain and the relative link lead to the
    // other directory; the loop is reported and not entered.
    EXPECT_EQ(walk(root, FILEUTL_WALK_FOLLOW, &seen, &err), 4);
    // The same directory is reached twice, through "rel" and through "chain", and is walked both
    // times. That is no loop; only a directory that contains the current position is one, as "up"
    // is, leading from t/a/b back to t/a.
    EXPECT_EQ(has("/t/a/rel/e"), 1);
    EXPECT_EQ(has("/t/a/chain/e"), 1);
    EXPECT_EQ(has("/t/a/b/up"), 1);
    EXPECT_EQ(has("/t/a/b/up/a"), 0);
    // The whole output is compared, so the loop must give exactly one message and the other links
    // none.
    EXPECT_EQ(err, "noname: Error: " + root + "/a/b/up: Too many levels of symbolic links\n");
}

// A directory that is replaced by a link while the walk runs (here by the
// callback itself, between its examination and its opening) is not
// entered: the walk does not leave the tree.
TEST(FileutlWalk, DirectoryReplacedByALinkIsNotEntered)
{
    TempDir dir;
    std::string root = dir / "t";
    small_tree(root);
    make_dir(dir / "secret");
    write_file(dir / "secret/key", "");
    for (int follow : {0, FILEUTL_WALK_FOLLOW}) {
        auto r = run_in_child(
            [&] {
                Recorder rec(dir.path());
                // The visit before a directory's contents comes when its status is known but it
                // has not been opened. That is the moment in which the real directory is moved
                // away and a link to "secret" takes its name.
                rec.answer = [&](const std::string &p, int) {
                    if (p == "/t/a/b" &&
                        rename((root + "/a/b").c_str(), (dir / "moved").c_str()) == 0) {
                        EXPECT_EQ(symlink((dir / "secret").c_str(), (root + "/a/b").c_str()), 0);
                    }
                    return 0;
                };
                fileutl_walk_cb_t cb = {nullptr, FILEUTL_WALK_CB_PRE, Recorder::fn, &rec};
                int w = fileutl_walk_tree(root.c_str(), &cb, FILEUTL_WALK_RECURSE | follow);
                for (const Visit &v : rec.visits)
                    report(v.path + "\n");
                // Puts the tree back for the next round. The directory passes through "b2" because
                // a directory cannot be renamed onto a link, so the link has to be removed before
                // the old name is free.
                rename((dir / "moved").c_str(), (root + "/a/b2").c_str());
                unlink((root + "/a/b").c_str());
                rename((root + "/a/b2").c_str(), (root + "/a/b").c_str());
                return w == FILEUTL_WALK_ERROR ? 0 : 1;
            },
            kstest::env());
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.report.find("secret"), std::string::npos) << r.report;
        // This is the telling check: entered through the link, the file would appear as
        // "/t/a/b/key", a path without the word "secret".
        EXPECT_EQ(r.report.find("/key"), std::string::npos) << r.report;
        // Only the start of the message is compared, which leaves open which error the refused
        // opening gives.
        EXPECT_NE(r.err.find(root + "/a/b: "), std::string::npos) << r.err;
    }
}

// Paths of more than 1023 characters are errors, never handed out cut.
TEST(FileutlWalk, OverLongPathsAreReportedNotVisited)
{
    TempDir dir;
    std::string root = dir / "t";
    make_dir(root);
    // Six levels of 200 characters and a separator add 1206 characters to the root, more than the
    // limit whatever the root's length. Each name by itself stays below the usual 255 for one
    // component.
    const std::string part(200, 'd');
    std::string path = root;
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
        // Each level is made relative to the open descriptor of its parent, so the test never has
        // to hand over the long path itself. The parent is closed only after its child is open.
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        path += "/" + part;
    }
    int f = openat(fd, "leaf", O_CREAT | O_WRONLY, 0644);
    close(f);
    close(fd);
    auto r = run_in_child(
        [&] {
            size_t longest = 0;
            // With an empty base the paths are recorded uncut, so the lengths measured are those
            // the callback was given.
            Recorder rec("");
            rec.answer = [&](const std::string &p, int) {
                longest = std::max(longest, p.size());
                return 0;
            };
            fileutl_walk_cb_t cb = {nullptr, FILEUTL_WALK_CB_PRE, Recorder::fn, &rec};
            int w = fileutl_walk_tree(root.c_str(), &cb, FILEUTL_WALK_RECURSE);
            report(std::to_string(longest));
            return w == FILEUTL_WALK_ERROR ? 0 : 1;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_LE(std::stoul(r.report), 1023u);
    // One message only: the directory whose path is too long is not entered, so the levels below
    // it are not reported as well.
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(": File name too long\n"), std::string::npos) << r.err;
    // The whole name of the entry is reported.
    std::string deepest = root;
    // Finds the first level that passes the limit. With a root of 20 characters four levels give
    // 824 and the fifth 1025, so the fifth is the one named in the message.
    for (int i = 0; i < 6; i++) {
        deepest += "/" + part;
        if (deepest.size() > 1023)
            break;
    }
    EXPECT_NE(r.err.find(deepest), std::string::npos);
    // A root of 1024 characters is one over the limit and is refused as well. The callback list is
    // null here, so the error has to come before any callback is needed.
    EXPECT_EQ(fileutl_walk_tree((std::string(1024, '/')).c_str(), nullptr, FILEUTL_WALK_QUIET),
              FILEUTL_WALK_ERROR);
}

// Mounts in a private namespace: a tmpfs inside the tree is walked like
// any directory (its inode numbers repeat those of other file systems); a
// bind mount of the root inside itself would be endless and is reported.
TEST(FileutlWalk, MountsAndBindMountCycles)
{
    TempDir dir;
    std::string root = dir / "t";
    small_tree(root);
    make_dir(root + "/m");
    make_dir(root + "/a/cycle");
    auto r = run_in_child(
        [&] {
            // The statuses 98, 97 and 96 name the setup step that failed; they stay apart from 1,
            // which means a wrong result of the walk.
            if (!private_mounts())
                return 98;
            if (mount("none", (root + "/m").c_str(), "tmpfs", 0, "size=1m") != 0)
                return 97;
            // Made after the mount, so it lies in the tmpfs. A directory made earlier under "m"
            // would be hidden by it.
            mkdir((root + "/m/x").c_str(), 0755);
            write_file(root + "/m/x/y", "");
            Recorder rec(dir.path());
            fileutl_walk_cb_t cb = {nullptr, FILEUTL_WALK_CB_PRE, Recorder::fn, &rec};
            // The first walk runs before the cycle exists and must succeed, which shows that a
            // mount inside the tree is not mistaken for a loop.
            int first = fileutl_walk_tree(root.c_str(), &cb, FILEUTL_WALK_RECURSE);
            report(first == 0 ? "ok\n" : "fail\n");
            // From here on the root appears again below itself, at a/cycle. No link is involved,
            // so refusing to follow links would not end the walk.
            if (mount(root.c_str(), (root + "/a/cycle").c_str(), nullptr, MS_BIND, nullptr) != 0)
                return 96;
            // Only the visits of the second walk are reported; those of the first would hide an
            // entry that the second one missed.
            rec.visits.clear();
            int second = fileutl_walk_tree(root.c_str(), &cb, FILEUTL_WALK_RECURSE);
            for (const Visit &v : rec.visits)
                report(v.path + "\n");
            return second == FILEUTL_WALK_ERROR ? 0 : 1;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report.rfind("ok\n", 0), 0u) << r.report;
    // The mount point is visited but nothing below it, the same treatment as a loop made by a
    // link. The message is the same too.
    EXPECT_NE(r.report.find("/t/a/cycle\n"), std::string::npos);
    EXPECT_EQ(r.report.find("/t/a/cycle/a"), std::string::npos);
    EXPECT_NE(r.report.find("/t/m/x/y\n"), std::string::npos);
    EXPECT_EQ(r.err, "noname: Error: " + root + "/a/cycle: Too many levels of symbolic links\n");
}

// A callback that walks another tree: the inner walk's end must not free
// the path buffers the outer walk still uses (the sanitizer build sees a
// use after free).
TEST(FileutlWalk, NestedWalksKeepTheirBuffers)
{
    TempDir dir;
    small_tree(dir / "outer");
    small_tree(dir / "inner");
    Recorder inner(dir.path());
    fileutl_walk_cb_t icb = {nullptr, 0, Recorder::fn, &inner};
    Recorder outer(dir.path());
    // Starts a complete inner walk at each of the six visits of the outer one, so the inner
    // buffers come and go while the outer path is in use at every depth.
    outer.answer = [&](const std::string &, int) {
        fileutl_walk_tree((dir / "inner").c_str(), &icb, FILEUTL_WALK_RECURSE);
        return 0;
    };
    fileutl_walk_cb_t ocb = {nullptr, FILEUTL_WALK_CB_PRE, Recorder::fn, &outer};
    EXPECT_EQ(fileutl_walk_tree((dir / "outer").c_str(), &ocb, FILEUTL_WALK_RECURSE), 0);
    EXPECT_EQ(outer.visits.size(), 6u);
    // The inner callback has no flags and so gets just the two files of its tree, once for each of
    // the six outer visits: 12.
    EXPECT_EQ(inner.visits.size(), 6u * 2);
    // The outer paths must still be whole after all the inner walks.
    EXPECT_EQ(sorted(outer.visits).back().path, "/outer/a/g");
}

// A table of operations: the walk sees only what the table says.
TEST(FileutlWalk, WalksThroughAnOperationsTable)
{
    struct Fake {
        static int stat(const char *path, int, struct stat *st)
        {
            std::memset(st, 0, sizeof *st);
            std::string p = path;
            st->st_nlink = 1;
            // Uses the length of the path as inode number, which gives the two directories
            // different ones: 2 for "/v" and 4 for "/v/d". If they were equal, a walk that knows
            // loops by device and inode would take the second for the first.
            st->st_ino = p.size();
            st->st_mode = p == "/v" || p == "/v/d" ? S_IFDIR : S_IFREG;
            // The comma expression fails the way fileutl_stat() does: link count 0, errno set,
            // result -1.
            return p == "/v/bad" ? (st->st_nlink = 0, errno = EIO, -1) : 0;
        }
        static void *opendir(const char *path)
        {
            // The handle is a list on the heap that readdir() consumes and closedir() deletes, so
            // every opened handle must be closed exactly once.
            auto *list = new std::vector<std::string>;
            // Includes "." and "..", which the walk has to leave out by itself, and "bad", whose
            // status fails.
            if (std::string(path) == "/v")
                *list = {"d", "bad", "x", ".", ".."};
            else
                *list = {"y"};
            return list;
        }
        static fileutl_dirent_t *readdir(void *h, int)
        {
            // One entry is shared by all handles, so it is overwritten when the walk reads "/v/d"
            // before it is through with "/v". Nothing may be kept in it across calls.
            static fileutl_dirent_t e;
            auto *list = static_cast<std::vector<std::string> *>(h);
            if (list->empty())
                return nullptr;
            // Only the name is filled in. The other fields stay zero, as static storage starts, so
            // the walk must do with the name alone.
            std::snprintf(e.name, sizeof e.name, "%s", list->front().c_str());
            list->erase(list->begin());
            return &e;
        }
        static int closedir(void *h)
        {
            delete static_cast<std::vector<std::string> *>(h);
            return 0;
        }
    };
    const fileutl_fsops_t ops = {Fake::stat, Fake::opendir, Fake::readdir, Fake::closedir};
    auto r = run_in_child(
        [&] {
            Recorder rec("");
            fileutl_walk_cb_t cb = {nullptr, FILEUTL_WALK_CB_PRE, Recorder::fn, &rec};
            int w = fileutl_walk_tree_any("/v", &cb, &ops, FILEUTL_WALK_RECURSE);
            for (const Visit &v : rec.visits)
                report(v.path + " ");
            return w == FILEUTL_WALK_ERROR ? 0 : 1;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    // The made-up directory has a fixed order, so the visits can be compared unsorted. "/v/bad" is
    // missing: an entry without a status is reported but never reaches a callback.
    EXPECT_EQ(r.report, "/v /v/d /v/d/y /v/x ");
    EXPECT_EQ(r.err, "noname: Error: /v/bad: Input/output error\n");
}

// A working directory that has been removed: its status says no
// directory (no links), so the walk visits "." alone.
TEST(FileutlWalk, DeletedWorkingDirectory)
{
    TempDir dir;
    make_dir(dir / "gone");
    auto r = run_in_child(
        [&] {
            // Linux lets a directory be removed while it is a working directory; the process stays
            // in it although it no longer has a name.
            if (chdir((dir / "gone").c_str()) != 0 || rmdir((dir / "gone").c_str()) != 0)
                return 99;
            Recorder rec("");
            fileutl_walk_cb_t cb = {nullptr, 0, Recorder::fn, &rec};
            int w = fileutl_walk_tree(".", &cb, FILEUTL_WALK_RECURSE | FILEUTL_WALK_QUIET);
            // The callback has no flags, so it would not be called for a directory. The one visit
            // shows that "." was not treated as one.
            report(std::to_string(rec.visits.size()));
            return w;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "1");
    EXPECT_EQ(r.err, "");
}

// ---- A line with a time-out -------------------------------------------------

TEST(FileutlFgets, BufferedLinesHangUpsAndTimeOuts)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    FILE *fp = fdopen(p[0], "r");
    ASSERT_NE(fp, nullptr);
    // Both lines are written at once, so the first read can move both into the stream's buffer and
    // leave the pipe empty.
    ASSERT_EQ(write(p[1], "one\ntwo\n", 8), 8);
    char buf[64];
    // The 7s show that the call sets both results in every case, also to 0.
    int eof = 7, timed_out = 7;
    timeval tv = {0, 200000};
    ASSERT_EQ(fileutl_fgets_or_timeout(fp, &tv, sizeof buf, buf, &eof, &timed_out), 0);
    EXPECT_STREQ(buf, "one\n");
    EXPECT_EQ(eof + timed_out, 0);
    // "two" waits in the stream's buffer, not in the pipe.
    ASSERT_EQ(fileutl_fgets_or_timeout(fp, &tv, sizeof buf, buf, &eof, &timed_out), 0);
    // A wait on the descriptor alone would see the empty pipe and time out although a line is at
    // hand, so the stream's own buffer must be looked at first.
    EXPECT_STREQ(buf, "two\n");
    EXPECT_EQ(timed_out, 0);
    // Nothing more: the time runs out.
    ASSERT_EQ(fileutl_fgets_or_timeout(fp, &tv, sizeof buf, buf, &eof, &timed_out), 0);
    EXPECT_EQ(timed_out, 1);
    EXPECT_EQ(eof, 0);
    // After a time-out the buffer is an empty string, so the previous line cannot be taken for a
    // new one.
    EXPECT_STREQ(buf, "");
    // A line longer than the buffer comes in pieces.
    ASSERT_EQ(write(p[1], "abcdefgh\n", 9), 9);
    // A size of 5 leaves room for four characters and the terminator. The rest, "efgh" and the
    // newline, is what the next call returns.
    ASSERT_EQ(fileutl_fgets_or_timeout(fp, &tv, 5, buf, &eof, &timed_out), 0);
    EXPECT_STREQ(buf, "abcd");
    ASSERT_EQ(fileutl_fgets_or_timeout(fp, &tv, sizeof buf, buf, &eof, &timed_out), 0);
    EXPECT_STREQ(buf, "efgh\n");
    // The writer goes: a hang-up, which is the end of the file.
    close(p[1]);
    ASSERT_EQ(fileutl_fgets_or_timeout(fp, &tv, sizeof buf, buf, &eof, &timed_out), 0);
    // With the last writer gone the descriptor becomes readable and gives the end of the file,
    // which must be told apart from time running out.
    EXPECT_EQ(eof, 1);
    EXPECT_EQ(timed_out, 0);
    fclose(fp);
}

// The type that a signal handler may write to while the main program reads it; volatile makes the
// program look at memory each time.
volatile sig_atomic_t ticks;

void tick(int)
{
    // Written as an assignment because ++ on a volatile object is deprecated in C++20, which this
    // file needs for its defaulted comparison.
    ticks = ticks + 1;
}

// A signal that comes more often than the time-out interrupts the wait
// again and again (its handler does not restart calls): the wait still
// ends when its time is up.
TEST(FileutlFgets, FrequentSignalsDoNotStretchTheTimeOut)
{
    testsupport::ChildOptions options = kstest::env();
    // An outer limit, so that a wait that never ends fails the test instead of hanging it.
    options.timeout_seconds = 20;
    auto r = run_in_child(
        [] {
            int p[2];
            if (pipe(p) != 0)
                return 99;
            FILE *fp = fdopen(p[0], "r");
            struct sigaction sa = {};
            // The structure starts out zeroed, so SA_RESTART is not set and a blocked system call
            // returns with EINTR at each signal.
            sa.sa_handler = tick;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGALRM, &sa, nullptr);
            // A signal every 20 ms against a time-out of 300 ms, about 15 in all. A wait that
            // began anew with its full time after each one would never reach its end.
            itimerval every = {{0, 20000}, {0, 20000}};
            setitimer(ITIMER_REAL, &every, nullptr);
            char buf[16];
            int eof = 0, timed_out = 0;
            timeval tv = {0, 300000};
            int rc = fileutl_fgets_or_timeout(fp, &tv, sizeof buf, buf, &eof, &timed_out);
            itimerval off = {};
            setitimer(ITIMER_REAL, &off, nullptr);
            // Asking for more than two ticks makes sure that the wait really was interrupted. The
            // child keeps the pipe's writing end open, so the end of the file cannot be what ended
            // it.
            return rc == 0 && timed_out == 1 && eof == 0 && ticks > 2 ? 0 : 1;
        },
        options);
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_FALSE(r.timed_out);
}

// ---- Directory paths and unique names -------------------------------------

TEST(FileutlMkpath, CreatesWhatIsMissing)
{
    TempDir dir;
    std::string deep = dir / "a/b/c/d";
    // With 0 as the last argument the final component is taken for a file name and only the
    // directories before it are made; with 1 it is made too.
    EXPECT_EQ(fileutl_mkpath(deep.c_str(), 0755, 0), 0);
    struct stat st;
    EXPECT_EQ(stat((dir / "a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(exists(deep));
    EXPECT_EQ(fileutl_mkpath(deep.c_str(), 0755, 1), 0);
    EXPECT_TRUE(exists(deep));
    errno = 0;
    // Asked to make the last component, the call fails when that already exists, while directories
    // found on the way are no error.
    EXPECT_EQ(fileutl_mkpath(deep.c_str(), 0755, 1), 1);
    EXPECT_EQ(errno, EEXIST);
    // The trailing separator makes all of "deep" the directory part. It exists already, which is a
    // success when the last argument is 0.
    EXPECT_EQ(fileutl_mkpath((deep + "/").c_str(), 0755, 0), 0);
    // A file where a directory should be.
    write_file(dir / "f", "");
    // Two depths are tried: first the file stands in the middle of the path, then it is itself the
    // last directory needed.
    EXPECT_EQ(fileutl_mkpath((dir / "f/x/y").c_str(), 0755, 0), 1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(fileutl_mkpath((dir / "f/y").c_str(), 0755, 0), 1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(fileutl_mkpath((dir.path() + "/" + std::string(1100, 'x')).c_str(), 0755, 0), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // The mode applies, less the umask.
    auto r = run_in_child([&] {
        // The umask belongs to the whole process, so it is cleared in a child and the test program
        // keeps its own.
        umask(0);
        return fileutl_mkpath((dir / "m/n/o").c_str(), 0710, 1);
    });
    EXPECT_EQ(r.exit_code, 0);
    // Looks at a directory in the middle of the path: the mode is not meant for the last one
    // alone.
    ASSERT_EQ(stat((dir / "m/n").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0710u);
}

// Two processes create the same path at the same moment: both succeed.
TEST(FileutlMkpath, TwoProcessesRacing)
{
    TempDir dir;
    for (int round = 0; round < 40; round++) {
        std::string path =
            dir / (std::string("r").append(std::to_string(round)).append("/a/b/c/d/e/f/g"));
        // The pipe is the starting signal. Both children block in read() until no writing end is
        // left, and then both get the end of the file at once.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t pids[2];
        for (pid_t &pid : pids) {
            pid = fork();
            if (pid == 0) {
                char c;
                // A child has to close its own copy of the writing end, or its read() would wait
                // for itself for ever.
                close(go[1]);
                if (read(go[0], &c, 1) != 0)
                    _exit(3);
                // The status carries the error as 10 + errno % 100, so it cannot be mistaken for
                // success or for the 3 of a failed start. _exit() skips the exit handlers and
                // stream buffers that the child shares with the test program.
                _exit(fileutl_mkpath(path.c_str(), 0755, 0) == 0 ? 0 : 10 + errno % 100);
            }
        }
        close(go[0]);
        close(go[1]);
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
        }
    }
}

TEST(FileutlRenameUnique, TakesTheFirstFreeNumber)
{
    TempDir dir;
    std::string f = dir / "f";
    struct Step {
        const char *suffix;
        int sep;
        const char *expect;
    };
    // The steps depend on their order, as each leaves its file behind for the next. Without a
    // suffix a number is used at once; a suffix is first tried bare and gets a number only when
    // taken, so the second ".bak" becomes "f.bak.1". A separator of 0 means a dot.
    const Step steps[] = {
        {nullptr, 0, "f.1"},    {"", 0, "f.2"},           {".bak", 0, "f.bak"},
        {".bak", 0, "f.bak.1"}, {".bak", '-', "f.bak-1"}, {nullptr, '_', "f_1"},
        {nullptr, 0, "f.4"},  // f.3 is taken
    };
    write_file(dir / "f.3", "keep");
    for (const Step &s : steps) {
        // The file's contents are the name it should receive, so reading it back shows that it was
        // this file that went there.
        write_file(f, s.expect);
        char out[256] = "";
        // A leftover error number that a successful rename must clear, although it met names that
        // were taken.
        errno = 5;
        ASSERT_EQ(fileutl_rename_unique_ext(f.c_str(), s.suffix, s.sep, sizeof out, out), 0)
            << s.expect;
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(std::string(out), dir / s.expect);
        EXPECT_EQ(read_file(dir / s.expect), s.expect);
        EXPECT_FALSE(exists(f));
    }
    EXPECT_EQ(read_file(dir / "f.3"), "keep");
    // A name that would not fit the caller's buffer: nothing is renamed.
    write_file(f, "x");
    char small[8];
    // The temporary path with ".bak" is longer than 8 bytes. The length has to be checked before
    // the rename, or the file would be moved to a name the caller never learns.
    EXPECT_EQ(fileutl_rename_unique(f.c_str(), ".bak", sizeof small, small), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_TRUE(exists(f));
    // The null buffer of size 0 is for a caller that does not want the new name.
    EXPECT_EQ(fileutl_rename_unique((dir / "none").c_str(), nullptr, 0, nullptr), 1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(fileutl_rename(f.c_str(), (dir / "g").c_str()), 0);
    EXPECT_EQ(fileutl_rename(f.c_str(), (dir / "g").c_str()), 1);
}

// Another process creates the names that the rename tries: none of its
// files is ever replaced.
TEST(FileutlRenameUnique, NeverReplacesAFileCreatedMeanwhile)
{
    TempDir dir;
    std::string f = dir / "f";
    for (int round = 0; round < 100; round++) {
        write_file(f, "mine");
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t pid = fork();
        if (pid == 0) {
            char c;
            close(go[1]);
            if (read(go[0], &c, 1) != 0)
                _exit(3);
            int created = 0;
            for (int i = 1; i <= 3; i++) {
                std::string name = f + "." + std::to_string(i);
                // O_EXCL lets the child count only the files it really created; a number that the
                // rename took first is skipped.
                int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
                if (fd >= 0) {
                    if (write(fd, "theirs", 6) != 6)
                        _exit(99);
                    close(fd);
                    created++;
                }
            }
            // The number of files created, 0 to 3, is the exit status.
            _exit(created);
        }
        close(go[0]);
        close(go[1]);
        char out[256];
        int r = fileutl_rename_unique(f.c_str(), nullptr, sizeof out, out);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_EQ(r, 0);
        EXPECT_EQ(read_file(out), "mine");
        int theirs = 0;
        // Goes up to 4 because the child can take all of 1 to 3, and the renamed file is then f.4.
        // Every name is removed, so the next round starts with none taken.
        for (int i = 1; i <= 4; i++) {
            std::string name = f + "." + std::to_string(i);
            if (exists(name) && read_file(name) == "theirs")
                theirs++;
            unlink(name.c_str());
        }
        ASSERT_TRUE(WIFEXITED(status));
        // A replaced file would no longer read "theirs", and the count would fall below what the
        // child says it created.
        EXPECT_EQ(theirs, WEXITSTATUS(status)) << "round " << round;
    }
}

// Two processes renaming at once to names that overlap: "p" with the
// suffix "q" tries pq, pq.1, ... while "pq" itself goes to pq.1, ...:
// both files survive, each under its own name.
TEST(FileutlRenameUnique, TwoProcessesRacing)
{
    TempDir dir;
    std::string p = dir / "p", pq = dir / "pq";
    for (int round = 0; round < 100; round++) {
        write_file(p, "from p");
        write_file(pq, "from pq");
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t pids[2];
        for (int k = 0; k < 2; k++) {
            pids[k] = fork();
            if (pids[k] == 0) {
                char c;
                close(go[1]);
                if (read(go[0], &c, 1) != 0)
                    _exit(3);
                // If "pq" moves first it becomes pq.1 and "p" can become pq. If "p" is first it
                // finds pq taken and becomes pq.1, and the other goes on to pq.2.
                int r = k == 0 ? fileutl_rename_unique(p.c_str(), "q", 0, nullptr)
                               : fileutl_rename_unique(pq.c_str(), nullptr, 0, nullptr);
                _exit(r == 0 ? 0 : 10 + errno % 100);
            }
        }
        close(go[0]);
        close(go[1]);
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
        }
        std::vector<std::string> contents;
        char **names = nullptr;
        // Which names result depends on the race, so the whole directory is read and only the
        // contents are compared: both texts, each once.
        int n = fileutl_read_whole_dir(dir.path().c_str(), STG_AREA_HEAP, &names);
        for (int i = 0; i < n; i++) {
            std::string name = names[i];
            if (name != "." && name != "..") {
                contents.push_back(read_file(dir / name));
                // Empties the directory, so names of this round cannot stand in the way of the
                // next.
                unlink((dir / name).c_str());
            }
            stg_free(names[i]);
        }
        stg_free(names);
        std::sort(contents.begin(), contents.end());
        EXPECT_EQ(contents, (std::vector<std::string>{"from p", "from pq"})) << "round " << round;
    }
}

// ---- Temporary files and directories --------------------------------------

// The digits of a temporary name made with prefix "p" in `dir`, or -1.
int counter_of(const std::string &name, const std::string &dir, const std::string &ext = "")
{
    std::smatch m;
    std::regex re(dir + "/p([0-9]{5})" + (ext.empty() ? "" : "\\." + ext));
    // The whole name must match, not just a part of it, and leading zeros are dropped: "p00042"
    // gives 42.
    return std::regex_match(name, m, re) ? std::stoi(m[1]) : -1;
}

TEST(FileutlTmp, NamesModesAndConsecutiveCounters)
{
    TempDir dir;
    auto r = run_in_child(
        [&] {
            // With no umask in the way, the modes found below are those that the functions asked
            // for themselves.
            umask(0);
            char a[256], b[256];
            FILE *fa = fileutl_tmpfile_ext(dir.path().c_str(), "p", "txt", a, sizeof a);
            FILE *fb = fileutl_tmpfile_ext_binary(dir.path().c_str(), "p", "txt", b, sizeof b);
            if (fa == nullptr || fb == nullptr)
                return 1;
            // The text and the binary variant draw from one counter, so the second name is the
            // next number; after 99999 comes 0.
            int na = counter_of(a, dir.path(), "txt"), nb = counter_of(b, dir.path(), "txt");
            if (na < 0 || nb != (na + 1) % 100000)
                return 2;
            struct stat st;
            if (stat(a, &st) != 0 || (st.st_mode & 07777) != 0600)
                return 3;
            // The data must be flushed first, because read_file() opens the file by name and
            // cannot see what is still in this stream's buffer.
            if (fputs("hello", fa) < 0 || fflush(fa) != 0 || read_file(a) != "hello")
                return 4;
            if ((fcntl(fileno(fa), F_GETFD) & FD_CLOEXEC) == 0)
                return 5;
            fclose(fa);
            fclose(fb);
            // An explicit mode; a name that is taken (even by a dangling
            // link) is stepped over and the link's target never created.
            std::string next =
                dir.path() + "/p" + std::to_string(100000 + (nb + 1) % 100000).substr(1);
            // The name predicts the next number with its zeros: 100000 + 42 is 100042, and without
            // its first digit that is "00042".
            if (symlink((dir / "target").c_str(), next.c_str()) != 0)
                return 6;
            char c[256];
            FILE *fc =
                fileutl_tmpfile_ext_opt(dir.path().c_str(), "p", nullptr, c, sizeof c, 0, 0640);
            // The number nb + 1 is taken by the link, so nb + 2 is expected. Opening without
            // O_EXCL would have followed the dangling link and created "target".
            if (fc == nullptr || counter_of(c, dir.path()) != (nb + 2) % 100000 ||
                exists(dir / "target"))
                return 7;
            if (stat(c, &st) != 0 || (st.st_mode & 07777) != 0640)
                return 8;
            fclose(fc);
            // Directories have a counter of their own.
            char d1[256], d2[256];
            // A mode of -1 selects the default, which for a directory turns out to be 0700 below.
            if (fileutl_tmpdir(dir.path().c_str(), "p", d1, sizeof d1, -1) != 0 ||
                fileutl_tmpdir(dir.path().c_str(), "p", d2, sizeof d2, -1) != 0)
                return 9;
            if (counter_of(d2, dir.path()) != (counter_of(d1, dir.path()) + 1) % 100000)
                return 10;
            if (stat(d1, &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700)
                return 11;
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
}

TEST(FileutlTmp, WithoutANameTheFileIsGoneAlready)
{
    TempDir dir;
    FILE *fp = fileutl_tmpfile_ext(dir.path().c_str(), "p", nullptr, nullptr, 0);
    ASSERT_NE(fp, nullptr);
    struct stat st;
    ASSERT_EQ(fstat(fileno(fp), &st), 0);
    // No links are left, yet the open stream can still be written; the space is given back when it
    // is closed.
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_GE(fputs("data", fp), 0);
    fclose(fp);
    char **names = nullptr;
    // Only "." and ".." are left.
    EXPECT_EQ(fileutl_read_whole_dir(dir.path().c_str(), STG_AREA_HEAP, &names), 2);
    for (int i = 0; i < 2; i++)
        stg_free(names[i]);
    stg_free(names);
}

// Run by the next test in fresh processes (a forked child would share the
// counter of its parent): the first temporary name of the process, and
// whether the caller's pseudo-random sequence was left alone.
TEST(FileutlTmp, DISABLED_FirstCounterOfAProcess)
{
    const char *dir = std::getenv("FILEUTL_TEST_DIR");
    ASSERT_NE(dir, nullptr);
    // The same seed twice gives the same sequence. The number drawn first is the one expected
    // after the call, and any use of rand() or srand() inside it would yield another.
    srand(42);
    int before = rand();
    srand(42);
    char name[256];
    FILE *fp = fileutl_tmpfile_ext(dir, "p", nullptr, name, sizeof name);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(rand(), before);
    fclose(fp);
    // The parent test finds this line in the output, so its form has to agree with the expression
    // there.
    std::printf("counter=%d\n", counter_of(name, dir));
}

// The counter starts at a random number, not one the process id tells,
// and leaves the caller's pseudo-random sequence alone.
TEST(FileutlTmp, CounterStartIsRandomAndRandIsUntouched)
{
    TempDir dir;
    std::vector<int> starts;
    for (int i = 0; i < 4; i++) {
        testsupport::RunOptions options;
        options.env = {"FILEUTL_TEST_DIR=" + dir.path()};
        // Starts this same test program again, limited to the one disabled test. Being a new
        // program, it has no counter yet.
        auto r = testsupport::run({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=FileutlTmp.DISABLED_FirstCounterOfAProcess"},
                                  options);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("counter=([0-9]+)"))) << r.out;
        starts.push_back(std::stoi(m[1]));
    }
    std::sort(starts.begin(), starts.end());
    // unique() needs the sorted order and returns the end of the distinct values. Two equal starts
    // may happen by chance; only four equal ones fail the test.
    EXPECT_GT(std::unique(starts.begin(), starts.end()) - starts.begin(), 1);
}

TEST(FileutlTmp, PrefixIsShortenedToFitAndTheDefaultDirectory)
{
    TempDir dir;
    auto r = run_in_child(
        [&] {
            std::string d = dir.path();
            // Room for the directory, '/', 3 bytes of prefix, 5 digits, ".e"
            size_t size = d.size() + 1 + 3 + 5 + 2 + 1;
            char out[1100];
            // Six characters of prefix are given but the size leaves room for three, so the name
            // must become "ppp" with all its digits and the extension.
            FILE *fp = fileutl_tmpfile_ext(d.c_str(), "pppppp", "e", out, size);
            if (fp == nullptr)
                return 1;
            fclose(fp);
            if (!std::regex_match(std::string(out), std::regex(d + "/ppp[0-9]{5}\\.e")))
                return 2;
            errno = 0;
            // Even without any prefix 9 bytes are needed after the directory: the separator, 5
            // digits, ".e" and the terminator. With 8 there is nothing left to shorten.
            if (fileutl_tmpfile_ext(d.c_str(), "p", "e", out, d.size() + 8) != nullptr ||
                errno != ENAMETOOLONG)
                return 3;
            // No directory given, or one that cannot be written: TMPDIR,
            // without its trailing separators.
            FILE *fd = fileutl_tmpfile_ext(nullptr, nullptr, nullptr, out, sizeof out);
            if (fd == nullptr)
                return 4;
            fclose(fd);
            // A null prefix becomes "tmp", and the three separators at the end of TMPDIR are gone.
            if (!std::regex_match(std::string(out), std::regex(d + "/tmp[0-9]{5}")))
                return 5;
            char t[1100];
            size_t len = 0;
            // The directory given does not exist, so the one from TMPDIR is returned. The length
            // excludes the terminator.
            if (fileutl_get_tmpdir((d + "/none").c_str(), t, sizeof t, &len) != 0 || t != d ||
                len != d.size())
                return 6;
            if (fileutl_get_tmpdir((d + "//").c_str(), t, sizeof t, &len) != 0 || t != d)
                return 7;
            // The buffer must be at least 16 bytes larger than the directory's name: 15 is refused
            // although the name itself would fit.
            if (fileutl_get_tmpdir(nullptr, t, d.size() + 15, nullptr) != 2 ||
                errno != ENAMETOOLONG)
                return 8;
            if (fileutl_get_tmpdir(nullptr, t, d.size() + 16, nullptr) != 0)
                return 9;
            return 0;
        },
        kstest::env({"TMPDIR=" + dir.path() + "///"}));
    EXPECT_EQ(r.exit_code, 0) << describe(r);
}

// A full file system: the operations fail with ENOSPC, and end.
TEST(FileutlTmp, FullFileSystem)
{
    TempDir dir;
    make_dir(dir / "m");
    auto r = run_in_child(
        [&] {
            if (!private_mounts())
                return 98;
            std::string m = dir / "m";
            // The files stay empty, so it is the limit of 4 inodes that is reached, not the 64k of
            // space.
            if (mount("none", m.c_str(), "tmpfs", 0, "size=64k,nr_inodes=4") != 0)
                return 97;
            int made = 0;
            char name[256];
            FILE *fp;
            // Closing a stream leaves its file in place, so each turn uses up an inode. The loop
            // ends only if the call gives up on a full file system instead of trying number after
            // number.
            while ((fp = fileutl_tmpfile_ext(m.c_str(), "p", nullptr, name, sizeof name)) !=
                   nullptr) {
                fclose(fp);
                made++;
            }
            if (errno != ENOSPC || made == 0 || made > 4)
                return 1;
            if (fileutl_tmpdir(m.c_str(), "p", name, sizeof name, -1) != 1 || errno != ENOSPC)
                return 2;
            if (fileutl_mkpath((m + "/a/b/c").c_str(), 0755, 1) != 1 || errno != ENOSPC)
                return 3;
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
}

// ---- Search paths ---------------------------------------------------------

TEST(FileutlSearch, SearchPathsIndexesAndExtensions)
{
    TempDir dir;
    make_dir(dir / "d1");
    make_dir(dir / "d2");
    make_dir(dir / "d3");
    write_file(dir / "d2/prog", "");
    chmod((dir / "d2/prog").c_str(), 0755);
    write_file(dir / "d3/prog", "");
    write_file(dir / "d3/data.cfg", "");
    // Four entries, counted from 0: d1, an empty one, d2 with a trailing separator, and d3. The
    // separator must not appear twice in the result.
    std::string search = dir / "d1" + "::" + dir / "d2/" + ":" + dir / "d3";
    char out[256];
    int index = -1;
    EXPECT_EQ(fileutl_resolve_pathname(search.c_str(), "prog", F_OK, sizeof out, out), 0);
    EXPECT_EQ(std::string(out), dir / "d2/prog");
    EXPECT_EQ(
        fileutl_resolve_pathname_index(search.c_str(), "prog", 0, X_OK, sizeof out, out, &index),
        0);
    EXPECT_EQ(index, 2);  // the empty entry counts
    // Starting at entry 3 passes over the match in d2. This is how a caller can go on searching
    // after an earlier result.
    EXPECT_EQ(
        fileutl_resolve_pathname_index(search.c_str(), "prog", 3, F_OK, sizeof out, out, &index),
        0);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(std::string(out), dir / "d3/prog");
    EXPECT_EQ(
        fileutl_resolve_pathname_index(search.c_str(), "prog", 4, F_OK, sizeof out, out, &index),
        2);
    EXPECT_EQ(fileutl_resolve_pathname(search.c_str(), "none", F_OK, sizeof out, out), 2);
    EXPECT_EQ(errno, ENOENT);
    // An empty entry is no directory: a file in the current one is not found.
    EXPECT_EQ(fileutl_resolve_pathname("::", "fileutl_test", F_OK, sizeof out, out), 2);
    // The search functions return 2 here as they do for a name that is not found, so errno is what
    // tells a small buffer from a missing file.
    EXPECT_EQ(fileutl_resolve_pathname(search.c_str(), "prog", F_OK, 5, out), 2);
    EXPECT_EQ(errno, ENAMETOOLONG);
    std::string long_name(1100, 'n');
    EXPECT_EQ(fileutl_resolve_pathname(search.c_str(), long_name.c_str(), F_OK, sizeof out, out),
              2);
    EXPECT_EQ(errno, ENAMETOOLONG);

    // The extensions are tried from left to right: data.txt does not exist, so data.cfg is found.
    EXPECT_EQ(fileutl_resolve_pathname_by_ext((dir / "d3/data").c_str(), F_OK, ".txt:.cfg",
                                              sizeof out, out),
              0);
    EXPECT_EQ(std::string(out), dir / "d3/data.cfg");
    EXPECT_EQ(
        fileutl_resolve_pathname_by_ext((dir / "d3/prog").c_str(), F_OK, nullptr, sizeof out, out),
        0);
    // An extension has to be given with its dot; "cfg" does not find data.cfg.
    EXPECT_EQ(
        fileutl_resolve_pathname_by_ext((dir / "d3/data").c_str(), F_OK, "cfg", sizeof out, out),
        2);
    EXPECT_EQ(fileutl_resolve_pathname_by_ext((dir / "d3/data").c_str(), F_OK, ".cfg", 4, out), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(fileutl_resolve_pathname_index_with_ext(search.c_str(), "data", 0, R_OK, ".x:.cfg",
                                                      sizeof out, out, &index),
              0);
    EXPECT_EQ(std::string(out), dir / "d3/data.cfg");
    EXPECT_EQ(index, 3);
}

TEST(FileutlSearch, PatternsInTheFirstEntryThatHasThem)
{
    TempDir dir;
    for (const char *d : {"d1", "d2", "d3"})
        make_dir(dir / d);
    for (const char *f : {"d1/x.h", "d2/b.c", "d2/a.c", "d2/B.c", "d2/x.h", "d3/c.c"})
        write_file(dir / f, "");
    // Makes c.c in d3 the only executable file, which the search with X_OK below relies on.
    chmod((dir / "d3/c.c").c_str(), 0755);
    std::string search = dir / "d1" + ":" + dir / "none" + ":" + dir / "d2" + ":" + dir / "d3";
    // Copies the null-terminated array into strings, so the comparison does not depend on the
    // area. A null array counts as empty.
    auto texts = [](char **result) {
        std::vector<std::string> v;
        for (char **p = result; p != nullptr && *p != nullptr; p++)
            v.push_back(*p);
        return v;
    };
    stg_area_t *area = stg_create_area(1024);
    char **result = nullptr;
    int index = -1;
    // d1 has no match and "none" does not exist, so both are passed over, but they count in the
    // index. The names come sorted by character code, with "B" before "a".
    ASSERT_EQ(
        fileutl_resolve_pattern_index(search.c_str(), "*.c", 0, F_OK, area, 1, &result, &index), 0);
    EXPECT_EQ(texts(result),
              (std::vector<std::string>{dir / "d2/B.c", dir / "d2/a.c", dir / "d2/b.c"}));
    EXPECT_EQ(index, 2);
    ASSERT_EQ(
        fileutl_resolve_pattern_index(search.c_str(), "?.c", 3, F_OK, area, 0, &result, &index), 0);
    EXPECT_EQ(texts(result), (std::vector<std::string>{dir / "d3/c.c"}));
    EXPECT_EQ(index, 3);
    // The access check passes over d2 (nothing there may be run); without
    // the check, d2's names are taken.
    ASSERT_EQ(
        fileutl_resolve_pattern_index(search.c_str(), "*.c", 0, X_OK, area, 1, &result, &index), 0);
    EXPECT_EQ(texts(result), (std::vector<std::string>{dir / "d3/c.c"}));
    ASSERT_EQ(fileutl_resolve_pattern_index(search.c_str(), "a.c", 0, FILEUTL_ACCESS_NONE, area, 1,
                                            &result, &index),
              0);
    EXPECT_EQ(texts(result), (std::vector<std::string>{dir / "d2/a.c"}));
    // A file in the search path stands for itself when its leaf matches.
    std::string files = dir / "d2/x.h" + ":" + dir / "d3/c.c";
    // The leaf of the first file, "x.h", does not match the pattern, so the answer comes from
    // entry 1.
    ASSERT_EQ(
        fileutl_resolve_pattern_index(files.c_str(), "*.c", 0, F_OK, area, 1, &result, &index), 0);
    EXPECT_EQ(texts(result), (std::vector<std::string>{dir / "d3/c.c"}));
    EXPECT_EQ(index, 1);
    stg_delete_area(&area);

    // A pattern without a match gives 2 and a null result. An invalid one, like the unclosed
    // bracket further down, gives 1 with EINVAL.
    EXPECT_EQ(fileutl_resolve_pattern_index(search.c_str(), "*.z", 0, F_OK, STG_AREA_HEAP, 1,
                                            &result, &index),
              2);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(fileutl_resolve_pattern_index(search.c_str(), "*.c", 4, F_OK, STG_AREA_HEAP, 1,
                                            &result, &index),
              2);
    errno = 0;
    EXPECT_EQ(fileutl_resolve_pattern_index(search.c_str(), "[a", 0, F_OK, STG_AREA_HEAP, 1,
                                            &result, &index),
              1);
    EXPECT_EQ(errno, EINVAL);
    // The index is not wanted here, so null is passed for it. The "*" finds the four files of d2
    // but not "." and "..".
    ASSERT_EQ(fileutl_resolve_pattern_index(search.c_str(), "*", 2, F_OK, STG_AREA_HEAP, 1, &result,
                                            nullptr),
              0);
    EXPECT_EQ(texts(result).size(), 4u);
    // Results in the heap belong to the caller and go back through this function, which accepts
    // null as well.
    fileutl_resolve_pattern_free(result);
    fileutl_resolve_pattern_free(nullptr);
}

TEST(FileutlSearch, ResolveSymlinkJoinsRelativeTargets)
{
    TempDir dir;
    make_dir(dir / "d");
    // The target is joined to the link's directory as text, giving "d/../x". Nothing is
    // simplified, and the target does not have to exist.
    make_link("../x", dir / "d/rel");
    make_link("/abs/y", dir / "d/abs");
    write_file(dir / "d/file", "");
    struct Row {
        std::string path;
        int result;
        std::string out;
    };
    const Row rows[] = {
        {dir / "d/rel", 0, dir / "d/../x"},
        {dir / "d/abs", 0, "/abs/y"},
        {dir / "d/file", 0, ""},
        {dir / "d/none", 1, ""},
    };
    for (const Row &r : rows) {
        // The junk shows that a file that is no link gives success with an emptied buffer. After a
        // failure the contents are not checked.
        char out[256] = "junk";
        EXPECT_EQ(fileutl_resolve_symlink(r.path.c_str(), sizeof out, out), r.result) << r.path;
        if (r.result == 0) {
            EXPECT_EQ(std::string(out), r.out);
        }
    }
    // "/abs/y" needs 7 bytes with its terminator.
    char small[4];
    EXPECT_EQ(fileutl_resolve_symlink((dir / "d/abs").c_str(), sizeof small, small), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // A link named without a directory keeps its target as it is.
    auto r = run_in_child([&] {
        if (chdir((dir / "d").c_str()) != 0)
            return 99;
        char out[256];
        return fileutl_resolve_symlink("rel", sizeof out, out) == 0 && std::string(out) == "../x"
                   ? 0
                   : 1;
    });
    EXPECT_EQ(r.exit_code, 0);
}

// ---- Pattern lists --------------------------------------------------------

TEST(FileutlPattList, MatchesTheTailOfTheName)
{
    stg_area_t *area = stg_create_area(1024);
    list_t *list = list_create(area, 0);
    const char *patterns[] = {"b/%.c", "a/b", "%.h", "lib%", "x/%/y", "ab%bc"};
    // Keeps the cell of every pattern, so that the rows can name the expected one by its position
    // in the list.
    std::vector<list_elem_t *> cells;
    for (const char *p : patterns)
        cells.push_back(list_append(list, const_cast<char *>(p)));
    struct Row {
        const char *name;
        // exact is 1 when the pattern that matched has no "%"; cell is the pattern's index, or -1
        // for none.
        int match, exact, cell;
    };
    const Row rows[] = {
        {"a/b/x.c", 1, 0, 0}, {"b/x.c", 1, 0, 0},  {"x.c", 0, 0, -1},   {"x/a/b", 1, 1, 1},
        {"a/b", 1, 1, 1},     {"/a/b", 1, 1, 1},   {"a/bb", 0, 0, -1},  {"s/t.h", 1, 0, 2},
        {"libz", 1, 0, 3},    {"x/libz", 1, 0, 3}, {"x/q/y", 0, 0, -1}, {"abc", 1, 0, 5},
        {"b/.c", 1, 0, 0},
    };
    for (const Row &r : rows) {
        // Both results start with values that no call would give, so they must be set even when
        // nothing matches: exact to 0 and the cursor to null.
        int exact = 9;
        list_elem_t *cursor = reinterpret_cast<list_elem_t *>(1);
        EXPECT_EQ(fileutl_patt_list_matched_cell(list, r.name, &cursor, &exact), r.match) << r.name;
        EXPECT_EQ(exact, r.exact) << r.name;
        EXPECT_EQ(cursor, r.cell < 0 ? nullptr : cells[static_cast<size_t>(r.cell)]) << r.name;
        EXPECT_EQ(fileutl_patt_list_match(list, r.name, &exact), r.match) << r.name;
    }
    stg_delete_area(&area);
}

TEST(FileutlPattList, NullArgumentsFailTheirAssertions)
{
    list_t *list = list_create(STG_AREA_HEAP, 0);
    int exact;
    struct Row {
        // Each call is wrapped so that it can run in a child of its own, because a failed
        // assertion ends the process with SIGABRT.
        std::function<void()> call;
        const char *text;
    };
    const Row rows[] = {
        {[&] { fileutl_patt_list_match(list, nullptr, &exact); }, "name != NULL"},
        {[&] { fileutl_patt_list_match(list, "a", nullptr); }, "exact != NULL"},
        {[&] { fileutl_patt_list_matched_cell(list, "a", nullptr, &exact); },
         "match_cursor_p != NULL"},
    };
    for (const Row &row : rows) {
        auto r = run_in_child(
            [&] {
                row.call();
                return 0;
            },
            kstest::env());
        EXPECT_EQ(r.signal, SIGABRT) << describe(r);
        // The message has to contain the text of the condition, which shows that the intended
        // assertion failed and not another one.
        EXPECT_NE(r.err.find(std::string("PFM_ASSERT:(") + row.text + ") failed"),
                  std::string::npos)
            << r.err;
    }
    // The children worked on copies of the list, so the one in this process is still whole and has
    // to be freed here.
    list_destroy(list);
}

}  // namespace
