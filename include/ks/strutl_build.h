/* Layer 3; the bounded copies and strutl_snprintf are in layer 0. */
/* strutl_build: bounded copies, edits in place, concatenation into a buffer,
 * the heap or an area, and the bounded snprintf.
 * Part of ks/strutl.h, which users include and which states the
 * conventions of the string module (characters of the current locale,
 * buffer sizes, results in areas).
 *
 * Bounded copies return 0 when everything fit and 1 when the output was cut
 * (still terminated, unless the size was 0: then nothing is written).
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_STRUTL_BUILD_H
#define KS_STRUTL_BUILD_H

#include <stdarg.h>
#include <stddef.h>

#include "ks/ks_api.h"
#include "ks/stg_area.h"

KS_BEGIN_DECLS

/* Copies exactly `n` bytes of `src`, whatever they are, and a zero byte
 * after them: `dst` must hold n + 1 bytes. Unbounded: the library's own
 * code uses strutl_ncpy_buf. Returns `dst`. */
KS_API char *strutl_ncpy(char *dst, const char *src, size_t n);
/* Copies `n` bytes of `src` and a zero byte into `dst` of `size` bytes, or
 * its first size - 1 bytes when `n` does not fit (result 1). */
KS_API int strutl_ncpy_buf(char *dst, const char *src, size_t n, size_t size);
/* Copies `src` into `dst` of `size` bytes, terminated; the cut, if any, is
 * made at a byte, which may split a multibyte character. */
KS_API int strutl_cpy_buf(char *dst, const char *src, size_t size);
/* Copies characters of `src` into `dst` of `size` bytes until one whose
 * first byte is in `stop`, the end of `src`, or a full buffer (the cut may
 * fall inside a multibyte character); terminates `dst`. *src_end, when
 * given, receives where copying stopped in `src`. Result 1 only when the
 * buffer filled. */
KS_API int strutl_ccpy_buf(char *dst, const char *src, size_t size, const char *stop,
                           const char **src_end);
/* strncpy(*p, src, n), then *p advances by n. Unbounded: the caller makes
 * sure that n bytes fit at *p. */
KS_API void strutl_cpy_and_advance(char **p, const char *src, size_t n);
/* Copies `prefix` so that it ends just before buf[pos], for building a
 * text from right to left; no terminating zero. Returns the new start
 * index pos - strlen(prefix); when that is negative nothing is copied and
 * the negative value is returned. */
KS_API ptrdiff_t strutl_prepend(char *buf, size_t pos, const char *prefix);
/* Moves the tail of `s` from s[pos], terminating zero included, by `delta`
 * bytes: right (making room) or left (deleting). Unbounded: the caller
 * makes sure the room exists. */
KS_API void strutl_slide_tail(char *s, size_t pos, ptrdiff_t delta);
/* Replaces the `old_len` bytes at `pos` of `s` (a buffer of `size` bytes)
 * by `new_text`; `old_len` is cut to the end of the string. Returns 0, or 1
 * with `s` unchanged after printing "Supplied buffer too small." when the
 * longer result does not fit (or `pos` lies beyond the string). */
KS_API int strutl_replace_substr(char *s, size_t pos, size_t size, size_t old_len,
                                 const char *new_text);
/* Replaces the first occurrence of `old_text` (as strutl_find_str finds it)
 * by `new_text`; an empty `old_text` inserts at the start. Returns 1 if
 * replaced; 0 if `s` is empty, `old_text` is not found, or the buffer is too
 * small (message printed). */
KS_API int strutl_find_replace_substr(char *s, size_t size, const char *old_text,
                                      const char *new_text);
/* Removes blanks and tabs (only these) at the start (`leading`) and at the
 * end (`trailing`) of `s`, in place. Returns `s`. */
KS_API char *strutl_strip_whitespace(char *s, int leading, int trailing);
/* Writes the `n` strings one after the other into `buf` of `size` bytes:
 * at most size - 1 bytes and a terminating zero. When the first string is
 * `buf` itself its text is kept and the others are appended. Returns 0, or 1
 * as soon as a byte did not fit (the text is cut there and terminated).
 * `n` below 1 gives an empty `buf` and 0; `size` 0 writes nothing and gives
 * 1. */
KS_API int strutl_concat(char *buf, size_t size, int n, ...);

/* The `n` strings one after the other (null ones count as empty) in a new
 * string of exactly their total length plus one, in `area`
 * (strutl_concat_heap: on the heap, caller frees with stg_free). `n` below
 * 1 gives a new empty string. Null when `n` is above 32 (errno EINVAL) or
 * memory is short (message printed, errno ENOMEM). */
KS_API char *strutl_concat_area(stg_area_t *area, int n, ...);
KS_API char *strutl_concat_heap(int n, ...);

/* vsnprintf into `s` of `maxlen` bytes (0: nothing written). Returns
 * vsnprintf's result: the length of the complete text, or negative. */
KS_API int strutl_snprintf(char *s, size_t maxlen, const char *format, ...) KS_PRINTF(3, 4);
KS_API int strutl_vsnprintf(char *s, size_t maxlen, const char *format, va_list ap)
    KS_PRINTF(3, 0);

KS_END_DECLS

#endif
