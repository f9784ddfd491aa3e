/* Layer 3: above the message core. */
/* strutl_cvt: conversions of numbers and sizes from and to text, hashing,
 * string literals, separator and character translation.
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
#ifndef KS_STRUTL_CVT_H
#define KS_STRUTL_CVT_H

#include <stddef.h>

#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* ==== Conversions: numbers ===============================================
 * The conversions return 0 on success and 1 on failure; errno is set to 0
 * before the system conversion runs and then left as it set it. A number
 * is "followed" by a character when the system conversion's end pointer
 * points at a non-zero byte: leading white space is accepted, trailing
 * white space is a following character. */

/* strtol: 1 when no number was read or errno was set (*value 0), and 1 when
 * a character follows the number (the value is still stored). */
KS_API int strutl_strtol(const char *s, int base, long *value);
/* strtoul: as strutl_strtol. */
KS_API int strutl_strtoul(const char *s, int base, unsigned long *value);
/* strtol with its end pointer stored in *end (when not null); characters
 * may follow. 1 when no number was read or errno was set (*value 0). */
KS_API int strutl_strtol_extended(const char *s, int base, long *value, char **end);
KS_API int strutl_strtoul_extended(const char *s, int base, unsigned long *value, char **end);
/* strtod, as strutl_strtol and strutl_strtol_extended. */
KS_API int strutl_strtod(const char *s, double *value);
KS_API int strutl_strtod_extended(const char *s, double *value, char **end);

/* `value` in `base` (2..36, lower-case digits), in the module's static
 * digit buffer (overwritten by the next call; not for several threads).
 * `width` -1 gives the digits without leading zeros ("0" for 0); a width
 * of 0..32 gives exactly the last `width` digits, zero-padded or cut. Null
 * when `base` is outside 2..36. */
KS_API char *strutl_u32tostr(unsigned value, int base, int width);

/* A size text: a number (strtod) and at most one suffix K/k, M/m or G/g.
 * strutl_kstr_to_long stores the size in units of 1024 bytes (no suffix:
 * bytes), strutl_kstr_or_str_to_long in bytes. A product outside the
 * signed 32-bit range gives the nearest limit; a non-zero product that
 * truncates to 0, "nan", no number, or anything else after the number is
 * refused. Returns 0, or 1 with *value unchanged. */
KS_API int strutl_kstr_to_long(const char *s, long *value);
KS_API int strutl_kstr_or_str_to_long(const char *s, long *value);

/* The decimal setting `text` held between `min` and `max`; `default_value`
 * when `text` is null, not a number, or has anything after the number. */
KS_API long strutl_process_long_param(const char *text, long default_value, long min, long max);

/* The hash of `s` continued from `hash`: per byte, rotate left by 5 within
 * 32 bits and add the byte. */
KS_API unsigned strutl_str_to_hash32(unsigned hash, const char *s);

/* ==== Conversions: text forms ============================================*/

/* Reads `s` in ISO C string-literal syntax (backslash escapes; adjacent
 * literals "a""b" join) into a new heap string in *out; caller frees with
 * stg_free. With `quoted`, `s` must begin and end with a double quote.
 * Returns 0, or 1 on any error (nothing stored, nothing left allocated). */
KS_API int strutl_cstr_to_str(const char *s, int quoted, char **out);

/* Replaces each separator (a single-byte character of `seps`) of `s` by
 * `newsep`. With `buf` equal to `s` the work is done in place; otherwise `s`
 * is left unchanged and, when some separator differs from `newsep`, the
 * changed text is written to `buf` of `buf_size` bytes. *changed receives 1
 * when some separator differed. Returns 0, or 1 when `buf` is too small
 * (then *changed is not set and `buf` holds a cut copy, nothing when
 * `buf_size` is 0). */
KS_API int strutl_xlate_pname_sep(char *s, const char *seps, char newsep, char *buf,
                                  size_t buf_size, int *changed);

/* Copies `src` to `dst`, replacing each character equal to a character of
 * `chars` by strings[i], i being that character's byte index in `chars`.
 * Returns the number of bytes written before the terminating zero.
 * Unbounded: `dst` must be large enough, and the library's own code does not
 * use it. */
KS_API int strutl_xlate_chars_to_strings(char *dst, const char *src, const char *chars,
                                         const char *const *strings);

KS_END_DECLS

#endif
