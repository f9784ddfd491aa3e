/* Layers 0 to 3: stepping, case, bounded copies in 0; collation in 1; the rest in 3. */
/* strutl: strings in the current locale's encoding.
 *
 * Every operation that walks through text steps by characters of the
 * current locale (LC_CTYPE as the process set it; the library never calls
 * setlocale): a character is what mblen finds at a position, and a byte at
 * which the platform finds no valid character counts as a character of
 * length 1, so that a scan always advances. In a single-byte locale
 * (MB_CUR_MAX below 2) characters are bytes. Locales with shift states are
 * not supported.
 *
 * Sizes of output buffers are given in bytes, the terminating zero
 * included. Positions are byte indexes from the start of a string; where a
 * position argument takes -1 for "no limit", pass (size_t)-1.
 *
 * Results "in an area" are allocated with stg_alloc from the storage area
 * given (ks/stg_area.h) and live until that area is freed or deleted; with
 * STG_AREA_HEAP they are heap blocks that the caller frees with stg_free.
 * STG_AREA_NULL is no area: passing it fails an assertion.
 *
 * The module keeps a little static state (the one-character buffer, the
 * tokenizer position, the digit and flag-text buffers): the functions that
 * use it say so and are not for use in several threads at once.
 */
#ifndef KS_STRUTL_H
#define KS_STRUTL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#include "ks/imsg.h"
#include "ks/ks_api.h"
#include "ks/list.h"
#include "ks/stg_area.h"

KS_BEGIN_DECLS

KS_API extern const ks_msg_table_t _strutl_ks_msg_table; /* "ks/strutl", set 8 */

/* ==== Characters ========================================================*/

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

/* ==== UTF-8 and UTF-16 ===================================================
 * UTF-16 code units are kept one per 32-bit cell. The target sizes count
 * the converted text only: the terminating zero (byte or cell) is written
 * behind the last converted character and may land at target[target_size]
 * or target[target_units], so the caller's buffer holds one element more
 * than the size passed. The conversions print nothing. */
#define STRUTL_UTF_OK 0               /* all input converted */
#define STRUTL_UTF_SOURCE_EXHAUSTED 1 /* the input ends inside a UTF-8 sequence */
#define STRUTL_UTF_TARGET_EXHAUSTED 3 /* the output space ran out */

/* Converts `source_units` UTF-16 units to UTF-8 in `target`. A surrogate
 * pair becomes one four-byte sequence; an unpaired surrogate is encoded
 * like any other value; a value above 0x1FFFFF becomes U+FFFD. When a
 * sequence does not fit, a zero byte is written where it would have begun.
 * Returns a STRUTL_UTF_ result. */
KS_API int strutl_utf16to8(char *target, const uint32_t *source, size_t source_units,
                           size_t target_size);

/* Converts `source_len` bytes of UTF-8 to UTF-16 units in `target`.
 * Continuation bytes are not checked and over-long forms are accepted; a
 * value above 0x10FFFF becomes U+FFFD. *consumed receives the number of
 * source bytes of the characters stored, so that a caller that resumes
 * after STRUTL_UTF_TARGET_EXHAUSTED or STRUTL_UTF_SOURCE_EXHAUSTED starts
 * at the first character not converted. Returns a STRUTL_UTF_ result. */
KS_API int strutl_utf8to16(uint32_t *target, const char *source, size_t source_len,
                           size_t target_units, size_t *consumed);

/* The EUC-JP code of the Shift-JIS double-byte character `c1` `c2` (only
 * their low 8 bits count; no range check); its high and low bytes are
 * stored where `euc_hi` and `euc_lo` are not null. */
KS_API unsigned strutl_cvt_sjis_to_euc(int c1, int c2, unsigned char *euc_hi,
                                       unsigned char *euc_lo);

/* ==== Search =============================================================
 * Searches return 1 when found and 0 otherwise; a failed search stores the
 * index of the terminating zero (or of the limit reached) in *pos. A
 * character `ch` matches a character whose first byte is `ch`. `start` must
 * lie on a character boundary within the string. */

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

/* ==== Copying and building ===============================================
 * Bounded copies return 0 when everything fit and 1 when the output was cut
 * (still terminated, unless the size was 0: then nothing is written). */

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

/* ==== Tokens and names ===================================================*/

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

/* ==== Files ==============================================================*/

/* Writes `text` to the file `path` (created or truncated, mode 0666 less
 * the umask), with signals inhibited while the file is open. A failure to
 * open, to write or to close it (a full disk may show only then) is
 * reported unless `quiet`: "Unable to open %s: %s" or "Operation %s, %s:
 * %s" with "write" or "close". `large` changes nothing. Returns 0 (also for
 * a null `text`, which touches nothing), or 1 with errno set. */
KS_API int strutl_write(const char *text, const char *path, int large, int quiet);

/* The rest of the stream `fp` as a string in `area`, read with signals left
 * as they are; bytes after a zero byte are kept (strutl_read_fp_len gives
 * the length). With `max` 0 the whole rest is read, the buffer doubling as
 * it fills; otherwise at most max - 1 bytes are read and, when that many
 * were, *truncated (if not null) is set to 1 (else 0). An interrupted read
 * (EINTR) goes on. Null, after a message unless `quiet` ("Operation read:
 * %s", or "No memory available for storage allocation."), on a read error or
 * when memory is short; errno says why. A heap buffer is released on
 * failure. */
KS_API char *strutl_read_fp(stg_area_t *area, size_t max, FILE *fp, int quiet, int *truncated);
KS_API char *strutl_read_fp_len(stg_area_t *area, size_t max, FILE *fp, int quiet, int *truncated,
                                size_t *length);

/* The whole file `path` as a string in `area`, read with signals inhibited
 * while it is open. A regular file that grows while it is read is refused
 * ("File \"%s\" changed size during read.", errno EFBIG); other files
 * (FIFOs, devices, /proc) are read to their end. A missing file gives a new
 * empty string when `missing_ok` is set; other failures print "Unable to
 * open %s: %s" (or the read error) unless `quiet` and give null with errno
 * set. `large` changes nothing. */
KS_API char *strutl_read(stg_area_t *area, const char *path, int large, int quiet, int missing_ok);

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

/* ==== Environment variables ==============================================
 * References are $NAME (the longest run of letters, digits and "_" of the
 * locale) and ${NAME} (up to the next "}" or the end); a backslash takes
 * the next character as it is ("\$HOME" is "$HOME"), a "$" before anything
 * else stays. An unset variable expands to nothing. Variables are read with
 * secure_getenv: in a set-user-id or set-group-id program none is taken
 * from the environment. The results are new heap strings; the caller frees
 * them with stg_free. Null when memory is short (errno ENOMEM). */

/* One pass. */
KS_API char *strutl_expand_evs(const char *s);
/* One pass; *expanded (if not null) receives 1 when a reference was found,
 * expanded or not, else 0. */
KS_API char *strutl_expand_evs_status(const char *s, int *expanded);
/* Passes until one finds no reference, at most `max_passes` + 1 of them
 * (0 means 8); still finding references then (a variable that refers to
 * itself) gives null with errno EINVAL, as does a negative `max_passes`. */
KS_API char *strutl_expand_evs_iterate(const char *s, int max_passes);
/* Appends the first `n` bytes of `src` (fewer if it ends before) to
 * *result as a new block of the combined length plus one in `area` (the old
 * block stays in the area); with nothing to append it only makes sure that
 * *result exists (a new empty string). Returns the new *result; null when
 * memory is short (message printed, errno ENOMEM; *result unchanged). */
KS_API char *strutl_ev_strncat(char **result, const char *src, size_t n, stg_area_t *area);

/* ==== Flag sets ==========================================================*/
typedef struct strutl_flag_name {
    const char *name;
    uint32_t value; /* flag bits, usually one */
} strutl_flag_name_t;

/* The names of the set flags of the first `count` entries of `table`,
 * joined by `sep` (null or empty: one blank); an entry is named when any of
 * its bits is set. Bits no entry covers are added as " UNKNOWN(0x%x)".
 * Static buffer of 1024 bytes (cut to fit), overwritten by the next call;
 * not for several threads. Null only when that buffer cannot be allocated
 * on the first call. */
KS_API char *strutl_flags_to_str(unsigned flags, const char *sep, const strutl_flag_name_t *table,
                                 int count);

/* The flags named in `text`, names separated by the whole string `sep`
 * (null or empty: one blank); with `case_sensitive` 0 names compare by the
 * locale after lower-casing. *bad receives null on success, or a pointer
 * into `text` at the first unknown (or empty) name, and then the result is
 * 0. An empty text gives 0 with *bad null. When memory is short: 0, *bad =
 * text, errno ENOMEM. */
KS_API unsigned strutl_flags_from_str(const char *text, int case_sensitive, const char *sep,
                                      const strutl_flag_name_t *table, unsigned count,
                                      const char **bad);

/* The names of the flags whose bits are all set, as an array of *n heap
 * strings in *names (the last one " UNKNOWN(0x%x)" when bits remain);
 * release it with strutl_free_str_list. Returns the bits no named entry
 * covered. When memory is short: *names null, *n 0, errno ENOMEM, and the
 * result is `flags`. */
KS_API unsigned strutl_flags_to_str_list(unsigned flags, const strutl_flag_name_t *table,
                                         int count, char ***names, unsigned *n);
/* Releases an array of strutl_flags_to_str_list and its strings; null does
 * nothing. */
KS_API void strutl_free_str_list(char **names, unsigned n);

/* ==== printf directives ==================================================*/

/* Kinds of printf conversion directives; valid kinds lie strictly between
 * strutl_printf_kind_null and strutl_printf_kind_end_marker. */
enum strutl_printf_kind {
    strutl_printf_kind_null = 1,
    strutl_printf_kind_percent = 2,   /* "%%", takes no argument */
    strutl_printf_kind_pointer = 3,   /* p */
    strutl_printf_kind_string = 4,    /* s */
    strutl_printf_kind_double = 5,    /* e f g E G */
    strutl_printf_kind_int = 6,       /* d i; no length or h */
    strutl_printf_kind_uint = 7,      /* c o u x X; no length or h; also lc (a wint_t) */
    strutl_printf_kind_long = 8,      /* d i with l */
    strutl_printf_kind_ulong = 9,     /* o u x X with l */
    strutl_printf_kind_longlong = 10, /* d i with ll */
    strutl_printf_kind_ulonglong = 11, /* c o u x X with ll */
    strutl_printf_kind_end_marker = 12
};

/* Finds the first conversion directive of `fmt` at or after byte `start`:
 * "%", any run of the flags " #'+-0", a width ("*" or digits), a precision
 * ("." and "*" or digits), a length (hh is not one), a conversion. Returns 1
 * when found: `dst` (of `dst_size` bytes; 0 writes nothing) holds the
 * directive from its '%' to its conversion character, cut to fit and
 * terminated; *next the index after it, *kind its kind, *star_width /
 * *star_precision 1 for a '*' width / precision. Returns 0 when none was
 * found: *next is the index of the terminating zero, or of the '%' of an
 * incomplete or unknown directive (n, F, a, L, ...), and *kind is
 * strutl_printf_kind_null or the long kind of an "l" / "ll" read before the
 * directive broke off. */
KS_API int strutl_find_printf_directive(const char *fmt, int start, size_t dst_size, char *dst,
                                        int *next, int *kind, int *star_width,
                                        int *star_precision);

/* ==== Scrambled text =====================================================
 * A reversible scrambling of short texts into a 64-character alphabet,
 * different from one second to the next. It is obfuscation, NOT secrecy:
 * the key is carried in the scrambled text itself and anybody can undo it.
 * Never use it for passwords, credentials or anything else that must stay
 * secret; nothing in the library uses it. */

/* Writes the scrambled form of `text` into `out` of `out_size` bytes:
 * 4 characters per 3 bytes, a filler for a last short group, and a closing
 * character. Returns 0, or 1 when `out_size` is too small. */
KS_API int strutl_extract_head(const char *text, char *out, size_t out_size);
/* Writes the text of `scrambled` back into `out` of `out_size` bytes.
 * Returns 0, or 1 for an empty input, a character outside the alphabet, or
 * an `out_size` too small. */
KS_API int strutl_extract_tail(const char *scrambled, char *out, size_t out_size);

KS_END_DECLS

#endif
