/* Layer 0 (base); collation is in layer 1, the wide-string conversions in layer 3. */
/* strutl_char: characters of the current locale: their length, extraction and
 * count, case, collation and classification, and wide strings.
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
#ifndef KS_STRUTL_CHAR_H
#define KS_STRUTL_CHAR_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "ks/ks_api.h"
#include "ks/stg_area.h"

KS_BEGIN_DECLS

/* Unicode limits and the UTF-16 surrogate arithmetic. */
KS_API extern const uint32_t UNI_REPLACEMENT_CHAR; /* 0xFFFD */
KS_API extern const uint32_t UNI_MAX_BMP;          /* 0xFFFF */
KS_API extern const uint32_t UNI_MAX_UTF16;        /* 0x10FFFF */
KS_API extern const uint32_t UNU_MAX_UTF32;        /* 0x7FFFFFFF */
KS_API extern const uint32_t halfShift;            /* 10 */
KS_API extern const uint32_t halfBase;             /* 0x10000 */
KS_API extern const uint32_t halfMask;             /* 0x3FF */
KS_API extern const uint32_t UNI_SUR_HIGH_START;   /* 0xD800 */
KS_API extern const uint32_t UNI_SUR_HIGH_END;     /* 0xDBFF */
KS_API extern const uint32_t UNI_SUR_LOW_START;    /* 0xDC00 */
KS_API extern const uint32_t UNI_SUR_LOW_END;      /* 0xDFFF */

/* Length of the character at `s`, examining at most `n` bytes: 0 at the
 * terminating zero byte (and when `n` is 0), 1 for an invalid or incomplete
 * sequence. Cannot fail. */
KS_API int strutl_mblen(const char *s, size_t n);

/* The character at `s`, copied and terminated into the module's static
 * one-character buffer (overwritten by the next call of this function or of
 * strutl_wide_char_from_str; not for several threads); *s_tail is set to the
 * byte after it. For a null or empty `s` the buffer is made empty and
 * *s_tail is left alone. A null `s_tail` fails an assertion. */
KS_API char *strutl_mb_char_from_str(const char *s, const char **s_tail);

/* Number of characters in `s` (bytes in a single-byte locale). A null `s`
 * fails an assertion. */
KS_API int strutl_mb_strlen(const char *s);

/* Wide value of the character at `s`; *s_tail advances as
 * strutl_mb_char_from_str does (and it shares that function's buffer). 0 for
 * a null or empty `s` (*s_tail unchanged), and 0 after printing "Invalid
 * multibyte character" when the character does not convert. */
KS_API wchar_t strutl_wide_char_from_str(const char *s, const char **s_tail);

/* Number of elements of `ws` before its terminating zero. A null `ws` fails
 * an assertion. */
KS_API int strutl_wide_strlen(const wchar_t *ws);

/* Converts the one character of `len` bytes at `src` to upper case
 * (`to_upper` non-zero) or lower case into `dst`, which has room for
 * MB_CUR_MAX bytes (for `len` bytes when the character is copied
 * unchanged); no terminating zero. In a multibyte locale the character goes
 * through its wide form, so that "i" becomes the two bytes of U+0130 under
 * the Turkish rules. A character that does not convert is copied unchanged
 * (a single byte is mapped by toupper/tolower). Returns the number of bytes
 * written; 0 when `len` is 0. Cannot fail. */
KS_API int strutl_cvt_case_char(const char *src, size_t len, int to_upper, char *dst);

/* Converts `src` to upper or lower case into `dst` of `dst_size` bytes,
 * character by character; invalid bytes are copied unchanged and a
 * character is never split. `dst` is always terminated when `dst_size` is
 * above 0 (size 0 writes nothing). Returns 1 when all of `src` was
 * converted, 0 when the output was cut short for lack of room. */
KS_API int strutl_cvt_case_string(const char *src, int to_upper, size_t dst_size, char *dst);

/* Compares by the locale's collation after lower-casing both strings;
 * negative, zero or positive as strcoll. When memory is short, strcoll of
 * the strings as given. */
KS_API int strutl_stricoll(const char *s1, const char *s2);

/* Classification tests of strutl_test_char; combined, every selected test
 * must hold. */
#define STRUTL_CHAR_ALPHA 0x001u
#define STRUTL_CHAR_UPPER 0x002u
#define STRUTL_CHAR_LOWER 0x004u
#define STRUTL_CHAR_DIGIT 0x008u
#define STRUTL_CHAR_XDIGIT 0x010u
#define STRUTL_CHAR_ALNUM 0x020u
#define STRUTL_CHAR_SPACE 0x040u
#define STRUTL_CHAR_PUNCT 0x080u
#define STRUTL_CHAR_PRINT 0x100u
#define STRUTL_CHAR_GRAPH 0x200u

/* 1 if the character at `s` (at most `n` bytes examined) passes every test
 * of `mask` (mask 0: any character passes), else 0. A character that does
 * not convert is one byte, tested with the single-byte tests. When
 * `char_len` is not null it receives the character's length (0 at the
 * terminating zero). Cannot fail. */
KS_API int strutl_test_char(const char *s, size_t n, unsigned mask, int *char_len);

/* 1 if the current locale is single-byte, 0 if multibyte. */
KS_API int strutl_get_sys_char_type(void);

/* A new wide string holding the characters of `s`, in `area`. Null for a
 * null `s` (after "The string to be converted is null.") or when memory is
 * short (message printed, errno ENOMEM). When `s` does not convert (an
 * invalid byte), "Error converting string to wide char string" is printed
 * and the result is an empty wide string. */
KS_API wchar_t *strutl_cvt_str_to_wide_str(const char *s, stg_area_t *area);
/* A new multibyte string holding `ws`, in `area`. Null for a null `ws`
 * (message printed) or when memory is short (message printed, errno
 * ENOMEM). When `ws` does not convert in the locale, "Error converting wide
 * char string to string." is printed and the result is an empty string. */
KS_API char *strutl_cvt_wide_str_to_str(const wchar_t *ws, stg_area_t *area);

KS_END_DECLS

#endif
