// Searching, copying, building, tokenizing and the name check, in single-
// and multibyte locales. Shift-JIS shows byte-wise scanning going wrong:
// the second bytes of its characters include '\', '|' and '@'.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "child.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "ks_test.h"
#include "locale_test.h"

using testsupport::describe;
using testsupport::run_in_child;

namespace {

// Shift-JIS characters whose second byte is an ASCII delimiter.
const char kSjisBackslash[] = "\x95\x5c";  // U+8868, second byte '\'
const char kSjisBar[] = "\x83\x7c";        // U+30DD, second byte '|'
const char kSjisAt[] = "\x81\x40";         // U+3000, second byte '@'

// Joining at run time keeps a hex escape from swallowing the text behind it: kSjisBar and "a|"
// written as one literal would make \x7ca a single escape.
std::string S(const std::string &a, const std::string &b = "", const std::string &c = "")
{
    return a + b + c;
}

// Rows shared by FindChar and FindStr. Offsets count bytes, not characters, and a miss has a
// position to check as well: the length of `s`, so "abc" searched in vain gives 3.
struct SearchRow {
    const char *locale;
    std::string s;
    size_t start;
    const char *what;  // the character (first byte) or substring searched for
    int found;
    size_t pos;
};

// The byte matches only where a character begins. In the bytes 95 5c 5c 78 the backslash is found
// at 2, because the 5c at 1 belongs to the character begun at 0. An empty `what` passes the
// terminator as the byte to find, and that is a miss. Starting inside a character is allowed: from
// offset 1 of e2 82 ac e2, the bytes 82 and ac count singly and e2 is found at 3.
TEST(StrutlSearch, FindChar)
{
    const SearchRow rows[] = {
        {kstest::kC, "abc", 3, "a", 0, 3},
        {kstest::kC, "abca", 1, "a", 1, 3},
        {kstest::kC, "abc", 0, "", 0, 3},
        {kstest::kSjis, S(kSjisBackslash, "\\x"), 0, "\\", 1, 2},
        {kstest::kSjis, S(kSjisBar, kSjisAt), 0, "|", 0, 4},
        {kstest::kSjis, S(kSjisBar, kSjisAt), 0, "@", 0, 4},
        {kstest::kSjis, S(kSjisBar, kSjisAt), 0, "\x81", 1, 2},  // a first byte matches
        {kstest::kUtf8, "\xe2\x82\xac", 0, "\x82", 0, 3},
        {kstest::kUtf8, "\xe2\x82\xac" "a\xff" "a", 4, "a", 1, 5},
        // Bytes of invalid sequences are characters of their own: a byte
        // that a cut sequence left behind is found where it stands.
        {kstest::kUtf8, "\xe2\x82" "a\x82", 0, "\x82", 1, 1},
        {kstest::kUtf8, "\xe2\xe2\x82\xac", 0, "\xe2", 1, 0},
        {kstest::kUtf8, "\xe2\x82\xac\xe2", 1, "\xe2", 1, 3},
        {kstest::kLatin1, "\xe9t\xe9", 1, "\xe9", 1, 2},
    };
    for (const SearchRow &row : rows) {
        ASSERT_IN_LOCALE(locale, row.locale);
        // 99 is no expected offset in the table, so a call that leaves `pos` alone fails the check
        // below.
        size_t pos = 99;
        EXPECT_EQ(strutl_find_char(row.s.c_str(), row.start, row.what[0], &pos), row.found)
            << row.locale << " " << testing::PrintToString(row.s) << " " << row.what;
        EXPECT_EQ(pos, row.pos) << row.locale << " " << testing::PrintToString(row.s);
    }
}

// A match has to start on a character boundary. In EUC-JP a4 a2 a4 a4, the bytes a2 a4 do occur at
// offset 1 but straddle two characters, so the search misses and reports 4. An empty substring
// matches at `start` itself, even when that is the end of the string.
TEST(StrutlSearch, FindStr)
{
    const SearchRow rows[] = {
        {kstest::kC, "abcabc", 1, "abc", 1, 3},
        {kstest::kC, "abcabc", 4, "abc", 0, 6},
        {kstest::kC, "abc", 1, "", 1, 1},
        {kstest::kC, "abc", 3, "", 1, 3},
        {kstest::kSjis, S(kSjisBackslash, "\\"), 0, "\\", 1, 2},
        {kstest::kSjis, S(kSjisBar, "a|"), 0, "|", 1, 3},
        {kstest::kSjis, S(kSjisBar, kSjisBar), 0, "|\x83", 0, 4},
        {kstest::kSjis, S(kSjisAt, "@@"), 0, "@@", 1, 2},
        {kstest::kEucJp, "\xa4\xa2\xa4\xa4", 0, "\xa2\xa4", 0, 4},
        {kstest::kUtf8, "\xe2\x82\xac\xe2\x82\xac", 0, "\x82\xac\xe2", 0, 6},
        {kstest::kUtf8, "x\xe2\x82\xac\xe2\x82\xac", 1, "\xe2\x82\xac", 1, 1},
        {kstest::kUtf8, "\xe2\xe2\x82\xac", 0, "\xe2\x82\xac", 1, 1},
        {kstest::kUtf8, "\xe0\x80\x80" "a", 0, "\x80" "a", 1, 2},  // over-long: three characters
        {kstest::kUtf8, "\xe2\x82\xac" "a", 0, "\xac" "a", 0, 4},
    };
    for (const SearchRow &row : rows) {
        ASSERT_IN_LOCALE(locale, row.locale);
        size_t pos = 99;
        EXPECT_EQ(strutl_find_str(row.s.c_str(), row.start, row.what, &pos), row.found)
            << row.locale << " " << testing::PrintToString(row.s) << " " << row.what;
        EXPECT_EQ(pos, row.pos) << row.locale << " " << testing::PrintToString(row.s);
    }
}

// The limit bounds where a match may start, not where it ends. A miss reports where the scan
// stopped: the limit, the end of the string if that comes first, or `start` when it already lies
// past the limit. In the UTF-8 row the limit 2 falls inside the first character, and 2 is
// reported, not the next boundary 3.
TEST(StrutlSearch, FindStrRange)
{
    struct Row {
        const char *locale;
        std::string s;
        // `end` is exclusive: with the bytes 95 5c 5c 5c, the backslash at 2 is missed with end 2
        // and found with end 3.
        size_t start, end;
        const char *sub;
        int found;
        size_t pos;
    } rows[] = {
        {kstest::kC, "abcabc", 0, 3, "abc", 1, 0},
        {kstest::kC, "abcabc", 1, 3, "abc", 0, 3},   // the limit reached
        {kstest::kC, "abcabc", 1, 4, "abc", 1, 3},   // a match may run past the limit
        {kstest::kC, "abcabc", 1, 0, "abc", 1, 3},   // 0: no limit
        {kstest::kC, "abcabc", 4, 3, "abc", 0, 4},   // start after the limit
        {kstest::kC, "abc", 0, 50, "x", 0, 3},       // the end comes first
        {kstest::kC, "abc", 1, 2, "", 1, 1},
        {kstest::kSjis, S(kSjisBackslash, "\\\\"), 0, 2, "\\", 0, 2},
        {kstest::kSjis, S(kSjisBackslash, "\\\\"), 0, 3, "\\", 1, 2},
        {kstest::kUtf8, "\xe2\x82\xac" "ab", 0, 2, "\x82", 0, 2},
    };
    for (const Row &row : rows) {
        ASSERT_IN_LOCALE(locale, row.locale);
        size_t pos = 99;
        EXPECT_EQ(strutl_find_str_range(row.s.c_str(), row.start, row.end, row.sub, &pos), row.found)
            << testing::PrintToString(row.s) << " " << row.start << ".." << row.end;
        EXPECT_EQ(pos, row.pos) << testing::PrintToString(row.s) << " " << row.start << ".." << row.end;
    }
}

// Both strings are read as whole characters, so a set of two-byte characters never matches on half
// of one. For 95 5c 83 7c 7c and the set "\|", the second bytes are passed over and the bar at 4
// is the hit, with set offset 1.
TEST(StrutlSearch, FindCharFromASet)
{
    struct Row {
        const char *locale;
        std::string s;
        size_t start;
        std::string set;
        int found;
        // `set_pos` is the byte offset of the matching character within the set. A miss must leave
        // the caller's variable alone, which is why those rows expect the initial 99, while `pos`
        // still becomes the length.
        size_t pos, set_pos;
    } rows[] = {
        {kstest::kC, "a/b\\c", 0, "\\/", 1, 1, 1},
        {kstest::kC, "a/b\\c", 2, "\\/", 1, 3, 0},
        {kstest::kC, "abc", 0, "", 0, 3, 99},
        {kstest::kC, "abc", 0, "xyz", 0, 3, 99},
        {kstest::kUtf8, "a\xe2\x82\xac" "b", 0, "b\xe2\x82\xac", 1, 1, 1},
        {kstest::kUtf8, "a\xe2\x82\xac" "b", 0, "\xe2\x82", 0, 5, 99},  // no whole character
        {kstest::kSjis, S(kSjisBackslash, kSjisBar, "|"), 0, "\\|", 1, 4, 1},
        {kstest::kSjis, S("x", kSjisBar), 0, S("@", kSjisBar), 1, 1, 1},
    };
    for (const Row &row : rows) {
        ASSERT_IN_LOCALE(locale, row.locale);
        size_t pos = 99, set_pos = 99;
        EXPECT_EQ(strutl_find_char_from(row.s.c_str(), row.start, row.set.c_str(), &pos, &set_pos),
                  row.found)
            << row.locale << " " << testing::PrintToString(row.s);
        EXPECT_EQ(pos, row.pos) << row.locale << " " << testing::PrintToString(row.s);
        EXPECT_EQ(set_pos, row.set_pos) << row.locale << " " << testing::PrintToString(row.s);
    }
}

TEST(StrutlSearch, SearchesFromTheRight)
{
    {
        ASSERT_IN_LOCALE(locale, kstest::kC);
        size_t pos = 99;
        // The start offset is exclusive, so a found position can be passed back in to get the next
        // match to the left: 5 gives 3, and 3 gives 1.
        EXPECT_EQ(strutl_right_char("a/b/c", 5, '/', &pos), 1);
        EXPECT_EQ(pos, 3u);
        EXPECT_EQ(strutl_right_char("a/b/c", 3, '/', &pos), 1);
        EXPECT_EQ(pos, 1u);
        EXPECT_EQ(strutl_right_char("a/b/c", 0, '/', &pos), 0);
        EXPECT_EQ(pos, 0u);
        EXPECT_EQ(strutl_right_char("", 4, '/', &pos), 0);
        // A start past the end is pulled back to the length, and a miss reports that value: 10
        // becomes 3 for "abc".
        EXPECT_EQ(strutl_right_char("abc", 10, 'x', &pos), 0);
        EXPECT_EQ(pos, 3u);

        const char *s = "a/b\\c";
        EXPECT_EQ(strutl_strrpbrk(s, "/\\"), s + 3);
        EXPECT_EQ(strutl_strrpbrk(s, "xy"), nullptr);
        EXPECT_EQ(strutl_match_last_char("ab/", '/'), 1);
        EXPECT_EQ(strutl_match_last_char("ab/c", '/'), 0);
        // The terminator doesn't count as a last character, so an empty string matches nothing,
        // not even '\0'.
        EXPECT_EQ(strutl_match_last_char("", '\0'), 0);
    }
    {
        ASSERT_IN_LOCALE(locale, kstest::kSjis);
        // The bytes are 61 5c 95 5c. The final 5c is half of a character, so the last real
        // backslash is at 1, and a last-character test has to name the first byte, 95, to succeed.
        std::string s = S("a\\", kSjisBackslash);
        size_t pos = 99;
        EXPECT_EQ(strutl_right_char(s.c_str(), s.size(), '\\', &pos), 1);
        EXPECT_EQ(pos, 1u);
        EXPECT_EQ(strutl_strrpbrk(s.c_str(), "\\"), s.c_str() + 1);
        EXPECT_EQ(strutl_match_last_char(s.c_str(), '\\'), 0);
        EXPECT_EQ(strutl_match_last_char(s.c_str(), '\x95'), 1);
    }
}

// The scan starts behind an opening delimiter that counts as already open. In "(a(b)c)d" from 1,
// the opener at 2 is paired with the closer at 4, which leaves the one at 6 as the answer. Without
// a closer, the position is the string's length.
TEST(StrutlSearch, ClosingDelimiter)
{
    ASSERT_IN_LOCALE(locale, kstest::kSjis);
    size_t pos = 99;
    EXPECT_EQ(strutl_find_end_delim("(a(b)c)d", 1, '(', ')', &pos), 1);
    EXPECT_EQ(pos, 6u);
    EXPECT_EQ(strutl_find_end_delim("(a(b)c", 1, '(', ')', &pos), 0);
    EXPECT_EQ(pos, 6u);
    EXPECT_EQ(strutl_find_end_delim("a|b|", 0, '|', '|', &pos), 1);  // both: a close
    EXPECT_EQ(pos, 1u);
    // The bytes are 7b 83 7c 7d 7c. The 7c at 2 is the second half of a character, so the closing
    // bar is the one at 4.
    std::string s = S("{", kSjisBar, "}|");
    EXPECT_EQ(strutl_find_end_delim(s.c_str(), 1, '{', '|', &pos), 1);
    EXPECT_EQ(pos, 4u);
}

// Here `end` is inclusive, unlike the limit in FindStrRange, and a miss sets the position to 0,
// not to the length. The result is the first byte of the character that covers the last offset in
// range: in "a", e2 82 ac, "b" with end 3, offset 3 is the third byte of the character begun at 1,
// so the answer is 1. An `end` beyond the string is cut to its last character.
TEST(StrutlSearch, LastCharacter)
{
    struct Row {
        const char *locale;
        const char *s;
        size_t start, end;
        int found;
        size_t pos;
    } rows[] = {
        {kstest::kC, "abcdef", 1, 3, 1, 3},
        {kstest::kC, "abcdef", 1, static_cast<size_t>(-1), 1, 5},
        {kstest::kC, "abcdef", 1, 0, 0, 0},
        {kstest::kC, "abcdef", 6, 9, 0, 0},
        {kstest::kC, "abc", 0, 99, 1, 2},
        {kstest::kUtf8, "a\xe2\x82\xac", 0, static_cast<size_t>(-1), 1, 1},
        {kstest::kUtf8, "a\xe2\x82\xac" "b", 0, 3, 1, 1},
        {kstest::kSjis, "\x95\x5c\x95\x5c", 0, 3, 1, 2},
    };
    for (const Row &row : rows) {
        ASSERT_IN_LOCALE(locale, row.locale);
        size_t pos = 99;
        EXPECT_EQ(strutl_find_last_char(row.s, row.start, row.end, &pos), row.found)
            << testing::PrintToString(row.s) << " " << row.start << ".." << row.end;
        EXPECT_EQ(pos, row.pos) << testing::PrintToString(row.s) << " " << row.start << ".." << row.end;
    }
}

// The result is 0 for equal strings and 1 otherwise, also when one is merely a prefix of the
// other. The length counts the bytes of whole characters in common: c3 a9 and c3 a8 share a byte,
// yet only the "x" before them counts.
TEST(StrutlSearch, CommonPrefixOfWholeCharacters)
{
    ASSERT_IN_LOCALE(locale, kstest::kUtf8);
    size_t len = 99;
    EXPECT_EQ(strutl_match_prefix("abc", "abd", &len), 1);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(strutl_match_prefix("abc", "abc", &len), 0);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(strutl_match_prefix("ab", "abc", &len), 1);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(strutl_match_prefix("x\xc3\xa9", "x\xc3\xa8", &len), 1);  // same first byte
    EXPECT_EQ(len, 1u);
}

TEST(StrutlSearch, StringsInAList)
{
    list_t *list = list_create(STG_AREA_HEAP, 0);
    char a[] = "alpha", b[] = "beta";
    list_append(list, a);
    // A null element must not end or break the search: "beta" behind it still has to be found.
    list_append(list, nullptr);
    list_append(list, b);
    EXPECT_EQ(strutl_str_in_list(list, "beta"), 1);
    EXPECT_EQ(strutl_str_in_list(list, "alph"), 0);
    EXPECT_EQ(strutl_str_in_list(nullptr, "beta"), 0);

    // The printing goes to the real descriptors 1 and 2, so a child is needed to capture it.
    // Standard output holds the list twice, once from the first call and once from the last call
    // in the return expression; the call with a null list adds nothing. Standard error holds the
    // single trace copy.
    auto r = run_in_child(
        [list] {
            strutl_list_print(list);
            strutl_list_trace_print(list);
            return strutl_list_print(nullptr) == nullptr && strutl_list_print(list) == list ? 0 : 1;
        },
        kstest::env({"PRINT_SUBSYS_OK=1"}));
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out, "alpha\n\nbeta\n\nalpha\n\nbeta\n\n");
    EXPECT_EQ(r.err, "alpha\n\nbeta\n\n");
    list_destroy(list);
}

// Any run of white space equals any other, and runs at either end count for nothing. A run between
// two words still separates them, so "a  b" differs from "ab".
TEST(StrutlSearch, WhiteSpaceRuns)
{
    struct Row {
        const char *a, *b;
        int result;
    } rows[] = {
        {"a  b", " a b ", 0}, {"a  b", "ab", 1},       {"a\t\nb", "a b", 0}, {"", "  ", 0},
        {"a", "a ", 0},       {"a b", "a bc", 1},      {"ab", "a", 1},       {"A", "a", 1},
        {" x  y z", "x y\tz\n", 0},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(strutl_cmp_ignore_whitespace(row.a, row.b), row.result) << row.a << "|" << row.b;
        // A difference is 1 whichever string comes first; the result has no sign to sort by.
        EXPECT_EQ(strutl_cmp_ignore_whitespace(row.b, row.a), row.result) << row.b << "|" << row.a;
    }
}

// ---- Bounded copies ----------------------------------------------------------

// A destination with guard bytes behind the size given.
struct Dest {
    char buf[32];
    Dest() { std::memset(buf, '#', sizeof buf); }
    // Call this only after something wrote a terminator: the constructor fills the buffer with '#'
    // to its last byte, so a fresh one has none.
    std::string text() const { return buf; }
    // With the size given to a copy as `i`, this shows that the copy stayed in bounds; with 0,
    // that it wrote nothing at all.
    bool untouched_from(size_t i) const
    {
        for (; i < sizeof buf; i++)
            if (buf[i] != '#')
                return false;
        return true;
    }
};

// The size includes the terminator and the result 1 means the text was cut: "hello" needs 6, and
// with 5 only "hell" fits. Size 0 leaves no room even for a terminator, so nothing is written and
// the result is 1.
TEST(StrutlCopy, BoundedCopies)
{
    struct Row {
        const char *src;
        size_t size;
        int result;
        const char *text;  // null: nothing written
    } rows[] = {
        {"hello", 3, 1, "he"}, {"hello", 5, 1, "hell"}, {"hello", 6, 0, "hello"},
        {"hello", 0, 1, nullptr}, {"", 1, 0, ""},
    };
    for (const Row &row : rows) {
        Dest d;
        EXPECT_EQ(strutl_cpy_buf(d.buf, row.src, row.size), row.result) << row.size;
        // With size 0 the buffer has no terminator, so reading it as text would run past its end.
        if (row.text != nullptr) {
            EXPECT_EQ(d.text(), row.text);
        }
        EXPECT_TRUE(d.untouched_from(row.size)) << row.size;
    }

    Dest d;
    // The third argument is the number of source bytes and the fourth the destination size, so
    // three bytes need a size of 4.
    EXPECT_EQ(strutl_ncpy_buf(d.buf, "abc", 3, 3), 1);
    EXPECT_EQ(d.text(), "ab");
    EXPECT_EQ(strutl_ncpy_buf(d.buf, "abc", 3, 4), 0);
    EXPECT_EQ(d.text(), "abc");
    Dest none;
    EXPECT_EQ(strutl_ncpy_buf(none.buf, "abc", 3, 0), 1);
    EXPECT_TRUE(none.untouched_from(0));
    EXPECT_EQ(strutl_ncpy(d.buf, "a\0b", 3), d.buf);  // exactly n bytes, whatever they are
    // memcmp, because a string comparison would stop at the zero byte in the middle.
    EXPECT_EQ(std::memcmp(d.buf, "a\0b\0", 4), 0);

    char text[16];
    char *p = text;
    // The pointer moves by the count given, not by the length copied: "xy" with count 3 takes its
    // terminator along, and two calls end at offset 6. After the first call there is no
    // terminator, as "abcdef" fills all three bytes.
    strutl_cpy_and_advance(&p, "abcdef", 3);
    strutl_cpy_and_advance(&p, "xy", 3);
    EXPECT_EQ(p, text + 6);
    EXPECT_EQ(std::memcmp(text, "abcxy\0", 6), 0);
}

// The result is 1 only when the size ended the copy; reaching a stop character or the end of the
// source gives 0. The end pointer lets a caller go on from there: "abcd" with size 3 stores "ab"
// and stops at offset 2. A null stop set copies to the end of the source.
TEST(StrutlCopy, CopyUntilAStopCharacter)
{
    struct Row {
        const char *locale;
        std::string src;
        size_t size;
        const char *stop;
        int result;
        std::string text;
        size_t end;  // where copying stopped in src
    } rows[] = {
        {kstest::kC, "ab:cd", 10, ":", 0, "ab", 2},
        {kstest::kC, "abcd", 10, ":", 0, "abcd", 4},
        {kstest::kC, "abcd", 3, ":", 1, "ab", 2},
        {kstest::kC, "abc", 4, ":", 0, "abc", 3},   // exactly full is not cut
        {kstest::kC, "abc:", 4, ":", 0, "abc", 3},
        {kstest::kC, "abc", 4, nullptr, 0, "abc", 3},
        {kstest::kSjis, S(kSjisBackslash, "\\x"), 10, "\\", 0, kSjisBackslash, 2},
        {kstest::kSjis, S(kSjisBackslash, "\\x"), 2, "\\", 1, "\x95", 1},  // a cut character
    };
    for (const Row &row : rows) {
        ASSERT_IN_LOCALE(locale, row.locale);
        Dest d;
        const char *end = nullptr;
        EXPECT_EQ(strutl_ccpy_buf(d.buf, row.src.c_str(), row.size, row.stop, &end), row.result)
            << testing::PrintToString(row.src) << " " << row.size;
        EXPECT_EQ(d.text(), row.text) << testing::PrintToString(row.src) << " " << row.size;
        EXPECT_EQ(end, row.src.c_str() + row.end) << testing::PrintToString(row.src);
        EXPECT_TRUE(d.untouched_from(row.size));
    }
    Dest d;
    // The end pointer is optional, so null is passed for it here.
    EXPECT_EQ(strutl_ccpy_buf(d.buf, "abc", 0, ":", nullptr), 1);
    EXPECT_TRUE(d.untouched_from(0));
}

TEST(StrutlCopy, BuildingFromTheRightAndSliding)
{
    char buf[16] = "....._";
    // The text is written so that it ends just before the offset, and the new start is returned: 5
    // minus 2 gives 3. No terminator is added, so the '_' at 5 survives. When the text is longer
    // than the room in front, the result is -1 and the buffer stays as it was.
    EXPECT_EQ(strutl_prepend(buf, 5, "xy"), 3);
    EXPECT_STREQ(buf, "...xy_");
    EXPECT_EQ(strutl_prepend(buf, 1, "xy"), -1);
    EXPECT_STREQ(buf, "...xy_");
    EXPECT_EQ(strutl_prepend(buf, 2, ""), 2);

    char s[16] = "abcdef";
    // The tail from offset 2 moves right by 3 together with its terminator. The gap at 2 to 4 has
    // no defined content until it is filled, hence the check from offset 5 only.
    strutl_slide_tail(s, 2, 3);
    EXPECT_EQ(std::string(s + 5), "cdef");
    std::memcpy(s + 2, "XYZ", 3);
    EXPECT_STREQ(s, "abXYZcdef");
    // A negative distance moves the tail left over the bytes before it, which removes the XYZ just
    // inserted.
    strutl_slide_tail(s, 5, -3);
    EXPECT_STREQ(s, "abcdef");
}

TEST(StrutlCopy, ReplacingInPlace)
{
    char s[16] = "hello";
    // The arguments are offset, buffer size, length to remove and new text. The result has 5 - 1 +
    // 3 = 7 characters and a terminator, so 8 is the smallest size that works; the child below
    // tries 7.
    EXPECT_EQ(strutl_replace_substr(s, 1, 8, 1, "EEE"), 0);
    EXPECT_STREQ(s, "hEEEllo");
    EXPECT_EQ(strutl_replace_substr(s, 1, 1, 3, "e"), 0);  // shorter needs no room
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(strutl_replace_substr(s, 3, 16, 50, "p!"), 0);  // cut at the string's end
    EXPECT_STREQ(s, "help!");

    char t[16] = "a-b-c";
    // Only the first match is replaced, and the inserted text isn't searched again although it
    // contains the pattern.
    EXPECT_EQ(strutl_find_replace_substr(t, sizeof t, "-", "+-+"), 1);
    EXPECT_STREQ(t, "a+-+b-c");
    EXPECT_EQ(strutl_find_replace_substr(t, sizeof t, "x", "y"), 0);
    // An empty pattern matches at offset 0, so the new text is inserted in front. In an empty
    // string it finds nothing to replace.
    EXPECT_EQ(strutl_find_replace_substr(t, sizeof t, "", ">"), 1);
    EXPECT_STREQ(t, ">a+-+b-c");
    char empty[4] = "";
    EXPECT_EQ(strutl_find_replace_substr(empty, sizeof empty, "", "x"), 0);

    // The two functions report failure in opposite ways: the first returns 1 for an error, the
    // second 0 for no replacement made. Each prints the message, hence the child, and each leaves
    // the string whole. The second would need 5 - 1 + 4 + 1 = 9 bytes.
    auto r = run_in_child(
        [] {
            char u[8] = "hello";
            int a = strutl_replace_substr(u, 1, 7, 1, "EEE");
            int b = strutl_find_replace_substr(u, 7, "l", "LLLL");
            return a == 1 && b == 0 && std::strcmp(u, "hello") == 0 ? 0 : 1;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "noname: Error: Supplied buffer too small.\n"
                     "noname: Error: Supplied buffer too small.\n");
}

// Only blanks and tabs are stripped; a newline stays, and it shields blanks behind it from neither
// flag being set. The text is shifted within the buffer, so the returned pointer equals the
// argument.
TEST(StrutlCopy, StrippingBlanksAndTabs)
{
    struct Row {
        const char *in;
        int leading, trailing;
        const char *out;
    } rows[] = {
        {" \t a b \t", 1, 1, "a b"}, {" \t a b \t", 1, 0, "a b \t"}, {" \t a b \t", 0, 1, " \t a b"},
        {"   ", 0, 1, ""},           {"   ", 1, 0, ""},             {"\na\n", 1, 1, "\na\n"},
        {"", 1, 1, ""},
    };
    for (const Row &row : rows) {
        char buf[16];
        std::strcpy(buf, row.in);
        EXPECT_EQ(strutl_strip_whitespace(buf, row.leading, row.trailing), buf);
        EXPECT_STREQ(buf, row.out) << testing::PrintToString(row.in);
    }
}

TEST(StrutlCopy, Concatenation)
{
    Dest d;
    std::strcpy(d.buf, "ab");
    // Passing the destination as the first source keeps its text and appends to it; otherwise the
    // old content is replaced. The joined text has 8 characters and size 8 holds 7, so the last is
    // dropped and the result is 1.
    EXPECT_EQ(strutl_concat(d.buf, 8, 3, d.buf, "cd", "efgh"), 1);
    EXPECT_EQ(d.text(), "abcdefg");
    EXPECT_TRUE(d.untouched_from(8));

    Dest e;
    EXPECT_EQ(strutl_concat(e.buf, 8, 3, "x", "yz", "w"), 0);
    EXPECT_EQ(e.text(), "xyzw");
    EXPECT_EQ(strutl_concat(e.buf, 8, 0), 0);
    EXPECT_EQ(e.text(), "");
    EXPECT_EQ(strutl_concat(e.buf, 4, 1, "abc"), 0);
    EXPECT_EQ(e.text(), "abc");
    EXPECT_EQ(strutl_concat(e.buf, 4, 1, "abcd"), 1);
    EXPECT_EQ(e.text(), "abc");
    std::strcpy(e.buf, "abcdef");
    EXPECT_EQ(strutl_concat(e.buf, 4, 2, e.buf, "x"), 1);  // the kept text already fills it
    EXPECT_EQ(e.text(), "abc");

    Dest none;
    EXPECT_EQ(strutl_concat(none.buf, 0, 2, "a", "b"), 1);
    EXPECT_TRUE(none.untouched_from(0));
}

TEST(StrutlCopy, ConcatenationIntoAnAreaOrTheHeap)
{
    stg_area_t *area = stg_create_area(64);
    // A null argument adds nothing but still counts towards the number given.
    char *s = strutl_concat_area(area, 3, "ab", nullptr, "cde");
    EXPECT_STREQ(s, "abcde");
    char *next = stg_area_strdup(area, "x");  // exactly the length plus one was taken
    EXPECT_GE(next, s + 6);
    EXPECT_STREQ(strutl_concat_area(area, 0), "");
    // 10000 characters are far more than the 64 the area was created with, so the area has to grow
    // for a single string.
    std::string big(5000, 'b');
    EXPECT_EQ(std::string(strutl_concat_area(area, 2, big.c_str(), big.c_str())), big + big);
    std::vector<const char *> many(33, "a");
    // Cleared first, so that an old EINVAL can't satisfy the check; 33 strings are more than one
    // call accepts.
    errno = 0;
    EXPECT_EQ(strutl_concat_area(area, 33, many[0], many[1], many[2], many[3], many[4], many[5],
                                 many[6], many[7], many[8], many[9], many[10], many[11], many[12],
                                 many[13], many[14], many[15], many[16], many[17], many[18],
                                 many[19], many[20], many[21], many[22], many[23], many[24],
                                 many[25], many[26], many[27], many[28], many[29], many[30],
                                 many[31], many[32]),
              nullptr);
    EXPECT_EQ(errno, EINVAL);
    stg_delete_area(&area);

    char *h = strutl_concat_heap(2, "he", "ap");
    EXPECT_STREQ(h, "heap");
    stg_free(h);
    // A negative count acts like none: the result is an empty string that the caller still has to
    // free.
    h = strutl_concat_heap(-1);
    EXPECT_STREQ(h, "");
    stg_free(h);
}

TEST(StrutlCopy, FormattingIntoABuffer)
{
    Dest d;
    // As with snprintf, the result is the untruncated length, 6 for "12-abc", although only three
    // characters fit beside the terminator.
    EXPECT_EQ(strutl_snprintf(d.buf, 4, "%d-%s", 12, "abc"), 6);
    EXPECT_EQ(d.text(), "12-");
    EXPECT_TRUE(d.untouched_from(4));
    Dest none;
    EXPECT_EQ(strutl_snprintf(none.buf, 0, "%s", "abc"), 3);
    EXPECT_TRUE(none.untouched_from(0));
}

// ---- Tokens and names --------------------------------------------------------

TEST(StrutlTokens, TokensBetweenRunsOfDelimiters)
{
    // The tokenizer remembers its place between calls, and null means go on from there. A run of
    // delimiters separates only once, so no empty token appears, and calls after the last token
    // keep returning null.
    char s[] = ",,a,,b,";
    EXPECT_STREQ(strutl_tokenize(s, ","), "a");
    EXPECT_STREQ(strutl_tokenize(nullptr, ","), "b");
    EXPECT_EQ(strutl_tokenize(nullptr, ","), nullptr);
    EXPECT_EQ(strutl_tokenize(nullptr, ","), nullptr);

    char t[] = "one two";
    EXPECT_STREQ(strutl_tokenize(t, " "), "one");
    char u[] = " x";  // a new string restarts
    EXPECT_STREQ(strutl_tokenize(u, " "), "x");
    EXPECT_EQ(strutl_tokenize(nullptr, " "), nullptr);
    char v[] = ",,,";
    EXPECT_EQ(strutl_tokenize(v, ","), nullptr);

    ASSERT_IN_LOCALE(locale, kstest::kSjis);
    // The bytes are 95 5c, 5c, 78, 5c, 83 7c, 7c, 79. Splitting at each 5c or 7c byte would tear
    // the two double-byte characters; the right tokens are those two, "x" and "y".
    std::string w = S(kSjisBackslash, "\\", S("x\\", kSjisBar, "|y"));
    std::vector<char> buf(w.begin(), w.end());
    // The range constructor copies the characters alone, so the terminator has to be added.
    buf.push_back('\0');
    EXPECT_EQ(std::string(strutl_tokenize(buf.data(), "\\|")), kSjisBackslash);
    EXPECT_STREQ(strutl_tokenize(nullptr, "\\|"), "x");
    EXPECT_EQ(std::string(strutl_tokenize(nullptr, "\\|")), kSjisBar);
    EXPECT_STREQ(strutl_tokenize(nullptr, "\\|"), "y");
    EXPECT_EQ(strutl_tokenize(nullptr, "\\|"), nullptr);
}

// Seven-bit punctuation needs a place in `allowed`, while printable characters outside that range
// pass without one. Spaces, controls and bytes that don't convert are refused, the last even when
// listed. `not_first` wins over `allowed` for the first character and compares whole characters:
// c3 a9 is accepted when c3 a8 is banned.
TEST(StrutlNames, AcceptableCharacters)
{
    struct Row {
        const char *locale;
        std::string name;
        const char *not_first;
        const char *allowed;
        int ok;
    } rows[] = {
        {kstest::kC, "abc_1", nullptr, "_", 1},
        {kstest::kC, "a-b", nullptr, nullptr, 0},
        {kstest::kC, "a-b", nullptr, "-", 1},
        {kstest::kC, "-ab", "-", "-", 0},
        {kstest::kC, "a b", nullptr, nullptr, 0},
        {kstest::kC, "", nullptr, nullptr, 0},
        {kstest::kC, "caf\xe9", nullptr, nullptr, 0},   // not printable in C
        {kstest::kLatin1, "caf\xe9", nullptr, nullptr, 1},
        {kstest::kLatin1, "a\x85", nullptr, nullptr, 0},  // a control
        {kstest::kUtf8, "caf\xc3\xa9", nullptr, nullptr, 1},
        {kstest::kUtf8, "a\xe2\x82\xac", nullptr, nullptr, 1},  // punctuation outside 7 bits
        {kstest::kUtf8, "a\xff", nullptr, "\xff", 0},   // does not convert
        {kstest::kUtf8, "a\xe3\x80\x80", nullptr, nullptr, 0},  // ideographic space
        {kstest::kUtf8, "\xc3\xa9x", "\xc3\xa9", nullptr, 0},
        {kstest::kUtf8, "\xc3\xa9x", "\xc3\xa8", nullptr, 1},
        {kstest::kSjis, S("a", kSjisBackslash), nullptr, nullptr, 1},
        {kstest::kSjis, S("a", kSjisBackslash), nullptr, "-", 1},
        {kstest::kSjis, "a\\", nullptr, nullptr, 0},
        {kstest::kSjis, S(kSjisBar, "a"), "|", nullptr, 1},  // '|' is no first character here
        {kstest::kSjis, S("|", "a"), "|", "|", 0},
    };
    for (const Row &row : rows) {
        ASSERT_IN_LOCALE(locale, row.locale);
        EXPECT_EQ(strutl_is_ok_name(row.name.c_str(), row.not_first, row.allowed), row.ok)
            << row.locale << " " << testing::PrintToString(row.name);
    }
    // A null name is refused like an empty one.
    EXPECT_EQ(strutl_is_ok_name(nullptr, nullptr, nullptr), 0);
}

}  // namespace
