// Layer 3: above the message core.
//
// Dates typed by people, read back into time values: the house syntax
// (14-Mar-11.10:30, monday, yesterday.23:59, 10:30UTC+2), ISO 8601 with
// its truncated forms (2011-03-14T09:26:53Z, --12-31, T-30), and the
// numeric stamps of date_fmt_token_numeric.
//
// Every number is read with strtol and checked against its range before
// it goes into a broken-down time, and every separator or name from the
// catalog is compared as text: a translation is never a format.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "date_internal.h"
#include "date_msg.h"
#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/stg_heap.h"
#include "ks/strutl_char.h"

using namespace ks_date;

namespace {

// `mktime` with the daylight-saving state settled once before the real
// conversion, so that the second call does not move an hour on a guess.
time_t fixed_mktime(tm *fields)
{
    if (fields->tm_isdst < 0) {
        tm copy = *fields;
        time_t t = mktime(&copy);
        // Fields that the first conversion left as they were give the same
        // time again with the flag it settled: the second call is needed
        // only when it moved them (out of range, or in the hour that the
        // change to summer time skips).
        if (t != static_cast<time_t>(-1) && copy.tm_sec == fields->tm_sec &&
            copy.tm_min == fields->tm_min && copy.tm_hour == fields->tm_hour &&
            copy.tm_mday == fields->tm_mday && copy.tm_mon == fields->tm_mon &&
            copy.tm_year == fields->tm_year) {
            *fields = copy;
            return t;
        }
        fields->tm_isdst = copy.tm_isdst;
    }
    return mktime(fields);
}

// Fields meant in the zone `offset` seconds east of Greenwich. The local
// zone plays no part: its offset now may differ from the one at the date
// (daylight saving, a zone that moved).
time_t mktztime(tm *fields, long offset)
{
    fields->tm_isdst = 0;
    time_t t = timegm(fields);
    if (t == static_cast<time_t>(-1))
        return -1;
    return t - offset;
}

// A whole decimal number of digits only (no sign, no blanks), at most
// `max`: "07" is 7; "", "+7", "7a" and anything above `max` fail.
bool read_digits(const char *begin, const char *end, long max, long *value)
{
    if (begin == end || end - begin > 9)
        return false;
    for (const char *p = begin; p < end; p++)
        if (*p < '0' || *p > '9')
            return false;
    long v = 0;
    for (const char *p = begin; p < end; p++)
        v = v * 10 + (*p - '0');
    if (v > max)
        return false;
    *value = v;
    return true;
}

bool equals(const char *a, const char *b)
{
    return a[0] != '\0' && std::strcmp(a, b) == 0;
}

const char *find(const char *text, const char *end, const char *sub)
{
    size_t n = std::strlen(sub);
    if (n == 0)
        return nullptr;
    for (const char *p = text; p + n <= end; p++)
        if (*p == *sub && std::memcmp(p, sub, n) == 0)
            return p;
    return nullptr;
}

// ---- The house syntax -----------------------------------------------------

// hh:mm[:ss][UTC[+|-]h[h][:mm]] from [begin, end).
bool parse_house_time(const char *begin, const char *end, tm *fields, bool *zoned, long *offset)
{
    size_t seplen = std::strlen(date_timesep);
    const char *sep = find(begin, end, date_timesep);
    if (sep == nullptr)
        return false;
    long hours, minutes, seconds = 0;
    if (!read_digits(begin, sep, 23, &hours))
        return false;
    const char *rest = sep + seplen;
    const char *zone = find(rest, end, date_tzsep);
    const char *sep2 = find(rest, zone != nullptr ? zone : end, date_timesep);
    const char *minutes_end = sep2 != nullptr ? sep2 : zone != nullptr ? zone : end;
    if (!read_digits(rest, minutes_end, 59, &minutes))
        return false;
    if (sep2 != nullptr && !read_digits(sep2 + seplen, zone != nullptr ? zone : end, 59, &seconds))
        return false;
    *zoned = zone != nullptr;
    *offset = 0;
    if (zone != nullptr) {
        const char *z = zone + std::strlen(date_tzsep);
        if (z < end) {
            // UTC+2, UTC-5:30, UTC-0:30: the sign belongs to the whole offset.
            bool negative = *z == '-';
            const char *digits = *z == '-' || *z == '+' ? z + 1 : z;
            const char *zsep = find(digits, end, date_timesep);
            long zh, zm = 0;
            if (!read_digits(digits, zsep != nullptr ? zsep : end, 23, &zh))
                return false;
            if (zsep != nullptr && !read_digits(zsep + seplen, end, 59, &zm))
                return false;
            *offset = (zh * 3600 + zm * 60) * (negative ? -1 : 1);
        }
    }
    fields->tm_hour = static_cast<int>(hours);
    fields->tm_min = static_cast<int>(minutes);
    fields->tm_sec = static_cast<int>(seconds);
    return true;
}

int match_name(const date_name *records, int n, const char *word, bool locale)
{
    for (int i = 0; i < n; i++)
        if ((locale &&
             (equals(records[i].locale_full, word) || equals(records[i].locale_abbrev, word))) ||
            equals(records[i].cat_full, word) || equals(records[i].cat_abbrev, word))
            return i;
    return -1;
}

// The month by the locale's names first, then by the catalog's.
int match_month(const char *word)
{
    for (int i = 0; i < date_nmonths; i++)
        if (equals(date_months[i].locale_full, word) || equals(date_months[i].locale_abbrev, word))
            return i;
    return match_name(date_months, date_nmonths, word, false);
}

int match_weekday(const char *word)
{
    for (int i = 0; i < date_nweekdays; i++)
        if (equals(date_weekdays[i].locale_full, word) ||
            equals(date_weekdays[i].locale_abbrev, word))
            return i;
    return match_name(date_weekdays, date_nweekdays, word, false);
}

// d[d]-<month>[-[yy]yy] | <weekday> | today | yesterday, over `fields`
// (today's date on entry).
bool parse_house_date(char *begin, char *end, int direction, tm *fields)
{
    size_t seplen = std::strlen(date_datesep);
    char *sep = const_cast<char *>(find(begin, end, date_datesep));
    if (sep == nullptr) {
        *end = '\0';
        int special = match_name(date_specialdays, date_nspecialdays, begin, false);
        if (special >= 0) {
            fields->tm_mday += date_specialdays[special].value;
            return true;
        }
        int weekday = match_weekday(begin);
        if (weekday < 0)
            return false;
        int d = weekday - fields->tm_wday;
        if (d != 0) {
            if (direction == 1)
                fields->tm_mday += d > 0 ? d : d + 7;
            else
                fields->tm_mday -= d < 0 ? -d : 7 - d;
        }
        return true;
    }
    char *month_text = sep + seplen;
    char *sep2 = const_cast<char *>(find(month_text, end, date_datesep));
    char saved = *(sep2 != nullptr ? sep2 : end);
    *(sep2 != nullptr ? sep2 : end) = '\0';
    int month = match_month(month_text);
    *(sep2 != nullptr ? sep2 : end) = saved;
    if (month < 0)
        return false;
    long day;
    if (!read_digits(begin, sep, date_months[month].value, &day) || day < 1)
        return false;
    long year;
    if (sep2 != nullptr) {
        if (!read_digits(sep2 + seplen, end, 9999, &year))
            return false;
        if (year <= 68)
            year += 2000;
        else if (year <= 99)
            year += 1900;
        else if (year < 1969)
            return false;
    } else {
        year = fields->tm_year + 1900L;
        bool later = month > fields->tm_mon || (month == fields->tm_mon && day > fields->tm_mday);
        bool earlier = month < fields->tm_mon || (month == fields->tm_mon && day < fields->tm_mday);
        if (direction == 0 && later)
            year--;
        else if (direction == 1 && earlier)
            year++;
    }
    if (month == 1 && day == 29 && !is_leap_year(year))
        return false;
    fields->tm_year = static_cast<int>(year - 1900);
    fields->tm_mon = month;
    fields->tm_mday = static_cast<int>(day);
    return true;
}

// White space of the locale at a character boundary `p`, with `*len` the
// character's length. An ASCII byte there is a character of its own in
// every locale the library supports.
bool is_space(const char *p, int *len)
{
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
        *len = c != 0 ? 1 : 0;
        return c == ' ' || (c >= '\t' && c <= '\r');
    }
    return strutl_test_char(p, std::strlen(p), STRUTL_CHAR_SPACE, len) != 0;
}

bool parse_house(const char *text, int direction, time_t *t)
{
    if (text == nullptr || text[0] == '\0')
        return false;
    char upper[1024];
    if (!strutl_cvt_case_string(text, 1, sizeof upper, upper))
        return false;
    date_init();

    char *word = upper;
    int len;
    while (*word != '\0' && is_space(word, &len))
        word += len;
    char *end = word;
    while (*end != '\0' && !is_space(end, &len))
        end += len > 0 ? len : 1;
    for (char *p = end; *p != '\0'; p += len > 0 ? len : 1)
        if (!is_space(p, &len))
            return false;
    *end = '\0';
    if (word == end)
        return false;

    if (std::strcmp(word, date_none_str) == 0) {
        *t = 0;
        return true;
    }
    timeval now;
    if (std::strcmp(word, date_now_str) == 0) {
        date_get_timeval(&now);
        *t = now.tv_sec;
        return true;
    }

    // 14-JANV..10:30: when the field separator is "." and a second one
    // follows, the first ends a month abbreviation of the locale.
    char *date_begin = word, *date_end = end, *time_begin = end, *time_end = end;
    char *cut = const_cast<char *>(find(word, end, date_fieldsep));
    if (cut != nullptr) {
        if (std::strcmp(date_fieldsep, ".") == 0) {
            char *second = std::strchr(cut + 1, '.');
            if (second != nullptr)
                cut = second;
        }
        date_end = cut;
        time_begin = cut + std::strlen(date_fieldsep);
    } else if (find(word, end, date_timesep) != nullptr) {
        date_end = word;
        time_begin = word;
    }

    // The time part first: an ISO 8601 text fails here, before the clock
    // is read.
    bool zoned = false;
    long offset = 0;
    tm time_of_day = {};
    if (time_begin < time_end &&
        !parse_house_time(time_begin, time_end, &time_of_day, &zoned, &offset))
        return false;
    date_get_timeval(&now);
    time_t now_t = now.tv_sec;
    tm fields;
    if (localtime_r(&now_t, &fields) == nullptr)
        return false;
    fields.tm_isdst = -1;
    fields.tm_hour = time_of_day.tm_hour;
    fields.tm_min = time_of_day.tm_min;
    fields.tm_sec = time_of_day.tm_sec;
    if (date_begin < date_end) {
        *date_end = '\0';
        if (!parse_house_date(date_begin, date_end, direction, &fields))
            return false;
    }
    time_t result = zoned ? mktztime(&fields, offset) : fixed_mktime(&fields);
    if (result < 0)
        return false;
    *t = result;
    return true;
}

// ---- ISO 8601 ---------------------------------------------------------------

struct iso_date {
    int century = -1, year = -1, yday = -1, month = -1, mday = -1, week = -1, wday = -1;
    int hour = -1, minute = -1, second = -1;
    char zone = 0;
    int zone_hours = -1, zone_minutes = -1;
    long offset = 0;
};

int count(const char *p, char c)
{
    int n = 0;
    while (p[n] == c)
        n++;
    return n;
}

int count_digits(const char *p)
{
    int n = 0;
    while (p[n] >= '0' && p[n] <= '9')
        n++;
    return n;
}

// `n` digits at *p, which moves past them.
int get_digits(const char **p, int n)
{
    int v = 0;
    for (int i = 0; i < n; i++)
        v = v * 10 + ((*p)[i] - '0');
    *p += n;
    return v;
}

// ":" and two digits at *p, read into *field.
bool colon_pair(const char **p, int *field)
{
    if ((*p)[0] != ':' || count_digits(*p + 1) < 2)
        return false;
    (*p)++;
    *field = get_digits(p, 2);
    return true;
}

bool parse_zone(const char *p, iso_date *d)
{
    if (*p == '\0')
        return true;
    if ((*p == 'Z' || *p == 'z') && p[1] == '\0') {
        d->zone = *p;
        return true;
    }
    if (*p != '+' && *p != '-')
        return false;
    d->zone = *p++;
    int n = count_digits(p);
    if (n == 4) {
        d->zone_hours = get_digits(&p, 2);
        d->zone_minutes = get_digits(&p, 2);
    } else if (n == 2) {
        d->zone_hours = get_digits(&p, 2);
        if (*p == ':' && !colon_pair(&p, &d->zone_minutes))
            return false;
    } else {
        return false;
    }
    return *p == '\0';
}

// The time forms: hhmmss, hhmm, -mmss, hh, -mm, --ss, hh:mm[:ss], -mm:ss,
// then a zone.
bool parse_time(const char *p, int hyphens, iso_date *d)
{
    int n = count_digits(p);
    if (n == 6 && hyphens == 0) {
        d->hour = get_digits(&p, 2);
        d->minute = get_digits(&p, 2);
        d->second = get_digits(&p, 2);
    } else if (n == 4 && hyphens <= 1) {
        int *first = hyphens == 0 ? &d->hour : &d->minute;
        int *next = hyphens == 0 ? &d->minute : &d->second;
        *first = get_digits(&p, 2);
        *next = get_digits(&p, 2);
    } else if (n == 2 && hyphens == 2) {
        d->second = get_digits(&p, 2);
    } else if (n == 2 && hyphens <= 1) {
        if (hyphens == 0) {
            d->hour = get_digits(&p, 2);
            if (*p == ':') {
                if (!colon_pair(&p, &d->minute))
                    return false;
                if (*p == ':' && !colon_pair(&p, &d->second))
                    return false;
            }
        } else {
            d->minute = get_digits(&p, 2);
            if (*p == ':' && !colon_pair(&p, &d->second))
                return false;
        }
    } else {
        return false;
    }
    return parse_zone(p, d);
}

// After a date: the end, or "T" and a time.
bool end_or_time(const char *p, iso_date *d)
{
    if (*p == '\0')
        return true;
    if (*p != 'T' && *p != 't')
        return false;
    p++;
    int hyphens = count(p, '-');
    return parse_time(p + hyphens, hyphens, d);
}

// After a year: the end, -MM[-DD][T...] or -DDD[T...].
bool year_extension(const char *p, iso_date *d)
{
    if (*p == '\0')
        return true;
    if (*p != '-')
        return false;
    p++;
    int n = count_digits(p);
    if (n == 3) {
        d->yday = get_digits(&p, 3);
        return end_or_time(p, d);
    }
    if (n != 2)
        return false;
    d->month = get_digits(&p, 2);
    if (*p == '\0')
        return true;
    if (*p != '-' || count_digits(p + 1) != 2)
        return false;
    p++;
    d->mday = get_digits(&p, 2);
    return end_or_time(p, d);
}

bool recognise(const char *text, iso_date *d)
{
    const char *p = text;
    if (*p == 'T' || *p == 't') {
        p++;
        int hyphens = count(p, '-');
        return parse_time(p + hyphens, hyphens, d);
    }
    int h = count(p, '-');
    p += h;
    int n = count_digits(p);
    if (n > 0 && (p[n] == ':' || p[n] == 'Z' || p[n] == 'z'))
        return parse_time(p, h, d);
    if (n > 8)
        return false;
    switch (h * 100 + n) {
    case 8:
        d->century = get_digits(&p, 2);
        d->year = get_digits(&p, 2);
        d->month = get_digits(&p, 2);
        d->mday = get_digits(&p, 2);
        return end_or_time(p, d);
    case 7:
        d->century = get_digits(&p, 2);
        d->year = get_digits(&p, 2);
        d->yday = get_digits(&p, 3);
        return end_or_time(p, d);
    case 6:
        d->year = get_digits(&p, 2);
        d->month = get_digits(&p, 2);
        d->mday = get_digits(&p, 2);
        return end_or_time(p, d);
    case 5:
        d->year = get_digits(&p, 2);
        d->yday = get_digits(&p, 3);
        return end_or_time(p, d);
    case 4:
        d->century = get_digits(&p, 2);
        d->year = get_digits(&p, 2);
        return year_extension(p, d);
    case 2:
        if (p[2] == '\0') {
            d->century = get_digits(&p, 2);
            return true;
        }
        d->year = get_digits(&p, 2);
        return *p == '-' && year_extension(p, d);
    case 104:
        d->year = get_digits(&p, 2);
        d->month = get_digits(&p, 2);
        return *p == '\0';
    case 103: d->yday = get_digits(&p, 3); return end_or_time(p, d);
    case 102: d->year = get_digits(&p, 2); return year_extension(p, d);
    case 100:
        // -W-D; a week number (-Www, 2011-W11-1) is never accepted.
        if (p[0] != 'W' || p[1] != '-' || count_digits(p + 2) != 1 || p[3] != '\0')
            return false;
        p += 2;
        d->wday = get_digits(&p, 1);
        return true;
    case 204:
        d->month = get_digits(&p, 2);
        d->mday = get_digits(&p, 2);
        return end_or_time(p, d);
    case 202:
        d->month = get_digits(&p, 2);
        if (*p == '\0')
            return true;
        if (*p != '-' || count_digits(p + 1) != 2)
            return false;
        p++;
        d->mday = get_digits(&p, 2);
        return end_or_time(p, d);
    case 302: d->mday = get_digits(&p, 2); return end_or_time(p, d);
    default: return false;
    }
}

bool in(int v, int lo, int hi)
{
    return v == -1 || (v >= lo && v <= hi);
}

bool validate(const iso_date &d)
{
    if (d.century != -1 && d.century != 19 && d.century != 20)
        return false;
    if (!in(d.month, 1, 12) || !in(d.mday, 1, 31) || !in(d.wday, 1, 7) || !in(d.yday, 1, 366) ||
        !in(d.hour, 0, 24) || !in(d.minute, 0, 59) || !in(d.second, 0, 60) ||
        !in(d.zone_hours, 0, 23) || !in(d.zone_minutes, 0, 59))
        return false;
    if (d.week != -1)
        return false;
    if (d.yday != -1 && (d.mday != -1 || d.month != -1 || d.wday != -1))
        return false;
    if (d.mday != -1 && d.wday != -1)
        return false;
    // 24:00 is the end of the day; 24:30 is no time.
    if (d.hour == 24 && (d.minute > 0 || d.second > 0))
        return false;
    return true;
}

// Fills the leading parts from the reference time `ref` (today), placed by
// `direction`, and the trailing parts with their least values.
void complete(iso_date &d, const tm &ref, int direction)
{
    if (d.second != -1 && d.minute == -1)
        d.minute = ref.tm_min;
    if (d.minute != -1 && d.hour == -1)
        d.hour = ref.tm_hour;
    if (d.hour != -1 && d.yday == -1 && d.mday == -1 && d.wday == -1 && d.month == -1)
        d.yday = ref.tm_yday + 1;
    int ref_month = ref.tm_mon + 1;
    if (d.mday != -1 && d.month == -1) {
        if (direction == 0)
            d.month = d.mday <= ref.tm_mday ? ref_month : ref_month - 1;
        else if (direction == 1)
            d.month = d.mday >= ref.tm_mday ? ref_month : ref_month + 1;
        else
            d.month = ref_month;
    }
    int iso_wday = (ref.tm_wday + 6) % 7 + 1;
    if (d.wday != -1 && d.week == -1) {
        int yd = ref.tm_yday;
        d.week = (yd + 11 - (yd - ref.tm_wday + 9) % 7) / 7;
        if (direction == 0 && d.wday > iso_wday)
            d.week--;
        else if (direction == 1 && d.wday < iso_wday)
            d.week++;
    }
    if (d.year == -1) {
        if (d.century != -1) {
            d.year = 0;
        } else {
            long full = ref.tm_year + 1900L;
            int today = ref.tm_yday + 1;
            bool after = (d.yday != -1 && d.yday > today) ||
                         (d.month != -1 &&
                          (d.month > ref_month || (d.month == ref_month && d.mday > ref.tm_mday)));
            bool before =
                (d.yday != -1 && d.yday < today) ||
                (d.month != -1 && (d.month < ref_month ||
                                   (d.month == ref_month && d.mday != -1 && d.mday < ref.tm_mday)));
            // A month placed by direction stays in this year: its carry
            // (month 0 or 13) moves the year on conversion. So does a week,
            // which step 4 placed.
            if (d.month == 0 || d.month == 13)
                after = before = false;
            if (direction == 0 && after)
                full--;
            else if (direction == 1 && before)
                full++;
            d.century = static_cast<int>(full / 100);
            d.year = static_cast<int>(full % 100);
        }
    }
    if (d.century == -1)
        d.century = d.year > 50 ? 19 : 20;
    if (d.yday == -1 && d.month == -1 && d.week == -1)
        d.yday = 1;
    if (d.month != -1 && d.mday == -1)
        d.mday = 1;
    if (d.week != -1 && d.wday == -1)
        d.wday = 1;
    if (d.hour == -1)
        d.hour = 0;
    if (d.minute == -1)
        d.minute = 0;
    if (d.second == -1)
        d.second = 0;
}

// The calendar checks that need the year: 2011-02-31, 29 February 2100 and
// day 366 of 2011 do not exist.
bool exists(const iso_date &d)
{
    long year = d.century * 100L + d.year;
    if (d.yday != -1 && d.yday > (is_leap_year(year) ? 366 : 365))
        return false;
    if (d.month != -1 && d.mday != -1) {
        int month = d.month;
        if (month == 0) {
            month = 12;
            year--;
        } else if (month == 13) {
            month = 1;
            year++;
        }
        if (d.mday > days_in_month(year, month))
            return false;
    }
    return true;
}

bool parse_iso(const char *text, int direction, time_t *t)
{
    if (text == nullptr || text[0] == '\0')
        return false;
    iso_date d;
    if (!recognise(text, &d) || !validate(d))
        return false;
    if (d.zone == '+' || d.zone == '-') {
        d.offset = d.zone_hours * 3600L + (d.zone_minutes > 0 ? d.zone_minutes : 0) * 60L;
        if (d.zone == '-')
            d.offset = -d.offset;
    }
    // The clock is read only when a leading part is missing: a complete
    // date and time is the same whenever it is read.
    tm ref = {};
    bool needs_today = (d.year == -1 && d.century == -1) || (d.mday != -1 && d.month == -1) ||
                       (d.wday != -1 && d.week == -1) || (d.second != -1 && d.minute == -1) ||
                       (d.minute != -1 && d.hour == -1) ||
                       (d.hour != -1 && d.yday == -1 && d.mday == -1 && d.wday == -1);
    if (needs_today) {
        timeval now;
        date_get_timeval(&now);
        time_t ref_t = now.tv_sec;
        if (d.zone != 0) {
            ref_t += d.offset;
            if (gmtime_r(&ref_t, &ref) == nullptr)
                return false;
        } else if (localtime_r(&ref_t, &ref) == nullptr) {
            return false;
        }
    }
    complete(d, ref, direction);
    if (!exists(d))
        return false;

    tm fields = {};
    fields.tm_year = d.century * 100 + d.year - 1900;
    if (d.mday != -1) {
        fields.tm_mon = d.month - 1;
        fields.tm_mday = d.mday;
    } else if (d.wday == -1) {
        fields.tm_mon = 0;
        fields.tm_mday = d.yday;
    } else {
        tm jan3 = {};
        jan3.tm_year = fields.tm_year;
        jan3.tm_mday = 3;
        jan3.tm_hour = 12;
        jan3.tm_isdst = -1;
        if (mktime(&jan3) == static_cast<time_t>(-1))
            return false;
        fields.tm_mon = 0;
        fields.tm_mday = 7 * d.week + d.wday - (jan3.tm_wday + 4);
    }
    fields.tm_hour = d.hour;
    fields.tm_min = d.minute;
    fields.tm_sec = d.second;
    time_t result;
    if (d.zone != 0) {
        result = mktztime(&fields, d.offset);
    } else {
        fields.tm_isdst = -1;
        result = fixed_mktime(&fields);
    }
    if (result < 0)
        return false;
    *t = result;
    return true;
}

char *usage_buf;

}  // namespace

extern "C" int date_str_to_time2(const char *text, int direction, time_t *t)
{
    // ISO 8601 goes first, as it fails fast on the house syntax, while the
    // house syntax would upper-case every ISO text before failing. The
    // order changes no result: the house syntax takes nothing of ISO 8601
    // but the times hh:mm and hh:mm:ss, which mean the same in both.
    time_t result;
    if (parse_iso(text, direction, &result) || parse_house(text, direction, &result)) {
        *t = result;
        return 0;
    }
    return 1;
}

extern "C" int date_str_to_time(const char *text, time_t *t)
{
    return date_str_to_time2(text, 0, t);
}

extern "C" int date_numeric_str_to_time(int kind, const char *text, time_t *t)
{
    if (text == nullptr || t == nullptr)
        return 0;
    date_init();
    if (kind == 6 || kind == 7) {
        // Leading blanks and a sign are taken as strtol takes them; what
        // follows the number is ignored, as after the other stamps.
        errno = 0;
        char *end;
        long long v = std::strtoll(text, &end, kind == 6 ? 10 : 16);
        if (end == text || errno == ERANGE)
            return 0;
        *t = static_cast<time_t>(v);
        return 1;
    }
    // Characters of each field, with the separator between (text, never a
    // scan format).
    int year_digits;
    const char *sep_before_hour = nullptr, *sep_before_minute = nullptr;
    int fields_n;
    switch (kind) {
    case 0:
        year_digits = 2;
        fields_n = 6;
        sep_before_hour = date_fieldsep;
        break;
    case 1:
        year_digits = 4;
        fields_n = 6;
        sep_before_hour = date_fieldsep;
        break;
    case 2:
        year_digits = 2;
        fields_n = 5;
        sep_before_hour = date_fieldsep;
        break;
    case 3:
        year_digits = 4;
        fields_n = 5;
        sep_before_hour = date_fieldsep;
        break;
    case 4:
        year_digits = 2;
        fields_n = 3;
        break;
    case 5:
        year_digits = 4;
        fields_n = 3;
        break;
    case 8:
        year_digits = 2;
        fields_n = 5;
        sep_before_hour = date_fieldsep;
        sep_before_minute = date_timesep;
        break;
    default: return 0;
    }
    long values[6] = {0, 0, 0, 0, 0, 0};
    const char *p = text;
    for (int i = 0; i < fields_n; i++) {
        const char *sep = i == 3 ? sep_before_hour : i == 4 ? sep_before_minute : nullptr;
        if (sep != nullptr) {
            size_t n = std::strlen(sep);
            if (std::strncmp(p, sep, n) != 0)
                return 0;
            p += n;
        }
        int width = i == 0 ? year_digits : 2;
        if (count_digits(p) < width)
            return 0;
        values[i] = get_digits(&p, width);
    }
    long year = values[0];
    year += year < 70 ? 2000 : year < 100 ? 1900 : 0;
    tm fields = {};
    fields.tm_year = static_cast<int>(year - 1900);
    fields.tm_mon = static_cast<int>(values[1]) - 1;
    fields.tm_mday = static_cast<int>(values[2]);
    fields.tm_hour = static_cast<int>(values[3]);
    fields.tm_min = static_cast<int>(values[4]);
    fields.tm_sec = static_cast<int>(values[5]);
    fields.tm_isdst = -1;
    time_t result = fixed_mktime(&fields);
    if (result == static_cast<time_t>(-1))
        return 0;
    *t = result;
    return 1;
}

extern "C" char *date_usage_date_time(void)
{
    if (usage_buf == nullptr) {
        usage_buf = static_cast<char *>(stg_malloc(1024));
        if (usage_buf == nullptr)
            return nullptr;
    }
    if (imsg_snprintf(usage_buf, 1024, &_date_ks_msg_table, date_msg::kMsgUsage) < 0)
        usage_buf[0] = '\0';
    return usage_buf;
}
