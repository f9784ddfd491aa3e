// Path names: the textual arithmetic by tables of cases, and the physical
// absolute name on real trees (link chains, relative links, loops,
// unreadable directories under another user, a deleted working directory,
// tmpfs and bind mounts in a private mount namespace).
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "ks/fileutl_path.h"
#include "ks_seams.h"
#include "ks_test.h"
#include "mount_ns.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;
using testsupport::TempDir;

namespace {

// Resolves links through the C library, so the expected names come from a source other than the
// code under test. A failure gives "", which SetUp refuses.
std::string physical(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? buf : "";
}

// ---- Removing dots ----------------------------------------------------

TEST(FileutlRemoveDots, Table)
{
    // In "/a/./b/../c" the dot is dropped and `..` takes b away, leaving "/a/c". A relative name
    // is not reduced to nothing: "a/.." and "x//.." stay as they are, whereas "/a/.." can become
    // "/". A leading "./" or a `..` with nothing before it to remove is kept too.
    struct Case {
        const char *path, *want;
    } cases[] = {
        {"/a/./b/../c", "/a/c"},
        {"a/./b", "a/b"},
        {"a/.", "a"},
        {"/a/b/..", "/a"},
        {"a/b/..", "a"},
        {"a/..", "a/.."},
        {"../x", "../x"},
        {"x/../..", "x/../.."},
        {"/..", "/.."},
        {"/a/..", "/"},
        {"/.", "/"},
        {"", "/"},
        {"./a", "./a"},
        {"a//b", "a//b"},
        {"a/.../b", "a/.../b"},
        // A `..` removes the last real component, not the empty one
        // between two separators: a/b//../c is a/c.
        {"a/b//../c", "a/c"},
        {"/a//..", "/"},
        {"x//..", "x//.."},
        {"//..", "//.."},
        {"a/b/", "a/b/"},
        {"a/./", "a/"},
        {"a/..b/.", "a/..b"},
    };
    for (const Case &c : cases) {
        char out[64];
        const char *got = fileutl_remove_embedded_dots(c.path, out, sizeof out);
        EXPECT_STREQ(got, c.want) << "path \"" << c.path << "\"";
        // Cleaning again changes nothing.
        char again[64];
        // After a failed call out may hold nothing usable, so it is fed back in only when a result
        // came back.
        if (got != nullptr) {
            EXPECT_STREQ(fileutl_remove_embedded_dots(out, again, sizeof again), c.want) << c.path;
        }
    }
}

TEST(FileutlRemoveDots, OutputSizeAtTheLimit)
{
    char out[8];
    // The size that counts is that of the result, not of the input: "/ab/c" takes 5 characters and
    // the NUL, so 6 bytes are enough although the input needs 8. One byte less gives null, not a
    // cut name.
    EXPECT_STREQ(fileutl_remove_embedded_dots("/ab/./c", out, 6), "/ab/c");
    EXPECT_EQ(fileutl_remove_embedded_dots("/ab/./c", out, 5), nullptr);
    // The empty path becomes "/", so even it needs 2 bytes.
    EXPECT_STREQ(fileutl_remove_embedded_dots("", out, 2), "/");
    EXPECT_EQ(fileutl_remove_embedded_dots("", out, 1), nullptr);
    EXPECT_EQ(fileutl_remove_embedded_dots("a", out, 0), nullptr);
}

// ---- Relative and absolute by text ------------------------------------

TEST(FileutlMakeRel, Table)
{
    // levels is the largest number of `..` steps allowed. From /a/b/c to /x/y three are needed, so
    // 2 gives the path back unchanged and 3 gives "../../../x/y". dot asks for "." when path and
    // base are equal, and trim drops trailing separators from a path that is returned as it is.
    struct Case {
        const char *path, *base;
        int dot, trim;
        unsigned levels;
        const char *want;
    } cases[] = {
        {"/a/b/c", "/a/d/e", 0, 0, 2, "../../b/c"},
        {"/a/b/c", "/a/d", 0, 0, 2, "../b/c"},
        {"/a/b", "/", 0, 0, 2, "a/b"},
        {"/a/b/", "/a/b", 1, 0, 2, "."},
        {"/a/b/", "/a/b", 0, 0, 2, "/a/b/"},
        {"/a/b/", "/a/b", 0, 1, 2, "/a/b"},
        {"/x/y", "/a/b/c", 0, 0, 2, "/x/y"},
        {"/x/y", "/a/b/c", 0, 0, 3, "../../../x/y"},
        {"/x/y", "/a/b", 0, 0, 0, "/x/y"},
        {"/a/b/c", "/a/./d/../b", 0, 0, 0, "c"},  // the base is cleaned
        {"/a//b//c", "/a/b", 0, 0, 0, "c"},       // separator runs match
        {"/ab/c", "/a", 0, 0, 0, "/ab/c"},        // by components, not bytes
        {"/a/b", "/a/b/c", 0, 0, 1, ".."},        // only `..` steps
        {"/a/b", "/a//c//", 0, 0, 1, "../b"},     // runs go with the component
        {"a/b", "c", 0, 0, 5, "a/b"},             // a relative base runs out
        {"/a/b///", "/q", 0, 1, 0, "/a/b"},
    };
    for (const Case &c : cases) {
        // Filled beforehand so that a call that wrote nothing would show up as "junk" in the
        // comparison.
        char out[64] = "junk";
        fileutl_make_rel_pn(out, sizeof out, c.path, c.base, c.dot, c.trim, c.levels);
        EXPECT_STREQ(out, c.want) << c.path << " from " << c.base << " levels " << c.levels;
    }
}

TEST(FileutlMakeRel, FallbackCutToFitAndLongTexts)
{
    char out[4];
    // No `..` step is allowed here, so the path itself is the answer, and it is cut to 3
    // characters and the NUL. Unlike the dot removal above, a small buffer shortens this result.
    fileutl_make_rel_pn(out, sizeof out, "/x/y/z", "/a", 0, 0, 0);
    EXPECT_STREQ(out, "/x/");
    std::string long_path = "/" + std::string(1100, 'a');
    // Has room for all 1101 characters, so the fallback seen here is not caused by the size of the
    // output.
    char big[2048];
    fileutl_make_rel_pn(big, sizeof big, long_path.c_str(), "/", 0, 0, 2);
    EXPECT_EQ(big, long_path);  // past the work buffers: the path itself
}

TEST(FileutlMakeAbs, Table)
{
    // Take "../x/./y" on "/a/b": `..` removes b, x is added, the dot is skipped and y is added,
    // giving "/a/x/y". Surplus `..` steps stop at the root of an absolute base, but using up a
    // relative base, as ".." on "a" does, gives null. An absolute rel ignores the base, which may
    // then be null; a null or empty rel gives the base back, even a relative one.
    struct Case {
        const char *rel, *base, *want;  // want null: the result is null
    } cases[] = {
        {"../x/./y", "/a/b", "/a/x/y"},
        {"..", "/", "/"},
        {"../../b", "/a", "/b"},
        {"..", "a", nullptr},
        {"x", "", "/x"},
        {"/q", "/a", "/q"},
        {"/q", nullptr, "/q"},
        {"x", nullptr, nullptr},
        {nullptr, "/a/b", "/a/b"},
        {"", "rel", "rel"},
        {"a//b/", "/r", "/r/a/b"},
        {"..", "a/b", "a"},
        {"../../../..", "/a/b", "/"},
        {"x", "/", "/x"},
    };
    for (const Case &c : cases) {
        char out[64];
        const char *got = fileutl_make_abs_pn(out, sizeof out, c.rel, c.base);
        if (c.want == nullptr)
            EXPECT_EQ(got, nullptr) << (c.rel ? c.rel : "(null)") << " on " << c.base;
        else
            EXPECT_STREQ(got, c.want)
                << (c.rel ? c.rel : "(null)") << " on " << (c.base ? c.base : "(null)");
    }
    // Exactly right for "/a/cd": 5 characters and the NUL.
    char small[6];
    EXPECT_STREQ(fileutl_make_abs_pn(small, sizeof small, "cd", "/a"), "/a/cd");
    EXPECT_EQ(fileutl_make_abs_pn(small, sizeof small - 1, "cd", "/a"), nullptr);
    // The base "/abc" alone fits in the 5 bytes, so it is the added "/d" that runs out of room.
    EXPECT_EQ(fileutl_make_abs_pn(small, sizeof small - 1, "d", "/abc"), nullptr);
    // An absolute rel is held to the size as well: "/abcdef" needs 8 bytes.
    EXPECT_EQ(fileutl_make_abs_pn(small, sizeof small, "/abcdef", "/"), nullptr);
}

TEST(FileutlMakeAbs, NoHeapForTheBaseGivesNull)
{
    // The allocation failure is set up in a child so that it cannot hit the test runner itself.
    // The lambda's return value becomes the exit code checked below.
    auto result = run_in_child([] {
        char out[64];
        ks_seams_fail_allocation(1);
        return fileutl_make_abs_pn(out, sizeof out, "x", "/a") == nullptr ? 0 : 1;
    });
    EXPECT_EQ(result.exit_code, 0) << describe(result);
}

TEST(FileutlRootSplit, SplitsAndAssertsItsSizes)
{
    char root[2], rest[8];
    EXPECT_STREQ(fileutl_root_split("/a/b", root, sizeof root, rest, sizeof rest), "a/b");
    EXPECT_STREQ(root, "/");
    // Each row makes one of the two sizes a byte too small. "/" needs 2 bytes, and the rest of
    // "/a/b", which is "a/b", needs 4. The text is the asserted condition as it is printed, so
    // rewording the condition in the source means changing it here.
    struct Case {
        size_t root_size, rest_size;
        const char *text;
    } cases[] = {{1, 8, "PFM_ASSERT:(root_path_size >= 1 + 1) failed"},
                 {2, 3, "PFM_ASSERT:(rel_path_size >= (path_len - 1) + 1) failed"}};
    for (const Case &c : cases) {
        // A failed assertion ends the process, so each row needs its own child. If the call
        // returned after all, the 0 below would fail the exit code check.
        auto result = run_in_child([&] {
            // The real buffers are large enough; only the sizes passed in are short.
            char r[2], s[8];
            fileutl_root_split("/a/b", r, c.root_size, s, c.rest_size);
            return 0;
        });
        EXPECT_NE(result.exit_code, 0) << describe(result);
        EXPECT_NE(result.err.find(c.text), std::string::npos) << describe(result);
    }
}

// ---- Splitting and small tests ----------------------------------------

TEST(FileutlSplit, SuffixAndHost)
{
    // The suffix starts at the last dot of the last component, so the dot in "/x.y/a" does not
    // count, and ".profile" is all suffix. Trailing separators are dropped first: "a.b//" splits
    // into "a" and ".b". A host ends at the first colon, so "a:b:c" gives "a" and "b:c"; a leading
    // slash or an empty host means there is none, and the path stays whole.
    struct Case {
        const char *path, *a, *b;
    } suffixes[] = {{"a.tar.gz", "a.tar", ".gz"},
                    {"/x.y/a", "/x.y/a", ""},
                    {"a.b/c", "a.b/c", ""},
                    {".profile", "", ".profile"},
                    {"a.b/", "a", ".b"},
                    {"/a/b/", "/a/b", ""},
                    {"/.", "/", "."},
                    {"/", "/", ""},
                    {"", "", ""},
                    {"a.b//", "a", ".b"},
                    {"//", "/", ""}},
      hosts[] = {{"srv:/a/b", "srv", "/a/b"}, {"/a:b", "", "/a:b"}, {":x", "", ":x"},
                 {"a:b:c", "a", "b:c"},       {"h:", "h", ""},      {"plain", "", "plain"}};
    for (const Case &c : suffixes) {
        char a[16], b[16];
        EXPECT_EQ(fileutl_strip_suffix(c.path, sizeof a, a, sizeof b, b), 0) << c.path;
        EXPECT_STREQ(a, c.a) << c.path;
        EXPECT_STREQ(b, c.b) << c.path;
    }
    for (const Case &c : hosts) {
        char a[16], b[16];
        EXPECT_EQ(fileutl_strip_hostname(c.path, sizeof a, a, sizeof b, b), 0) << c.path;
        EXPECT_STREQ(a, c.a) << c.path;
        EXPECT_STREQ(b, c.b) << c.path;
    }
    char a[4], b[4];
    errno = 0;
    // "abcd" needs 5 bytes and the first buffer has 4, while ".e" would fit the second.
    EXPECT_EQ(fileutl_strip_suffix("abcd.e", sizeof a, a, sizeof b, b), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // Cleared again because the call before has just left ENAMETOOLONG, which would otherwise
    // satisfy the next check by itself.
    errno = 0;
    // The opposite case: "srv" fills the first buffer exactly and "/abc" is a byte too long for
    // the second.
    EXPECT_EQ(fileutl_strip_hostname("srv:/abc", sizeof a, a, sizeof b, b), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(FileutlSmall, SeparatorsAndScopes)
{
    const char *p = "ab/c/d";
    // The results are pointers into the argument, so the position is compared and not just the
    // text: the leftmost separator is at offset 2.
    EXPECT_EQ(fileutl_find_pname_sep_left(p), p + 2);
    EXPECT_EQ(fileutl_find_pname_sep_left("abc"), nullptr);
    // Trailing separators are removed in place, but a name made only of separators is left alone.
    struct Strip {
        const char *in, *out;
    } strips[] = {{"/", "/"}, {"///", "///"}, {"/a/", "/a"}, {"a//", "a"}, {"", ""}, {"a", "a"}};
    for (const Strip &s : strips) {
        char buf[8];
        std::strcpy(buf, s.in);
        // The returned pointer marks the end of the text as it was before stripping: for "a//" it
        // is buf + 3 although buf now holds "a".
        EXPECT_EQ(fileutl_strip_pname_sep(buf), buf + std::strlen(s.in)) << s.in;
        EXPECT_STREQ(buf, s.out) << s.in;
    }
    const char *t = "a/b/";
    EXPECT_EQ(fileutl_match_trailing_sep(t), t + 3);
    EXPECT_EQ(fileutl_match_trailing_sep("a/b"), nullptr);
    EXPECT_EQ(fileutl_match_trailing_sep(""), nullptr);
    // With the largest size_t the text is judged to its own end, while the 3 below limits the look
    // at "a/.x" to "a/.". Something must precede the slash, so "/." alone does not count.
    EXPECT_EQ(fileutl_ends_with_slash_dot("a/.", static_cast<size_t>(-1)), 1);
    EXPECT_EQ(fileutl_ends_with_slash_dot("/.", static_cast<size_t>(-1)), 0);
    EXPECT_EQ(fileutl_ends_with_slash_dot("a/.x", 3), 1);
    EXPECT_EQ(fileutl_ends_with_slash_dot("a.", static_cast<size_t>(-1)), 0);

    // The parent must be a textual prefix followed by the end or by a separator. "/a" is no parent
    // of "/ab" because b follows, and by the same rule "/" matches "//x" but not "/a". Callers
    // that mean the root directory therefore cannot pass "/"; the empty parent is what matches
    // "/x".
    struct Parent {
        const char *parent, *path;
        int want;
    } parents[] = {{"/a", "/ab", 0}, {"/a", "/a/b", 1}, {"/a", "/a", 1}, {"", "/x", 1}, {"", "", 1},
                   {"", "x", 0},     {"/", "/", 1},     {"/", "//x", 1}, {"/", "/a", 0}};
    for (const Parent &c : parents)
        EXPECT_EQ(fileutl_pname_equal_or_parent(c.parent, c.path), c.want)
            << c.parent << " of " << c.path;
    // Both "/a/b" and "/a" cover "/a/b/c"; the answer is index 1, the earlier of the two. A path
    // that no entry covers gives -1, as does a count of 0.
    const char *list[] = {"/x", "/a/b", "/a"};
    EXPECT_EQ(fileutl_pname_scoped_by_list(list, 3, "/a/b/c"), 1);
    EXPECT_EQ(fileutl_pname_scoped_by_list(list, 3, "/a/c"), 2);
    EXPECT_EQ(fileutl_pname_scoped_by_list(list, 3, "/q"), -1);
    EXPECT_EQ(fileutl_pname_scoped_by_list(list, 0, "/x"), -1);
}

// ---- The physical name --------------------------------------------------

class FileutlAbspn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary directory may itself lie behind a link. The expected names are built on
        // root, so it has to be free of links already.
        root = physical(dir.path());
        // With an empty root the lines below would create /real at the top of the file system.
        ASSERT_FALSE(root.empty());
        ASSERT_EQ(mkdir((root + "/real").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/real/sub").c_str(), 0755), 0);
        testsupport::write_file(root + "/real/sub/file", "x");
    }
    // The name is taken below root, but the target is stored as given, so a relative one is
    // resolved from the directory that holds the link. The target need not exist yet, which the
    // two-link loop relies on.
    void link(const std::string &target, const std::string &name)
    {
        ASSERT_EQ(symlink(target.c_str(), (root + "/" + name).c_str()), 0) << name;
    }
    // fileutl_abspn's result and errno.
    std::pair<std::string, int> abspn(const std::string &path, size_t size = 1024)
    {
        // One zero byte more than the call is told about, so the text still ends inside the vector
        // if the call fills its whole size.
        std::vector<char> out(size + 1, '\0');
        errno = 0;
        int r = fileutl_abspn(path.c_str(), out.data(), size);
        // Saved at once, because building the strings below may allocate and change errno.
        int error = errno;
        return {r == 0 ? std::string(out.data()) : "(failed)", r == 0 ? 0 : error};
    }
    TempDir dir;
    std::string root;
};

TEST_F(FileutlAbspn, LinksDirectoriesAndNonexistentPaths)
{
    link("real", "dirlink");              // a linked directory
    link("../real/sub/file", "real/up");  // a relative target with ..
    link(root + "/real/sub", "abs");      // an absolute target
    link("dirlink/sub/file", "via");      // a link through a linked directory
    // For "via" the stored text is dirlink/sub/file, and dirlink leads to real, so two links are
    // resolved before real/sub/file is reached. In the rows with no such file the dots stay: the
    // text fallback does not clean the name.
    struct Case {
        std::string path, want;
    } cases[] = {
        {"/", "/"},
        {root, root},
        {root + "/dirlink/sub/file", root + "/real/sub/file"},
        {root + "/dirlink/sub/../sub/./file", root + "/real/sub/file"},
        {root + "/real/up", root + "/real/sub/file"},
        {root + "/abs", root + "/real/sub"},
        {root + "/via", root + "/real/sub/file"},
        {root + "/dirlink", root + "/real"},
        // A path that does not exist is made absolute by text only.
        {root + "/none/./x/..", root + "/none/./x/.."},
        {root + "/real/sub/file/x", root + "/real/sub/file/x"},  // ENOTDIR
    };
    for (const Case &c : cases)
        EXPECT_EQ(abspn(c.path).first, c.want) << c.path;
}

TEST_F(FileutlAbspn, RelativePathsAgainstTheWorkingDirectory)
{
    link("real/sub", "rel");
    // The working directory belongs to the whole process, so it is changed only in a child.
    auto result = run_in_child([&] {
        mountns::Checks check;
        if (chdir(root.c_str()) != 0)
            return 2;
        char out[1024];
        check(fileutl_abspn("rel/file", out, sizeof out) == 0 &&
                  std::string(out) == root + "/real/sub/file",
              std::string("rel/file gave ") + out);
        // The text fallback puts the working directory in front of a relative name that does not
        // exist.
        check(fileutl_abspn("no/such", out, sizeof out) == 0 &&
                  std::string(out) == root + "/no/such",
              std::string("no/such gave ") + out);
        check(fileutl_abspn(".", out, sizeof out) == 0 && std::string(out) == root,
              std::string(". gave ") + out);
        check(fileutl_getcwd(out, sizeof out) == 0 && std::string(out) == root, "getcwd");
        return check.status();
    });
    EXPECT_EQ(result.exit_code, 0) << describe(result);
}

TEST_F(FileutlAbspn, TwentyLinksAreFollowedTheTwentyFirstIsALoop)
{
    // chain/l1 -> l2 -> ... -> l21 -> real/sub/file
    ASSERT_EQ(mkdir((root + "/chain").c_str(), 0755), 0);
    for (int i = 1; i <= 21; i++) {
        char name[32], target[32];
        std::snprintf(name, sizeof name, "chain/l%d", i);
        // The last link uses a format without a conversion; the extra argument is then evaluated
        // and ignored, which printf allows.
        std::snprintf(target, sizeof target, i < 21 ? "l%d" : "../real/sub/file", i + 1);
        link(target, name);
    }
    // Starting at l2 means following l2 to l21, which is 20 links. Starting at l1 adds one more
    // and goes over the limit.
    EXPECT_EQ(abspn(root + "/chain/l2"), std::make_pair(root + "/real/sub/file", 0));
    EXPECT_EQ(abspn(root + "/chain/l1"), std::make_pair(std::string("(failed)"), ELOOP));
    link("loop_b", "loop_a");
    link("loop_a", "loop_b");
    EXPECT_EQ(abspn(root + "/loop_a").second, ELOOP);
}

TEST_F(FileutlAbspn, ResultsThatDoNotFit)
{
    std::string want = root + "/real/sub/file";
    // The size includes the NUL, so the length plus one is the smallest that works.
    EXPECT_EQ(abspn(want, want.size() + 1).first, want);
    EXPECT_EQ(abspn(want, want.size()).second, ENAMETOOLONG);
    std::string sub = root + "/real/sub";
    EXPECT_EQ(abspn(sub, sub.size() + 1).first, sub);
    // A directory's name is put together by a walk up through its parents, so the same one-byte
    // shortage shows as ERANGE here and as ENAMETOOLONG for the file above.
    EXPECT_EQ(abspn(sub, sub.size()).second, ERANGE);  // a component did not fit the walk
    EXPECT_EQ(abspn("/" + std::string(1100, 'x')).second, ENAMETOOLONG);
}

// Errors other than "does not exist" are errors: the path is not copied.
TEST_F(FileutlAbspn, UnreadableDirectoriesFailUnderAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // The other user must get as far as closed and listless, otherwise the refusal would come from
    // a directory higher up.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/closed").c_str(), 0700), 0);    // no search
    ASSERT_EQ(mkdir((root + "/listless").c_str(), 0711), 0);  // search, no read
    ASSERT_EQ(mkdir((root + "/listless/in").c_str(), 0755), 0);
    auto result = run_in_child([&] {
        // The group has to change first: after setuid the process no longer has the right to do
        // it.
        if (setgid(4711) != 0 || setuid(4711) != 0)
            return 2;
        mountns::Checks check;
        char out[1024];
        errno = 0;
        // The stat is refused with EACCES, which does not say that x is missing, so the text
        // fallback must not be taken.
        int r = fileutl_abspn((root + "/closed/x").c_str(), out, sizeof out);
        check(r == -1 && errno == EACCES,
              "closed/x: " + std::to_string(r) + " " + std::strerror(errno) + " " + out);
        errno = 0;
        // The directory in can be reached, but its name has to be looked up by reading the parent,
        // and mode 0711 forbids that.
        r = fileutl_abspn((root + "/listless/in").c_str(), out, sizeof out);
        check(r == -1 && errno == EACCES,
              "listless/in: " + std::to_string(r) + " " + std::strerror(errno));
        return check.status();
    });
    EXPECT_EQ(result.exit_code, 0) << describe(result);
    // The messages name the step that failed, which shows that the two cases fail at different
    // points: the first at the stat, the second on opening the parent as "in/..".
    EXPECT_NE(result.err.find("Operation stat, " + root + "/closed/x: Permission denied"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Operation fileutl_opendir, " + root +
                              "/listless/in/..: "
                              "Permission denied"),
              std::string::npos)
        << result.err;
}

TEST_F(FileutlAbspn, NotADirectoryAndADeletedWorkingDirectory)
{
    auto result = run_in_child([&] {
        mountns::Checks check;
        std::string gone = root + "/gone";
        // Linux lets a process remove its own working directory. It then stands in a directory
        // that no path leads to any more.
        if (mkdir(gone.c_str(), 0755) != 0 || chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0)
            return 2;
        char out[1024] = "";
        check(fileutl_getcwd(out, sizeof out) == -1,
              std::string("getcwd in a deleted directory gave ") + out);
        // Even a plain relative name fails, since there is no working directory name to put in
        // front of it.
        check(fileutl_abspn("x", out, sizeof out) == -1,
              std::string("a relative path in a deleted directory gave ") + out);
        check(fileutl_getcwd_noauto(out, sizeof out) == -1, "getcwd_noauto");
        return check.status();
    });
    EXPECT_EQ(result.exit_code, 0) << describe(result);
}

// Mount points: a tmpfs is another device (found by a status scan of the
// parent), and a bind mount on the same device shows in its parent's listing
// with the inode of the directory it covers (found by the status scan that
// follows the failed inode scan).
TEST_F(FileutlAbspn, AcrossTmpfsAndBindMounts)
{
    // Parents come before their children, and all mount points exist before anything is mounted
    // over them.
    for (const char *d : {"/m", "/bound", "/bound/deeper", "/m2"})
        ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0) << d;
    auto result = mountns::run("fpathhost", [&] {
        mountns::Checks check;
        // The mount helpers return an empty text on success, so the texts can be joined and tested
        // once.
        std::string failure = mountns::tmpfs("fpath", root + "/m");
        failure += mountns::bind(root + "/real", root + "/bound/deeper");
        if (!failure.empty()) {
            report(failure);
            return 2;
        }
        // Created only now, because anything made in /m before the mount would be hidden by the
        // tmpfs.
        if (mkdir((root + "/m/in").c_str(), 0755) != 0)
            return 3;
        // Bound after the tmpfs is in place, so m and m2 show the same directory with the same
        // device and inode.
        failure += mountns::bind(root + "/m", root + "/m2");
        if (!failure.empty()) {
            report(failure);
            return 2;
        }
        struct Case {
            std::string path, want, or_want;
        } cases[] = {
            {root + "/m/in", root + "/m/in", ""},
            {root + "/m", root + "/m", ""},
            {root + "/bound/deeper/sub", root + "/bound/deeper/sub", ""},
            {root + "/bound/deeper/sub/file", root + "/bound/deeper/sub/file", ""},
            // Two mount points of one directory: either is its name.
            {root + "/m2/in", root + "/m2/in", root + "/m/in"},
        };
        for (const Case &c : cases) {
            char out[1024] = "";
            errno = 0;
            int r = fileutl_abspn(c.path.c_str(), out, sizeof out);
            check(r == 0 && (c.want == out || c.or_want == out),
                  c.path + " gave " + std::to_string(r) + " " + out + " errno " +
                      std::to_string(errno));
        }
        if (chdir((root + "/bound/deeper/sub").c_str()) != 0)
            return 4;
        // The same walk from a working directory below the bind mount: the name must lead through
        // bound/deeper, not through real, where the directory is also found.
        char out[1024] = "";
        check(fileutl_getcwd_noauto(out, sizeof out) == 0 && root + "/bound/deeper/sub" == out,
              std::string("getcwd_noauto gave ") + out);
        return check.status();
    });
    EXPECT_CHILD_OK(result);
}

// The automount prefix is cut off whole components only.
TEST_F(FileutlAbspn, GetcwdWithoutTheAutomountPrefix)
{
    if (testsupport::exists("/var/adm/velden/tessel") || testsupport::exists("/var/adm/norva"))
        GTEST_SKIP() << "this machine has a host data directory of its own";
    std::string auto_dir = root + "/auto";
    // The directory ending in "x" starts with the same text as the prefix but is a different
    // component, so it must not be cut.
    for (const std::string &d : {root + "/hd", root + "/hd/config", auto_dir, auto_dir + "/h",
                                 auto_dir + "x", auto_dir + "x/y"})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    // Only the first line is the prefix; the second is there to show that it is ignored.
    testsupport::write_file(root + "/hd/config/automount_prefix", auto_dir + "\nsecond line\n");
    // Cutting the prefix from auto/h leaves "/h", and from auto itself it leaves the empty string,
    // which still counts as success.
    struct Case {
        std::string cwd, want;
    } cases[] = {{auto_dir + "/h", "/h"}, {auto_dir, ""}, {auto_dir + "x/y", auto_dir + "x/y"}};
    for (const Case &c : cases) {
        auto result = run_in_child(
            [&] {
                // Makes an empty result meaningful: the call must have written it.
                char out[1024] = "junk";
                if (chdir(c.cwd.c_str()) != 0 || fileutl_getcwd_noauto(out, sizeof out) != 0)
                    return 2;
                report(out);
                return 0;
            },
            kstest::env({"BRENN_HOSTDATA_DIR=" + root + "/hd"}));
        EXPECT_EQ(result.exit_code, 0) << describe(result);
        EXPECT_EQ(result.report, c.want) << c.cwd;
    }
    // Without a configuration file the prefix is /tmp_mnt, which a
    // directory elsewhere does not have.
    auto result = run_in_child(
        [&] {
            char out[1024];
            if (chdir(auto_dir.c_str()) != 0 || fileutl_getcwd_noauto(out, sizeof out) != 0)
                return 2;
            report(out);
            return 0;
        },
        kstest::env({"BRENN_HOSTDATA_DIR=" + root + "/none"}));
    // The exit code needs no check of its own: a child that returns 2 has reported nothing, so the
    // comparison fails.
    EXPECT_EQ(result.report, auto_dir) << describe(result);
}

}  // namespace
