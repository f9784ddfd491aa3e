// Dates in real time zones (tzdata, POSIX zone strings) and real locales
// (built with localedef), against a clock held still through the test seam:
// the tokens and stamps per style and zone, the house syntax and ISO 8601
// with their relative forms against a fixed now, every refusal, and round
// trips from text to time and back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <sys/time.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "ks/date.h"
#include "ks_seams.h"
#include "ks_test.h"
#include "locale_test.h"
#include "run.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

// Tuesday 2023-11-14 22:13:20 UTC. A year back is 365 days: no 29 February
// lies between.
constexpr time_t kNow = 1700000000;
constexpr time_t kYearAgo = kNow - 365L * 86400;

// Wednesday 2024-06-12 12:00:00 UTC: a Wednesday 12 June in every zone of
// kSameDay, whose local times run from 09:30 (St John's) to 17:30 (Kolkata).
constexpr time_t kWednesday = 1718193600;
// 2011-03-14T09:26:53Z: Berlin in winter time, St John's a day into its
// summer time, Chatham in its summer time (+13:45).
constexpr time_t kMarch2011 = 1300094813;
// 2011-07-07T00:53:20Z: Berlin in summer time, Chatham in winter time.
constexpr time_t kJuly2011 = 1310000000;

const char *const kZones[] = {"UTC-2", "Asia/Kolkata", "America/St_Johns", "Pacific/Chatham",
                              "Europe/Berlin"};
const char *const kSameDay[] = {"UTC-2", "Asia/Kolkata", "America/St_Johns", "Europe/Berlin"};

// Runs `body` in a child in zone `tz` with the clock held at `now`; the
// child reports its failing rows, one per line, so that a test sees all.
testsupport::ChildResult in_zone(const std::string &tz, time_t now,
                                 const std::function<void()> &body,
                                 std::vector<std::string> settings = {})
{
    settings.push_back("TZ=" + tz);
    return run_in_child(
        [&] {
            timeval fixed = {now, 0};
            ks_seams_set_now(&fixed);
            body();
            return 0;
        },
        kstest::env(settings));
}

std::string text_of(const char *format, time_t t, bool utc)
{
    tm when;
    if ((utc ? gmtime_r(&t, &when) : localtime_r(&t, &when)) == nullptr)
        return "(no time)";
    char text[128];
    std::strftime(text, sizeof text, format, &when);
    return text;
}

std::string got(char *text)
{
    return text != nullptr ? text : "(null)";
}

// ---- The clock ---------------------------------------------------------------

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

// ---- One year back -------------------------------------------------------------

struct YearAgoCase {
    const char *day;  // at noon UTC
    int days;
};

// The same day a year before: 366 days exactly when a 29 February lies
// between, by the Gregorian rules (2100 is no leap year, 2000 is).
const YearAgoCase kYearAgoCases[] = {
    {"2024-04-15", 366}, {"2024-03-15", 366}, {"2024-03-01", 366}, {"2024-02-28", 365},
    {"2024-02-29", 366}, {"2025-01-15", 366}, {"2025-02-28", 366}, {"2025-03-01", 365},
    {"2025-03-15", 365}, {"2025-04-15", 365}, {"2021-02-15", 366}, {"2001-01-15", 366},
    {"2100-03-01", 365}, {"2101-01-15", 365}, {"2000-03-01", 366}, {"2023-06-01", 365},
};

TEST(DateOneYearAgo, IsTheSameDayOfTheYearBefore)
{
    auto r = in_zone("UTC", kNow, [] {
        for (const YearAgoCase &c : kYearAgoCases) {
            tm day = {};
            strptime(c.day, "%Y-%m-%d", &day);
            day.tm_hour = 12;
            time_t t = timegm(&day);
            long days = (t - date_one_year_ago(t)) / 86400;
            if (days != c.days)
                report(std::string(c.day) + ": " + std::to_string(days) + " days\n");
        }
    });
    EXPECT_EQ(r.report, "") << describe(r);
}

// ---- Tokens ------------------------------------------------------------------

struct TokenCase {
    const char *zone;
    time_t t;
    int kind;
    int style;
    int utc;
    const char *text;
};

const TokenCase kTokenCases[] = {
    {"UTC-2", kMarch2011, 0, 2, 0, "2011-03-14T11:26:53+02:00"},
    {"UTC-2", kMarch2011, 0, 2, 1, "2011-03-14T09:26:53Z"},
    {"UTC-2", kMarch2011, 1, 2, 0, "2011-03-14"},
    {"UTC-2", kMarch2011, 0, 1, 0, "14-Mar-11.11:26:53"},
    {"UTC-2", kMarch2011, 0, 1, 1, "14-Mar-11.09:26:53UTC"},
    {"UTC-2", kMarch2011, 1, 1, 0, "14-Mar-11"},
    {"UTC", kMarch2011, 0, 2, 0, "2011-03-14T09:26:53Z"},
    {"UTC+5:30", kMarch2011, 0, 2, 0, "2011-03-14T03:56:53-05:30"},
    {"Asia/Kolkata", kMarch2011, 0, 2, 0, "2011-03-14T14:56:53+05:30"},
    {"Asia/Kolkata", kJuly2011, 0, 1, 0, "07-Jul-11.06:23:20"},
    {"America/St_Johns", kMarch2011, 0, 2, 0, "2011-03-14T06:56:53-02:30"},
    {"America/St_Johns", kJuly2011, 0, 2, 0, "2011-07-06T22:23:20-02:30"},
    {"America/St_Johns", kJuly2011, 1, 2, 1, "2011-07-07"},
    {"Pacific/Chatham", kMarch2011, 0, 2, 0, "2011-03-14T23:11:53+13:45"},
    {"Pacific/Chatham", kJuly2011, 0, 2, 0, "2011-07-07T13:38:20+12:45"},
    {"Europe/Berlin", kMarch2011, 0, 2, 0, "2011-03-14T10:26:53+01:00"},
    {"Europe/Berlin", kJuly2011, 0, 2, 0, "2011-07-07T02:53:20+02:00"},
    {"Europe/Berlin", kJuly2011, 0, 1, 1, "07-Jul-11.00:53:20UTC"},
};

TEST(DateFmtToken, StylesKindsAndZones)
{
    for (const TokenCase &c : kTokenCases) {
        auto r = in_zone(c.zone, kNow, [&] {
            report(got(date_fmt_token_general(c.t, c.kind, c.style, c.utc, 0)));
        });
        EXPECT_EQ(r.report, c.text)
            << c.zone << " kind " << c.kind << " style " << c.style << " utc " << c.utc << "\n"
            << describe(r);
    }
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
    {kNow - 2 * 366L * 86400, "2021-11-12", "12-Nov-2021"},
    {kNow + 1, "2023-11-14", "14-Nov-2023"},
};

TEST(DateFmtToken, TheShortFormIsForTheYearBeforeNow)
{
    for (const ShortCase &c : kShortCases) {
        auto r = in_zone("UTC", kNow, [&] {
            if (date_one_year_ago(kNow) != kYearAgo)
                report("a year back is not 365 days|");
            for (int style : {DATE_FMT_STYLE_ISO, DATE_FMT_STYLE_CLASSIC}) {
                char *text = date_fmt_token_general(c.t, DATE_TOKEN_SHORT_DATE_TIME, style, 0, 0);
                report(got(text) + "|");
                std::free(text);
            }
        });
        EXPECT_EQ(r.report, std::string(c.iso) + "|" + c.classic + "|")
            << "t = now " << (c.t - kNow) << "\n"
            << describe(r);
    }
}

TEST(DateFmtToken, WrappersKeepTheirTextAndRefuseNegativeTimes)
{
    auto r = in_zone("UTC", kNow, [] {
        if (date_fmt_token_general(-1, 0, 2, 0, 0) != nullptr)
            report("a token for a negative time\n");
        char *date = date_fmt_token_date(kMarch2011);
        if (date_fmt_token_date(-1) != nullptr || std::strcmp(date, "2011-03-14") != 0)
            report("a negative time replaced the kept date\n");
        report(got(date_fmt_token_date(0)) + "|" + got(date_fmt_token_date_time(kMarch2011)) + "|" +
               got(date_fmt_token_date_time_pname(kMarch2011)) + "|" +
               got(date_fmt_token_utc(kMarch2011)) + "|" +
               got(date_fmt_token_short_date_time(kNow - 60)));
    });
    EXPECT_EQ(r.report, "1970-01-01|2011-03-14T09:26:53Z|2011-03-14T09:26:53Z|"
                        "2011-03-14T09:26:53Z|--11-14T22:12")
        << describe(r);
}

struct StyleCase {
    const char *env;  // BRENN_ISO_DATE_FMT, or null for unset
    int style;
};

const StyleCase kStyleCases[] = {{nullptr, 2}, {"0", 1}, {"1", 2}, {"", 2}, {"00", 2}};

TEST(DateFmtStyle, TheEnvironmentChoosesOnceAndASetStands)
{
    for (const StyleCase &c : kStyleCases) {
        std::vector<std::string> settings;
        if (c.env != nullptr)
            settings.push_back(std::string("BRENN_ISO_DATE_FMT=") + c.env);
        auto r = in_zone(
            "UTC", kNow,
            [&] {
                int previous = date_fmt_set_default_style(DATE_FMT_STYLE_CLASSIC);
                report(std::to_string(previous) +
                       std::to_string(date_fmt_get_default_date_style()) +
                       got(date_fmt_token_date(kMarch2011)));
            },
            settings);
        EXPECT_EQ(r.report, std::to_string(c.style) + "114-Mar-11") << describe(r);
        auto g = in_zone(
            "UTC", kNow, [] { report(std::to_string(date_fmt_get_default_date_style())); },
            settings);
        EXPECT_EQ(g.report, std::to_string(c.style)) << describe(g);
    }
}

// ---- Plain texts and stamps --------------------------------------------------

TEST(DateFmtPlain, LocaleTextsAndTheListingForm)
{
    struct Case {
        const char *locale;
        const char *short_time, *ls_recent, *ls_old, *ls_future;
    };
    const Case cases[] = {
        {"C", "11:26:53", "Mar 14 11:26", "Mar 14  2011", "Nov 16  2023"},
        {"fr_FR.UTF-8", "11:26:53", "mars 14 11:26", "mars 14  2011", "nov. 16  2023"},
        {"de_DE.UTF-8", "11:26:53", "M\xc3\xa4r 14 11:26", "M\xc3\xa4r 14  2011", "Nov 16  2023"},
    };
    for (const Case &c : cases) {
        auto r = in_zone("UTC-2", kMarch2011 + 86400, [&] {
            if (!kstest::enter_locale(c.locale)) {
                report(kstest::missing_locale(c.locale));
                return;
            }
            // Each call overwrites the buffer of the one before.
            report(std::string(date_fmt_short_time(kMarch2011)) + "|");
            report(std::string(date_fmt_ls_date_time(kMarch2011)) + "|");
            timeval fixed = {kNow, 0};
            ks_seams_set_now(&fixed);
            report(std::string(date_fmt_ls_date_time(kMarch2011)) + "|");
            report(std::string(date_fmt_ls_date_time(kNow + 86400)) + "|");
            report(std::strlen(date_fmt_long_date_time(kNow)) > 0 ? "c" : "no %c");
            report(std::strlen(date_fmt_short_date(kNow)) > 0 ? "x" : "no %x");
        });
        EXPECT_EQ(r.report, std::string(c.short_time) + "|" + c.ls_recent + "|" + c.ls_old + "|" +
                                c.ls_future + "|cx")
            << c.locale << "\n"
            << describe(r);
    }
}

// A text longer than its buffer is the empty text, not whatever strftime
// left there: the Tibetan date format (%x) takes 43 bytes of the 32.
TEST(DateFmtPlain, ATextThatDoesNotFitIsEmpty)
{
    auto r = in_zone("UTC", kNow, [] {
        // The first text fits and stays in the buffer, where strftime would
        // leave it.
        report(std::string(date_fmt_short_date(kMarch2011)) + "|");
        if (!kstest::enter_locale("bo_CN.UTF-8")) {
            report(kstest::missing_locale("bo_CN.UTF-8"));
            return;
        }
        report(std::string(date_fmt_short_date(kMarch2011)) + "|");
        report(std::strlen(date_fmt_short_date_time(kMarch2011)) > 32 ? "long" : "short");
    });
    EXPECT_EQ(r.report, "03/14/11||long") << describe(r);
}

// A buffer that cannot be allocated on first use gives the empty text (the
// heap says why), and the next call allocates it.
TEST(DateFmtPlain, NoMemoryForTheBuffer)
{
    auto r = in_zone("UTC", kNow, [] {
        ks_seams_fail_allocation(1);
        report(std::string(date_fmt_short_time(kMarch2011)) + "|");
        report(std::string(date_fmt_short_time(kMarch2011)) + "|");
        ks_seams_fail_allocation(1);
        report(date_usage_date_time() == nullptr ? "null" : "usage");
        report(got(date_usage_date_time()).substr(0, 11));
    });
    EXPECT_EQ(r.report, "|09:26:53|null<date-time>") << describe(r);
    EXPECT_NE(r.err.find("No more memory available."), std::string::npos) << describe(r);
}

struct NumericCase {
    int kind;
    time_t t;
    const char *text;
};

// In zone UTC-2: kMarch2011 is 2011-03-14 11:26:53 there.
const NumericCase kNumericCases[] = {
    {0, kMarch2011, "110314.112653"},
    {1, kMarch2011, "20110314.112653"},
    {2, kMarch2011, "110314.1126"},
    {3, kMarch2011, "20110314.1126"},
    {4, kMarch2011, "110314"},
    {5, kMarch2011, "20110314"},
    {6, kMarch2011, "1300094813"},
    {7, 255, "ff"},
    {7, kMarch2011, "4d7ddf5d"},
    {8, kMarch2011, "110314.11:26"},
    {6, 5000000000, "5000000000"},
    {6, -1, "-1"},
    {9, kMarch2011, ""},
    {-1, kMarch2011, ""},
};

TEST(DateFmtNumeric, KindsAndTheirWayBack)
{
    auto r = in_zone("UTC-2", kNow, [] {
        for (const NumericCase &c : kNumericCases) {
            std::string text = date_fmt_token_numeric(c.kind, c.t);
            if (text != c.text)
                report("kind " + std::to_string(c.kind) + ": " + text + "\n");
            if (text.empty())
                continue;
            // Each stamp reads back to its own precision.
            time_t back = 0;
            int precision = c.kind == 2 || c.kind == 3 || c.kind == 8 ? 60
                            : c.kind == 4 || c.kind == 5              ? 86400
                                                                      : 1;
            time_t local = c.t + 7200;
            time_t want = local - (local % precision + precision) % precision - 7200;
            if (date_numeric_str_to_time(c.kind, text.c_str(), &back) != 1 || back != want)
                report("kind " + std::to_string(c.kind) + " back: " + std::to_string(back) + "\n");
        }
    });
    EXPECT_EQ(r.report, "") << describe(r);
}

struct NumericRefusal {
    int kind;
    const char *text;
};

const NumericRefusal kNumericRefusals[] = {
    {0, "110314"},                // too few characters
    {0, "110314-092653"},         // another separator
    {0, "1103l4.092653"},         // not a digit
    {0, "110314.09265"},          // cut short
    {8, "110314.0926"},           // no time separator
    {1, "2011031.4092653"},       // separator in the wrong place
    {6, "99999999999999999999"},  // out of range
    {6, "abc"},
    {7, "xyz"},
    {6, ""},
    {9, "110314.092653"},
    {-1, "110314.092653"},
};

TEST(DateNumericStrToTime, RefusesWhatIsNoStamp)
{
    auto r = in_zone("UTC", kNow, [] {
        time_t t = 42;
        for (const NumericRefusal &c : kNumericRefusals)
            if (date_numeric_str_to_time(c.kind, c.text, &t) != 0 || t != 42)
                report(std::to_string(c.kind) + " \"" + c.text + "\" accepted\n");
        if (date_numeric_str_to_time(0, nullptr, &t) != 0 ||
            date_numeric_str_to_time(0, "110314.092653", nullptr) != 0)
            report("null accepted\n");
        if (date_numeric_str_to_time(0, "110314.092653 and more", &t) != 1 || t != kMarch2011)
            report("what follows a stamp is not ignored\n");
        if (date_numeric_str_to_time(6, "1300094813", &t) != 1 || t != kMarch2011)
            report("kind 6\n");
    });
    EXPECT_EQ(r.report, "") << describe(r);
}

// ---- Parsing -----------------------------------------------------------------

// What a parse must give: nullptr refused; "=0" the time 0; "=now" the fixed
// now; "L..." / "U..." the local / UTC time as %Y-%m-%d %H:%M:%S; "F..."
// the fixed now's local time by that strftime format (today's date and the
// current hour in every zone).
struct ParseCase {
    const char *text;
    int direction;
    const char *expect;
};

std::string check(const ParseCase &c, time_t now)
{
    time_t t = 42;
    int rc = date_str_to_time2(c.text, c.direction, &t);
    std::string row = std::string("\"") + c.text + "\" dir " + std::to_string(c.direction) + ": ";
    if (c.expect == nullptr)
        return rc == 1 && t == 42 ? "" : row + "accepted as " + text_of("%F %T", t, true) + "Z\n";
    if (rc != 0)
        return row + "refused\n";
    std::string want = c.expect + 1, have;
    switch (c.expect[0]) {
    case '=':
        have = std::to_string(t);
        want = want == "now" ? std::to_string(now) : want;
        break;
    case 'L': have = text_of("%Y-%m-%d %H:%M:%S", t, false); break;
    case 'U': have = text_of("%Y-%m-%d %H:%M:%S", t, true); break;
    default:
        have = text_of("%Y-%m-%d %H:%M:%S", t, false);
        want = text_of(c.expect + 1, now, false);
    }
    return have == want ? "" : row + have + ", not " + want + "\n";
}

// Against Wednesday 12 June 2024 (kWednesday) in every zone of kSameDay.
const ParseCase kHouseCases[] = {
    {"none", 0, "=0"},
    {"now", 0, "=now"},
    {"  Now  ", 0, "=now"},
    {"no w", 0, nullptr},
    {"", 0, nullptr},
    {"   ", 0, nullptr},
    {"14-Mar-11.10:30", 0, "L2011-03-14 10:30:00"},
    {"14-mar-2011", 0, "L2011-03-14 00:00:00"},
    {"14-MARCH-2011.10:30:15", 0, "L2011-03-14 10:30:15"},
    {"5-jul-68", 0, "L2068-07-05 00:00:00"},
    {"5-jul-70", 0, "L1970-07-05 00:00:00"},
    {"5-jul-1968", 0, nullptr},
    {"5-jul-69", 0, nullptr},  // 1969: before the epoch
    {"29-feb-2019", 0, nullptr},
    {"29-feb-2020", 0, "L2020-02-29 00:00:00"},
    {"29-feb-2000", 0, "L2000-02-29 00:00:00"},
    {"29-feb-2100", 0, nullptr},
    {"30-feb", 0, nullptr},
    {"0-mar-2011", 0, nullptr},
    {"32-jan-2011", 0, nullptr},
    {"14-foo-2011", 0, nullptr},
    {"14--2011", 0, nullptr},
    {"14-mar-", 0, nullptr},
    {"+4-mar-2011", 0, nullptr},
    {"14-mar-99999", 0, nullptr},
    {"99999999999999999999-mar-2011", 0, nullptr},
    {"14-mar-2011-", 0, nullptr},
    {"10:30", 0, "F%Y-%m-%d 10:30:00"},
    {"9:5:7", 0, "F%Y-%m-%d 09:05:07"},
    {"10:30:61", 0, nullptr},
    {"10:60", 0, nullptr},
    {"25:00", 0, nullptr},
    {"10:", 0, nullptr},
    {"10:30:", 0, nullptr},
    {"-1:30", 0, nullptr},
    {"24:00", 0, "F%Y-%m-13 00:00:00"},  // refused here, next midnight as ISO 8601
    {"10:30UTC", 0, "U2024-06-12 10:30:00"},
    {"10:30utc+2", 0, "U2024-06-12 08:30:00"},
    {"10:30UTC-5:30", 0, "U2024-06-12 16:00:00"},
    {"10:30UTC-0:30", 0, "U2024-06-12 11:00:00"},
    {"10:30:15UTC+1", 0, "U2024-06-12 09:30:15"},
    {"10:30UTC+23:59", 0, "U2024-06-11 10:31:00"},
    {"10:30UTC+24", 0, nullptr},
    {"10:30UTC-24", 0, nullptr},
    {"10:30UTC+2:60", 0, nullptr},
    {"10:30UTC+2:-5", 0, nullptr},
    {"10:30UTC+99999999999999999999", 0, nullptr},
    {"10:30UTC+", 0, nullptr},
    {"10:30UTCX", 0, nullptr},
    // The zone's offset of the date itself, not of today: Berlin is on
    // summer time now and on winter time in January.
    {"14-jan-2024.10:30UTC", 0, "U2024-01-14 10:30:00"},
    {"14-jul-2023.10:30UTC+1", 0, "U2023-07-14 09:30:00"},
    {"monday", 0, "L2024-06-10 00:00:00"},
    {"wednesday", 0, "L2024-06-12 00:00:00"},
    {"thu", 0, "L2024-06-06 00:00:00"},
    {"monday", 1, "L2024-06-17 00:00:00"},
    {"tuesday", 1, "L2024-06-18 00:00:00"},
    {"wed", 1, "L2024-06-12 00:00:00"},
    {"monday", 2, "L2024-06-10 00:00:00"},
    {"31-dec", 0, "L2023-12-31 00:00:00"},
    {"12-jun", 0, "L2024-06-12 00:00:00"},
    {"13-jun", 0, "L2023-06-13 00:00:00"},
    {"1-jan", 1, "L2025-01-01 00:00:00"},
    {"31-dec", 1, "L2024-12-31 00:00:00"},
    {"31-dec", 2, "L2024-12-31 00:00:00"},
    {"1-jan", 2, "L2024-01-01 00:00:00"},
    {"yesterday.23:59", 0, "L2024-06-11 23:59:00"},
    {"today", 0, "L2024-06-12 00:00:00"},
    {"today.10:30", 0, "L2024-06-12 10:30:00"},
    {".10:30", 0, "L2024-06-12 10:30:00"},
    {"someday", 0, nullptr},
};

// ISO 8601, tried when the house syntax fails; against the same now.
const ParseCase kIsoCases[] = {
    {"2011-03-14T09:26:53Z", 0, "U2011-03-14 09:26:53"},
    {"20110314T092653Z", 0, "U2011-03-14 09:26:53"},
    {"20110314t092653z", 0, "U2011-03-14 09:26:53"},
    {"2011-03-14T09:26:53+02:00", 0, "U2011-03-14 07:26:53"},
    {"2011-03-14T09:26:53-0330", 0, "U2011-03-14 12:56:53"},
    {"2011-03-14T09:26-05", 0, "U2011-03-14 14:26:00"},
    {"2024-01-14T10:30:00+01:00", 0, "U2024-01-14 09:30:00"},
    {"2011-03-14T09:26:53", 0, "L2011-03-14 09:26:53"},
    {"2011-073", 0, "L2011-03-14 00:00:00"},
    {"2011073", 0, "L2011-03-14 00:00:00"},
    {"11073", 0, "L2011-03-14 00:00:00"},
    {"110314", 0, "L2011-03-14 00:00:00"},
    {"11-03-14", 0, "L2011-03-14 00:00:00"},
    {"2011-03", 0, "L2011-03-01 00:00:00"},
    {"2011", 0, "L2011-01-01 00:00:00"},
    {"20", 0, "L2000-01-01 00:00:00"},
    {"-1103", 0, "L2011-03-01 00:00:00"},
    {"-11", 0, "L2011-01-01 00:00:00"},
    {"-11-073", 0, "L2011-03-14 00:00:00"},
    {"2011-W11-1", 0, nullptr},
    {"2011W111", 0, nullptr},
    {"-W11", 0, nullptr},
    {"1030", 0, nullptr},
    {"2111-03-14", 0, nullptr},
    {"--12-31", 0, "L2023-12-31 00:00:00"},
    {"--06-12", 0, "L2024-06-12 00:00:00"},
    {"--0613", 0, "L2023-06-13 00:00:00"},
    {"--01-01", 1, "L2025-01-01 00:00:00"},
    {"--12", 0, "L2023-12-01 00:00:00"},
    {"---15", 0, "L2024-05-15 00:00:00"},
    {"---10", 0, "L2024-06-10 00:00:00"},
    {"---10", 1, "L2024-07-10 00:00:00"},
    {"---15", 2, "L2024-06-15 00:00:00"},
    {"-164", 0, "L2024-06-12 00:00:00"},
    {"-200", 0, "L2023-07-19 00:00:00"},
    {"-W-3", 0, "F%Y-%m-%d 00:00:00"},
    {"-W-1", 0, "L2024-06-10 00:00:00"},
    {"-W-5", 0, "L2024-06-07 00:00:00"},
    {"-W-1", 1, "L2024-06-17 00:00:00"},
    {"-W-8", 0, nullptr},
    {"T-30", 0, "F%Y-%m-%d %H:30:00"},
    {"T10", 0, "F%Y-%m-%d 10:00:00"},
    {"T1030", 0, "F%Y-%m-%d 10:30:00"},
    {"T103015", 0, "F%Y-%m-%d 10:30:15"},
    {"10:30:15", 0, "F%Y-%m-%d 10:30:15"},
    {"T10:30Z", 0, "U2024-06-12 10:30:00"},
    {"T10:30+23", 0, "U2024-06-12 11:30:00"},  // 09:30 on 13 June in +23
    {"24:00:00", 0, "F%Y-%m-13 00:00:00"},
    {"T24", 0, "F%Y-%m-13 00:00:00"},
    {"24:59", 0, nullptr},
    {"T24:00:01", 0, nullptr},
    {"T25", 0, nullptr},
    {"T10:60", 0, nullptr},
    {"T10:30+24", 0, nullptr},
    {"T10:30+0260", 0, nullptr},
    {"T10:30+2", 0, nullptr},
    {"T10:30.5", 0, nullptr},
    {"2011-02-31", 0, nullptr},
    {"2011-02-29", 0, nullptr},
    {"2012-02-29", 0, "L2012-02-29 00:00:00"},
    {"2000-02-29", 0, "L2000-02-29 00:00:00"},
    {"2100-02-29", 0, nullptr},
    {"2011-366", 0, nullptr},
    {"2012-366", 0, "L2012-12-31 00:00:00"},
    {"2011-000", 0, nullptr},
    {"2011-04-31", 0, nullptr},
    {"2011-13-01", 0, nullptr},
    {"2011-03-14T", 0, nullptr},
    {"2011-03-14T09:26:53Zx", 0, nullptr},
    {"2011-03-14 09:26:53", 0, nullptr},
    {"1969-12-31", 0, nullptr},
    {"T", 0, nullptr},
    {"-", 0, nullptr},
    {"123456789012345678901234567890", 0, nullptr},
};

void run_parse_table(const ParseCase *cases, size_t n)
{
    for (const char *zone : kSameDay) {
        auto r = in_zone(zone, kWednesday, [&] {
            for (size_t i = 0; i < n; i++)
                report(check(cases[i], kWednesday));
        });
        EXPECT_EQ(r.report, "") << zone << "\n" << describe(r);
    }
}

TEST(DateStrToTime, TheHouseSyntax)
{
    run_parse_table(kHouseCases, std::size(kHouseCases));
}

TEST(DateStrToTime, Iso8601)
{
    run_parse_table(kIsoCases, std::size(kIsoCases));
}

// The month of the locale's own names, in its own case rules; the
// catalog's English names still work. A French abbreviation ending in "."
// leaves the field separator to the second one.
TEST(DateStrToTime, LocaleNames)
{
    const ParseCase fr[] = {
        {"14-mars-2011.10:30", 0, "L2011-03-14 10:30:00"},
        {"14-f\xc3\xa9vr.-2011.10:30", 0, "L2011-02-14 10:30:00"},
        {"14-F\xc3\x89VRIER-2011", 0, "L2011-02-14 00:00:00"},
        {"14-mar-2011", 0, "L2011-03-14 00:00:00"},
        {"lundi", 0, "L2024-06-10 00:00:00"},
        {"Mercredi", 1, "L2024-06-12 00:00:00"},
    };
    const ParseCase de[] = {
        {"14-m\xc3\xa4r-2011.10:30", 0, "L2011-03-14 10:30:00"},
        {"14-M\xc3\x84RZ-2011", 0, "L2011-03-14 00:00:00"},
        {"1-Dezember-2011", 0, "L2011-12-01 00:00:00"},
        {"montag", 0, "L2024-06-10 00:00:00"},
        {"Mi", 0, "L2024-06-12 00:00:00"},
        {"monday", 0, "L2024-06-10 00:00:00"},
    };
    struct {
        const char *locale;
        const ParseCase *cases;
        size_t n;
    } locales[] = {{"fr_FR.UTF-8", fr, std::size(fr)}, {"de_DE.UTF-8", de, std::size(de)}};
    for (const auto &l : locales) {
        auto r = in_zone("Europe/Berlin", kWednesday, [&] {
            if (!kstest::enter_locale(l.locale)) {
                report(kstest::missing_locale(l.locale));
                return;
            }
            for (size_t i = 0; i < l.n; i++)
                report(check(l.cases[i], kWednesday));
        });
        EXPECT_EQ(r.report, "") << l.locale << "\n" << describe(r);
    }
}

// From a time to a token and back, in every zone, style and locale; the
// classic token keeps no year beyond 2 digits and reads back all the same.
TEST(DateRoundTrip, TokensReadBack)
{
    const time_t times[] = {kMarch2011, kJuly2011, kWednesday, 1711846800 /* Berlin DST */,
                            2000000000, 86400};
    for (const char *locale : {"C", "fr_FR.UTF-8", "de_DE.UTF-8"})
        for (const char *zone : kZones) {
            auto r = in_zone(zone, kWednesday, [&] {
                if (!kstest::enter_locale(locale)) {
                    report(kstest::missing_locale(locale));
                    return;
                }
                for (time_t t : times)
                    for (int style : {DATE_FMT_STYLE_ISO, DATE_FMT_STYLE_CLASSIC})
                        for (int utc : {0, 1}) {
                            char *text = date_fmt_token_general(t, 0, style, utc, 0);
                            time_t back = 0;
                            if (date_str_to_time(text, &back) != 0 || back != t)
                                report(got(text) + " reads back as " + std::to_string(back) +
                                       ", not " + std::to_string(t) + "\n");
                            std::free(text);
                        }
            });
            EXPECT_EQ(r.report, "") << zone << " " << locale << "\n" << describe(r);
        }
}

// ---- The catalog ----------------------------------------------------------------

void gencat(const std::string &catalog, const std::string &source)
{
    auto r = testsupport::run({GENCAT_PATH, catalog, source});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

TEST(DateCatalog, TheTableHoldsTheNamesInCatalogOrder)
{
    EXPECT_STREQ(_date_ks_msg_table.library, "ks_lib");
    EXPECT_STREQ(_date_ks_msg_table.subsys, "ks/date");
    EXPECT_EQ(_date_ks_msg_table.set, 12);
    ASSERT_EQ(_date_ks_msg_table.count, 49);
    for (int i = 0; i < 49; i++)
        EXPECT_EQ(_date_ks_msg_table.msg_catnums[i], i + 1) << i;
    const char *const some[][2] = {{"0", "TODAY"}, {"2", "TODAY"},      {"3", "JANUARY"},
                                   {"26", "DEC"},  {"27", "MONDAY"},    {"40", "SUN"},
                                   {"41", "-"},    {"45", "YESTERDAY"}, {"48", "UTC"}};
    for (const auto &s : some)
        EXPECT_STREQ(_date_ks_msg_table.msg_txts[std::atoi(s[0])], s[1]) << s[0];
}

// Separators are catalog texts: a translation that holds a '%' is a
// character of the stamp, never a directive of strftime, and reads back
// literally. Names are matched in upper case whatever the catalog's case.
TEST(DateCatalog, TranslatedSeparatorsAreText)
{
    testsupport::TempDir dir;
    testsupport::write_file(dir / "date.msg", "$quote \"\n$set 12\n"
                                              "5 \"janvier\"\n"
                                              "42 \"/\"\n"
                                              "43 \"%%d\"\n"
                                              "44 \"%%Y\"\n"
                                              "47 \"maintenant\"\n");
    gencat(dir / "ks_lib.cat", dir / "date.msg");
    auto r = in_zone(
        "UTC", kNow,
        [] {
            report(std::string(date_fmt_token_numeric(0, kMarch2011)) + "|");
            report(std::string(date_fmt_token_numeric(8, kMarch2011)) + "|");
            time_t t = 0;
            if (date_numeric_str_to_time(0, "110314%Y092653", &t) != 1 || t != kMarch2011)
                report("kind 0 does not read back|");
            if (date_numeric_str_to_time(0, "1103142011092653", &t) != 0)
                report("the separator was read as a directive|");
            if (date_numeric_str_to_time(8, "110314%Y09%D26", &t) != 1 || t != kMarch2011 - 53)
                report("kind 8 does not read back|");
            if (date_str_to_time("14/janvier/2011%Y10%D30", &t) != 0 || t != 1295001000)
                report("house syntax with the translation|");
            if (date_str_to_time("maintenant", &t) != 0 || t != kNow)
                report("now|");
            report(std::string(date_usage_date_time()).substr(0, 11));
        },
        {"NLSPATH=" + (dir / "%N.cat")});
    EXPECT_EQ(r.report, "110314%Y092653|110314%Y09%D26|<date-time>") << describe(r);
}

}  // namespace
