// Environment-variable expansion: references, escapes, nested and missing
// variables, repeated passes, the append step, locales whose second bytes
// look like a backslash, and set-group-id programs.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "ks/pfm.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "locale_test.h"
#include "run.h"

namespace {

// The suite's variables; each test runs in a process of its own.
void set_variables()
{
    setenv("HOME", "/h", 1);
    setenv("_X", "u", 1);
    setenv("EMPTY", "", 1);
    setenv("SELF", "$SELF", 1);
    setenv("B", "$C", 1);
    setenv("C", "end", 1);
    setenv("D", "${B}", 1);
    setenv("ESC", "\\$HOME", 1);
    unsetenv("NOPE");
    unsetenv("HOMEx");
}

std::string expand(const char *s, int *expanded)
{
    char *text = strutl_expand_evs_status(s, expanded);
    if (text == nullptr)
        return "<null>";
    std::string result = text;
    stg_free(text);
    return result;
}

struct Row {
    const char *locale;
    const char *in;
    const char *out;
    int expanded;
};

TEST(StrutlExpand, OnePass)
{
    set_variables();
    const Row rows[] = {
        {kstest::kC, "$HOME/x", "/h/x", 1},
        {kstest::kC, "${HOME}x", "/hx", 1},
        {kstest::kC, "\\$HOME", "$HOME", 0},
        {kstest::kC, "\\\\$HOME", "\\/h", 1},
        {kstest::kC, "a\\", "a\\", 0},  // a backslash at the end stays
        {kstest::kC, "\\a\\b", "ab", 0},
        {kstest::kC, "$", "$", 0},
        {kstest::kC, "a$.b", "a$.b", 0},
        {kstest::kC, "$NOPE", "", 1},  // missing: nothing, but a reference
        {kstest::kC, "x${NOPE}y", "xy", 1},
        {kstest::kC, "$HOMEx", "", 1},
        {kstest::kC, "${HOME", "/h", 1},
        {kstest::kC, "${}", "", 1},
        {kstest::kC, "$HOME$HOME", "/h/h", 1},
        {kstest::kC, "$_X-$EMPTY-", "u--", 1},
        {kstest::kC, "${A${HOME}}", "}", 1},  // the name is "A${HOME"
        {kstest::kC, "$B", "$C", 1},          // one pass only
        {kstest::kC, "$ESC", "\\$HOME", 1},   // a value is not expanded again
        {kstest::kC, "", "", 0},
        // Shift-JIS: 0x5C as a second byte is no backslash.
        {kstest::kSjis, "\x95\x5c$HOME", "\x95\x5c/h", 1},
        {kstest::kC, "\x95\x5c$HOME", "\x95$HOME", 0},
        // A letter of the locale belongs to a name.
        {kstest::kUtf8, "$HOME\xc3\xa9", "", 1},
        {kstest::kC, "$HOME\xc3\xa9", "/h\xc3\xa9", 1},
    };
    for (const Row &row : rows) {
        ASSERT_IN_LOCALE(locale, row.locale);
        int expanded = -1;
        EXPECT_EQ(expand(row.in, &expanded), row.out) << row.locale << " " << row.in;
        EXPECT_EQ(expanded, row.expanded) << row.locale << " " << row.in;
        char *plain = strutl_expand_evs(row.in);
        EXPECT_STREQ(plain, row.out);
        stg_free(plain);
    }
    EXPECT_EQ(pfm_inhibit_count(), 0);
}

TEST(StrutlExpand, LongTextsOfManyReferences)
{
    set_variables();
    std::string in, out;
    for (int i = 0; i < 5000; i++) {
        in += "$HOME:${NOPE}x";
        out += "/h:x";
    }
    int expanded = 0;
    EXPECT_EQ(expand(in.c_str(), &expanded), out);
    EXPECT_EQ(expanded, 1);
    std::string value(100000, 'v');
    setenv("BIG", value.c_str(), 1);
    EXPECT_EQ(expand("<$BIG>", &expanded), "<" + value + ">");
}

TEST(StrutlExpand, PassesUntilNothingIsLeft)
{
    set_variables();
    char *text = strutl_expand_evs_iterate("$B and $D", 0);
    EXPECT_STREQ(text, "end and end");
    stg_free(text);
    text = strutl_expand_evs_iterate("plain", 0);
    EXPECT_STREQ(text, "plain");
    stg_free(text);
    // $D, ${B}, $C, end: three passes find a reference, the fourth none.
    text = strutl_expand_evs_iterate("$D", 3);
    EXPECT_STREQ(text, "end");
    stg_free(text);

    errno = 0;
    EXPECT_EQ(strutl_expand_evs_iterate("$D", 2), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(strutl_expand_evs_iterate("x$SELF", 0), nullptr);  // refers to itself
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(strutl_expand_evs_iterate("x", -1), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(StrutlExpand, TheAppendStep)
{
    stg_area_t *area = stg_create_area(64);
    char *result = nullptr;
    EXPECT_STREQ(strutl_ev_strncat(&result, "abc", 0, area), "");
    ASSERT_NE(result, nullptr);
    char *first = result;
    EXPECT_STREQ(strutl_ev_strncat(&result, "abcdef", 3, area), "abc");
    EXPECT_NE(result, first);
    EXPECT_STREQ(first, "");  // the old block stays as it was
    EXPECT_STREQ(strutl_ev_strncat(&result, "xy", 10, area), "abcxy");  // no farther than its end
    EXPECT_STREQ(strutl_ev_strncat(&result, "", 0, area), "abcxy");
    stg_delete_area(&area);
}

// In a set-group-id program the environment names no paths: variables are
// not read there.
TEST(StrutlExpand, SetGroupIdProgramsReadNoVariables)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a set-group-id copy needs root";
    testsupport::TempDir dir;
    auto [plain, setgid] = testsupport::setgid_copies(dir, EXPAND_HELPER);
    testsupport::RunOptions options;
    options.env = {"SHELL_DIR=/bin"};
    auto r = testsupport::run({plain, "$SHELL_DIR/sh"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "/bin/sh");
    r = testsupport::run({setgid, "$SHELL_DIR/sh"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "/sh");
}

}  // namespace
