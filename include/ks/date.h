/* Layer 0 (base): needs only the C library. */
/* date: time values turned into texts for people: date tokens in the classic
 * and the ISO 8601 style, and the current time with microseconds.
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_DATE_H
#define KS_DATE_H

#include <sys/time.h>
#include <time.h>

#include "ks/ks_api.h"

KS_BEGIN_DECLS

#define DATE_FMT_STYLE_DEFAULT 0
#define DATE_FMT_STYLE_CLASSIC 1
#define DATE_FMT_STYLE_ISO 2

#define DATE_TOKEN_DATE_TIME 0
#define DATE_TOKEN_DATE 1
#define DATE_TOKEN_SHORT_DATE_TIME 2

/* The current time; the microseconds are always within 0..999999. */
KS_API void date_get_timeval(struct timeval *tv);

/* `t` minus one year: 366 days when the span holds a 29 February. */
KS_API time_t date_one_year_ago(time_t t);

/* The process's default date style: ISO unless BRENN_ISO_DATE_FMT is "0". */
KS_API int date_fmt_get_default_date_style(void);

/* The date token of `t` (kind DATE_TOKEN_*, style DATE_FMT_STYLE_*, UTC when
 * `utc` is non-zero) in a new heap string; the caller releases it with
 * free. Null when `t` is negative or memory is short. */
KS_API char *date_fmt_token_general(time_t t, int kind, int style, int utc, int pname);

KS_END_DECLS

#endif
