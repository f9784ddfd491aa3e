/* Layer 3: above the message core. */
/* strutl_token: tokenizing, checking names, printing lists of strings.
 * Part of ks/strutl.h, which users include and which states the
 * conventions of the string module (characters of the current locale,
 * buffer sizes, results in areas).
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_STRUTL_TOKEN_H
#define KS_STRUTL_TOKEN_H

#include "ks/ks_api.h"
#include "ks/list.h"

KS_BEGIN_DECLS

/* strtok-like: a non-null `s` restarts on `s`, null goes on where the last
 * call stopped (one static position: not for several threads, nor for two
 * interleaved tokenizations). A token starts after any run of bytes of
 * `delims` and ends before the next character whose first byte is one of
 * them, which is overwritten by a zero byte. Returns a pointer into the
 * string being tokenized, or null when no token is left. */
KS_API char *strutl_tokenize(char *s, const char *delims);

/* 1 if every character of `name` is acceptable, 0 otherwise (also for a
 * null or empty name). Letters and digits are acceptable, and printable
 * characters outside the 7-bit range that are neither controls nor white
 * space; any other character only when it occurs in `allowed` (null: none).
 * The first character must not occur in `not_first` (null: no such
 * rule). */
KS_API int strutl_is_ok_name(const char *name, const char *not_first, const char *allowed);

/* Print each element of `list` (strings) on a line of its own, then an
 * empty line, as messages without prefix: strutl_list_print as
 * IMSG_OK_NOPREFIX, strutl_list_trace_print as IMSG_TRACE_NOPREFIX. A null
 * list prints nothing. Return `list`. */
KS_API list_t *strutl_list_print(list_t *list);
KS_API list_t *strutl_list_trace_print(list_t *list);

KS_END_DECLS

#endif
