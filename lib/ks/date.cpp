// Layer 0 (base): needs only the C library.
//
// Date formatting: the current time, one year back, the default style and
// the date tokens of the classic and the ISO 8601 style.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "ks/date.h"
#include "ks_seams.h"

namespace {

int default_style = DATE_FMT_STYLE_ISO;
bool style_env_read;

bool recent(time_t t)
{
    timeval now;
    date_get_timeval(&now);
    return t <= now.tv_sec && t > date_one_year_ago(now.tv_sec);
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
    tm local;
    if (localtime_r(&t, &local) == nullptr)
        return t - 365L * 86400;
    int y = local.tm_year % 4;
    int m = local.tm_mon;
    int days = (y == 0 && m >= 3) || (y == 1 && m <= 2) ? 366 : 365;
    return t - static_cast<time_t>(days) * 86400;
}

extern "C" int date_fmt_get_default_date_style(void)
{
    if (!style_env_read) {
        style_env_read = true;
        const char *value = std::getenv("BRENN_ISO_DATE_FMT");
        if (value != nullptr && std::strcmp(value, "0") == 0)
            default_style = DATE_FMT_STYLE_CLASSIC;
    }
    return default_style;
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
        char zone[32] = "Z";
        // The offset from UTC, east positive, comes with the local time. It
        // is less than a day, so its hours and minutes fit an int.
        long offset = utc ? 0 : when.tm_gmtoff;
        if (offset != 0) {
            long a = offset < 0 ? -offset : offset;
            int hours = static_cast<int>(a / 3600);
            int minutes = static_cast<int>(a % 3600 / 60);
            std::snprintf(zone, sizeof zone, "%c%02d%s%02d", offset < 0 ? '-' : '+', hours, ":",
                          minutes);
        }
        if (kind == DATE_TOKEN_DATE_TIME)
            std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d%s%02d%s%02d%s", when.tm_year + 1900,
                          when.tm_mon + 1, when.tm_mday, when.tm_hour, ":", when.tm_min, ":",
                          when.tm_sec, zone);
        else if (kind == DATE_TOKEN_SHORT_DATE_TIME && recent(t))
            std::snprintf(text, sizeof text, "--%02d-%02dT%02d%s%02d", when.tm_mon + 1,
                          when.tm_mday, when.tm_hour, ":", when.tm_min);
        else
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", when.tm_year + 1900,
                          when.tm_mon + 1, when.tm_mday);
    } else {
        const char *zone = utc ? "UTC" : "";
        char format[64];
        if (kind == DATE_TOKEN_DATE_TIME)
            std::snprintf(format, sizeof format, "%%d-%%b-%%y.%%H%s%%M%s%%S%s", ":", ":", zone);
        else if (kind == DATE_TOKEN_SHORT_DATE_TIME && recent(t))
            std::snprintf(format, sizeof format, "%%d-%%b.%%H%s%%M%s", ":", zone);
        else if (kind == DATE_TOKEN_SHORT_DATE_TIME)
            std::snprintf(format, sizeof format, "%%d-%%b-%%Y");
        else
            std::snprintf(format, sizeof format, "%%d-%%b-%%y");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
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
