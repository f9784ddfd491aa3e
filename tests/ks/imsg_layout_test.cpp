// Text layout in real locales: widths and counts, cuts, fields, tab
// expansion and style markers. The texts of the tables are written in
// UTF-8 and converted with iconv into the codeset of each multibyte locale
// (UTF-8, EUC-JP, Shift-JIS), so that one table covers every encoding; a
// single-byte locale has tables of its own, since there every byte is a
// column. The tab size from the environment is read in fresh children.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <string>
#include <vector>

#include "child.h"
#include "ks/imsg.h"
#include "ks/strutl.h"
#include "ks_test.h"
#include "locale_test.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

const char *const kMultibyte[] = {kstest::kUtf8, kstest::kEucJp, kstest::kSjis};
const char *const kSingleByte[] = {kstest::kC, kstest::kLatin1};

// `utf8` in the codeset of the current locale.
std::string local(const std::string &utf8)
{
    iconv_t cd = iconv_open(nl_langinfo(CODESET), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "<no conversion>";
    std::string out(utf8.size() * 4 + 4, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t in_left = utf8.size(), out_left = out.size();
    char *o = out.data();
    size_t n = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    if (n == static_cast<size_t>(-1))
        return "<not in this codeset>";
    out.resize(out.size() - out_left);
    return out;
}

// The first `chars` characters of `s`, as the library steps them.
std::string first_chars(const std::string &s, int chars)
{
    size_t at = 0;
    for (int i = 0; i < chars && at < s.size(); i++)
        at += static_cast<size_t>(strutl_mblen(s.c_str() + at, MB_CUR_MAX));
    return s.substr(0, at);
}

// The sum of the widths of the characters of `s`, one by one.
int stepped_width(const std::string &s)
{
    int w = 0;
    for (size_t at = 0, n; (n = static_cast<size_t>(strutl_mblen(s.c_str() + at, MB_CUR_MAX))) != 0;
         at += n)
        w += imsg_disp_width(s.c_str() + at, static_cast<int>(n));
    return w;
}

struct WidthCase {
    const char *utf8;
    int width, chars;
};

// "日本" is two wide characters; "ｱ" (half-width katakana) is one column in
// every encoding; a tab and a control character are one byte, one column.
const WidthCase kWidths[] = {
    {"", 0, 0},    {"abc", 3, 3},          {"日本", 4, 2},
    {"aｱb", 3, 3}, {"x日\tb本\001", 8, 6}, {"　全角", 6, 3},  // an ideographic space
};

TEST(ImsgLayout, WidthsAndCountsInMultibyteLocales)
{
    for (const char *name : kMultibyte) {
        ASSERT_IN_LOCALE(in, name);
        for (const WidthCase &c : kWidths) {
            std::string s = local(c.utf8);
            EXPECT_EQ(imsg_strwidth(s.c_str()), c.width) << name << " " << c.utf8;
            EXPECT_EQ(stepped_width(s), c.width) << name << " " << c.utf8;
            EXPECT_EQ(imsg_charcount(s.c_str()), c.chars) << name << " " << c.utf8;
        }
        // A character without its last byte: each byte left counts alone.
        std::string cut = local("日");
        cut.pop_back();
        EXPECT_EQ(imsg_strwidth(cut.c_str()), static_cast<int>(cut.size())) << name;
        EXPECT_EQ(imsg_charcount(cut.c_str()), static_cast<int>(cut.size())) << name;
        EXPECT_EQ(imsg_disp_width(local("日").c_str(), 1), 1) << name;
        EXPECT_EQ(imsg_disp_width(local("日").c_str(), 0), 0) << name;
        EXPECT_EQ(imsg_disp_width("", 3), 0) << name;
        EXPECT_EQ(imsg_disp_width("\t", 1), 1) << name;
        EXPECT_EQ(imsg_strwidth(nullptr), 0);
        EXPECT_EQ(imsg_charcount(nullptr), 0);
        // Long texts, past the stretches in which a text is converted, with
        // bytes that do not convert and characters that are not printable in
        // the middle: the width is that of the characters one by one.
        std::string wide;
        for (int i = 0; i < 300; i++)
            wide += local("日");
        std::string longer = wide + "\xff" + wide + "\x80" + local("aｱ本\n") + wide;
        for (const std::string &s : {wide, longer}) {
            EXPECT_EQ(imsg_strwidth(s.c_str()), stepped_width(s)) << name;
            EXPECT_EQ(imsg_charcount(s.c_str()), strutl_mb_strlen(s.c_str())) << name;
        }
        EXPECT_EQ(imsg_strwidth(wide.c_str()), 600) << name;
    }
    // A character that converts but is not printable counts its bytes.
    ASSERT_IN_LOCALE(in, kstest::kUtf8);
    EXPECT_EQ(imsg_strwidth("a\xc2\x85z"), 4);  // NEL, a C1 control
    EXPECT_EQ(imsg_disp_width("\xc2\x85", 2), 2);
    EXPECT_EQ(imsg_strwidth("e\xcc\x81"), 1);  // a combining accent takes no column
}

TEST(ImsgLayout, WidthsAndCountsInSingleByteLocales)
{
    for (const char *name : kSingleByte) {
        ASSERT_IN_LOCALE(in, name);
        EXPECT_EQ(imsg_strwidth("\xe6\x97\xa5x\t"), 5) << name;
        EXPECT_EQ(imsg_charcount("\xe6\x97\xa5x\t"), 5) << name;
        char s[] = "\xe6\x97\xa5x";
        EXPECT_EQ(imsg_truncate(s, 2), 1) << name;
        EXPECT_EQ(std::string(s), "\xe6\x97") << name;
        int width = -1;
        char dst[16];
        EXPECT_EQ(imsg_make_width("\xe6\x97\xa5xyz", 0, 4, 1, 0, sizeof dst, dst, &width), 1);
        EXPECT_EQ(std::string(dst), "\xa5xyz") << name;
        EXPECT_EQ(width, 4) << name;
    }
}

struct TruncateCase {
    const char *utf8;
    int keep;    // characters kept
    int beyond;  // max: the bytes of the kept characters and this many more
    int result;
};

// clang-format off
const TruncateCase kTruncations[] = {
    {"日本語", 2, 0, 1},  // at a boundary
    {"日本語", 2, 1, 1},  // one byte into the third
    {"日本語", 0, 1, 1},
    {"日本語", 3, 0, 0},  // the whole, already short enough
    {"日本語", 3, 5, 0},
    {"aｱb", 2, 0, 1},
    {"ab", 0, -3, 1},     // a negative max keeps nothing
};
// clang-format on

TEST(ImsgLayout, TruncateAtCharacterBoundaries)
{
    for (const char *name : kMultibyte) {
        ASSERT_IN_LOCALE(in, name);
        for (const TruncateCase &c : kTruncations) {
            std::string s = local(c.utf8);
            std::string kept = first_chars(s, c.keep);
            int max = static_cast<int>(kept.size()) + c.beyond;
            std::vector<char> buf(s.begin(), s.end());
            buf.push_back('\0');
            EXPECT_EQ(imsg_truncate(buf.data(), max), c.result)
                << name << " " << c.utf8 << " " << max;
            EXPECT_EQ(std::string(buf.data()), kept) << name << " " << c.utf8 << " " << max;
        }
        EXPECT_EQ(imsg_truncate(nullptr, 3), 0);
    }
    // Three two-byte characters cut to 5 bytes keep two.
    ASSERT_IN_LOCALE(in, kstest::kUtf8);
    char s[] = "\xc3\xa9\xc3\xa9\xc3\xa9";
    EXPECT_EQ(imsg_truncate(s, 5), 1);
    EXPECT_EQ(std::string(s), "\xc3\xa9\xc3\xa9");
}

struct FieldCase {
    const char *utf8;
    int min, max, keep_end, right;
    const char *field;  // UTF-8
    int width;
};

// clang-format off
const FieldCase kFields[] = {
    {"abcdef", 8, 4, 1, 1, "    cdef", 8},
    {"abcdef", 8, 4, 0, 0, "abcd    ", 8},
    {"abcdef", 0, -1, 0, 0, "abcdef", 6},
    {"abcdef", 0, -2, 0, 0, "", 0},
    {"abcdef", 3, -7, 0, 1, "   ", 3},
    {"abcdef", 0, 0, 1, 0, "", 0},
    {"日本語", 0, 5, 0, 0, "日本", 4},
    {"日本語", 6, 5, 0, 1, "  日本", 6},
    {"日本語", 0, 5, 1, 0, "本語", 4},
    {"日本語", 3, 3, 1, 0, "語 ", 3},
    {"日本語", 0, 1, 0, 0, "", 0},
    {"日本語", 0, 1, 1, 0, "", 0},
    {"日本語", 8, -1, 0, 0, "日本語  ", 8},
    {"aｱ日b", 0, 3, 0, 0, "aｱ", 2},
    {"aｱ日b", 0, 3, 1, 0, "日b", 3},
};
// clang-format on

// Each field at the destination size it needs and one byte less, which
// returns 0 and leaves the destination as it was.
TEST(ImsgLayout, MakeWidthFitsFields)
{
    for (const char *name : kMultibyte) {
        ASSERT_IN_LOCALE(in, name);
        for (const FieldCase &c : kFields) {
            std::string src = local(c.utf8), field = local(c.field);
            int size = static_cast<int>(field.size()) + 1;
            std::string dst(static_cast<size_t>(size) + 4, '#');
            int width = -1;
            EXPECT_EQ(imsg_make_width(src.c_str(), c.min, c.max, c.keep_end, c.right, size,
                                      dst.data(), &width),
                      1)
                << name << " " << c.utf8 << " " << c.max;
            EXPECT_EQ(std::string(dst.c_str()), field) << name << " " << c.utf8 << " " << c.max;
            EXPECT_EQ(dst.substr(static_cast<size_t>(size)), "####") << name << " " << c.utf8;
            EXPECT_EQ(width, c.width) << name << " " << c.utf8 << " " << c.max;
            std::string untouched(static_cast<size_t>(size), '#');
            width = -1;
            EXPECT_EQ(imsg_make_width(src.c_str(), c.min, c.max, c.keep_end, c.right, size - 1,
                                      untouched.data(), &width),
                      0)
                << name << " " << c.utf8;
            EXPECT_EQ(untouched, std::string(static_cast<size_t>(size), '#')) << name;
            EXPECT_EQ(width, -1);
        }
    }
    char dst[8];
    EXPECT_EQ(imsg_make_width("abcdef", 0, -1, 0, 0, 6, dst, nullptr), 0);
    EXPECT_EQ(imsg_make_width(nullptr, 2, -1, 0, 0, sizeof dst, dst, nullptr), 1);
    EXPECT_EQ(std::string(dst), "  ");
}

struct DetabCase {
    int tab_width, start;
    const char *utf8;
    int max_columns, dst_size;  // dst_size 0: room for anything
    const char *line;           // UTF-8
    int columns, result;
};

const DetabCase kDetabs[] = {
    {8, 0, "\tx", -1, 0, "        x", 9, 1},
    {8, 3, "\tx", -1, 0, "     x", 6, 1},
    {4, 0, "ab\tc\td", -1, 0, "ab  c   d", 9, 1},
    {4, -1, "\tx", -1, 0, " x", 2, 1},  // a line that starts left of the screen
    {8, 0, "abcdef", -1, 4, "abc", 3, 0},
    {8, 0, "ab\ncd", -1, 0, "ab\n", 2, 1},
    {8, 0, "ab\n", -1, 3, "ab", 2, 1},  // the newline does not fit
    {8, 0, "a\tb", -1, 5, "a", 1, 0},   // nor do the tab's blanks
    {8, 0, "ab\tc", 4, 0, "ab", 2, 0},
    {8, 0, "abc", 3, 0, "abc", 3, 1},
    {8, 0, "abc", 0, 0, "", 0, 0},
    {8, 0, "\nab", 0, 0, "\n", 0, 1},
    {8, 0, "\nab", -2, 0, "\n", 0, 1},
    {8, 0, "ab", -2, 0, "", 0, 0},
    {8, 0, "", 5, 0, "", 0, 1},
    {8, 0, "日本\t語", -1, 0, "日本    語", 10, 1},
    {8, 0, "日本語", 5, 0, "日本", 4, 0},
    {8, 0, "aｱ\tb", -1, 0, "aｱ      b", 9, 1},
};

TEST(ImsgLayout, DetabifyExpandsOneLine)
{
    for (const char *name : kMultibyte) {
        ASSERT_IN_LOCALE(in, name);
        for (const DetabCase &c : kDetabs) {
            std::string src = local(c.utf8), line = local(c.line);
            int size = c.dst_size > 0 ? c.dst_size : 256;
            std::string dst(static_cast<size_t>(size) + 4, '#');
            int columns = -1, bytes = -1;
            int result = imsg_detabify_general(c.tab_width, c.start, src.c_str(), c.max_columns,
                                               size, dst.data(), &columns, &bytes);
            std::string what = std::string(name) + " \"" + c.utf8 + "\" tab " +
                               std::to_string(c.tab_width) + " start " + std::to_string(c.start);
            EXPECT_EQ(result, c.result) << what;
            EXPECT_EQ(std::string(dst.c_str()), line) << what;
            EXPECT_EQ(columns, c.columns) << what;
            EXPECT_EQ(bytes, static_cast<int>(line.size())) << what;
            EXPECT_EQ(dst.substr(static_cast<size_t>(size)), "####") << what;
        }
        char dst[4] = "###";
        int columns = -1, bytes = -1;
        EXPECT_EQ(imsg_detabify_general(8, 0, "abc", -1, 0, dst, &columns, &bytes), 0);
        EXPECT_EQ(std::string(dst), "###");
        EXPECT_EQ(columns + bytes, 0);
        EXPECT_EQ(imsg_detabify_general(8, 0, "", -1, 0, dst, nullptr, nullptr), 1);
        EXPECT_EQ(imsg_detabify_general(8, 0, nullptr, -1, sizeof dst, dst, nullptr, nullptr), 1);
        EXPECT_EQ(dst[0], '\0');
    }
}

// The tab size of TESSEL_TAB_SIZE, as atoi reads it, once per process: a
// value below 1 means 8, as no value does; so does a tab width below 1 of
// the caller. (The other tests give their own tab widths, so that the
// children forked here read the setting afresh.)
TEST(ImsgLayout, TabSizeFromTheEnvironment)
{
    struct Case {
        const char *value;  // null: unset
        int blanks;
    };
    const Case cases[] = {{nullptr, 8}, {"4", 4},   {"3x", 3}, {"0", 8},
                          {"-4", 8},    {"abc", 8}, {"1", 1}};
    for (const Case &c : cases) {
        testsupport::ChildOptions options = kstest::env();
        options.unset.push_back("TESSEL_TAB_SIZE");
        if (c.value != nullptr)
            options.env.push_back(std::string("TESSEL_TAB_SIZE=") + c.value);
        auto r = run_in_child(
            [] {
                char dst[64];
                int columns = 0;
                imsg_detabify("\tx", -1, sizeof dst, dst, &columns, nullptr);
                report(std::to_string(columns - 1) + "|");
                setenv("TESSEL_TAB_SIZE", "5", 1);  // read once: changes nothing now
                imsg_detabify_general(0, 0, "\tx", -1, sizeof dst, dst, &columns, nullptr);
                report(std::to_string(columns - 1) + "|");
                imsg_detabify_general(-3, 0, "a\tx", -1, sizeof dst, dst, &columns, nullptr);
                report(std::to_string(columns - 2));
                return 0;
            },
            options);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        std::string n = std::to_string(c.blanks);
        EXPECT_EQ(r.report, n + "|" + n + "|" + std::to_string(c.blanks == 1 ? 1 : c.blanks - 1))
            << (c.value != nullptr ? c.value : "unset");
    }
}

struct StripCase {
    std::string src, stripped;
};

const StripCase kStrips[] = {
    {IMSG_BOLD_ON "x" IMSG_BOLD_OFF, "x"},
    {"a" IMSG_STANDOUT_ON "b" IMSG_STANDOUT_OFF "c" IMSG_UNDERLINE_ON "d" IMSG_UNDERLINE_OFF,
     "abcd"},
    {"\001\001x", "\001\001x"},
    {"\001\0011", "\001\0011"},    // cut at the end
    {"\001\0012B", "\001\0012B"},  // neither on nor off
    {"\001\0011b", "\001\0011b"},
    {"\001\001\001\0011B", "\001\001"},
    {"\001", "\001"},
    {"", ""},
};

TEST(ImsgLayout, StripStyleMarkers)
{
    for (const char *name : {kstest::kC, kstest::kSjis}) {
        ASSERT_IN_LOCALE(in, name);
        for (const StripCase &c : kStrips) {
            std::string dst(c.src.size() + 1, '#');
            imsg_strip_style_chars(dst.data(), c.src.c_str());
            EXPECT_EQ(std::string(dst.c_str()), c.stripped) << name;
            std::string same = c.src;
            imsg_strip_style_chars(same.data(), same.c_str());
            EXPECT_EQ(std::string(same.c_str()), c.stripped) << name << " in place";
        }
        std::string sjis = "\x93\xfa" IMSG_BOLD_ON "\x96\x7b" IMSG_BOLD_OFF;
        char dst[16];
        imsg_strip_style_chars(dst, sjis.c_str());
        EXPECT_EQ(std::string(dst), "\x93\xfa\x96\x7b");
        imsg_strip_style_chars(dst, nullptr);
        EXPECT_EQ(dst[0], '\0');
        imsg_strip_style_chars(nullptr, "x");
    }
}

}  // namespace
