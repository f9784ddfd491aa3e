// Dates against a clock held still through the test seam: the current time
// as the library reads it, and the short date-and-time token, whose form
// depends on whether the date lies within the year before now.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/time.h>

#include "child.h"
#include "ks/date.h"
#include "ks_seams.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

// Tuesday 2023-11-14 22:13:20 UTC. A year back is 365 days: no 29 February
// lies between.
constexpr time_t kNow = 1700000000;
constexpr time_t kYearAgo = kNow - 365L * 86400;

TEST(DateGetTimeval, AnswersTheFixedTime)
{
    auto r = run_in_child(
        [] {
            timeval fixed = {kNow, 123456};
            ks_seams_set_now(&fixed);
            timeval tv;
            date_get_timeval(&tv);
            report(std::to_string(tv.tv_sec) + "." + std::to_string(tv.tv_usec) + " ");
            ks_seams_set_now(nullptr);
            date_get_timeval(&tv);
            report(tv.tv_sec > kNow ? "real" : "still fixed");
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report, std::to_string(kNow) + ".123456 real") << describe(r);
}

struct ShortCase {
    time_t t;
    const char *iso;
    const char *classic;
};

// Recent means within the year up to now: a year back to the second is no
// longer recent, nor is a moment after now.
const ShortCase kShortCases[] = {
    {kNow, "--11-14T22:13", "14-Nov.22:13"},
    {kNow - 86400, "--11-13T22:13", "13-Nov.22:13"},
    {kYearAgo + 1, "--11-14T22:13", "14-Nov.22:13"},
    {kYearAgo, "2022-11-14", "14-Nov-2022"},
    {kNow + 1, "2023-11-14", "14-Nov-2023"},
};

TEST(DateFmtToken, TheShortFormIsForTheYearBeforeNow)
{
    for (const ShortCase &c : kShortCases) {
        auto r = run_in_child(
            [&] {
                timeval fixed = {kNow, 0};
                ks_seams_set_now(&fixed);
                if (date_one_year_ago(kNow) != kYearAgo)
                    report("a year back is not 365 days|");
                for (int style : {DATE_FMT_STYLE_ISO, DATE_FMT_STYLE_CLASSIC}) {
                    char *text = date_fmt_token_general(c.t, DATE_TOKEN_SHORT_DATE_TIME, style, 0, 0);
                    report(std::string(text != nullptr ? text : "(null)") + "|");
                    std::free(text);
                }
                return 0;
            },
            kstest::env({"TZ=UTC"}));
        EXPECT_EQ(r.report, std::string(c.iso) + "|" + c.classic + "|")
            << "t = now " << (c.t - kNow) << "\n" << describe(r);
    }
}

}  // namespace
