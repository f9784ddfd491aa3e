// Layer 3: above the message core.
//
// The date names and separators, loaded once from the date catalog and the
// locale; the plain strftime texts and the numeric stamps.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <string>

#include "date_internal.h"
#include "date_msg.h"
#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/stg_heap.h"
#include "ks/strutl_build.h"
#include "ks/strutl_char.h"

namespace ks_date {

date_name date_months[date_nmonths];
date_name date_weekdays[date_nweekdays];
date_name date_specialdays[10];
char date_datesep[5];
char date_timesep[5];
char date_fieldsep[5];
char date_tzsep[5];
char date_now_str[32];
char date_none_str[32];

namespace {

bool initialised;

// The catalog text of `index`, upper-cased into `field` of `size` bytes
// (cut at a character boundary): the parsers compare with upper-cased
// input, so a translation in lower case matches too.
void load_cat(int index, char *field, size_t size)
{
    char text[128];
    if (imsg_snprintf(text, sizeof text, &_date_ks_msg_table, index) < 0)
        text[0] = '\0';
    strutl_cvt_case_string(text, 1, size, field);
}

void load_locale(nl_item item, char *field, size_t size)
{
    std::memset(field, 0, size);
    const char *name = nl_langinfo(item);
    if (name == nullptr || name[0] == '\0')
        return;
    strutl_cvt_case_string(name, 1, size, field);
    strutl_strip_whitespace(field, 1, 1);
}

void load_name(date_name &record, int value, int cat_full, int cat_abbrev, nl_item locale_full,
               nl_item locale_abbrev)
{
    load_cat(cat_full, record.cat_full, sizeof record.cat_full);
    load_cat(cat_abbrev, record.cat_abbrev, sizeof record.cat_abbrev);
    load_locale(locale_full, record.locale_full, sizeof record.locale_full);
    load_locale(locale_abbrev, record.locale_abbrev, sizeof record.locale_abbrev);
    record.value = value;
}

// strftime reads a '%' in a separator as a directive: "%n" of a
// translation would become a line break. Doubled, it stays a character.
std::string escaped(const char *text)
{
    std::string out;
    for (const char *p = text; *p != '\0'; p++) {
        out += *p;
        if (*p == '%')
            out += '%';
    }
    return out;
}

// The plain texts: one heap buffer each, made on first use.
char empty_text[1];

char *format_local(char **buffer, size_t size, const char *format, time_t t)
{
    if (*buffer == nullptr) {
        *buffer = static_cast<char *>(stg_malloc(size));
        if (*buffer == nullptr) {
            empty_text[0] = '\0';
            return empty_text;
        }
    }
    tm local;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // strftime leaves the buffer undefined when the text does not fit.
    if (localtime_r(&t, &local) == nullptr || std::strftime(*buffer, size, format, &local) == 0)
        (*buffer)[0] = '\0';
#pragma GCC diagnostic pop
    return *buffer;
}

char *long_buf, *short_date_time_buf, *short_date_buf, *short_time_buf, *ls_buf;
char numeric_buf[128];

}  // namespace

void date_init()
{
    if (initialised)
        return;
    using namespace date_msg;
    load_cat(kMsgDateSep, date_datesep, sizeof date_datesep);
    load_cat(kMsgTimeSep, date_timesep, sizeof date_timesep);
    load_cat(kMsgZoneWord, date_tzsep, sizeof date_tzsep);
    load_cat(kMsgFieldSep, date_fieldsep, sizeof date_fieldsep);

    static const int greatest_day[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    static const nl_item mon[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                    MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
    static const nl_item abmon[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                      ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    for (int i = 0; i < date_nmonths; i++)
        load_name(date_months[i], greatest_day[i], kMsgJanuary + 2 * i, kMsgJanuaryAbbrev + 2 * i,
                  mon[i], abmon[i]);

    static const nl_item day[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
    static const nl_item abday[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
    // The catalog lists the weekdays from Monday, the tables from Sunday.
    load_name(date_weekdays[0], 0, kMsgSunday, kMsgSundayAbbrev, day[0], abday[0]);
    for (int i = 1; i < date_nweekdays; i++)
        load_name(date_weekdays[i], i, kMsgMonday + 2 * (i - 1), kMsgMondayAbbrev + 2 * (i - 1),
                  day[i], abday[i]);

    date_name *today = &date_specialdays[0], *yesterday = &date_specialdays[1];
    std::memset(date_specialdays, 0, sizeof date_specialdays);
    load_cat(kMsgToday, today->cat_full, sizeof today->cat_full);
    load_cat(kMsgTodayAbbrev, today->cat_abbrev, sizeof today->cat_abbrev);
    today->value = 0;
    load_cat(kMsgYesterday, yesterday->cat_full, sizeof yesterday->cat_full);
    load_cat(kMsgYesterdayAbbrev, yesterday->cat_abbrev, sizeof yesterday->cat_abbrev);
    yesterday->value = -1;
    load_cat(kMsgNow, date_now_str, sizeof date_now_str);
    load_cat(kMsgNone, date_none_str, sizeof date_none_str);
    initialised = true;
}

}  // namespace ks_date

using namespace ks_date;

extern "C" char *date_fmt_long_date_time(time_t t)
{
    return format_local(&long_buf, 128, "%c", t);
}

extern "C" char *date_fmt_short_date_time(time_t t)
{
    return format_local(&short_date_time_buf, 128, "%x %X", t);
}

extern "C" char *date_fmt_short_date(time_t t)
{
    return format_local(&short_date_buf, 32, "%x", t);
}

extern "C" char *date_fmt_short_time(time_t t)
{
    return format_local(&short_time_buf, 128, "%H:%M:%S", t);
}

extern "C" char *date_fmt_ls_date_time(time_t t)
{
    timeval now;
    date_get_timeval(&now);
    bool recent = t <= now.tv_sec && t > date_one_year_ago(now.tv_sec);
    return format_local(&ls_buf, 128, recent ? "%b %d %H:%M" : "%b %d  %Y", t);
}

extern "C" char *date_fmt_token_numeric(int kind, time_t t)
{
    date_init();
    numeric_buf[0] = '\0';
    if (kind == 6 || kind == 7) {
        // Seconds before the epoch keep their sign, so that the stamp reads
        // back: -1 is "-1" (or "-1" in hexadecimal), not 4294967295.
        unsigned long long magnitude =
            t < 0 ? 0ULL - static_cast<unsigned long long>(t) : static_cast<unsigned long long>(t);
        std::snprintf(numeric_buf, sizeof numeric_buf, kind == 6 ? "%s%llu" : "%s%llx",
                      t < 0 ? "-" : "", magnitude);
        return numeric_buf;
    }
    std::string field = escaped(date_fieldsep);
    std::string format;
    switch (kind) {
    case 0: format = "%y%m%d" + field + "%H%M%S"; break;
    case 1: format = "%Y%m%d" + field + "%H%M%S"; break;
    case 2: format = "%y%m%d" + field + "%H%M"; break;
    case 3: format = "%Y%m%d" + field + "%H%M"; break;
    case 4: format = "%y%m%d"; break;
    case 5: format = "%Y%m%d"; break;
    case 8: format = "%y%m%d" + field + "%H" + escaped(date_timesep) + "%M"; break;
    default: return numeric_buf;
    }
    tm local;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (localtime_r(&t, &local) == nullptr ||
        std::strftime(numeric_buf, sizeof numeric_buf, format.c_str(), &local) == 0)
        numeric_buf[0] = '\0';
#pragma GCC diagnostic pop
    return numeric_buf;
}
