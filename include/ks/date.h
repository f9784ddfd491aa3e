/* Layer 3: the names, plain texts, stamps and parsers; the clock and the tokens are in layer 0. */
/* date: time values turned into texts for people and back: plain locale
 * texts, date tokens in the classic (14-Mar-11.09:26:53) and the ISO 8601
 * style (2011-03-14T11:26:53+02:00), compact numeric stamps (110314.092653),
 * and the parsers of the house date syntax, of ISO 8601 dates and of the
 * numeric stamps. Month and weekday names come from the locale (LC_TIME)
 * and from the date catalog (set 12 of "ks_lib"), loaded on first use.
 *
 * Threads: the module keeps process-wide state without locks of its own:
 * the names and separators loaded once, the default style, the static
 * result buffers and the kept copies of the token wrappers. A program that
 * runs several threads serialises its calls of this module through the
 * library critical section (vxthread_enter_critical_section /
 * vxthread_leave_critical_section). */
#ifndef KS_DATE_H
#define KS_DATE_H

#include <sys/time.h>
#include <time.h>

#include "ks/imsg.h"
#include "ks/ks_api.h"

KS_BEGIN_DECLS

#define DATE_FMT_STYLE_DEFAULT 0
#define DATE_FMT_STYLE_CLASSIC 1
#define DATE_FMT_STYLE_ISO 2

#define DATE_TOKEN_DATE_TIME 0
#define DATE_TOKEN_DATE 1
#define DATE_TOKEN_SHORT_DATE_TIME 2

/* Names and separators of dates ("ks/date", set 12); index 44 is the usage
 * text of the date syntax. */
KS_API extern const ks_msg_table_t _date_ks_msg_table;

/* ---- The clock, one year back, the tokens (layer 0) -------------------- */

/* The current time; the microseconds are always within 0..999999. Every
 * reader of the clock in the library goes through here. Cannot fail. */
KS_API void date_get_timeval(struct timeval *tv);

/* The same moment on the same day one year earlier by the Gregorian
 * calendar: `t` minus 366 days when that year holds a 29 February between,
 * else minus 365 days (29 February goes back to 28 February). When `t`
 * cannot be broken down, `t` minus 365 days. */
KS_API time_t date_one_year_ago(time_t t);

/* The process's default date style: ISO unless BRENN_ISO_DATE_FMT is
 * exactly "0" (read once, on the first call of this or the next). */
KS_API int date_fmt_get_default_date_style(void);
/* Sets the default style (1 classic, 2 ISO; other values are ignored) and
 * returns the previous one. */
KS_API int date_fmt_set_default_style(int style);

/* The date token of `t` (kind DATE_TOKEN_*, style DATE_FMT_STYLE_*, UTC when
 * `utc` is non-zero; `pname` changes nothing) in a new heap string; the
 * caller releases it with free. Null when `t` is negative, cannot be broken
 * down, or memory is short. */
KS_API char *date_fmt_token_general(time_t t, int kind, int style, int utc, int pname);

/* The token wrappers, in the default style: date and time, date only, the
 * path-name variant, UTC date and time, and the short form (time of day for
 * a recent time). Each returns its own kept copy, valid until its next call
 * (freed by it); null when `t` is negative, the previous copy then kept. */
KS_API char *date_fmt_token_date_time(time_t t);
KS_API char *date_fmt_token_date(time_t t);
KS_API char *date_fmt_token_date_time_pname(time_t t);
KS_API char *date_fmt_token_utc(time_t t);
KS_API char *date_fmt_token_short_date_time(time_t t);

/* ---- Plain texts and stamps (layer 3) ----------------------------------- */

/* The local time of `t` by strftime: "%c", "%x %X", "%x", "%H:%M:%S", and
 * for ls "%b %d %H:%M" (recent: within the year up to now) or "%b %d  %Y".
 * Each returns its own static buffer (128 bytes, 32 for the short date),
 * allocated on first use and overwritten by its next call. A text that does
 * not fit, or a time that cannot be broken down, gives the empty text; so
 * does a buffer that cannot be allocated (the heap prints why). Never null. */
KS_API char *date_fmt_long_date_time(time_t t);
KS_API char *date_fmt_short_date_time(time_t t);
KS_API char *date_fmt_short_date(time_t t);
KS_API char *date_fmt_short_time(time_t t);
KS_API char *date_fmt_ls_date_time(time_t t);

/* The numeric stamp of `t` in the local time, by kind: 0 yymmdd.HHMMSS,
 * 1 yyyymmdd.HHMMSS, 2 yymmdd.HHMM, 3 yyyymmdd.HHMM, 4 yymmdd, 5 yyyymmdd,
 * 6 decimal seconds, 7 hexadecimal seconds (lower case), 8 yymmdd.HH:MM
 * ("." and ":" are the catalog's field and time separators). In a static
 * 128-byte buffer, overwritten by the next call; never null. An unknown
 * kind, or a time that cannot be broken down, gives the empty text. */
KS_API char *date_fmt_token_numeric(int kind, time_t t);

/* ---- Parsing (layer 3) --------------------------------------------------- */

/* Reads a date that a person typed: the house syntax (date_usage_date_time)
 * with month and weekday names of the locale or the catalog, or else ISO
 * 8601, truncated forms included, whose missing leading parts come from
 * today. `direction` places a date given without its leading parts: 0 the
 * latest such date up to today, 1 the next one from today, other values the
 * current period. date_str_to_time uses direction 0. 0 with `*t` set;
 * 1 when the text is not a date or its time is negative (`*t` unchanged).
 * Nothing is printed. */
KS_API int date_str_to_time(const char *text, time_t *t);
KS_API int date_str_to_time2(const char *text, int direction, time_t *t);

/* Reads a numeric stamp of `kind` as date_fmt_token_numeric writes it;
 * characters after the stamp are ignored. Note the result: 1 with `*t` set,
 * 0 when the text is not such a stamp (or `text` or `t` is null; `*t`
 * unchanged). */
KS_API int date_numeric_str_to_time(int kind, const char *text, time_t *t);

/* The usage text of the house date syntax, in a static 1024-byte buffer
 * allocated on first use (owned by the module, overwritten by nothing
 * else). Null when the buffer cannot be allocated (the heap prints why). */
KS_API char *date_usage_date_time(void);

KS_END_DECLS

#endif
