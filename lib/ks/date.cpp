// Layer 0 (base): needs only the C library.
//
// The part of the date module that the lower layers use: the current time,
// one year back, the default style and the date tokens of the classic and
// the ISO 8601 style, with their wrappers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "date_internal.h"
#include "ks/date.h"
#include "ks_seams.h"

namespace {

// Holds the style until the first call of date_fmt_get_default_date_style, which may replace it
// from the environment.
int default_style = DATE_FMT_STYLE_ISO;
bool style_env_read;

bool recent(time_t t)
{
    timeval now;
    date_get_timeval(&now);
    return t <= now.tv_sec && t > date_one_year_ago(now.tv_sec);
}

void read_style_env()
{
    if (style_env_read)
        return;
    style_env_read = true;
    const char *value = std::getenv("BRENN_ISO_DATE_FMT");
    if (value != nullptr && std::strcmp(value, "0") == 0)
        default_style = DATE_FMT_STYLE_CLASSIC;
}

// Writes the fields of an ISO token into a buffer of 128 bytes, which the
// longest token (a year of 10 digits and a sign, 5 more fields and a
// zone) leaves far from full.
class Digits {
public:
    explicit Digits(char *buffer) : p_(buffer) {}
    void put(const char *s)
    {
        while (*s != '\0')
            *p_++ = *s++;
    }
    void put2(int v)
    {
        *p_++ = static_cast<char>('0' + v / 10 % 10);
        *p_++ = static_cast<char>('0' + v % 10);
    }
    void put4(int v)
    {
        put2(v / 100);
        put2(v % 100);
    }
    void put_number(int v) { p_ += std::snprintf(p_, 16, "%04d", v); }
    void end() { *p_ = '\0'; }

private:
    char *p_;
};

// Keeps the wrapper's last token: frees the one before, once the new one
// exists, so that a negative time leaves the previous text valid.
char *keep(char **kept, char *fresh)
{
    if (fresh == nullptr)
        return nullptr;
    std::free(*kept);
    *kept = fresh;
    return fresh;
}

}  // namespace

extern "C" void date_get_timeval(struct timeval *tv)
{
    if (ks_seams::now(tv))
        return;
    if (gettimeofday(tv, nullptr) == 0 && tv->tv_usec >= 0 && tv->tv_usec < 2000000) {
        if (tv->tv_usec >= 1000000) {
            tv->tv_usec -= 1000000;
            tv->tv_sec += 1;
        }
        return;
    }
    tv->tv_sec = time(nullptr);
    tv->tv_usec = 0;
}

extern "C" time_t date_one_year_ago(time_t t)
{
    // From the same day of the year before up to this one lie 366 days when
    // a 29 February is between: 15 March 2024 goes back 366 days, 15 January
    // 2024 and 15 April 2025 go back 365. 29 February itself goes back to
    // 28 February, 366 days.
    tm local;
    int days = 365;
    if (localtime_r(&t, &local) != nullptr) {
        long year = local.tm_year + 1900L;
        int month = local.tm_mon + 1;
        if (month > 2 && ks_date::is_leap_year(year))
            days = 366;
        else if (month <= 2 && ks_date::is_leap_year(year - 1))
            days = 366;
        else if (month == 2 && local.tm_mday == 29)
            days = 366;
    }
    return t - static_cast<time_t>(days) * 86400;
}

extern "C" int date_fmt_get_default_date_style(void)
{
    read_style_env();
    return default_style;
}

extern "C" int date_fmt_set_default_style(int style)
{
    read_style_env();
    int previous = default_style;
    if (style == DATE_FMT_STYLE_CLASSIC || style == DATE_FMT_STYLE_ISO)
        default_style = style;
    return previous;
}

extern "C" char *date_fmt_token_general(time_t t, int kind, int style, int utc, int /* pname */)
{
    if (style == DATE_FMT_STYLE_DEFAULT)
        style = date_fmt_get_default_date_style();
    if (t < 0)
        return nullptr;
    tm when;
    if ((utc ? gmtime_r(&t, &when) : localtime_r(&t, &when)) == nullptr)
        return nullptr;
    char text[128];
    if (style == DATE_FMT_STYLE_ISO) {
        // The fields are written digit by digit: the message core stamps
        // every trace line with this token, and snprintf takes longer than
        // the broken-down time itself.
        Digits out(text);
        int year = when.tm_year + 1900;
        bool recent_short = kind == DATE_TOKEN_SHORT_DATE_TIME && recent(t);
        if (recent_short) {
            out.put("--");
        } else if (year >= 0 && year <= 9999) {
            out.put4(year);
            out.put("-");
        } else {
            out.put_number(year);
            out.put("-");
        }
        out.put2(when.tm_mon + 1);
        out.put("-");
        out.put2(when.tm_mday);
        if (kind == DATE_TOKEN_DATE_TIME || recent_short) {
            out.put("T");
            out.put2(when.tm_hour);
            out.put(":");
            out.put2(when.tm_min);
        }
        if (kind == DATE_TOKEN_DATE_TIME) {
            out.put(":");
            out.put2(when.tm_sec);
            // The offset from UTC, east positive, comes with the local time.
            // It is less than a day, so its hours and minutes fit an int.
            long offset = utc ? 0 : when.tm_gmtoff;
            if (offset == 0) {
                out.put("Z");
            } else {
                long a = offset < 0 ? -offset : offset;
                out.put(offset < 0 ? "-" : "+");
                out.put2(static_cast<int>(a / 3600));
                out.put(":");
                out.put2(static_cast<int>(a % 3600 / 60));
            }
        }
        out.end();
    } else {
        const char *format;
        if (kind == DATE_TOKEN_DATE_TIME)
            format = utc ? "%d-%b-%y.%H:%M:%SUTC" : "%d-%b-%y.%H:%M:%S";
        else if (kind == DATE_TOKEN_SHORT_DATE_TIME && recent(t))
            format = utc ? "%d-%b.%H:%MUTC" : "%d-%b.%H:%M";
        else if (kind == DATE_TOKEN_SHORT_DATE_TIME)
            format = "%d-%b-%Y";
        else
            format = "%d-%b-%y";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // A text that does not fit leaves the buffer undefined: the empty
        // text stands instead.
        if (std::strftime(text, sizeof text, format, &when) == 0)
            text[0] = '\0';
#pragma GCC diagnostic pop
        // A locale's month abbreviation may hold blanks.
        char *out = text;
        for (const char *p = text; *p != '\0'; p++)
            if (*p != ' ')
                *out++ = *p;
        *out = '\0';
    }
    return strdup(text);
}

namespace {
char *kept_date_time, *kept_date, *kept_date_time_pname, *kept_utc, *kept_short_date_time;
}

extern "C" char *date_fmt_token_date_time(time_t t)
{
    return keep(&kept_date_time, date_fmt_token_general(t, DATE_TOKEN_DATE_TIME, 0, 0, 0));
}

extern "C" char *date_fmt_token_date(time_t t)
{
    return keep(&kept_date, date_fmt_token_general(t, DATE_TOKEN_DATE, 0, 0, 0));
}

extern "C" char *date_fmt_token_date_time_pname(time_t t)
{
    return keep(&kept_date_time_pname, date_fmt_token_general(t, DATE_TOKEN_DATE_TIME, 0, 0, 1));
}

extern "C" char *date_fmt_token_utc(time_t t)
{
    return keep(&kept_utc, date_fmt_token_general(t, DATE_TOKEN_DATE_TIME, 0, 1, 0));
}

extern "C" char *date_fmt_token_short_date_time(time_t t)
{
    return keep(&kept_short_date_time,
                date_fmt_token_general(t, DATE_TOKEN_SHORT_DATE_TIME, 0, 0, 0));
}
