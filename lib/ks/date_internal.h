// Layer 3: the tables are defined in date_fmt.cpp; the inline calendar needs only the C library.
//
// The names and separators that date_init loads once from the date catalog
// and the locale, read by the numeric stamps and the parsers; and the
// calendar arithmetic both halves use.
#ifndef KS_DATE_INTERNAL_H
#define KS_DATE_INTERNAL_H

#include <cstdint>
#include <ctime>

namespace ks_date {

// A month, weekday or special day. Locale names are upper-cased and
// stripped; a name that is missing is the empty text (all zero bytes).
struct date_name {
    int32_t value;  // month: its greatest day; weekday: 0 Sunday..6; day: 0 or -1
    char locale_full[41];
    char locale_abbrev[21];
    char cat_full[41];
    char cat_abbrev[21];
};

constexpr int date_nmonths = 12;
constexpr int date_nweekdays = 7;
constexpr int date_nspecialdays = 2;

extern date_name date_months[date_nmonths];      // January first
extern date_name date_weekdays[date_nweekdays];  // Sunday first
extern date_name date_specialdays[10];           // today, yesterday

// Separators of up to 4 characters: date "-", time ":", field ".", and
// the zone word "UTC"; the words "NOW" and "NONE". Translations may hold
// any byte, '%' included: they are texts, never formats.
extern char date_datesep[5];
extern char date_timesep[5];
extern char date_fieldsep[5];
extern char date_tzsep[5];
extern char date_now_str[32];
extern char date_none_str[32];

// Loads the tables; the second and later calls return at once.
void date_init();

// Gregorian calendar; `year` is the full year, `month` 1..12.
inline bool is_leap_year(long year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
inline int days_in_month(long year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

}  // namespace ks_date

#endif
