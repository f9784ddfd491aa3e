// Conversions between text and values: numbers, size texts, digits,
// settings, the hash, string literals, separators, flag sets, the printf
// directive scanner and scrambled text.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "locale_test.h"

namespace {

// Each reader returns 0 for success and 1 for refusal. The plain readers demand that the number
// fill the text to its end, while the extended ones stop at the first foreign character and report
// its place through end.
TEST(StrutlNumbers, WholeTextAndExtendedReaders)
{
    // The seed -1 is no expected result, so a call that failed to store would show.
    long l = -1;
    EXPECT_EQ(strutl_strtol("12x", 10, &l), 1);
    EXPECT_EQ(l, 12);  // stored all the same
    char *end = nullptr;
    const char *text = "12x";
    EXPECT_EQ(strutl_strtol_extended(text, 10, &l, &end), 0);
    EXPECT_EQ(l, 12);
    EXPECT_EQ(end, text + 2);
    // No digits, empty text and overflow all store 0. The overflow case does not keep the LONG_MAX
    // that strtol itself would give, so a caller must look at the result to tell these from a real
    // "0".
    for (const char *bad : {"x", "", "99999999999999999999999"}) {
        l = -1;
        EXPECT_EQ(strutl_strtol(bad, 10, &l), 1) << bad;
        EXPECT_EQ(l, 0) << bad;
        EXPECT_EQ(strutl_strtol_extended(bad, 10, &l, nullptr), 1) << bad;
    }
    // White space before the number is accepted, unlike white space after it.
    EXPECT_EQ(strutl_strtol(" -42", 10, &l), 0);
    EXPECT_EQ(l, -42);
    EXPECT_EQ(strutl_strtol("42 ", 10, &l), 1);  // trailing white space follows the number
    EXPECT_EQ(strutl_strtol("ff", 16, &l), 0);
    EXPECT_EQ(l, 255);
    EXPECT_EQ(strutl_strtol("0", 10, &l), 0);
    EXPECT_EQ(strutl_strtol(nullptr, 10, &l), 1);

    unsigned long ul = 7;
    EXPECT_EQ(strutl_strtoul("0", 10, &ul), 0);
    EXPECT_EQ(ul, 0u);
    // In base 8 "17" is 1 * 8 + 7 = 15. The trailing blank makes the result 1, yet the value is
    // stored, as with the signed reader.
    EXPECT_EQ(strutl_strtoul("17 ", 8, &ul), 1);
    EXPECT_EQ(ul, 15u);
    EXPECT_EQ(strutl_strtoul_extended("17z", 10, &ul, &end), 0);
    EXPECT_EQ(*end, 'z');
    EXPECT_EQ(strutl_strtoul("", 10, &ul), 1);

    double d = -1;
    EXPECT_EQ(strutl_strtod("1.5", &d), 0);
    EXPECT_EQ(d, 1.5);
    // An exponent letter without digits is not part of the number: reading stops after "1.5", and
    // the "e" left over causes the refusal.
    EXPECT_EQ(strutl_strtod("1.5e", &d), 1);
    // Overflow stores 0.0, not the infinity that strtod returns.
    EXPECT_EQ(strutl_strtod("1e999", &d), 1);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(strutl_strtod_extended("2.5kg", &d, &end), 0);
    EXPECT_EQ(std::string(end), "kg");
    EXPECT_EQ(strutl_strtod_extended("kg", &d, &end), 1);
}

TEST(StrutlNumbers, DigitsInABase)
{
    // A negative width gives as many digits as the value needs, and 0 gives no digits at all. A
    // positive width is exact: 255 in base 16 becomes "00ff" at width 4 but loses its high digit
    // and becomes "f" at width 1. Bases 1 and 37 are refused with a null pointer.
    struct Row {
        unsigned value;
        int base, width;
        const char *text;  // null: refused
    } rows[] = {
        {255, 16, -1, "ff"}, {255, 16, 4, "00ff"}, {255, 16, 1, "f"}, {0, 10, -1, "0"},
        {0, 10, 0, ""},      {255, 1, -1, nullptr}, {255, 37, -1, nullptr},
        {35, 36, -1, "z"},   {UINT_MAX, 2, -1, "11111111111111111111111111111111"},
        {5, 2, 40, "00000000000000000000000000000101"},  // width clamped to 32
        {5, 2, -9, "101"},
    };
    for (const Row &row : rows) {
        const char *s = strutl_u32tostr(row.value, row.base, row.width);
        if (row.text == nullptr) {
            EXPECT_EQ(s, nullptr) << row.base;
        } else {
            EXPECT_STREQ(s, row.text) << row.value << " " << row.base << " " << row.width;
        }
    }
}

// One text is given to both readers: the first counts in kilobytes, the second in bytes. The value
// columns count only where the result beside them is 0.
struct SizeRow {
    const char *text;
    int kilo_result;  // strutl_kstr_to_long
    long kilo;
    int byte_result;  // strutl_kstr_or_str_to_long
    long bytes;
};

TEST(StrutlNumbers, SizeTexts)
{
    // "2M" is 2 * 1024 = 2048 kilobytes or 2 * 1048576 = 2097152 bytes. Fractions are cut after
    // scaling, so "1.5K" is 1 kilobyte but 1536 bytes. Values out of range go to the nearest
    // 32-bit limit, whatever the width of long: "4G" is 4294967296 bytes and becomes INT32_MAX.
    // "1e300" still fits a double and is limited that way, while "1e400" overflows the double and
    // is refused.
    const SizeRow rows[] = {
        {"2M", 0, 2048, 0, 2097152},
        {"1g", 0, 1048576, 0, 1073741824},
        {"512", 1, 0, 0, 512},  // half a kilobyte is not 0 kilobytes
        {"0", 0, 0, 0, 0},
        {"10KB", 1, 0, 1, 0},
        {"10 K", 1, 0, 1, 0},
        {"2k", 0, 2, 0, 2048},
        {"4G", 0, 4194304, 0, INT32_MAX},
        {"-3G", 0, -3145728, 0, INT32_MIN},
        {"1.5K", 0, 1, 0, 1536},
        {"0.5", 1, 0, 1, 0},
        {"", 1, 0, 1, 0},
        {"K", 1, 0, 1, 0},
        {"1e300", 0, INT32_MAX, 0, INT32_MAX},
        {"-1e300G", 0, INT32_MIN, 0, INT32_MIN},
        {"inf", 0, INT32_MAX, 0, INT32_MAX},
        {"1e400", 1, 0, 1, 0},
        // A "nan" has no nearest limit.
        {"nan", 1, 0, 1, 0},
        {"-NaN", 1, 0, 1, 0},
        {"nanK", 1, 0, 1, 0},
    };
    for (const SizeRow &row : rows) {
        // 77 stands in no value column, so finding it afterwards proves that a refused text leaves
        // the caller's variable alone. This differs from strutl_strtol, which stores even when it
        // returns 1.
        long value = 77;
        EXPECT_EQ(strutl_kstr_to_long(row.text, &value), row.kilo_result) << row.text;
        EXPECT_EQ(value, row.kilo_result == 0 ? row.kilo : 77) << row.text;
        value = 77;
        EXPECT_EQ(strutl_kstr_or_str_to_long(row.text, &value), row.byte_result) << row.text;
        EXPECT_EQ(value, row.byte_result == 0 ? row.bytes : 77) << row.text;
    }
}

TEST(StrutlNumbers, SettingsBetweenLimits)
{
    // The arguments after the text are the default, the lower limit and the upper limit. A
    // readable number outside the limits moves to the nearer one, so "15" gives 10 and "0" gives
    // 1.
    EXPECT_EQ(strutl_process_long_param("15", 5, 1, 10), 10);
    EXPECT_EQ(strutl_process_long_param("10", 5, 1, 10), 10);
    EXPECT_EQ(strutl_process_long_param("0", 5, 1, 10), 1);
    EXPECT_EQ(strutl_process_long_param("7", 5, 1, 10), 7);
    // Text that is not wholly a number gives the default 5, not a limit. Even one trailing blank
    // is enough for that.
    for (const char *bad : {"abc", "7x", "", "7 "})
        EXPECT_EQ(strutl_process_long_param(bad, 5, 1, 10), 5) << bad;
    EXPECT_EQ(strutl_process_long_param(nullptr, 5, 1, 10), 5);
}

TEST(StrutlNumbers, Hash)
{
    // Each step rotates the hash left by 5 bits and adds the next byte: 'a' gives 97, then 97 * 32
    // + 98 = 3202.
    EXPECT_EQ(strutl_str_to_hash32(0, "ab"), 3202u);
    EXPECT_EQ(strutl_str_to_hash32(12345, ""), 12345u);
    // Rotated left by 5, 0x80000001 turns its low bit into 0x20 and its top bit into 0x10,
    // together 0x30. A plain shift would lose the top bit and give 0x20.
    EXPECT_EQ(strutl_str_to_hash32(0x80000001u, "a"), 0x30u + 97u);  // the rotation wraps
    // The first argument is the running hash, so a text can be hashed in pieces with the same
    // outcome as in one go.
    EXPECT_EQ(strutl_str_to_hash32(strutl_str_to_hash32(0, "ab"), "cd"), strutl_str_to_hash32(0, "abcd"));
    // Bytes count as unsigned. With a signed char, 0xff would add -1 and give 0xFFFFFFFF.
    EXPECT_EQ(strutl_str_to_hash32(0, "\xff"), 255u);
}

// ---- String literals -----------------------------------------------------------

struct LiteralRow {
    const char *locale;
    std::string in;
    // When 1, the text must stand in double quotes; when 0, the whole text is the body.
    int quoted;
    int result;
    // A std::string with its own length, since one expected result holds a zero byte in the
    // middle.
    std::string out;
};

TEST(StrutlLiterals, Escapes)
{
    // Quoted pieces standing side by side are joined, but a lone quote cannot both open and close
    // a literal. Hex escapes take one or two digits, so "\x4g" is byte 4 followed by 'g'. Octal
    // escapes need three digits, except that "\0" is complete by itself: "\012" gives a zero byte
    // and then the characters '1' and '2', not a newline.
    const LiteralRow rows[] = {
        {kstest::kC, "\"a\\tb\"", 1, 0, "a\tb"},
        {kstest::kC, "\"a\"\"b\"", 1, 0, "ab"},
        {kstest::kC, "\"a\"b\"", 1, 1, ""},
        {kstest::kC, "\"\\q\"", 1, 1, ""},
        {kstest::kC, "\"\\101\"", 1, 0, "A"},
        {kstest::kC, "\"\\x41\"", 1, 0, "A"},
        {kstest::kC, "\"\\x4g\"", 1, 0, "\x04g"},
        {kstest::kC, "\"\\xg\"", 1, 1, ""},
        {kstest::kC, "\"\\012\"", 1, 0, std::string("\0" "12", 3)},
        {kstest::kC, "\"\\18\"", 1, 1, ""},    // 8 is no octal digit
        {kstest::kC, "\"\\9\"", 1, 1, ""},
        {kstest::kC, "\"\\477\"", 1, 1, ""},   // 256 and more
        {kstest::kC, "\"\\377\"", 1, 0, "\xff"},
        {kstest::kC, "\"\\\\\\a\\b\\?\\\"\\'\\f\\n\\r\\v\"", 1, 0, "\\\a\b?\"'\f\n\r\v"},
        {kstest::kC, "\"\"", 1, 0, ""},
        {kstest::kC, "\"", 1, 1, ""},
        {kstest::kC, "abc", 1, 1, ""},
        {kstest::kC, "\"abc", 1, 1, ""},
        {kstest::kC, "\"a\\\"", 1, 1, ""},     // the escape would take the closing quote
        {kstest::kC, "a\\nb", 0, 0, "a\nb"},
        {kstest::kC, "ab\\", 0, 1, ""},
        {kstest::kC, "", 0, 0, ""},
        // Shift-JIS: 0x5C as a second byte is no backslash.
        {kstest::kSjis, "\"\x95\x5c\"", 1, 0, "\x95\x5c"},
        {kstest::kC, "\"\x95\x5c\"", 1, 1, ""},
        {kstest::kSjis, "\x95\x5c\\n", 0, 0, "\x95\x5c\n"},
        {kstest::kUtf8, "\"\xe2\x82\xac\\x21\"", 1, 0, "\xe2\x82\xac!"},
    };
    for (const LiteralRow &row : rows) {
        // The locale decides what 0x5C is. In Shift-JIS the bytes 95 5C are one character, while
        // in the C locale the 5C is a backslash that takes the closing quote, so the same literal
        // is refused.
        ASSERT_IN_LOCALE(locale, row.locale);
        char *out = nullptr;
        EXPECT_EQ(strutl_cstr_to_str(row.in.c_str(), row.quoted, &out), row.result)
            << row.locale << " " << testing::PrintToString(row.in);
        if (row.result == 0) {
            ASSERT_NE(out, nullptr);
            // The comparison uses the expected length because a C string comparison would stop at
            // an embedded zero.
            EXPECT_EQ(std::string(out, row.out.size()), row.out) << testing::PrintToString(row.in);
            EXPECT_EQ(out[row.out.size()], '\0');
            // The caller owns the text from a successful call and releases it with stg_free. After
            // a refusal the pointer is null, so there is nothing to release.
            stg_free(out);
        } else {
            EXPECT_EQ(out, nullptr) << testing::PrintToString(row.in);
        }
    }
    char *out = nullptr;
    EXPECT_EQ(strutl_cstr_to_str(nullptr, 0, &out), 1);
}

// ---- Separators and replacements ---------------------------------------------------

TEST(StrutlSeparators, TranslatedIntoAnotherBuffer)
{
    // If nothing needs translating, the call succeeds with changed at 0 and leaves buf alone, so
    // the caller must go on using s. A separator that already equals newsep counts as no change.
    // With size 3, "a/b/c" fails and leaves the cut but untranslated "a/" in buf; five characters
    // and the zero need size 6.
    struct Row {
        const char *locale;
        std::string s;
        const char *seps;
        char newsep;
        size_t buf_size;
        int result;
        int changed;      // 7: not set
        const char *buf;  // null: left untouched
    } rows[] = {
        {kstest::kC, "a/b/c", "/", '\\', 16, 0, 1, "a\\b\\c"},
        {kstest::kC, "a\\b/c", "/\\", '\\', 16, 0, 1, "a\\b\\c"},
        {kstest::kC, "a\\b", "/\\", '\\', 16, 0, 0, nullptr},
        {kstest::kC, "abc", "/", '\\', 16, 0, 0, nullptr},
        {kstest::kC, "a/b/c", "/", '\\', 3, 1, 7, "a/"},
        {kstest::kC, "a/b/c", "/", '\\', 0, 1, 7, nullptr},
        {kstest::kC, "a/b/c", "/", '\\', 6, 0, 1, "a\\b\\c"},
        {kstest::kSjis, "\x95\x5c/x", "\\/", '/', 16, 0, 0, nullptr},
        {kstest::kSjis, "\x95\x5c/x", "\\/", '\\', 16, 0, 1, "\x95\x5c\\x"},
    };
    for (const Row &row : rows) {
        ASSERT_IN_LOCALE(locale, row.locale);
        std::string s = row.s;
        char buf[16];
        // The filler makes an untouched buffer visible, because '#' begins none of the expected
        // texts.
        std::memset(buf, '#', sizeof buf);
        int changed = 7;
        EXPECT_EQ(strutl_xlate_pname_sep(s.data(), row.seps, row.newsep, buf, row.buf_size, &changed),
                  row.result)
            << testing::PrintToString(row.s) << " " << row.buf_size;
        EXPECT_EQ(changed, row.changed) << testing::PrintToString(row.s);
        EXPECT_EQ(s, row.s);  // never changed when another buffer is given
        if (row.buf != nullptr) {
            EXPECT_STREQ(buf, row.buf) << testing::PrintToString(row.s);
        } else {
            EXPECT_EQ(buf[0], '#') << testing::PrintToString(row.s);
        }
    }
}

TEST(StrutlSeparators, TranslatedInPlace)
{
    ASSERT_IN_LOCALE(locale, kstest::kSjis);
    // The first 0x5C is the second byte of a character and must survive. The one after it is a
    // real backslash and becomes ':'.
    char s[] = "a/\x95\x5c\\b";
    int changed = 7;
    // Source and destination may be the same array, because one byte replaces one byte and the
    // text never grows.
    EXPECT_EQ(strutl_xlate_pname_sep(s, "/\\", ':', s, sizeof s, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_STREQ(s, "a:\x95\x5c:b");
}

TEST(StrutlSeparators, CharactersToStrings)
{
    // The replacement for a character is found at the index of that character in the set: '<' at
    // 0, '>' at 1, '&' at 2.
    const char *strings[] = {"&lt;", "&gt;", "&amp;", "EUR"};
    char dst[64];
    // The result is the length without the zero: 1 + 4 + 1 + 4 + 5 = 15. The call takes no size
    // for dst, so the caller must provide enough room for the longest replacements.
    EXPECT_EQ(strutl_xlate_chars_to_strings(dst, "a<b>&", "<>&", strings), 15);
    EXPECT_STREQ(dst, "a&lt;b&gt;&amp;");
    EXPECT_EQ(strutl_xlate_chars_to_strings(dst, "", "<>&", strings), 0);
    EXPECT_STREQ(dst, "");

    ASSERT_IN_LOCALE(locale, kstest::kUtf8);
    const char *euro[] = {"&lt;", "EUR"};  // the euro sign stands at byte 1 of the set
    // The three bytes of the euro sign are replaced as one character: 1 + 3 + 4 = 8.
    EXPECT_EQ(strutl_xlate_chars_to_strings(dst, "5\xe2\x82\xac<", "<\xe2\x82\xac", euro), 8);
    EXPECT_STREQ(dst, "5EUR&lt;");
}

// ---- Flag sets ---------------------------------------------------------------

const strutl_flag_name_t kAB[] = {{"A", 0x1}, {"B", 0x2}};

TEST(StrutlFlags, FlagsToText)
{
    // Bits that the table does not name are gathered in one hexadecimal remainder: 0x5 without A's
    // 0x1 leaves 0x4.
    EXPECT_STREQ(strutl_flags_to_str(0x5, nullptr, kAB, 2), "A UNKNOWN(0x4)");
    EXPECT_STREQ(strutl_flags_to_str(0x3, "|", kAB, 2), "A|B");
    EXPECT_STREQ(strutl_flags_to_str(0x2, "", kAB, 2), "B");
    EXPECT_STREQ(strutl_flags_to_str(0x0, "|", kAB, 2), "");
    // With no table entries the whole value is the remainder. The leading blank belongs to the
    // UNKNOWN text and appears even at the start.
    EXPECT_STREQ(strutl_flags_to_str(0x3, "|", kAB, 0), " UNKNOWN(0x3)");
    const strutl_flag_name_t wide[] = {{"AB", 0x3}, {"A", 0x1}};
    // A match clears the entry's bits, so the later "A" finds nothing left to name. The order of
    // the table therefore matters when masks overlap.
    EXPECT_STREQ(strutl_flags_to_str(0x1, "|", wide, 2), "AB");  // any of its bits

    // Names beyond the buffer are cut at its size.
    std::string name(300, 'n');
    const strutl_flag_name_t big[] = {{name.c_str(), 1}, {name.c_str(), 2}, {name.c_str(), 4},
                                      {name.c_str(), 8}};
    // Four names of 300 characters and three separators would make 1203 characters. The result
    // stops at 1023, plus the zero.
    EXPECT_EQ(std::strlen(strutl_flags_to_str(0xF, "|", big, 4)), 1023u);
}

TEST(StrutlFlags, TextToFlags)
{
    // An unknown or empty name makes the result 0, even if valid names came before it, as in
    // "A|C|B". Only one trailing separator is forgiven. The empty text also gives 0 but with a
    // null bad pointer, so that pointer, not the flags, tells failure from "no flags". A null
    // separator splits at blanks, and "::" counts only as a whole, so "A:B" is one unknown name.
    struct Row {
        const char *locale;
        std::string text;
        int case_sensitive;
        const char *sep;
        int result;
        ptrdiff_t bad;  // offset into the text, -1: null
    } rows[] = {
        {kstest::kC, "A|B", 1, "|", 3, -1},
        {kstest::kC, "A||B", 1, "|", 0, 2},
        {kstest::kC, "|A", 1, "|", 0, 0},
        {kstest::kC, "A|", 1, "|", 1, -1},
        {kstest::kC, "a", 0, "|", 1, -1},
        {kstest::kC, "a", 1, "|", 0, 0},
        {kstest::kC, "A B", 1, nullptr, 3, -1},
        {kstest::kC, "B::A", 1, "::", 3, -1},
        {kstest::kC, "A:B", 1, "::", 0, 0},
        {kstest::kC, "A|C|B", 1, "|", 0, 2},
        {kstest::kC, "", 1, "|", 0, -1},
    };
    for (const Row &row : rows) {
        ASSERT_IN_LOCALE(locale, row.locale);
        const char *bad = "unset";
        unsigned flags = strutl_flags_from_str(row.text.c_str(), row.case_sensitive, row.sep, kAB, 2, &bad);
        EXPECT_EQ(flags, static_cast<unsigned>(row.result)) << testing::PrintToString(row.text);
        // This compares addresses, not contents: bad must point into the caller's own text, at the
        // start of the name that failed.
        EXPECT_EQ(bad, row.bad < 0 ? nullptr : row.text.c_str() + row.bad)
            << testing::PrintToString(row.text);
    }
    const char *bad = nullptr;
    EXPECT_EQ(strutl_flags_from_str("A", 1, "|", kAB, 0, &bad), 0u);
    EXPECT_STREQ(bad, "A");
}

TEST(StrutlFlags, NamesInTheLocale)
{
    {
        // The separator '\' is the second byte of the first name.
        ASSERT_IN_LOCALE(locale, kstest::kSjis);
        const strutl_flag_name_t table[] = {{"\x95\x5c", 1}, {"B", 2}};
        const char *bad = "unset";
        // A search byte by byte would split the first name at its second byte. Stepping by
        // characters finds the separator at byte 2, and the flags are 1 | 2 = 3.
        EXPECT_EQ(strutl_flags_from_str("\x95\x5c\\B", 1, "\\", table, 2, &bad), 3u);
        EXPECT_EQ(bad, nullptr);
    }
    {
        ASSERT_IN_LOCALE(locale, kstest::kTurkish);
        const strutl_flag_name_t table[] = {{"\xc4\xb1s\xc4\xb1k", 1}};
        const char *bad = "unset";
        // In Turkish, 'I' has the dotless i as its lower case, which takes two bytes in UTF-8. The
        // names match although one has 4 bytes and the other 6, so byte lengths cannot be compared
        // first.
        EXPECT_EQ(strutl_flags_from_str("ISIK", 0, "|", table, 1, &bad), 1u);
        EXPECT_EQ(bad, nullptr);
    }
}

// The whole text is read: cut after 1022 bytes, the unknown last name "AZ"
// would read as the valid "A".
TEST(StrutlFlags, ALongTextIsReadWhole)
{
    const strutl_flag_name_t table[] = {{"A", 1}, {"B", 2}, {"BB", 4}};
    std::string prefix;
    for (int i = 0; i < 509; i++)
        prefix += "B|";
    prefix += "BB|";  // the last name starts at byte 1021
    // The second head is three times as long, 3063 bytes, and so lies far beyond the first
    // boundary.
    for (const std::string &head : {prefix, prefix + prefix + prefix}) {
        std::string text = head + "AZ";
        const char *bad = nullptr;
        EXPECT_EQ(strutl_flags_from_str(text.c_str(), 1, "|", table, 3, &bad), 0u) << text.size();
        EXPECT_EQ(bad, text.c_str() + head.size()) << text.size();
    }
    // "B", "BB" and "A" give 2 | 4 | 1 = 7. "BB" must be matched whole and not as the shorter "B".
    std::string good = prefix + prefix + "A";
    const char *bad = "unset";
    EXPECT_EQ(strutl_flags_from_str(good.c_str(), 1, "|", table, 3, &bad), 7u);
    EXPECT_EQ(bad, nullptr);
}

TEST(StrutlFlags, FlagsToAnArrayOfNames)
{
    char **names = nullptr;
    unsigned n = 9;
    // The result is the bits without a name, 0x4. They also get an entry of their own in the
    // array, so n is 3 for two named flags.
    EXPECT_EQ(strutl_flags_to_str_list(0x7, kAB, 2, &names, &n), 0x4u);
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(names[0], "A");
    EXPECT_STREQ(names[1], "B");
    EXPECT_STREQ(names[2], " UNKNOWN(0x4)");
    strutl_free_str_list(names, n);

    // Named only when all of its bits are set; its bits are cleared anyway.
    const strutl_flag_name_t wide[] = {{"AB", 0x3}};
    // Here the flags disappear without a trace: 0x1 is only part of the mask, so no name is
    // listed, and the cleared bit is missing from the result too. strutl_flags_to_str names such
    // an entry.
    EXPECT_EQ(strutl_flags_to_str_list(0x1, wide, 1, &names, &n), 0u);
    EXPECT_EQ(n, 0u);
    strutl_free_str_list(names, n);

    // The array grows past its first sizes.
    std::vector<std::string> labels;
    std::vector<strutl_flag_name_t> table;
    for (int i = 0; i < 32; i++)
        labels.push_back("flag" + std::to_string(i));
    // The table is filled in a second loop because it keeps pointers into the labels. Growing the
    // labels vector moves its strings, and c_str pointers taken earlier would dangle.
    for (int i = 0; i < 32; i++)
        table.push_back({labels[i].c_str(), 1u << i});
    EXPECT_EQ(strutl_flags_to_str_list(0xFFFFFFFFu, table.data(), 32, &names, &n), 0u);
    ASSERT_EQ(n, 32u);
    for (unsigned i = 0; i < n; i++)
        EXPECT_EQ(names[i], labels[i]);
    strutl_free_str_list(names, n);
    // A null list with a count of 0 is accepted.
    strutl_free_str_list(nullptr, 0);
}

// ---- printf directives -------------------------------------------------------

struct DirectiveRow {
    const char *fmt;
    // Byte offset at which the scan begins.
    int start;
    int found;
    const char *directive;
    // After a find, the offset just behind the directive, ready to be the next start. Otherwise it
    // is the offset of the '%' that failed, or the text length if there was none: 2 for "ab%5", 9
    // for "none here".
    int next;
    // Meaningful only after a find. A length modifier read before the failure leaves its mark, so
    // "%l" reports the long kind although nothing was found.
    int kind;
    // 1 where a '*' stands for the width or precision, which means an extra int argument before
    // the value.
    int star_width, star_precision;
};

TEST(StrutlDirectives, EveryKind)
{
    // In "x=%-5.2lf%%" the first directive covers bytes 2 to 8, so next is 9, and the following
    // row starts there to find "%%". A precision needs digits or a star after its dot, so "%.x" is
    // refused.
    const DirectiveRow rows[] = {
        {"%d", 0, 1, "%d", 2, strutl_printf_kind_int, 0, 0},
        {"%i", 0, 1, "%i", 2, strutl_printf_kind_int, 0, 0},
        {"%hd", 0, 1, "%hd", 3, strutl_printf_kind_int, 0, 0},
        {"%ld", 0, 1, "%ld", 3, strutl_printf_kind_long, 0, 0},
        {"%lli", 0, 1, "%lli", 4, strutl_printf_kind_longlong, 0, 0},
        {"%u", 0, 1, "%u", 2, strutl_printf_kind_uint, 0, 0},
        {"%o", 0, 1, "%o", 2, strutl_printf_kind_uint, 0, 0},
        {"%hx", 0, 1, "%hx", 3, strutl_printf_kind_uint, 0, 0},
        {"%X", 0, 1, "%X", 2, strutl_printf_kind_uint, 0, 0},
        {"%c", 0, 1, "%c", 2, strutl_printf_kind_uint, 0, 0},
        {"%lc", 0, 1, "%lc", 3, strutl_printf_kind_uint, 0, 0},  // a wint_t
        {"%lu", 0, 1, "%lu", 3, strutl_printf_kind_ulong, 0, 0},
        {"%lx", 0, 1, "%lx", 3, strutl_printf_kind_ulong, 0, 0},
        {"%llu", 0, 1, "%llu", 4, strutl_printf_kind_ulonglong, 0, 0},
        {"%s", 0, 1, "%s", 2, strutl_printf_kind_string, 0, 0},
        {"%ls", 0, 1, "%ls", 3, strutl_printf_kind_string, 0, 0},
        {"%p", 0, 1, "%p", 2, strutl_printf_kind_pointer, 0, 0},
        {"%e", 0, 1, "%e", 2, strutl_printf_kind_double, 0, 0},
        {"%f", 0, 1, "%f", 2, strutl_printf_kind_double, 0, 0},
        {"%g", 0, 1, "%g", 2, strutl_printf_kind_double, 0, 0},
        {"%E", 0, 1, "%E", 2, strutl_printf_kind_double, 0, 0},
        {"%G", 0, 1, "%G", 2, strutl_printf_kind_double, 0, 0},
        {"%%", 0, 1, "%%", 2, strutl_printf_kind_percent, 0, 0},
        {"x=%-5.2lf%%", 0, 1, "%-5.2lf", 9, strutl_printf_kind_double, 0, 0},
        {"x=%-5.2lf%%", 9, 1, "%%", 11, strutl_printf_kind_percent, 0, 0},
        {"%-+5d", 0, 1, "%-+5d", 5, strutl_printf_kind_int, 0, 0},  // a run of flags
        {"%#08.3x", 0, 1, "%#08.3x", 7, strutl_printf_kind_uint, 0, 0},
        {"% 'd", 0, 1, "% 'd", 4, strutl_printf_kind_int, 0, 0},
        {"%*d", 0, 1, "%*d", 3, strutl_printf_kind_int, 1, 0},
        {"%.*s", 0, 1, "%.*s", 4, strutl_printf_kind_string, 0, 1},
        {"%-*.*f", 0, 1, "%-*.*f", 6, strutl_printf_kind_double, 1, 1},
        {"ab %s cd", 1, 1, "%s", 5, strutl_printf_kind_string, 0, 0},
        {"none here", 0, 0, "", 9, strutl_printf_kind_null, 0, 0},
        {"ab%5", 0, 0, "", 2, strutl_printf_kind_null, 0, 0},
        {"%n", 0, 0, "", 0, strutl_printf_kind_null, 0, 0},
        {"a%F", 0, 0, "", 1, strutl_printf_kind_null, 0, 0},
        {"%a", 0, 0, "", 0, strutl_printf_kind_null, 0, 0},
        {"%Lf", 0, 0, "", 0, strutl_printf_kind_null, 0, 0},
        {"%hhd", 0, 0, "", 0, strutl_printf_kind_null, 0, 0},
        {"%.x", 0, 0, "", 0, strutl_printf_kind_null, 0, 0},
        {"%", 0, 0, "", 0, strutl_printf_kind_null, 0, 0},
        {"%l", 0, 0, "", 0, strutl_printf_kind_long, 0, 0},
        {"%5llz", 0, 0, "", 0, strutl_printf_kind_longlong, 0, 0},
        // The C library reads a long double for ll before a floating
        // conversion, as for L; %llc is no directive.
        {"%llf", 0, 0, "", 0, strutl_printf_kind_longlong, 0, 0},
        {"%lle", 0, 0, "", 0, strutl_printf_kind_longlong, 0, 0},
        {"%llG", 0, 0, "", 0, strutl_printf_kind_longlong, 0, 0},
        {"%llc", 0, 0, "", 0, strutl_printf_kind_longlong, 0, 0},
        {"%*", 0, 0, "", 0, strutl_printf_kind_null, 1, 0},
    };
    for (const DirectiveRow &row : rows) {
        char dst[32] = "";
        // The seeds are -1 so that the checks below prove all four outputs are written, on failure
        // as well.
        int next = -1, kind = -1, sw = -1, sp = -1;
        EXPECT_EQ(strutl_find_printf_directive(row.fmt, row.start, sizeof dst, dst, &next, &kind, &sw, &sp),
                  row.found)
            << row.fmt;
        if (row.found) {
            EXPECT_STREQ(dst, row.directive) << row.fmt;
        }
        EXPECT_EQ(next, row.next) << row.fmt;
        EXPECT_EQ(kind, row.kind) << row.fmt;
        EXPECT_EQ(sw, row.star_width) << row.fmt;
        EXPECT_EQ(sp, row.star_precision) << row.fmt;
    }
}

TEST(StrutlDirectives, SmallAndEmptyDestinations)
{
    char dst[8];
    std::memset(dst, '#', sizeof dst);
    int next, kind, sw, sp;
    // Only the copy is cut, to three characters and the zero. The directive is still parsed to its
    // end, so next is 9 and not 3.
    EXPECT_EQ(strutl_find_printf_directive("%-10.3lld", 0, 4, dst, &next, &kind, &sw, &sp), 1);
    EXPECT_STREQ(dst, "%-1");
    EXPECT_EQ(next, 9);
    // The byte just past the given size must keep its filler.
    EXPECT_EQ(dst[4], '#');
    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(strutl_find_printf_directive("%d", 0, 0, dst, &next, &kind, &sw, &sp), 1);
    EXPECT_EQ(dst[0], '#');  // size 0 writes nothing
    EXPECT_EQ(kind, strutl_printf_kind_int);
}

TEST(StrutlDirectives, MultibyteTextBetweenDirectives)
{
    ASSERT_IN_LOCALE(locale, kstest::kSjis);
    // Shift-JIS second bytes never take the value of '%', but the scan must
    // still step over whole characters to find the directive.
    const char *fmt = "\x95\x5c%s\x83\x7c%lc";
    char dst[8];
    int next, kind, sw, sp;
    // Feeding next back as start walks the text: "%s" ends at 4, the two-byte character fills 4
    // and 5, and "%lc" ends at 9. There the third call finds only the end and leaves next at 9.
    EXPECT_EQ(strutl_find_printf_directive(fmt, 0, sizeof dst, dst, &next, &kind, &sw, &sp), 1);
    EXPECT_STREQ(dst, "%s");
    EXPECT_EQ(next, 4);
    EXPECT_EQ(strutl_find_printf_directive(fmt, next, sizeof dst, dst, &next, &kind, &sw, &sp), 1);
    EXPECT_STREQ(dst, "%lc");
    EXPECT_EQ(kind, strutl_printf_kind_uint);
    EXPECT_EQ(strutl_find_printf_directive(fmt, next, sizeof dst, dst, &next, &kind, &sw, &sp), 0);
    EXPECT_EQ(next, 9);
}

// ---- Scrambled text ------------------------------------------------------------

TEST(StrutlScramble, RoundTrips)
{
    std::vector<std::string> texts = {"a", "ab", "abc", "abcd", "abcde", "password? no: obfuscation"};
    std::string all;
    // Zero is left out because it would end the text.
    for (int c = 1; c < 256; c++)
        all += static_cast<char>(c);
    texts.push_back(all);
    // Lengths 1 to 12 meet each remainder modulo 3 four times, here with byte values from 201 up,
    // which all have the top bit set.
    for (size_t len = 1; len <= 12; len++)
        texts.push_back(all.substr(200, len));
    for (const std::string &text : texts) {
        char scrambled[512];
        // strutl_extract_head scrambles and strutl_extract_tail restores; both return 0 on
        // success.
        ASSERT_EQ(strutl_extract_head(text.c_str(), scrambled, sizeof scrambled), 0);
        size_t groups = text.size() / 3, rest = text.size() % 3;
        // Three bytes become four characters, a rest of one or two bytes becomes one more than its
        // length, and one extra character is added. For "abcd" that is 4 + 2 + 1 = 7.
        EXPECT_EQ(std::strlen(scrambled), groups * 4 + (rest ? rest + 1 : 0) + 1);
        EXPECT_EQ(std::string(scrambled).find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        EXPECT_EQ(text.find(scrambled), std::string::npos);
        char back[512];
        ASSERT_EQ(strutl_extract_tail(scrambled, back, sizeof back), 0) << scrambled;
        EXPECT_EQ(std::string(back), text);
    }
}

TEST(StrutlScramble, SizesAndBadInput)
{
    char out[16];
    EXPECT_EQ(strutl_extract_head("abc", out, sizeof out), 0);
    EXPECT_EQ(std::strlen(out), 5u);
    EXPECT_EQ(strutl_extract_head("abcd", out, sizeof out), 0);
    EXPECT_EQ(std::strlen(out), 7u);
    EXPECT_EQ(strutl_extract_head("abcd", out, 7), 1);  // no room for the zero
    EXPECT_EQ(strutl_extract_head("abcd", out, 8), 0);
    // The empty text stays empty and gets no extra character, so the length rule above holds only
    // for texts with content. Even so, one byte is needed for the zero.
    EXPECT_EQ(strutl_extract_head("", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(strutl_extract_head("", out, 0), 1);

    char scrambled[16];
    ASSERT_EQ(strutl_extract_head("abcd", scrambled, sizeof scrambled), 0);
    // Four characters and the zero need 5 bytes.
    EXPECT_EQ(strutl_extract_tail(scrambled, out, 4), 1);
    EXPECT_EQ(strutl_extract_tail(scrambled, out, 5), 0);
    EXPECT_STREQ(out, "abcd");
    // Empty input is refused here although strutl_extract_head produces it, so an empty text does
    // not survive the round trip and a caller must handle it separately.
    EXPECT_EQ(strutl_extract_tail("", out, sizeof out), 1);
    // Characters outside the 64 of the alphabet are refused, including bytes above 0x7F.
    EXPECT_EQ(strutl_extract_tail("ab*d", out, sizeof out), 1);
    EXPECT_EQ(strutl_extract_tail("ab\xc3\xa9", out, sizeof out), 1);
}

}  // namespace
