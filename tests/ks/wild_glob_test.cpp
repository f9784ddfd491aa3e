// Globbing on real trees: hidden names, names with blanks, symbolic links
// under `...`, directories of more than 4095 matches, paths too long to
// report, home directories from the real user database (and, in a private
// namespace, users whose home directories look like patterns), and the
// failing allocations of an expansion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "ident_world.h"
#include "ks/stg_heap.h"
#include "ks/wild_glob.h"
#include "ks_seams.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::run_in_child;
using testsupport::TempDir;

namespace {

struct Glob {
    int status;
    std::string text;  // "(null)" for a null result
};

Glob glob(const std::string &text, const std::string &dir, const char *root = nullptr,
          int multi = 1)
{
    char *r = reinterpret_cast<char *>(1);
    int status = wild_glob_ext(text.c_str(), dir.c_str(), root, multi, &r);
    Glob g{status, r != nullptr ? r : "(null)"};
    stg_free(r);
    return g;
}

void make_dir(const std::string &path)
{
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path << ": " << std::strerror(errno);
}

void make_link(const std::string &target, const std::string &path)
{
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}

class WildGlob : public testing::Test {
protected:
    // t/
    //   a.c b.c .x.c "s p.c" q"t.c x.c lnk -> a   dl -> nowhere
    //   a/x.c a/b/x.c a/Makefile a/.h/x.c
    //   src/one/Makefile src/two/Makefile -> gone (dangling) src/three/
    //   src/f.txt src/z/Makefile
    void SetUp() override
    {
        for (const char *f : {"a.c", "b.c", ".x.c", "s p.c", "q\"t.c", "x.c", "a/"})
            if (f[std::strlen(f) - 1] == '/')
                make_dir(t / std::string(f, std::strlen(f) - 1));
            else
                testsupport::write_file(t / f, "");
        make_dir(t / "a/b");
        make_dir(t / "a/.h");
        for (const char *f : {"a/x.c", "a/b/x.c", "a/.h/x.c", "a/Makefile"})
            testsupport::write_file(t / f, "");
        make_link("a", t / "lnk");
        make_link("nowhere", t / "dl");
        make_dir(t / "src");
        for (const char *d : {"src/one", "src/two", "src/three", "src/z"})
            make_dir(t / d);
        testsupport::write_file(t / "src/one/Makefile", "");
        testsupport::write_file(t / "src/z/Makefile", "");
        testsupport::write_file(t / "src/f.txt", "");
        make_link("gone", t / "src/two/Makefile");
    }
    TempDir t;
};

TEST_F(WildGlob, ExpandsWordsIntoSortedExistingPaths)
{
    struct Row {
        const char *text;
        int status;
        const char *expected;
    };
    const Row rows[] = {
        {"*.c", 0, "@/a.c @/b.c @/q\\\"t.c \"@/s p.c\" @/x.c"},
        {".*.c", 0, "@/.x.c"},
        {".*", 0, "@/. @/.. @/.x.c"},
        {"x *.c y", 0, "x @/a.c @/b.c @/q\\\"t.c \"@/s p.c\" @/x.c y"},
        {"'*' \"a b\"", 0, "'*' \"a b\""},
        {"nosuch", 0, "nosuch"},
        {"a\\*b", 0, "a\\*b"},  // a literal word is copied with its backslash
        {"*.zz", -6, "(null)"},
        {"a.c *.zz", -6, "(null)"},
        {"[a", -1, "(null)"},
        {"a]*", -1, "(null)"},
        {"src/*/Makefile", 0, "@/src/one/Makefile @/src/two/Makefile @/src/z/Makefile"},
        // Zero levels first, then each directory in order; .h is hidden, and
        // the link is searched but not walked.
        {".../x.c", 0, "@/x.c @/a/x.c @/a/b/x.c @/lnk/x.c"},
        {"a/...", 0, "@/a @/a/b"},
        {"a/.../x.c", 0, "@/a/x.c @/a/b/x.c"},
        {"*/", 0, "@/a/ @/lnk/ @/src/"},
        {"src/*/", 0, "@/src/one/ @/src/three/ @/src/two/ @/src/z/"},
        {"*/Makefile/", -6, "(null)"},  // a file is no directory
        {"*/b/", 0, "@/a/b/ @/lnk/b/"},
        {"", 0, ""},
        {"  \t\n ", 0, ""},
        {"nodir/*", -5, "(null)"},
        {"d*", 0, "@/dl"},  // a dangling link is a name like any other
        {"\\*.c", 0, "\\*.c"},
    };
    for (const Row &row : rows) {
        // `@` in an expectation stands for the tree's path: the names are
        // joined to the directory they were expanded from.
        std::string expected = row.expected;
        for (size_t at; (at = expected.find('@')) != std::string::npos;)
            expected.replace(at, 1, t.path());
        Glob g = glob(row.text, t.path());
        EXPECT_EQ(g.status, row.status) << row.text;
        EXPECT_EQ(g.text, expected) << row.text;
    }
}

TEST_F(WildGlob, PrefixesDirAndRootAndTakesOneWord)
{
    std::string base = t.path();
    EXPECT_EQ(glob("*.c", base + "/src/one").text, "(null)");
    Glob abs = glob(base + "/src/*/Makefile", ".");
    EXPECT_EQ(abs.text,
              base + "/src/one/Makefile " + base + "/src/two/Makefile " + base + "/src/z/Makefile");
    EXPECT_EQ(glob("/src/o*", ".", base.c_str()).text, base + "/src/one");
    EXPECT_EQ(glob("/src/o*", ".", (base + "//").c_str()).text, base + "/src/one");
    EXPECT_EQ(glob("  s p*", base, nullptr, 0).text, "\"" + base + "/s p.c\"");
    EXPECT_EQ(glob("s p*", base, nullptr, 1).status, -6);  // the words `s` and `p*`
    EXPECT_EQ(glob("x", base + "/nodir").text, "x");
}

TEST_F(WildGlob, NamesBelowDotStandAlone)
{
    // From "." a name is joined as itself: `*.c` gives a.c, not ./a.c; the
    // walk reports "." itself and `.../` gives ./ first.
    auto child = run_in_child(
        [&] {
            if (chdir(t.path().c_str()) != 0)
                return 2;
            Glob c = glob("*.c", ".");
            Glob walk = glob("a/... ...", ".");
            Glob dirs = glob(".../", "");
            testsupport::report(c.text + "|" + walk.text + "|" + dirs.text);
            return 0;
        },
        kstest::env());
    ASSERT_EQ(child.exit_code, 0) << describe(child);
    EXPECT_EQ(child.report,
              "a.c b.c q\\\"t.c \"s p.c\" x.c|a a/b . a a/b src src/one src/three "
              "src/two src/z|./ a/ a/b/ lnk/ src/ src/one/ src/three/ src/two/ src/z/");
}

TEST(WildGlobLimits, DirectoriesOfManyNames)
{
    // 4095 matching names fit; one more is the limit's error, also when the
    // full directory is met below the starting one.
    TempDir t;
    make_dir(t / "big");
    for (int i = 0; i < 4096; i++)
        testsupport::write_file(t / ("big/n" + std::to_string(10000 + i)), "");
    testsupport::write_file(t / "big/other", "");
    Glob full = glob("big/n1*", t.path());
    EXPECT_EQ(full.status, -3);
    EXPECT_EQ(full.text, "(null)");
    EXPECT_EQ(glob("*/n1*", t.path()).status, -3);
    ASSERT_EQ(unlink((t / "big/n10000").c_str()), 0);
    Glob fits = glob("big/n1*", t.path());
    ASSERT_EQ(fits.status, 0);
    EXPECT_EQ(std::count(fits.text.begin(), fits.text.end(), ' '), 4094);
    EXPECT_EQ(fits.text.substr(0, t.path().size() + 12), t / "big/n10001 ");
}

TEST(WildGlobLimits, LongWordsAndPaths)
{
    TempDir t;
    // A component over 1023 bytes, a wildcard word over 4095: the error, not
    // an assertion. A long literal word is copied as it is.
    std::string long_component(1024, 'c');
    EXPECT_EQ(glob(long_component + "*", t.path()).status, -3);
    EXPECT_EQ(glob(std::string(1022, 'c') + "*", t.path()).status, -6);
    std::string long_word;
    while (long_word.size() < 4100)
        long_word += "d/";
    EXPECT_EQ(glob(long_word + "*", t.path()).status, -3);
    EXPECT_EQ(glob(long_word, t.path()).text, long_word);

    // A tree deeper than a path can name: levels of 200-byte names, each
    // holding x.c. `.../x.c` reports those whose paths fit and enters no
    // path that does not.
    std::string name(200, 'n');
    int fd = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    size_t fitting = 0;
    std::string rel;
    for (int level = 0; level < 25; level++) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(next, 0);
        close(fd);
        fd = next;
        int f = openat(fd, "x.c", O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(f, 0);
        close(f);
        rel += name + "/";
        if (t.path().size() + 1 + rel.size() + 3 <= 4095)
            fitting++;
    }
    close(fd);
    Glob deep = glob(t.path() + "/.../x.c", ".");
    ASSERT_EQ(deep.status, 0);
    EXPECT_EQ(static_cast<size_t>(std::count(deep.text.begin(), deep.text.end(), ' ')) + 1,
              fitting);
    for (size_t at = 0, end; at < deep.text.size(); at = end + 1) {
        end = deep.text.find(' ', at);
        if (end == std::string::npos)
            end = deep.text.size();
        EXPECT_LE(end - at, 4095u);
    }
}

TEST(WildGlobHome, RealUserDatabase)
{
    Glob root = glob("~root", ".");
    EXPECT_EQ(root.status, 0);
    EXPECT_EQ(root.text, "/root");
    EXPECT_EQ(glob("~root/", ".").text, "/root/");
    EXPECT_EQ(glob("~nosuchuser9/x", ".").status, -4);
    EXPECT_EQ(glob("~nosuchuser9", ".").text, "(null)");
    std::string user = "~";
    user.append(254, 'u');
    EXPECT_EQ(glob(user, ".").status, -4);
    user += 'u';
    EXPECT_EQ(glob(user, ".").status, -3);
}

TEST(WildGlobHome, HomeDirectoriesAreNotPatterns)
{
    // A user whose home directory is `h[1]*` under a temporary directory,
    // beside a directory h1x that the home would match as a pattern; and
    // the process's own login name as `~`.
    TempDir homes;
    std::string home = homes / "h[1]*";
    make_dir(home);
    make_dir(homes / "h1x");
    for (const char *f : {"h[1]*/f1", "h[1]*/f2", "h1x/f3"})
        testsupport::write_file(homes / f, "");
    identworld::World world;
    world.passwd = {"starry:x:5010:5010::" + home + ":/bin/sh"};
    EXPECT_WORLD_OK(identworld::run(world, [&] {
        char *r = nullptr;
        CHILD_EXPECT_EQ(wild_glob("~starry/f*", ".", &r), 0);
        const std::string both = home + "/f1 " + home + "/f2", one = home + "/f2";
        CHILD_EXPECT_STR(r, both.c_str());
        stg_free(r);
        CHILD_EXPECT_EQ(wild_glob("~starry", ".", &r), 0);
        CHILD_EXPECT_STR(r, home.c_str());
        stg_free(r);
        if (setuid(5010) != 0)
            return 2;
        CHILD_EXPECT_EQ(wild_glob("~/f2", ".", &r), 0);
        CHILD_EXPECT_STR(r, one.c_str());
        stg_free(r);
        return identworld::child_status();
    }));
}

TEST(WildGlobSeams, FailingAllocationsLoseNothing)
{
    // Every allocation of an expansion fails in turn: the status is -3 with
    // a null result, until the expansion no longer reaches the failure.
    TempDir t;
    for (const char *f : {"a.c", "b.c", "c d.c"})
        testsupport::write_file(t / f, "");
    make_dir(t / "s");
    testsupport::write_file(t / "s/x.c", "");
    for (int n = 1; n < 200; n++) {
        auto child = run_in_child(
            [&] {
                ks_seams_fail_allocation(n);
                char *r = reinterpret_cast<char *>(1);
                int status = wild_glob("lit *.c .../x.c", t.path().c_str(), &r);
                if (!ks_seams_allocation_pending())
                    return status == -3 && r == nullptr ? 0 : 1;
                std::string got = r != nullptr ? r : "(null)";
                stg_free(r);
                std::string want =
                    "lit " + t / "a.c " + t / "b.c \"" + t / "c d.c\" " + t / "s/x.c";
                if (status == 0 && got == want)
                    return 3;
                testsupport::report(std::to_string(status) + " " + got);
                return 2;
            },
            kstest::env());
        if (child.exit_code == 3)
            break;
        ASSERT_EQ(child.exit_code, 0) << "allocation " << n << ": " << describe(child);
    }
}

}  // namespace
