// Wildcard patterns: the compiled form and its bounds, matching in both
// modes in C and UTF-8, Big5 texts whose second bytes are `\`, `[` and `]`,
// patterns that make a backtracking matcher explode, and matching set
// beside the literal recursive rule on random short inputs.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "child.h"
#include "ks/stg_heap.h"
#include "ks/wild.h"
#include "ks_seams.h"
#include "ks_test.h"
#include "locale_test.h"
#include "wild_internal.h"
#include "wild_reference.h"

using testsupport::describe;
using testsupport::run_in_child;

namespace {

constexpr const char *kBig5 = "zh_TW.BIG5";
// Big5 characters whose second byte is an operator of patterns.
const std::string kGong = "\xa5\x5c";  // U+529F, second byte '\'
const std::string kJiu = "\xa4\x5b";   // U+4E45, second byte '['
const std::string kYe = "\xa4\x5d";    // U+4E5F, second byte ']'

// The compiled form of `pattern`, or the error code as its only byte
// ("\xff" + code) for a failure.
std::string compiled(const std::string &pattern, int *is_wild = nullptr, int size = 1024)
{
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 1));
    int wild = -7;
    int n = wild_compile_pattern(pattern.c_str(), size, buf.data(), &wild);
    if (is_wild != nullptr)
        *is_wild = wild;
    if (n < 0) {
        std::string failure(1, '\xff');
        failure += std::to_string(n);
        return failure;
    }
    EXPECT_EQ(buf[static_cast<size_t>(n - 1)], '\0');
    return std::string(buf.data(), static_cast<size_t>(n - 1));
}

int match(const std::string &pattern, const std::string &text, bool path)
{
    std::string c = compiled(pattern, nullptr, static_cast<int>(2 * pattern.size() + 16));
    if (c[0] == '\xff')
        return -1;
    return wild_match(c.c_str(), text.c_str(), path ? 1 : 0);
}

TEST(Wild, CompiledForm)
{
    struct Row {
        const char *pattern;
        std::string bytes;  // without the final zero; "\xff-1" for -1
        int wild;
    };
    const Row rows[] = {
        {"a*b?[x-z]", std::string("a\1\2b\1\3\1\4x-z\1"), 1},
        {"abc", "abc", 0},
        {"\\*", "*", 0},
        {"a\\", "a\\", 0},
        {"[\\]a]", std::string("\1\4]a\1"), 1},
        {"[*?/]", std::string("\1\4*?/\1"), 1},
        {"[]", std::string("\1\4\1"), 1},
        {".../x.c", std::string("\1\5/x.c"), 1},
        {"...", std::string("\1\5"), 1},
        {"src/.../x.c", std::string("src/\1\5/x.c"), 1},
        {"a/...", std::string("a/\1\5"), 1},
        {"...x", "...x", 0},
        {"a/...x", "a/...x", 0},
        {"a...", "a...", 0},
        // A byte 0x01 is always stored doubled, also behind a backslash, so
        // that it never reads as an operator; inside a set it is refused,
        // since a set ends at its first 0x01.
        {"a\1b", std::string("a\1\1b"), 0},
        {"a\\\1b", std::string("a\1\1b"), 0},
        {"[a\1]", "\xff-1", 0},
        {"[a\\\1]", "\xff-1", 0},
        {"[\1", "\xff-1", 0},
        {"[ab", "\xff-1", 0},
        {"a]", "\xff-1", 0},
        {"[a[b]", "\xff-1", 0},
        {"[a\\", "\xff-1", 0},
    };
    for (const Row &row : rows) {
        int wild = -7;
        std::string got = compiled(row.pattern, &wild);
        EXPECT_EQ(got, row.bytes) << testing::PrintToString(std::string(row.pattern));
        if (got[0] != '\xff') {
            EXPECT_EQ(wild, row.wild) << row.pattern;
        }
    }
}

TEST(Wild, BufferBounds)
{
    // `a*b?[x-z]` is 13 bytes and compiles into 16 but not 15; below 4 bytes
    // nothing compiles. A character longer than the room kept between steps
    // (six bytes of UTF-8) is refused rather than written past the end.
    struct Row {
        const char *locale;
        std::string pattern;
        int size;
        int result;
    };
    const std::string six = "\xfc\x84\x80\x80\x80\x80";  // U+04000000
    const Row rows[] = {
        {kstest::kC, "a*b?[x-z]", 16, 13}, {kstest::kC, "a*b?[x-z]", 15, -3},
        {kstest::kC, "", 3, -3},           {kstest::kC, "", 4, 1},
        {kstest::kC, "abc", 3, -3},        {kstest::kC, "x", 0, -3},
        {kstest::kC, "x", -5, -3},         {kstest::kUtf8, "ab" + six, 6, -3},
        {kstest::kUtf8, six, 9, -3},       {kstest::kUtf8, six, 10, 7},
        {kstest::kC, "a/...", 7, -3},      {kstest::kC, "a/...", 8, 5},
    };
    for (const Row &row : rows) {
        ASSERT_IN_LOCALE(locale, row.locale);
        // The buffer lies at the end of a larger one filled with a marker:
        // nothing beyond `size` bytes may change.
        std::vector<char> mem(64, '#');
        char *buf = mem.data() + 8;
        int wild = -7;
        int n = wild_compile_pattern(row.pattern.c_str(), row.size, buf, &wild);
        EXPECT_EQ(n, row.result) << testing::PrintToString(row.pattern) << " size " << row.size;
        for (size_t i = 8 + static_cast<size_t>(row.size > 0 ? row.size : 0); i < mem.size(); i++)
            ASSERT_EQ(mem[i], '#') << "written past the buffer: " << row.pattern;
        if (n < 0) {
            EXPECT_EQ(wild, -7) << "is_wild set on failure: " << row.pattern;
        }
    }
}

struct MatchRow {
    const char *pattern;
    std::string text;
    bool path;
    int expected;
};

// Rows that hold in every locale.
const MatchRow kMatchRows[] = {
    {"*", "", false, 1},
    {"*", "", true, 1},
    {"?", "", false, 0},
    {"", "", false, 1},
    {"", "a", false, 0},
    {"abc", "abc", false, 1},
    {"abc", "abd", false, 0},
    {"abc", "ab", false, 0},
    {"ab", "abc", false, 0},
    {"a*b?[x-z]", "aQQbQy", false, 1},
    {"a*b?[x-z]", "abQw", false, 0},
    {"\\*", "*", false, 1},
    {"\\*", "a", false, 0},
    {"a\\", "a\\", false, 1},
    {"*.c", "a/b.c", false, 1},
    {"*.c", "a/b.c", true, 0},
    {"*.c", "b.c", true, 1},
    {"a?b", "a/b", false, 1},
    {"a?b", "a/b", true, 1},
    {"a[/]b", "a/b", true, 1},
    {".../x.c", "x.c", true, 1},
    {".../x.c", "a/x.c", true, 1},
    {".../x.c", "a/b/x.c", true, 1},
    {".../x.c", "a/b/y.c", true, 0},
    {".../x.c", "ax.c", true, 0},
    {".../x.c", "a/b/x.c", false, 1},
    {"src/.../x.c", "src/x.c", true, 1},
    {"src/.../x.c", "src/a/b/x.c", true, 1},
    {"src/.../x.c", "srcx.c", true, 0},
    {"src/...", "src/a/b", true, 1},
    {"src/...", "src/", true, 1},
    {"src/...", "src", true, 1},
    {"...", "", true, 1},
    {".../.../x", "a/b/x", true, 1},
    {"a/*", "a/", true, 0},
    {"a/*", "a", true, 0},
    {"a/*", "a/b", true, 1},
    {"a/*", "a/", false, 1},
    {"a//b", "a/b", true, 1},
    {"a/b", "a//b", true, 1},
    {"a/b", "a/b//", true, 1},
    {"a/b", "a/b/", false, 0},
    {"a//b", "a/b", false, 0},
    {"a/", "a", true, 1},
    {"a*/b", "axx/b", true, 1},
    {"a*/b", "ax/y/b", true, 0},
    {"a*/b", "ax/y/b", false, 1},
    {"*/*", "a/b", true, 1},
    {"*/*", "a/", true, 0},
    {"*", "a/", true, 1},
    {"[a-]", "a", false, 1},
    {"[a-]", "-", false, 1},
    {"[a-]", "b", false, 0},
    {"[-a]", "-", false, 1},
    {"[-a]", "a", false, 1},
    {"[]", "", false, 0},
    {"[]", "a", false, 0},
    {"[]", "]", false, 0},
    {"[\\]]", "]", false, 1},
    {"[!a]", "!", false, 1},
    {"[!a]", "b", false, 0},
    {"[^a]", "^", false, 1},
    {"[a-c]", "b", false, 1},
    {"[a-c]", "d", false, 0},
    {"[a-c-e]", "-", false, 1},
    {"[a-c-e]", "e", false, 1},
    {"[a-c-e]", "d", false, 0},
    {"[*]", "*", false, 1},
    {"[*]", "a", false, 0},
    {"a\1b", "a\1b", false, 1},
    {"a\\\1b", "a\1b", false, 1},
    {"a\1b", "a\2b", false, 0},
    {"*\1", "xx\1", false, 1},
    {"ABC", "abc", false, 0},
};

void check_rows(const char *locale, const MatchRow *rows, size_t count)
{
    ASSERT_IN_LOCALE(guard, locale);
    for (size_t i = 0; i < count; i++) {
        const MatchRow &row = rows[i];
        std::string c = compiled(row.pattern);
        ASSERT_NE(c[0], '\xff') << row.pattern;
        EXPECT_EQ(wild_match(c.c_str(), row.text.c_str(), row.path), row.expected)
            << locale << ": " << testing::PrintToString(std::string(row.pattern)) << " against "
            << testing::PrintToString(row.text) << (row.path ? " (path names)" : "");
        EXPECT_EQ(wildref::match(c.c_str(), row.text.c_str(), row.path), row.expected != 0)
            << "the reference disagrees with the row: " << row.pattern << " " << row.text;
    }
}

TEST(Wild, MatchInCAndUtf8)
{
    for (const char *locale : {kstest::kC, kstest::kUtf8})
        check_rows(locale, kMatchRows, std::size(kMatchRows));
}

TEST(Wild, CharactersAndRangesByLocale)
{
    const std::string e_acute = "\xc3\xa9";  // U+00E9
    const std::string euro = "\xe2\x82\xac";
    const MatchRow utf8[] = {
        {"?", e_acute, false, 1},
        {"??", e_acute, false, 0},
        {"a?b", "a" + euro + "b", false, 1},
        {"[x\xc3\xa9]", e_acute, false, 1},
        {"[x\xc3\xa9]", "\xc3\xa8", false, 0},
        // Ranges follow the collation (code points in C.UTF-8).
        {"[a-\xc3\xbf]", e_acute, false, 1},
        {"[\xc3\xa0-\xc3\xaa]", e_acute, false, 1},
        {"[\xc3\xa0-\xc3\xa5]", e_acute, false, 0},
        {"*\xa9", e_acute, false, 0},  // a byte of a character is no character
        {"\xc3*", e_acute, false, 0},
        {"*", "\xff\xfe", false, 1},
        {"??", "\xff\xfe", false, 1},
    };
    check_rows(kstest::kUtf8, utf8, std::size(utf8));
    // Where the collation is not the order of the code points, strcoll
    // decides: in Turkish, as in most locales, `B` sorts between `a` and `c`.
    const MatchRow collated[] = {
        {"[a-c]", "B", false, 1},
        {"[a-c]", "b", false, 1},
        {"[a-c]", "d", false, 0},
    };
    check_rows(kstest::kTurkish, collated, std::size(collated));
    const MatchRow code_points[] = {{"[a-c]", "B", false, 0}};
    check_rows(kstest::kUtf8, code_points, std::size(code_points));
    const MatchRow c[] = {
        {"??", e_acute, false, 1},
        {"\xc3*", e_acute, false, 1},
        // Bytes as signed values: a range across 0x80 is empty.
        {"[a-\xff]", "b", false, 0},
        {"[\x80-\xff]", "\xc3", false, 1},
        {"[\x80-\xff]", "a", false, 0},
    };
    check_rows(kstest::kC, c, std::size(c));
}

TEST(Wild, Big5SecondBytes)
{
    struct Row {
        std::string pattern;
        std::string text;
        bool path;
        int expected;
    };
    const Row rows[] = {
        // The `\` of 功 escapes nothing: the star stays a star.
        {kGong + "*", kGong + "xyz", false, 1},
        {kGong + "*", kGong, false, 1},
        // The `[` of 久 opens no set and the `]` of 也 closes none.
        {kJiu + "a", kJiu + "a", false, 1},
        {"[" + kYe + "a]", kYe, false, 1},
        {"[" + kYe + "a]", "a", false, 1},
        {"[" + kYe + "a]", "]", false, 0},
        // `?` and stars step whole characters.
        {"?", kGong, false, 1},
        {"??", kGong, false, 0},
        {"*\\\\", kGong, false, 0},
        {"*\\\\", kGong + "\\", false, 1},
        {"*\\]", kYe, false, 0},
        {"*\\]", kYe + "]", false, 1},
        {"\xa5*", kGong, false, 0},
        {"*" + kGong, "ab" + kGong, false, 1},
        {"a/*" + kJiu, "a/x" + kJiu, true, 1},
    };
    ASSERT_IN_LOCALE(guard, kBig5);
    for (const Row &row : rows) {
        std::string c = compiled(row.pattern);
        ASSERT_NE(c[0], '\xff') << testing::PrintToString(row.pattern);
        EXPECT_EQ(wild_match(c.c_str(), row.text.c_str(), row.path), row.expected)
            << testing::PrintToString(row.pattern) << " against "
            << testing::PrintToString(row.text);
        EXPECT_EQ(wildref::match(c.c_str(), row.text.c_str(), row.path), row.expected != 0)
            << "the reference disagrees with the row: " << testing::PrintToString(row.pattern);
    }
    // A Big5 character inside a set is one member, and its `]` ends nothing.
    int wild = 0;
    EXPECT_EQ(compiled("[" + kYe + "]", &wild), "\1\4" + kYe + "\1");
    EXPECT_EQ(compiled(kGong + "*", &wild), kGong + "\1\2");
    EXPECT_EQ(compiled("\\" + kGong, &wild), kGong);
}

// Patterns that make a matcher with one recursive try per position take
// exponential time. The results must be right; how fast they come is the
// benchmark's business, but a run that takes hours would time the test out.
TEST(Wild, PathologicalPatterns)
{
    std::string as(60, 'a');
    std::string components;
    for (int i = 0; i < 40; i++)
        components += "d/";
    const MatchRow rows[] = {
        {"*a*a*a*a*a*a*a*a*b", as, false, 0},
        {"*a*a*a*a*a*a*a*a*b", as, true, 0},
        {"*a*a*a*a*a*a*a*a*b", as + "b", false, 1},
        {"*a*a*a*a*a*a*a*a*", as, false, 1},
        {".../.../.../.../q", components + "x", true, 0},
        {".../.../.../.../q", components + "q", true, 1},
        {".../.../.../.../q", components + "x", false, 0},
        {"*?*?*?*?*?*?*?*?*?*?*?*?c", std::string(80, 'x'), true, 0},
    };
    for (const char *locale : {kstest::kC, kstest::kUtf8}) {
        ASSERT_IN_LOCALE(guard, locale);
        for (const MatchRow &row : rows)
            EXPECT_EQ(match(row.pattern, row.text, row.path), row.expected)
                << locale << ": " << row.pattern << (row.path ? " (path names)" : "");
    }
    // A pattern of thousands of stars and a long text: the tries are not
    // nested on the machine's stack.
    std::string stars;
    for (int i = 0; i < 3000; i++)
        stars += "*a";
    EXPECT_EQ(match(stars + "b", std::string(3000, 'a'), false), 0);
    EXPECT_EQ(match(stars, std::string(3000, 'a'), true), 1);
}

// wild_match agrees with the rule on `rounds` random patterns and texts of
// the given parts, in C and C.UTF-8 and in both modes.
void expect_agrees_with_the_rule(const std::vector<std::string> &pattern_parts, size_t pattern_max,
                                 const std::vector<std::string> &text_parts, size_t text_max,
                                 int rounds)
{
    std::mt19937 random(20270102);
    for (const char *locale : {kstest::kC, kstest::kUtf8}) {
        ASSERT_IN_LOCALE(guard, locale);
        int compiled_count = 0;
        int matches = 0;
        for (int round = 0; round < rounds; round++) {
            std::string pattern, text;
            for (size_t n = random() % pattern_max; n > 0; n--)
                pattern += pattern_parts[random() % pattern_parts.size()];
            for (size_t n = random() % text_max; n > 0; n--)
                text += text_parts[random() % text_parts.size()];
            std::string c = compiled(pattern);
            if (c[0] == '\xff')
                continue;
            compiled_count++;
            for (bool path : {false, true}) {
                bool expected = wildref::match(c.c_str(), text.c_str(), path);
                matches += expected ? 1 : 0;
                ASSERT_EQ(wild_match(c.c_str(), text.c_str(), path), expected ? 1 : 0)
                    << locale << ": " << testing::PrintToString(pattern) << " against "
                    << testing::PrintToString(text) << (path ? " (path names)" : "");
            }
        }
        EXPECT_GT(compiled_count, rounds / 4) << "too few patterns compiled to test anything";
        EXPECT_GT(matches, rounds / 20) << "too few texts matched to test anything";
    }
}

// Random short patterns and texts over an alphabet of operators, slashes,
// dots and a character of two bytes: wild_match agrees with the rule.
TEST(Wild, AgreesWithTheRecursiveRule)
{
    expect_agrees_with_the_rule({"a", "b", "/", "*", "?", "[", "]", "-", "\\", ".", "...", "/.../",
                                 "[ab]", "[a-b]", "\xc3\xa9"},
                                7, {"a", "b", "/", "-", ".", "]", "\\", "\xc3\xa9", "\xc3"}, 9,
                                20000);
}

// The same with more stars: several of them (matched by moving only the
// last one where characters are bytes), stars before a slash (which have
// no choice in path names) and stars followed by plain bytes only (`*.c`),
// against longer texts of components.
TEST(Wild, AgreesWithTheRecursiveRuleOnStars)
{
    expect_agrees_with_the_rule(
        {"*", "*", "*/", "/*", "a", "b", ".c", "?", "[ab]", "/", "//", "...", "\\*", "\xc3\xa9"}, 9,
        {"a", "b", ".c", "/", "//", "x", "\xc3\xa9", "*"}, 14, 30000);
}

TEST(Wild, CompiledPatternsCutShort)
{
    // Hand-made compiled forms whose operator or set is cut by the zero byte,
    // and unknown operators: never read past the zero, which ASan checks
    // (each lies at the very end of its own block).
    const std::vector<std::string> forms = {std::string("a\1"), std::string("\1\4ab"),
                                            std::string("\1\4a-"),
                                            std::string("\1\x7f"
                                                        "a"),
                                            std::string("\1\4")};
    for (const std::string &form : forms) {
        std::vector<char> exact(form.begin(), form.end());
        exact.push_back('\0');
        for (bool path : {false, true}) {
            (void)wild_match(exact.data(), "a", path);
            (void)wild_match(exact.data(), "", path);
        }
    }
    EXPECT_EQ(wild_match("\1\x7f"
                         "a",
                         "a", 0),
              1);  // an unknown operator is skipped
    EXPECT_EQ(wild_match("a\1", "a", 0), 1);
    EXPECT_EQ(wild_match("\1\4ab", "a", 0), 0);
}

TEST(Wild, AnyPatternAndWildcardSymbols)
{
    EXPECT_EQ(wild_is_any_pat(compiled("*").c_str()), 1);
    EXPECT_EQ(wild_is_any_pat(compiled("**").c_str()), 0);
    EXPECT_EQ(wild_is_any_pat(compiled("a*").c_str()), 0);
    EXPECT_EQ(wild_is_any_pat(compiled("\\*").c_str()), 0);

    struct Row {
        const char *locale;
        const char *text;
        bool wild;
    };
    const Row rows[] = {
        {kstest::kC, "~user", true},        {kstest::kC, "a\\*b", true},
        {kstest::kC, "abc", false},         {kstest::kC, "a[b", true},
        {kstest::kC, "a?", true},           {kstest::kC, "a..b", false},
        {kstest::kC, "a...b", true},        {kstest::kC, "", false},
        {kstest::kSjis, "\x83\x5b", false},  // a second byte '[' of Shift-JIS
        {kstest::kSjis, "\x83\x5b[", true},
    };
    for (const Row &row : rows) {
        ASSERT_IN_LOCALE(guard, row.locale);
        EXPECT_EQ(wild_contains_wildcard_symbols(row.text) != 0, row.wild) << row.text;
    }
    EXPECT_EQ(wild_contains_wildcard_symbols(nullptr), 0);
}

TEST(Wild, Quoting)
{
    struct Row {
        const char *locale;
        std::string text;
        std::string quoted;
    };
    const Row rows[] = {
        {kstest::kC, "a b\"c", "\"a b\\\"c\""},
        {kstest::kC, "ab", "ab"},
        {kstest::kC, "", ""},
        {kstest::kC, "a\tb", "\"a\tb\""},
        {kstest::kC, "\"", "\\\""},
        // A backslash is escaped too: unescaped, the one ending `x y\` would
        // take the closing quote for a character of the name.
        {kstest::kC, "a\\b", "a\\\\b"},
        {kstest::kC, "x y\\", "\"x y\\\\\""},
        {kstest::kUtf8,
         "a\xe3\x80\x80"
         "b",
         "\"a\xe3\x80\x80"
         "b\""},  // U+3000, a space
    };
    for (const Row &row : rows) {
        ASSERT_IN_LOCALE(guard, row.locale);
        char *q = ks_wild::transform_string(row.text.c_str());
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(std::string(q), row.quoted) << testing::PrintToString(row.text);
        stg_free(q);
    }
}

TEST(Wild, AllocationFailures)
{
    // The quoted copy: null, errno ENOMEM, the heap's message.
    auto quoted = run_in_child(
        [] {
            ks_seams_fail_allocation(1);
            char *q = ks_wild::transform_string("a b");
            return q == nullptr && errno == ENOMEM ? 0 : 1;
        },
        kstest::env());
    EXPECT_EQ(quoted.exit_code, 0) << describe(quoted);
    EXPECT_NE(quoted.err.find("No more memory available."), std::string::npos) << describe(quoted);

    // A long text and many stars outgrow the matcher's table on the stack:
    // without the heap's block the result is no match, with the message.
    std::string stars;
    for (int i = 0; i < 40; i++)
        stars += "*a";
    std::string c = compiled(stars, nullptr, 4096);
    std::string text(1000, 'a');
    ASSERT_EQ(wild_match(c.c_str(), text.c_str(), 0), 1);
    auto table = run_in_child(
        [&] {
            ks_seams_fail_allocation(1);
            return wild_match(c.c_str(), text.c_str(), 0) == 0 ? 0 : 1;
        },
        kstest::env());
    EXPECT_EQ(table.exit_code, 0) << describe(table);
    EXPECT_NE(table.err.find("No more memory available."), std::string::npos) << describe(table);
}

}  // namespace
