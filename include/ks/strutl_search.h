/* Layer 3: above the message core. */
/* strutl_search: searching strings by characters: for a character, a set, a
 * substring, a closing delimiter, a common prefix; lists of strings.
 * Part of ks/strutl.h, which users include and which states the
 * conventions of the string module (characters of the current locale,
 * buffer sizes, results in areas).
 *
 * Searches return 1 when found and 0 otherwise; a failed search stores the
 * index of the terminating zero (or of the limit reached) in *pos. A
 * character `ch` matches a character whose first byte is `ch`. `start` must
 * lie on a character boundary within the string.
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_STRUTL_SEARCH_H
#define KS_STRUTL_SEARCH_H

#include <stddef.h>

#include "ks/ks_api.h"
#include "ks/list.h"

KS_BEGIN_DECLS

/* First character at or after `start` whose first byte is `ch`. */
KS_API int strutl_find_char(const char *s, size_t start, int ch, size_t *pos);
/* First character at or after `start` equal to any character of `set` (same
 * length and bytes); *set_pos receives its byte index in `set`. An empty
 * `set` finds nothing. */
KS_API int strutl_find_char_from(const char *s, size_t start, const char *set, size_t *pos,
                                 size_t *set_pos);
/* First position at or after `start`, on a character boundary, where the
 * bytes of `sub` follow; an empty `sub` is found at `start`. */
KS_API int strutl_find_str(const char *s, size_t start, const char *sub, size_t *pos);
/* As strutl_find_str, but the match must begin before index `end` (0: no
 * limit); a `start` at or after a non-zero `end` finds nothing (*pos =
 * start). */
KS_API int strutl_find_str_range(const char *s, size_t start, size_t end, const char *sub,
                                 size_t *pos);
/* Last character whose first byte is `ch` among the characters that begin
 * before index `len`; an empty `s` or `len` 0 finds nothing. */
KS_API int strutl_right_char(const char *s, size_t len, int ch, size_t *pos);
/* From `start` at depth 0: a `close` character at depth 0 is the result;
 * otherwise `close` lowers the depth and `open` raises it (a character equal
 * to both counts as `close`). */
KS_API int strutl_find_end_delim(const char *s, size_t start, int open, int close, size_t *pos);
/* Index of the start of the last character that begins at or after `start`
 * and at or before `end` ((size_t)-1: the end of the string). 0 when
 * s[start] is the terminating zero or `end` is below `start`; *pos is set
 * to 0 first. */
KS_API int strutl_find_last_char(const char *s, size_t start, size_t end, size_t *pos);
/* 1 if the first byte of the last character of `s` is `ch`; 0 for an empty
 * string. */
KS_API int strutl_match_last_char(const char *s, int ch);
/* The last character of `s` equal to any character of `set`: a pointer
 * into `s`, or null. */
KS_API char *strutl_strrpbrk(const char *s, const char *set);
/* *len = bytes of `a` in the longest common prefix of whole characters.
 * Returns 0 if the strings are equal, 1 otherwise. */
KS_API int strutl_match_prefix(const char *a, const char *b, size_t *len);
/* 1 if an element of `list` (elements are strings) equals `s` (strcmp),
 * else 0; a null list gives 0. */
KS_API int strutl_str_in_list(const list_t *list, const char *s);
/* 0 if `a` and `b` are equal when white space (isspace bytes) at either end
 * is ignored and each inner run of it reads as one blank; 1 otherwise. All
 * other bytes compare exactly. */
KS_API int strutl_cmp_ignore_whitespace(const char *a, const char *b);

KS_END_DECLS

#endif
