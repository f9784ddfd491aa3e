/* Layer 1: above the storage (the matcher's work table for long inputs). */
/* wild: shell-like wildcard patterns for names and path names.
 *
 * A pattern holds `*` (any sequence of characters), `?` (any one
 * character), bracket sets `[...]` with ranges (`[a-z]`; `!` and `^` are
 * ordinary members), backslash escapes (`\*` is a literal star, `\]` a
 * member of a set) and `...`, which stands for any number of whole leading
 * path components where it forms a component of its own (`.../x.c`,
 * `src/.../x.c`, `src/...`). It is compiled once with wild_compile_pattern
 * and then matched against any number of texts with wild_match.
 *
 * The compiled pattern is a byte string ended by a zero byte. The byte 0x01
 * introduces an operator, every other byte is a literal byte of the
 * pattern (a multibyte character is copied whole):
 *   0x01 0x01              a literal byte 0x01
 *   0x01 0x02              `*`
 *   0x01 0x03              `?`
 *   0x01 0x04 members 0x01 a bracket set; it ends at its first 0x01 (a
 *                          pattern with a byte 0x01 inside a set is refused)
 *   0x01 0x05              `...`
 * A reader of a compiled pattern never passes its zero byte, even where an
 * operator or a set is cut short by it; other operator codes are skipped.
 *
 * Texts and patterns are stepped by characters of the current locale
 * (LC_CTYPE), so that the second byte of a multibyte character (a `\`, `[`
 * or `]` in Big5, GBK or Shift-JIS) is never taken for an operator; in a
 * single-byte locale characters are bytes. Matching compares bytes and is
 * case-sensitive; only ranges in a multibyte locale consult the collation
 * (strcoll).
 *
 * Threads: the module keeps no process-wide state; its functions are safe
 * from several threads at once on distinct buffers (the locale must not
 * change meanwhile, as for every function of the C library that depends
 * on it). */
#ifndef KS_WILD_H
#define KS_WILD_H

#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* Compiles `pattern` into `buf` of `size` bytes. Returns the number of
 * bytes written, the final zero included, and sets `*is_wild` to 1 when the
 * pattern has an operator other than a literal 0x01 (a star, a question
 * mark, a set or `...`), else to 0. The compiled form needs up to three
 * bytes of room beyond its length: `a*b?[x-z]` compiles to 13 bytes and
 * needs a buffer of 16.
 * Failure: -1 for a malformed pattern (a `[` inside a set, a `]` outside
 * one, a set still open at the end, a byte 0x01 inside a set); -3 when
 * `buf` is too small (any `size` below 4). `*is_wild` is then not set and
 * the buffer's contents are undefined; errno is not changed. */
KS_API int wild_compile_pattern(const char *pattern, int size, char *buf, int *is_wild);

/* 1 when `text` matches the compiled pattern `compiled`, else 0. With
 * `pathname` non-zero (path-name mode) `*` does not cross a `/`, runs of
 * slashes count as one and trailing slashes of the text are ignored; `?`
 * and sets match a `/` in both modes. The time is polynomial in the sizes of
 * the pattern and the text, whatever the pattern.
 * Failure: none for inputs whose work table (one bit per star or `...` of
 * the pattern and byte of the text) fits in a few kilobytes; beyond that,
 * when the heap cannot supply the table, the heap's message is printed and
 * the result is 0. */
KS_API int wild_match(const char *compiled, const char *text, int pathname);

/* 1 when the compiled pattern is exactly a lone `*` (0x01 0x02 0x00), else
 * 0 (also for `**`). No failure. */
KS_API int wild_is_any_pat(const char *compiled);

/* Non-zero when `text` holds a `[`, `?`, `*` or `~` (searched character by
 * character) or the sequence `...`; 0 otherwise and for a null text.
 * Backslashes are not taken into account (`a\*b` holds a wildcard). No
 * failure. */
KS_API int wild_contains_wildcard_symbols(const char *text);

KS_END_DECLS

#endif
