/* strutl: strings in the current locale's encoding: character stepping,
 * bounded copying and formatting, comparison, and the printf-directive
 * scanner. */
#ifndef KS_STRUTL_H
#define KS_STRUTL_H

#include <stdarg.h>
#include <stddef.h>

#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* Length of the character at `s`, examining at most `n` bytes: 0 at the
 * terminating zero byte, 1 for an invalid or incomplete sequence, so that a
 * scan always advances. */
KS_API int strutl_mblen(const char *s, size_t n);

/* Compares by the locale's collation after lower-casing both strings;
 * negative, zero or positive as strcoll. */
KS_API int strutl_stricoll(const char *s1, const char *s2);

/* Copies `src` into `dst` of `size` bytes, terminated. Returns 0, or 1 when
 * the text was cut (size 0: nothing written, 1). */
KS_API int strutl_cpy_buf(char *dst, const char *src, size_t size);

/* vsnprintf into `s` of `maxlen` bytes (0: nothing written). Returns
 * vsnprintf's result: the length of the complete text, or negative. */
KS_API int strutl_snprintf(char *s, size_t maxlen, const char *format, ...)
    KS_PRINTF(3, 4);
KS_API int strutl_vsnprintf(char *s, size_t maxlen, const char *format, va_list ap)
    KS_PRINTF(3, 0);

/* Kinds of printf conversion directives; valid kinds lie strictly between
 * strutl_printf_kind_null and strutl_printf_kind_end_marker. */
enum strutl_printf_kind {
    strutl_printf_kind_null = 1,
    strutl_printf_kind_percent = 2,
    strutl_printf_kind_pointer = 3,
    strutl_printf_kind_string = 4,
    strutl_printf_kind_double = 5,
    strutl_printf_kind_int = 6,
    strutl_printf_kind_uint = 7,
    strutl_printf_kind_long = 8,
    strutl_printf_kind_ulong = 9,
    strutl_printf_kind_longlong = 10,
    strutl_printf_kind_ulonglong = 11,
    strutl_printf_kind_end_marker = 12
};

/* Finds the first conversion directive of `fmt` at or after byte `start`.
 * Returns 1 when found: `dst` (of `dst_size` bytes; 0 writes nothing) holds
 * the directive from its '%' to its conversion character, *next the index
 * after it, *kind its kind, *star_width / *star_precision 1 for a '*' width /
 * precision. Returns 0 when none was found: *next is the index of the
 * terminating zero, or of the '%' of an incomplete or unknown directive. */
KS_API int strutl_find_printf_directive(const char *fmt, int start, size_t dst_size, char *dst,
                                        int *next, int *kind, int *star_width,
                                        int *star_precision);

KS_END_DECLS

#endif
