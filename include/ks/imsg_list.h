/* Layer 2 (message lists); the layout functions are in layer 0. */
/* imsg_list: message lists and text layout. Part of ks/imsg.h, which users
 * include.
 *
 * A message list collects formatted messages into one growing text instead
 * of printing them, so that a report can be built piece by piece and then
 * printed, written or handed on at once:
 *
 *     imsg_list_t list;
 *     imsg_list_create(&list);
 *     imsg_list_add_msg(&list, "%d files changed\n", -1, count);
 *     imsg_list_add_str(&list, footer);
 *     imsg_list_print(&list, IMSG_OK);
 *     imsg_list_destroy(&list);
 *
 * The layout functions measure and fit text for column output by the
 * characters of the current locale: display widths (a CJK character takes
 * two columns), character counts, cuts at character boundaries, fields of a
 * given width, tab expansion and the removal of style markers. A locale is
 * multibyte when MB_CUR_MAX is above 1; in a single-byte locale every byte
 * is a character one column wide.
 *
 * Threads: a list belongs to its caller and is used from one thread at a
 * time. Adding a message and printing a list go through the message core,
 * whose state is process-wide and unlocked: a threaded program makes those
 * calls inside the library critical section (vxthread_enter_critical_section
 * / vxthread_leave_critical_section), as for every print. imsg_list_add_str,
 * imsg_list_get_buf, imsg_list_reset and imsg_list_destroy touch only the
 * list and the heap. The layout functions keep no state but the tab size,
 * read once and safely; they may run in several threads at once as long as
 * no thread changes the locale or TESSEL_TAB_SIZE meanwhile (a program that
 * calls setlocale or setenv while other threads run serialises those calls
 * and its layout calls through the critical section).
 */
#ifndef KS_IMSG_LIST_H
#define KS_IMSG_LIST_H

#include <stdio.h>

#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* ---- Message lists ------------------------------------------------------*/

/* A message list. The caller owns the record; imsg_list_create sets it up
 * and imsg_list_destroy releases its buffers. The fields are the list's own:
 * read them, but change them only through the functions below. */
typedef struct imsg_list {
    int one_msg_buf_size; /* size of one_msg_buf; 16384 at creation, only grows */
    char *one_msg_buf;    /* one message is formatted here (heap) */
    int list_buf_incr;    /* the list buffer's sizes are multiples of this, 512 */
    int list_buf_size;    /* size of list_buf; 512 at creation and after a reset */
    int list_buf_len;     /* bytes of text in list_buf, without its terminator */
    char *list_buf;       /* the collected text, always terminated (heap) */
    int tag_mode;         /* tag mode of the formatting: IMSG_TAG_PLAIN, _TAGGABLE or _ALWAYS */
} imsg_list_t;

/* Sets up `list` empty, with the tag mode `mode` for its messages when it
 * is 1, 2 or 3 (IMSG_TAG_PLAIN, IMSG_TAG_TAGGABLE, IMSG_TAG_ALWAYS) and
 * IMSG_TAG_TAGGABLE otherwise. No memory for a buffer fails an assertion
 * ("imsg_list_p->one_msg_buf != NULL", "imsg_list_p->list_buf != NULL"), as
 * does a null `list`. */
KS_API void imsg_list_create_taggable(int mode, imsg_list_t *list);
/* imsg_list_create_taggable(IMSG_TAG_PLAIN, list). */
KS_API void imsg_list_create(imsg_list_t *list);

/* Appends `text`; null or empty appends nothing. `text` may lie in the
 * list's own text. The buffer at least doubles when it grows, so building a
 * report takes time in proportion to its length. No memory, or a text that
 * would grow the list beyond INT_MAX bytes, fails the assertion
 * "imsg_list_p->list_buf != NULL". */
KS_API void imsg_list_add_str(imsg_list_t *list, const char *text);

/* Formats a message with the calling convention of imsg_print (a table and
 * an index, or a printf format and -1), without any prefix, by the list's
 * tag mode, and appends it. A message longer than the message buffer grows
 * the buffer to fit and is formatted again (no memory fails the assertion
 * "imsg_list_p->one_msg_buf != NULL"). A message that cannot be formatted
 * (a bad index or format, reported by the message core as an internal
 * error) appends what was formatted of it, possibly nothing; with tracing
 * of "ks/imsg" at level 1, "error writing message to `one_msg_buf'. (sz:
 * <size>)." goes to standard error. */
KS_API void imsg_list_add_msg(imsg_list_t *list, const void *msg, int num, ...);

/* The collected text, also stored in *text when `text` is not null. Owned
 * by the list: valid until the next add, reset or destroy. Null for a null
 * or destroyed list. */
KS_API const char *imsg_list_get_buf(const imsg_list_t *list, const char **text);

/* Writes the text to `stream` with imsg_fputs (style markers become the
 * terminal's highlighting or are dropped) and flushes it. A null list or
 * stream writes nothing; write errors are ignored. */
KS_API void imsg_list_fprint(const imsg_list_t *list, FILE *stream);

/* Prints the text as a message of `type`: imsg_print(type, "%s", -1, text).
 * A null or destroyed list prints nothing. */
KS_API void imsg_list_print(const imsg_list_t *list, int type);

/* Empties the list for reuse; a buffer that had grown goes back to
 * list_buf_incr bytes. No memory for it fails the assertion
 * "imsg_list_p->list_buf != NULL". */
KS_API void imsg_list_reset(imsg_list_t *list);

/* Frees both buffers and sets the pointers and sizes to 0; a null `list` is
 * ignored. Adding to a destroyed list sets up its buffers again. */
KS_API void imsg_list_destroy(imsg_list_t *list);

/* ---- Text layout (layer 0) ----------------------------------------------
 * Widths are display columns: the column width (wcwidth) of each character,
 * and for a character that does not convert or is not printable (a control
 * character, an invalid byte) its number of bytes. Null strings count as
 * empty. None of these functions fails except where a result says so. */

/* Columns of the character of `len` bytes at `c`: 0 when `len` is not above
 * 0 or `c` is null or empty. */
KS_API int imsg_disp_width(const char *c, int len);

/* Columns of `s`: its length in a single-byte locale. */
KS_API int imsg_strwidth(const char *s);

/* Characters of `s`: its length in a single-byte locale. */
KS_API int imsg_charcount(const char *s);

/* Cuts `s` to at most `max` bytes (0 for a negative `max`) at a character
 * boundary: after the last character that ends at or before byte `max`.
 * Returns 1 when it cut, 0 when `s` was null or short enough. */
KS_API int imsg_truncate(char *s, int max);

/* Fits `src` into a field into `dst` of `dst_size` bytes: keeps what fits
 * into `max_width` columns (all of it for -1, nothing for any other negative
 * value), its end when `keep_end` is non-zero, else its start; in a
 * multibyte locale whole characters only. Then pads with blanks up to
 * `min_width` columns, before the text when `right_justify` is non-zero,
 * after it otherwise. Sets *width (when not null) to the field's columns.
 * Returns 1; 0 when the field and its terminator do not fit `dst` (then
 * `dst` is untouched). */
KS_API int imsg_make_width(const char *src, int min_width, int max_width, int keep_end,
                           int right_justify, int dst_size, char *dst, int *width);

/* Copies one line of `src` into `dst` of `dst_size` bytes, expanding each
 * tab into blanks up to the next tab stop: `tab_width` - ((`start_column` +
 * column) mod `tab_width`) blanks, so that `start_column` says where on the
 * screen the line starts. A `tab_width` below 1 means the tab size of
 * TESSEL_TAB_SIZE (read once; 8 when unset or below 1). The copy ends at the
 * end of `src`, at a newline (copied when it fits), before a character or a
 * tab that would take the line past `max_columns` (-1: no limit; below -1:
 * nothing but a leading newline is copied), or before one that would not fit
 * into `dst` with the terminator. `dst` is terminated when `dst_size` is
 * above 0; *columns and *bytes (when not null) receive the columns and
 * bytes written. Returns 1 when the copy reached the end of `src` or its
 * newline, 0 when it stopped early. */
KS_API int imsg_detabify_general(int tab_width, int start_column, const char *src, int max_columns,
                                 int dst_size, char *dst, int *columns, int *bytes);
/* imsg_detabify_general with the tab size of TESSEL_TAB_SIZE and start
 * column 0. */
KS_API int imsg_detabify(const char *src, int max_columns, int dst_size, char *dst, int *columns,
                         int *bytes);

/* Copies `src` into `dst` without its style markers (IMSG_BOLD_ON and the
 * others of ks/imsg.h); every other byte, also a 0x01 that does not start a
 * whole marker, is copied. `dst` needs room for strlen(src) + 1 bytes and
 * may be `src` itself. A null `src` gives the empty text; a null `dst` does
 * nothing. */
KS_API void imsg_strip_style_chars(char *dst, const char *src);

KS_END_DECLS

#endif
