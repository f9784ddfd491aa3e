// Layer 3: above the message core.
//
// The version identification of a component: its version line and notice
// banner. One source for every component: the compile line names it with
// TBS_VER_COMPSYM (the prefix of the three operations), TBS_VER_COMPNAME,
// TBS_VER_COMMENT (may be empty), TBS_VER_DATE and TBS_CURRENT_YEAR.
#include <array>
#include <cstddef>
#include <string_view>

#include "ks/imsg.h"
#include "tbs/tbs_version_id.h"
#include "tbs_product_version.h"

#if !defined(TBS_VER_COMPSYM) || !defined(TBS_VER_COMPNAME) || !defined(TBS_VER_COMMENT) || \
    !defined(TBS_VER_DATE) || !defined(TBS_CURRENT_YEAR)
#error "the build names the component: TBS_VER_COMPSYM, TBS_VER_COMPNAME, TBS_VER_COMMENT, TBS_VER_DATE, TBS_CURRENT_YEAR"
#endif

// Two steps are needed because an operand of ## is not expanded: TBS_PASTE lets TBS_VER_COMPSYM
// expand before TBS_PASTE2 joins it. With a prefix of abc, TBS_FN(_print_verid) gives
// abc_print_verid.
#define TBS_PASTE2(a, b) a##b
#define TBS_PASTE(a, b) TBS_PASTE2(a, b)
#define TBS_FN(suffix) TBS_PASTE(TBS_VER_COMPSYM, suffix)

extern "C" {
TBS_DECLARE_VERSION_ID(TBS_VER_COMPSYM)
}

namespace {

// The * takes an int argument, so the width must come just before the name; the minus pads the
// name on the right.
constexpr const char *kPlainFormat = "%-*s %s (%s)\n";
constexpr const char *kCommentFormat = "%-*s %s \"%s\" (%s)\n";
// sizeof counts the terminating zero, so "" gives 1 and "x" gives 2. This holds only for a string
// literal, not for a pointer.
constexpr bool kHasComment = sizeof(TBS_VER_COMMENT) > 1;

// The banner: 9 lines of 73 characters framing the notice.
constexpr size_t kWidth = 73;
using Line = std::array<char, kWidth + 1>;

constexpr Line rule(bool bar_first)
{
    // Zeroing the whole array leaves line[73] as the terminating zero, since the loop stops at
    // index 72.
    Line line{};
    for (size_t i = 0; i < kWidth; i++)
        line[i] = '-';
    line[bar_first ? 0 : kWidth - 1] = '|';
    return line;
}

// "| ", the text padded with blanks, "|". A text too long is cut.
constexpr Line framed(std::string_view text)
{
    Line line{};
    line[0] = '|';
    line[1] = ' ';
    // The text gets columns 2 to 71, so at most 70 characters show.
    for (size_t i = 2; i < kWidth - 1; i++)
        line[i] = i - 2 < text.size() ? text[i - 2] : ' ';
    line[kWidth - 1] = '|';
    return line;
}

constexpr std::array<Line, 9> kBanner = {
    rule(true),
    framed(TBS_VER_COMPNAME " " TBS_PRODUCT_VERSION),
    framed("Part of the Tessel product family."),
    framed(""),
    framed("Copyright (c) " TBS_CURRENT_YEAR " Velden Software. All rights reserved."),
    framed("This program is protected by copyright law. Unauthorised copying,"),
    framed("distribution or modification is prohibited."),
    framed("Licensed under the terms of the Velden software licence."),
    rule(false),
};

// The null entry ends the list for a caller that has no count. A line added to kBanner needs its
// own entry here and both array sizes raised.
constexpr std::array<const char *, 10> kBannerLines = {
    kBanner[0].data(), kBanner[1].data(), kBanner[2].data(), kBanner[3].data(),
    kBanner[4].data(), kBanner[5].data(), kBanner[6].data(), kBanner[7].data(),
    kBanner[8].data(), nullptr};

}  // namespace

extern "C" void TBS_FN(_print_verid)(void)
{
    // Each format must keep its own argument list: only kCommentFormat has a third %s, for the
    // comment.
    if (kHasComment)
        imsg_print(IMSG_OK, kCommentFormat, -1, TBS_VER_NAME_WIDTH, TBS_VER_COMPNAME,
                   TBS_PRODUCT_VERSION, TBS_VER_COMMENT, TBS_VER_DATE);
    else
        imsg_print(IMSG_OK, kPlainFormat, -1, TBS_VER_NAME_WIDTH, TBS_VER_COMPNAME,
                   TBS_PRODUCT_VERSION, TBS_VER_DATE);
}

// No size is passed, so `dest` must have room for the whole line and its terminating zero.
extern "C" void TBS_FN(_sprintf_verid)(char *dest)
{
    if (kHasComment)
        imsg_sprintf(dest, kCommentFormat, -1, TBS_VER_NAME_WIDTH, TBS_VER_COMPNAME,
                     TBS_PRODUCT_VERSION, TBS_VER_COMMENT, TBS_VER_DATE);
    else
        imsg_sprintf(dest, kPlainFormat, -1, TBS_VER_NAME_WIDTH, TBS_VER_COMPNAME,
                     TBS_PRODUCT_VERSION, TBS_VER_DATE);
}

// The array and its lines are static: they stay valid while the component is loaded and must not
// be freed.
extern "C" const char *const *TBS_FN(_copyright_array)(void)
{
    return kBannerLines.data();
}
