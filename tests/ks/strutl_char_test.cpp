// The character layer of the string module in real locales: stepping and
// counting, extraction, case conversion, collation, classification, and the
// UTF-16 and Shift-JIS conversions checked against iconv.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iconv.h>
#include <langinfo.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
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

// The length of the character at `s` by the rule the library states: the
// platform's mblen, 1 where it finds no valid character.
int reference_mblen(const char *s, size_t n)
{
    if (n == 0 || *s == '\0')
        return 0;
    std::mblen(nullptr, 0);
    int len = std::mblen(s, n);
    return len <= 0 ? 1 : len;
}

int reference_count(const std::string &s)
{
    int count = 0;
    for (const char *p = s.c_str(); *p != '\0'; p += reference_mblen(p, MB_CUR_MAX))
        count++;
    return count;
}

// Text of a locale's own characters, with invalid bytes among them.
struct Sample {
    const char *locale;
    std::vector<std::string> chars;  // each one character of the locale
    std::vector<std::string> invalid;  // each not a whole character
};

const Sample samples[] = {
    {kstest::kC, {"a", "\xe9", "\\", "~"}, {}},
    {kstest::kLatin1, {"a", "\xe9", "\xff", "\\"}, {}},
    {kstest::kUtf8, {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\\"},
     {"\xff", "\x80", "\xe2\x82", "\xc0\x80", "\xed\xa0\x80"}},
    {kstest::kTurkish, {"i", "\xc4\xb0", "\xc4\xb1", "\xc5\x9f"}, {"\xfe", "\xc4"}},
    {kstest::kEucJp, {"a", "\xa4\xa2", "\x8e\xb1", "\x8f\xb0\xa1", "\xa3\xc1"}, {"\xa4", "\xff"}},
    {kstest::kSjis, {"a", "\x95\x5c", "\x83\x7c", "\x81\x40", "\xb1", "\x5c"}, {"\xfd", "\xa0"}},
};

TEST(StrutlStep, CharacterLengthsFollowTheLocale)
{
    for (const Sample &sample : samples) {
        SCOPED_TRACE(sample.locale);
        ASSERT_IN_LOCALE(locale, sample.locale);
        EXPECT_EQ(strutl_mblen("", MB_CUR_MAX), 0);
        EXPECT_EQ(strutl_mblen("abc", 0), 0);
        for (const std::string &c : sample.chars) {
            std::string text = c + "x";
            EXPECT_EQ(strutl_mblen(text.c_str(), MB_CUR_MAX), static_cast<int>(c.size()))
                << testing::PrintToString(c);
            // A limit below the character's length leaves an incomplete one.
            if (c.size() > 1) {
                EXPECT_EQ(strutl_mblen(text.c_str(), c.size() - 1), 1);
            }
        }
        for (const std::string &bad : sample.invalid) {
            std::string text = bad + "x";
            EXPECT_EQ(strutl_mblen(text.c_str(), MB_CUR_MAX), 1) << testing::PrintToString(bad);
        }
    }
}

// The module decodes UTF-8 lengths itself: every sequence of up to three
// bytes, and the four- to six-byte forms by their leading bytes, step as
// the platform's mblen says.
TEST(StrutlStep, Utf8LengthsAreThePlatformsOwn)
{
    for (const char *name : {kstest::kUtf8, kstest::kTurkish}) {
        ASSERT_IN_LOCALE(locale, name);
        std::vector<std::string> wrong;
        auto check = [&](const std::string &s) {
            for (size_t n : {size_t{MB_CUR_MAX}, s.size() - 1})
                if (strutl_mblen(s.c_str(), n) != reference_mblen(s.c_str(), n) && wrong.size() < 10)
                    wrong.push_back(testing::PrintToString(s) + " n=" + std::to_string(n));
        };
        const int tails[] = {0x00, 'x', 0x80, 0x9F, 0xA0, 0xBF, 0xC0};
        for (int a = 0x80; a < 0x100; a++) {
            for (int b = 0; b < 0x100; b++) {
                if (a >= 0xE0 && a < 0xF0) {
                    for (int c = 1; c < 0x100; c++)
                        check({char(a), char(b), char(c)});
                } else {
                    for (int t : tails)
                        for (int u : tails)
                            check({char(a), char(b), char(t), char(u), char(0x80), char(0xBF)});
                }
            }
        }
        EXPECT_TRUE(wrong.empty()) << name << ": " << testing::PrintToString(wrong);
    }
}

// Counting against the platform's stepping, over texts of every length
// around the sixteen-byte steps of the ASCII run, with characters and
// invalid bytes at every offset. In UTF-8 the count steps over the first
// characters one by one, then goes by aligned blocks of 64 bytes, in pairs
// from a 128-byte boundary: texts also stand at every offset of an aligned
// buffer, with characters alone among ASCII and in runs (as in a script
// other than Latin) over several pairs, and each character stands split at
// each of its bytes by a block's end, alone or right after another, behind
// a first character that is not ASCII or only behind ASCII.
TEST(StrutlStep, CountingMatchesStepping)
{
    std::mt19937 random(7);
    auto buffer = static_cast<char *>(std::aligned_alloc(128, 2048));
    ASSERT_NE(buffer, nullptr);
    for (const Sample &sample : samples) {
        SCOPED_TRACE(sample.locale);
        ASSERT_IN_LOCALE(locale, sample.locale);
        EXPECT_EQ(strutl_mb_strlen(""), 0);
        std::vector<std::string> pieces(sample.chars);
        pieces.insert(pieces.end(), sample.invalid.begin(), sample.invalid.end());
        for (int round = 0; round < 400; round++) {
            std::string text;
            size_t ascii = random() % 70;
            text.append(ascii, 'q');
            for (int k = random() % 4; k > 0; k--) {
                text += pieces[random() % pieces.size()];
                text.append(random() % 40, 'z');
            }
            ASSERT_EQ(strutl_mb_strlen(text.c_str()), reference_count(text))
                << testing::PrintToString(text);
        }
        for (size_t offset = 0; offset < 128; offset++) {
            for (int round = 0; round < 6; round++) {
                std::string text;
                for (size_t size = 200 + random() % 600; text.size() < size;) {
                    if (random() % 3 == 0)
                        text.append(random() % 150, 'a');
                    else
                        for (int n = random() % 40; n > 0; n--)
                            text += pieces[random() % pieces.size()];
                }
                std::memcpy(buffer + offset, text.c_str(), text.size() + 1);
                ASSERT_EQ(strutl_mb_strlen(buffer + offset), reference_count(text))
                    << offset << " " << testing::PrintToString(text);
            }
        }
        for (const std::string &piece : pieces) {
            for (size_t end : {64, 128, 192, 256, 320}) {
                for (size_t split = 1; split < piece.size(); split++) {
                    for (const std::string &before :
                         {std::string(end - split, 'a'), "\xc3\xa9" + std::string(end - split - 2, 'a'),
                          "\xc3\xa9" + std::string(end - split - 4, 'a') + "\xc3\xa9"}) {
                        std::string text = before + piece + "xyz";
                        std::memcpy(buffer, text.c_str(), text.size() + 1);
                        ASSERT_EQ(strutl_mb_strlen(buffer), reference_count(text))
                            << testing::PrintToString(text);
                    }
                }
            }
        }
    }
    std::free(buffer);
}

// The block-wise scans must not read into the page after a string's end:
// texts ending on the last byte of a page followed by an inaccessible one.
// Characters that are not ASCII stand in the middle, at the very end, and
// fill whole texts, whose last character may be incomplete. A search for
// the second byte of the last character, which begins none, walks over the
// characters up to the page's last byte.
TEST(StrutlStep, TextEndingAtAPageBoundary)
{
    ASSERT_IN_LOCALE(locale, kstest::kUtf8);
    long page = sysconf(_SC_PAGESIZE);
    auto base = static_cast<char *>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    char *end = base + page - 1;  // the terminating zero stands here
    for (size_t len = 0; len < 300; len++) {
        char *s = end - len;
        std::memset(s, 'a', len);
        if (len > 10)
            std::memcpy(s + len / 2, "\xc3\xa9", 2);
        *end = '\0';
        int expected = static_cast<int>(len > 10 ? len - 1 : len);
        ASSERT_EQ(strutl_mb_strlen(s), expected) << len;
        size_t pos;
        ASSERT_EQ(strutl_find_char(s, 0, '#', &pos), 0);
        ASSERT_EQ(pos, len);
        if (len >= 2) {
            std::memcpy(end - 2, "\xc3\xa9", 2);
            ASSERT_EQ(strutl_mb_strlen(s), expected - 1) << len;
            ASSERT_EQ(strutl_find_char(s, 0, '\xa9', &pos), 0) << len;
            ASSERT_EQ(pos, len);
        }
        for (const char *run : {"\xd0\x96", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe2\x82\xac "}) {
            for (size_t i = 0; i < len; i++)
                s[i] = run[i % std::strlen(run)];
            ASSERT_EQ(strutl_mb_strlen(s), reference_count(s)) << len << " " << testing::PrintToString(s);
        }
    }
    munmap(base, 2 * page);
}

TEST(StrutlStep, TwoThreeByteCharactersAndAnInvalidByteCountThree)
{
    ASSERT_IN_LOCALE(locale, kstest::kUtf8);
    EXPECT_EQ(strutl_mb_strlen("\xe2\x82\xac\xe2\x82\xac\xff"), 3);
    ASSERT_IN_LOCALE(sjis, kstest::kSjis);
    // Shift-JIS: the second byte 0x5C of the first character is no '\'.
    EXPECT_EQ(strutl_mb_strlen("\x95\x5c\x83\x7c|"), 3);
}

TEST(StrutlStep, OneCharacterAtATime)
{
    ASSERT_IN_LOCALE(locale, kstest::kSjis);
    const char *text = "\x95\x5cx";
    const char *tail = text;
    EXPECT_STREQ(strutl_mb_char_from_str(text, &tail), "\x95\x5c");
    EXPECT_EQ(tail, text + 2);
    EXPECT_STREQ(strutl_mb_char_from_str(tail, &tail), "x");
    EXPECT_EQ(tail, text + 3);
    const char *kept = tail;
    EXPECT_STREQ(strutl_mb_char_from_str(tail, &tail), "");
    EXPECT_EQ(tail, kept);
    EXPECT_STREQ(strutl_mb_char_from_str(nullptr, &tail), "");
    EXPECT_EQ(tail, kept);

    tail = text;
    EXPECT_EQ(strutl_wide_char_from_str(text, &tail), static_cast<wchar_t>(0x8868));
    EXPECT_EQ(tail, text + 2);
    EXPECT_EQ(strutl_wide_char_from_str("", &tail), 0);
    wchar_t wide[] = {L'a', 0x8868, 0};
    EXPECT_EQ(strutl_wide_strlen(wide), 2);
}

TEST(StrutlStep, AnUnconvertibleCharacterIsReported)
{
    auto r = run_in_child(
        [] {
            if (!kstest::enter_locale(kstest::kUtf8))
                return 2;
            const char *text = "\xff" "b";
            const char *tail = text;
            wchar_t wc = strutl_wide_char_from_str(text, &tail);
            return wc == 0 && tail == text + 1 ? 0 : 1;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "noname: Error: Invalid multibyte character: \xff\n");
}

TEST(StrutlStep, NullArgumentsFailTheirAssertions)
{
    struct Case {
        void (*call)();
        const char *text;
    } cases[] = {
        {[] { strutl_mb_char_from_str("a", nullptr); }, "s_tail != NULL"},
        {[] { strutl_mb_strlen(nullptr); }, "s != NULL"},
        {[] { strutl_wide_strlen(nullptr); }, "ws != NULL"},
    };
    for (const Case &c : cases) {
        auto r = run_in_child(
            [&] {
                c.call();
                return 0;
            },
            kstest::env());
        EXPECT_EQ(r.signal, SIGABRT) << describe(r);
        EXPECT_NE(r.err.find(std::string("PFM_ASSERT:(") + c.text + ") failed"), std::string::npos)
            << r.err;
    }
}

struct CaseRow {
    const char *locale;
    int to_upper;
    const char *src;
    const char *expected;
};

const CaseRow case_rows[] = {
    {kstest::kC, 1, "abc xyz 09", "ABC XYZ 09"},
    {kstest::kC, 1, "caf\xe9", "CAF\xe9"},
    {kstest::kLatin1, 1, "caf\xe9", "CAF\xc9"},
    {kstest::kLatin1, 0, "\xc9T\xc9", "\xe9t\xe9"},
    {kstest::kUtf8, 1, "caf\xc3\xa9", "CAF\xc3\x89"},
    {kstest::kUtf8, 0, "\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},
    {kstest::kUtf8, 1, "stra\xc3\x9f" "e", "STRA\xc3\x9f" "E"},  // no one-character capital
    {kstest::kUtf8, 1, "a\xff" "b\xe2\x82", "A\xff" "B\xe2\x82"},  // invalid bytes stay
    {kstest::kUtf8, 1, "istanbul", "ISTANBUL"},
    // Turkish has a dotted capital I and a dotless small i.
    {kstest::kTurkish, 1, "istanbul", "\xc4\xb0STANBUL"},
    {kstest::kTurkish, 0, "I\xc5\x9eIK", "\xc4\xb1\xc5\x9f\xc4\xb1k"},
    {kstest::kTurkish, 0, "\xc4\xb0z", "iz"},
    {kstest::kEucJp, 1, "ab\xa3\xe1", "AB\xa3\xc1"},  // full-width a
    {kstest::kEucJp, 0, "\xa3\xc1\xa4\xa2", "\xa3\xe1\xa4\xa2"},
    // Shift-JIS: the 0x5C second byte of U+8868 is not touched.
    {kstest::kSjis, 1, "\x95\x5c" "ab", "\x95\x5c" "AB"},
    {kstest::kSjis, 0, "\x82\x60Z", "\x82\x81z"},
};

TEST(StrutlCase, StringsConvertByTheLocalesRules)
{
    for (const CaseRow &row : case_rows) {
        ASSERT_IN_LOCALE(locale, row.locale);
        char dst[64];
        EXPECT_EQ(strutl_cvt_case_string(row.src, row.to_upper, sizeof dst, dst), 1)
            << row.locale << " " << testing::PrintToString(row.src);
        EXPECT_EQ(std::string(dst), row.expected)
            << row.locale << " " << testing::PrintToString(row.src);
    }
}

// The conversion against a plain loop through the wide form, over texts of
// each locale's characters.
TEST(StrutlCase, StringsMatchTheWideConversionLoop)
{
    std::mt19937 random(11);
    for (const Sample &sample : samples) {
        ASSERT_IN_LOCALE(locale, sample.locale);
        if (MB_CUR_MAX < 2)
            continue;
        for (int round = 0; round < 200; round++) {
            std::string text;
            for (int k = random() % 12; k > 0; k--)
                text += random() % 3 == 0 ? std::string(1, "aZiI9 "[random() % 6])
                                          : sample.chars[random() % sample.chars.size()];
            int upper = round % 2;
            std::string expected;
            std::mbstate_t in{}, out{};
            for (size_t i = 0; i < text.size();) {
                wchar_t wc;
                size_t n = std::mbrtowc(&wc, text.c_str() + i, text.size() - i, &in);
                char mb[MB_LEN_MAX];
                size_t k = std::wcrtomb(mb, upper ? std::towupper(wc) : std::towlower(wc), &out);
                ASSERT_NE(k, static_cast<size_t>(-1));
                expected.append(mb, k);
                i += n;
            }
            char dst[256];
            ASSERT_EQ(strutl_cvt_case_string(text.c_str(), upper, sizeof dst, dst), 1);
            ASSERT_EQ(std::string(dst), expected)
                << sample.locale << " " << testing::PrintToString(text);
        }
    }
}

TEST(StrutlCase, ShortDestinationsKeepCharactersWhole)
{
    ASSERT_IN_LOCALE(locale, kstest::kTurkish);
    char dst[8];
    EXPECT_EQ(strutl_cvt_case_string("abcde", 1, 4, dst), 0);
    EXPECT_STREQ(dst, "ABC");
    // The second capital dotted I (two bytes) does not fit behind the first.
    EXPECT_EQ(strutl_cvt_case_string("iix", 1, 4, dst), 0);
    EXPECT_STREQ(dst, "\xc4\xb0");
    EXPECT_EQ(strutl_cvt_case_string("", 1, 1, dst), 1);
    EXPECT_STREQ(dst, "");
    // Size 0 writes nothing at all.
    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(strutl_cvt_case_string("ab", 1, 0, dst), 0);
    EXPECT_EQ(strutl_cvt_case_string("", 1, 0, dst), 1);
    EXPECT_EQ(dst[0], '#');
}

TEST(StrutlCase, OneCharacter)
{
    char dst[MB_LEN_MAX] = {};
    {
        ASSERT_IN_LOCALE(locale, kstest::kLatin1);
        EXPECT_EQ(strutl_cvt_case_char("\xe9x", 2, 1, dst), 2);  // copied unchanged
        EXPECT_EQ(std::string(dst, 2), "\xe9x");
        EXPECT_EQ(strutl_cvt_case_char("\xe9", 1, 1, dst), 1);
        EXPECT_EQ(dst[0], '\xc9');
        EXPECT_EQ(strutl_cvt_case_char("a", 0, 1, dst), 0);
    }
    {
        ASSERT_IN_LOCALE(locale, kstest::kUtf8);
        EXPECT_EQ(strutl_cvt_case_char("\xc3\xa9", 2, 1, dst), 2);
        EXPECT_EQ(std::string(dst, 2), "\xc3\x89");
        EXPECT_EQ(strutl_cvt_case_char("\xff", 1, 1, dst), 1);
        EXPECT_EQ(dst[0], '\xff');
    }
    {
        ASSERT_IN_LOCALE(locale, kstest::kTurkish);
        EXPECT_EQ(strutl_cvt_case_char("i", 1, 1, dst), 2);
        EXPECT_EQ(std::string(dst, 2), "\xc4\xb0");
    }
}

TEST(StrutlCase, CollationIgnoresCase)
{
    {
        ASSERT_IN_LOCALE(locale, kstest::kC);
        EXPECT_LT(strutl_stricoll("ABC", "abd"), 0);
        EXPECT_EQ(strutl_stricoll("HeLLo", "hello"), 0);
        EXPECT_GT(strutl_stricoll("b", "A"), 0);
    }
    {
        ASSERT_IN_LOCALE(locale, kstest::kUtf8);
        EXPECT_EQ(strutl_stricoll("\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89"), 0);
        EXPECT_NE(strutl_stricoll("I", "\xc4\xb1"), 0);
    }
    {
        // Turkish capital I is small dotless i, two bytes long in UTF-8: the
        // lower-case copies must have room for it.
        ASSERT_IN_LOCALE(locale, kstest::kTurkish);
        EXPECT_EQ(strutl_stricoll("I", "\xc4\xb1"), 0);
        EXPECT_EQ(strutl_stricoll("ISIK", "\xc4\xb1s\xc4\xb1k"), 0);
        EXPECT_EQ(strutl_stricoll("\xc4\xb0z", "iz"), 0);
        EXPECT_NE(strutl_stricoll("I", "i"), 0);
    }
}

struct ClassRow {
    const char *locale;
    const char *text;
    unsigned mask;
    int expected;
    int length;
};

const ClassRow class_rows[] = {
    {kstest::kC, "A", 0, 1, 1},
    {kstest::kC, "A", STRUTL_CHAR_ALPHA | STRUTL_CHAR_UPPER, 1, 1},
    {kstest::kC, "a", STRUTL_CHAR_ALPHA | STRUTL_CHAR_UPPER, 0, 1},
    {kstest::kC, "", 0, 1, 0},
    {kstest::kC, "", STRUTL_CHAR_ALPHA, 0, 0},
    {kstest::kC, "7", STRUTL_CHAR_DIGIT | STRUTL_CHAR_XDIGIT | STRUTL_CHAR_ALNUM, 1, 1},
    {kstest::kC, "f", STRUTL_CHAR_XDIGIT, 1, 1},
    {kstest::kC, "g", STRUTL_CHAR_XDIGIT, 0, 1},
    {kstest::kC, " ", STRUTL_CHAR_SPACE | STRUTL_CHAR_PRINT, 1, 1},
    {kstest::kC, " ", STRUTL_CHAR_GRAPH, 0, 1},
    {kstest::kC, "!", STRUTL_CHAR_PUNCT | STRUTL_CHAR_GRAPH, 1, 1},
    {kstest::kC, "\xe9", STRUTL_CHAR_ALPHA, 0, 1},
    {kstest::kLatin1, "\xe9", STRUTL_CHAR_ALPHA | STRUTL_CHAR_LOWER, 1, 1},
    {kstest::kUtf8, "\xc3\xa9x", STRUTL_CHAR_ALPHA | STRUTL_CHAR_LOWER, 1, 2},
    {kstest::kUtf8, "\xc3\x89", STRUTL_CHAR_LOWER, 0, 2},
    {kstest::kUtf8, "\xff", 0, 1, 1},
    {kstest::kUtf8, "\xff", STRUTL_CHAR_PRINT, 0, 1},
    {kstest::kUtf8, "\xe2\x82\xac", STRUTL_CHAR_PUNCT, 1, 3},
    {kstest::kEucJp, "\xa1\xa1", STRUTL_CHAR_SPACE, 1, 2},  // ideographic space
    {kstest::kSjis, "\x82\x60", STRUTL_CHAR_ALPHA | STRUTL_CHAR_UPPER, 1, 2},
    {kstest::kSjis, "\x95\x5c", STRUTL_CHAR_PUNCT, 0, 2},
};

TEST(StrutlClass, TestsAndLengths)
{
    for (const ClassRow &row : class_rows) {
        ASSERT_IN_LOCALE(locale, row.locale);
        int len = -1;
        EXPECT_EQ(strutl_test_char(row.text, MB_CUR_MAX, row.mask, &len), row.expected)
            << row.locale << " " << testing::PrintToString(row.text) << " " << row.mask;
        EXPECT_EQ(len, row.length) << row.locale << " " << testing::PrintToString(row.text);
        EXPECT_EQ(strutl_test_char(row.text, MB_CUR_MAX, row.mask, nullptr), row.expected);
    }
}

TEST(StrutlClass, SingleAndMultibyteLocales)
{
    const std::pair<const char *, int> rows[] = {{kstest::kC, 1},     {kstest::kLatin1, 1},
                                                 {kstest::kUtf8, 0},  {kstest::kEucJp, 0},
                                                 {kstest::kSjis, 0},  {kstest::kTurkish, 0}};
    for (const auto &[name, single] : rows) {
        ASSERT_IN_LOCALE(locale, name);
        EXPECT_EQ(strutl_get_sys_char_type(), single) << name;
    }
}

// ---- Conversions checked against iconv -------------------------------------

// `in` converted by iconv from `from` to `to`; false when iconv refuses it.
bool iconv_convert(const char *from, const char *to, const std::string &in, std::string *out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string buf(in.size() * 4 + 16, '\0');
    char *src = const_cast<char *>(in.data());
    size_t src_left = in.size();
    char *dst = buf.data();
    size_t dst_left = buf.size();
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || src_left != 0)
        return false;
    buf.resize(buf.size() - dst_left);
    *out = buf;
    return true;
}

TEST(StrutlSjis, KnownCodes)
{
    unsigned char hi = 0, lo = 0;
    EXPECT_EQ(strutl_cvt_sjis_to_euc(0x81, 0x40, &hi, &lo), 0xA1A1u);
    EXPECT_EQ(hi, 0xA1);
    EXPECT_EQ(lo, 0xA1);
    EXPECT_EQ(strutl_cvt_sjis_to_euc(0x88, 0x9F, nullptr, nullptr), 0xB0A1u);
    EXPECT_EQ(strutl_cvt_sjis_to_euc(0xE0, 0x40, &hi, nullptr), 0xDFA1u);
    EXPECT_EQ(hi, 0xDF);
    EXPECT_EQ(strutl_cvt_sjis_to_euc(0x188, 0x19F, nullptr, nullptr), 0xB0A1u);  // low 8 bits
}

// Every double-byte character of JIS X 0208 that iconv converts from
// Shift-JIS to a two-byte EUC-JP code gets the same code here.
TEST(StrutlSjis, AgreesWithIconvOnEveryJisX0208Character)
{
    int compared = 0;
    std::vector<std::string> wrong;
    for (int c1 = 0x81; c1 <= 0xEF; c1++) {
        if (c1 > 0x9F && c1 < 0xE0)
            continue;
        for (int c2 = 0x40; c2 <= 0xFC; c2++) {
            if (c2 == 0x7F)
                continue;
            std::string sjis{static_cast<char>(c1), static_cast<char>(c2)};
            std::string euc;
            if (!iconv_convert("SHIFT_JIS", "EUC-JP", sjis, &euc) || euc.size() != 2 ||
                static_cast<unsigned char>(euc[0]) < 0xA1)
                continue;
            unsigned expected = static_cast<unsigned char>(euc[0]) << 8 | static_cast<unsigned char>(euc[1]);
            compared++;
            if (strutl_cvt_sjis_to_euc(c1, c2, nullptr, nullptr) != expected)
                wrong.push_back(testing::PrintToString(sjis));
        }
    }
    EXPECT_GT(compared, 6000);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " differ, first " << wrong.front();
}

std::string utf32le(const std::vector<uint32_t> &cps)
{
    std::string s;
    for (uint32_t cp : cps)
        for (int k = 0; k < 4; k++)
            s += static_cast<char>(cp >> (8 * k) & 0xFF);
    return s;
}

std::vector<uint32_t> units_of_utf16le(const std::string &s)
{
    std::vector<uint32_t> units;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        units.push_back(static_cast<unsigned char>(s[i]) | static_cast<unsigned char>(s[i + 1]) << 8);
    return units;
}

// Code points of every range and sequence length, all of the boundaries.
std::vector<uint32_t> sample_code_points()
{
    std::vector<uint32_t> cps = {0x1, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF,
                                 0x10000, 0x1F600, 0x10FFFF};
    for (uint32_t cp = 0x20; cp <= 0x10FFFF; cp += 61)
        if (cp < 0xD800 || cp > 0xDFFF)
            cps.push_back(cp);
    return cps;
}

TEST(StrutlUtf, RoundTripsAgreeWithIconv)
{
    std::vector<uint32_t> cps = sample_code_points();
    std::string utf8, utf16;
    ASSERT_TRUE(iconv_convert("UTF-32LE", "UTF-8", utf32le(cps), &utf8));
    ASSERT_TRUE(iconv_convert("UTF-32LE", "UTF-16LE", utf32le(cps), &utf16));
    std::vector<uint32_t> expected = units_of_utf16le(utf16);

    std::vector<uint32_t> units(expected.size() + 1, 0xEEEE);
    size_t consumed = 0;
    ASSERT_EQ(strutl_utf8to16(units.data(), utf8.data(), utf8.size(), expected.size(), &consumed),
              STRUTL_UTF_OK);
    EXPECT_EQ(consumed, utf8.size());
    EXPECT_EQ(units.back(), 0u);  // the zero cell behind the last unit
    units.pop_back();
    EXPECT_EQ(units, expected);

    std::string back(utf8.size() + 1, '#');
    ASSERT_EQ(strutl_utf16to8(back.data(), expected.data(), expected.size(), utf8.size()),
              STRUTL_UTF_OK);
    EXPECT_EQ(back.back(), '\0');
    back.pop_back();
    EXPECT_EQ(back, utf8);
}

// A caller that converts in pieces, resuming where *consumed says, gets
// the same units as one conversion: no character is lost at a piece's end.
TEST(StrutlUtf, ResumingAfterAFullTargetLosesNothing)
{
    std::vector<uint32_t> cps = sample_code_points();
    std::string utf8;
    ASSERT_TRUE(iconv_convert("UTF-32LE", "UTF-8", utf32le(cps), &utf8));
    std::string utf16;
    ASSERT_TRUE(iconv_convert("UTF-32LE", "UTF-16LE", utf32le(cps), &utf16));
    for (size_t piece : {1u, 2u, 3u, 7u}) {
        std::vector<uint32_t> all;
        size_t at = 0;
        for (int rounds = 0; at < utf8.size(); rounds++) {
            ASSERT_LT(rounds, 100000);
            uint32_t cells[8];
            size_t consumed = 0;
            int r = strutl_utf8to16(cells, utf8.data() + at, utf8.size() - at, piece, &consumed);
            ASSERT_TRUE(r == STRUTL_UTF_OK || r == STRUTL_UTF_TARGET_EXHAUSTED) << r;
            for (size_t k = 0; cells[k] != 0; k++)
                all.push_back(cells[k]);
            if (piece == 1 && consumed == 0) {
                // A pair needs two cells: take the character with room for it.
                r = strutl_utf8to16(cells, utf8.data() + at, utf8.size() - at, 2, &consumed);
                for (size_t k = 0; k < 2; k++)
                    all.push_back(cells[k]);
                ASSERT_EQ(cells[2], 0u);
            }
            ASSERT_GT(consumed, 0u);
            at += consumed;
        }
        EXPECT_EQ(all, units_of_utf16le(utf16)) << "piece " << piece;
    }
}

struct Utf8Row {
    std::string in;
    size_t target_units;
    int result;
    size_t consumed;
    std::vector<uint32_t> units;  // stored units, then the zero cell
};

TEST(StrutlUtf, Utf8EdgeCases)
{
    const Utf8Row rows[] = {
        {"", 4, STRUTL_UTF_OK, 0, {0}},
        {"\xe2\x82", 4, STRUTL_UTF_SOURCE_EXHAUSTED, 0, {0}},
        {"a\xe2\x82", 4, STRUTL_UTF_SOURCE_EXHAUSTED, 1, {'a', 0}},
        {"\xf0\x9f\x98\x80", 4, STRUTL_UTF_OK, 4, {0xD83D, 0xDE00, 0}},
        // The pair does not fit: nothing of it is consumed.
        {"\xf0\x9f\x98\x80", 1, STRUTL_UTF_TARGET_EXHAUSTED, 0, {0}},
        {"ab", 1, STRUTL_UTF_TARGET_EXHAUSTED, 1, {'a', 0}},
        {"\xf8", 4, STRUTL_UTF_SOURCE_EXHAUSTED, 0, {0}},
        {"\xf8\x88\x80\x80\x80", 4, STRUTL_UTF_OK, 5, {0xFFFD, 0}},
        {"\xc0\x80", 4, STRUTL_UTF_OK, 2, {0, 0}},  // over-long forms are not refused
        {"\xed\xa0\x80", 4, STRUTL_UTF_OK, 3, {0xD800, 0}},
        {std::string("x\0y", 3), 4, STRUTL_UTF_OK, 3, {'x', 0, 'y', 0}},
    };
    for (const Utf8Row &row : rows) {
        std::vector<uint32_t> cells(row.target_units + 1, 0xEEEE);
        size_t consumed = 99;
        EXPECT_EQ(strutl_utf8to16(cells.data(), row.in.data(), row.in.size(), row.target_units,
                                  &consumed),
                  row.result)
            << testing::PrintToString(row.in);
        EXPECT_EQ(consumed, row.consumed) << testing::PrintToString(row.in);
        cells.resize(row.units.size());
        EXPECT_EQ(cells, row.units) << testing::PrintToString(row.in);
    }
}

struct Utf16Row {
    std::vector<uint32_t> in;
    size_t target_size;
    int result;
    std::string out;  // up to the first zero byte
};

TEST(StrutlUtf, Utf16EdgeCases)
{
    const Utf16Row rows[] = {
        {{}, 4, STRUTL_UTF_OK, ""},
        {{0xD83D, 0xDE00}, 4, STRUTL_UTF_OK, "\xf0\x9f\x98\x80"},
        {{0xD800}, 4, STRUTL_UTF_OK, "\xed\xa0\x80"},       // a lone surrogate
        {{0xDE00, 0xD83D}, 8, STRUTL_UTF_OK, "\xed\xb8\x80\xed\xa0\xbd"},
        {{0x00300000}, 4, STRUTL_UTF_OK, "\xef\xbf\xbd"},
        {{0x20AC}, 2, STRUTL_UTF_TARGET_EXHAUSTED, ""},
        {{'a', 0x20AC}, 3, STRUTL_UTF_TARGET_EXHAUSTED, "a"},
        {{0x20AC}, 3, STRUTL_UTF_OK, "\xe2\x82\xac"},  // its zero lands at target[3]
        {{0x7F, 0x80, 0x7FF, 0x800}, 16, STRUTL_UTF_OK, "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80"},
    };
    for (const Utf16Row &row : rows) {
        std::string out(row.target_size + 1, '#');
        EXPECT_EQ(strutl_utf16to8(out.data(), row.in.data(), row.in.size(), row.target_size),
                  row.result)
            << row.out;
        EXPECT_EQ(std::string(out.c_str()), row.out);
    }
}

// ---- Multibyte and wide strings -------------------------------------------

// An area for one test, deleted with it.
class Area {
public:
    Area() : area_(stg_create_area(256)) {}
    ~Area() { stg_delete_area(&area_); }
    Area(const Area &) = delete;
    Area &operator=(const Area &) = delete;
    stg_area_t *get() const { return area_; }

private:
    stg_area_t *area_;
};

std::wstring wide_by_iconv(const std::string &s)
{
    std::string out;
    if (!iconv_convert(nl_langinfo(CODESET), "WCHAR_T", s, &out))
        return L"<iconv refused>";
    return std::wstring(reinterpret_cast<const wchar_t *>(out.data()), out.size() / sizeof(wchar_t));
}

// Texts of each locale's characters to wide strings and back, the wide
// form checked against iconv.
TEST(StrutlWide, RoundTripsAgreeWithIconv)
{
    for (const Sample &sample : samples) {
        ASSERT_IN_LOCALE(locale, sample.locale);
        Area area;
        std::string text;
        for (const std::string &c : sample.chars)
            if (sample.locale != kstest::kC || static_cast<unsigned char>(c[0]) < 0x80)
                text += c + c + "-";  // C has no characters above 0x7F
        wchar_t *ws = strutl_cvt_str_to_wide_str(text.c_str(), area.get());
        ASSERT_NE(ws, nullptr);
        EXPECT_EQ(std::wstring(ws), wide_by_iconv(text)) << sample.locale;
        EXPECT_EQ(strutl_wide_strlen(ws), strutl_mb_strlen(text.c_str()));
        char *back = strutl_cvt_wide_str_to_str(ws, area.get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(back), text) << sample.locale;

        wchar_t *empty = strutl_cvt_str_to_wide_str("", STG_AREA_HEAP);
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty[0], 0);
        char *nothing = strutl_cvt_wide_str_to_str(empty, STG_AREA_HEAP);
        EXPECT_STREQ(nothing, "");
        stg_free(empty);
        stg_free(nothing);
    }
}

// A wide string that the locale cannot hold: the failed length query must
// not size the buffer. The empty result is a block of its own, which the
// next block of the area does not overlap.
TEST(StrutlWide, AWideStringTheLocaleCannotHold)
{
    auto r = run_in_child(
        [] {
            stg_area_t *area = stg_create_area(256);
            const wchar_t euro[] = {0x20AC, 0};
            char *s = strutl_cvt_wide_str_to_str(euro, area);  // in "C"
            char *next = stg_area_strdup(area, "next block");
            bool ok = s != nullptr && *s == '\0' && next != s;
            stg_delete_area(&area);
            return ok ? 0 : 1;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "noname: Error: Error converting wide char string to string.\n");
}

TEST(StrutlWide, NullAndInvalidInput)
{
    auto r = run_in_child(
        [] {
            if (!kstest::enter_locale(kstest::kUtf8))
                return 2;
            stg_area_t *area = stg_create_area(256);
            bool ok = strutl_cvt_str_to_wide_str(nullptr, area) == nullptr &&
                      strutl_cvt_wide_str_to_str(nullptr, area) == nullptr;
            wchar_t *ws = strutl_cvt_str_to_wide_str("a\xff" "b", area);
            ok = ok && ws != nullptr && ws[0] == 0;
            stg_delete_area(&area);
            return ok ? 0 : 1;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "noname: Error: The string to be converted is null.\n"
                     "noname: Error: The string to be converted is null.\n"
                     "noname: Error: Error converting string to wide char string: a\xff" "b\n");

    for (int which : {0, 1}) {
        r = run_in_child(
            [which] {
                const wchar_t ws[] = {L'a', 0};
                if (which == 0)
                    strutl_cvt_str_to_wide_str("a", STG_AREA_NULL);
                else
                    strutl_cvt_wide_str_to_str(ws, STG_AREA_NULL);
                return 0;
            },
            kstest::env());
        EXPECT_EQ(r.signal, SIGABRT) << describe(r);
        EXPECT_NE(r.err.find("PFM_ASSERT:(area != STG_AREA_NULL) failed"), std::string::npos) << r.err;
    }
}

}  // namespace
