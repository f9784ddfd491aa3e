/* Layer 2: the message core (its trace decision is in layer 0). */
/* imsg: the library's message output.
 *
 * Every module of the library prints through here: a message type plus either
 * a catalogued message (a module's message table and a 0-based index) or a
 * literal printf format (index -1), followed by the format's arguments:
 *
 *     imsg_print(IMSG_OK, "%-*s %s (%s)\n", -1, 33, name, version, date);
 *     imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 4, path, imsg_strerror(errno));
 *
 * The message is prefixed for its type, written to standard output (types 0
 * to 3) or standard error (the others), or handed to an output procedure that
 * a user interface installed. Catalogued texts come from the X/Open message
 * catalog "ks_lib" when one is found through NLSPATH, else from the table's
 * default texts.
 *
 * All state is process-wide and unlocked: print from one thread at a time.
 * Settings from the environment are read once per process, on first use.
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_IMSG_H
#define KS_IMSG_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "ks/imsg_list.h" /* message lists and text layout */
#include "ks/imsg_prompt.h" /* prompts */
#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* ---- Message types ------------------------------------------------------
 * Even types carry a prefix, each odd type is its even neighbour without any
 * prefix (continuation lines, raw data). */
typedef int imsg_type_t;

#define IMSG_OK 0
#define IMSG_OK_NOPREFIX 1
#define IMSG_BOX 2
#define IMSG_BOX_NOPREFIX 3
#define IMSG_WARNING 4
#define IMSG_WARNING_NOPREFIX 5
#define IMSG_ERROR 6
#define IMSG_ERROR_NOPREFIX 7
#define IMSG_TRACE 8
#define IMSG_TRACE_NOPREFIX 9
#define IMSG_LOG_ONLY 10
#define IMSG_TYPE_COUNT 11

/* ---- Message tables -----------------------------------------------------
 * One constant record per module, generated from lib/ks/<module>.msg and
 * exported as _<module>_ks_msg_table. Index i names msg_txts[i], the default
 * text, which the catalog holds under set `set`, number msg_catnums[i]. */
typedef struct ks_msg_table {
    const char *library;          /* catalog name, "ks_lib" */
    const char *subsys;           /* subsystem name for prefixes, "ks/imsg" */
    int16_t set;                  /* catalog set of the module */
    int16_t count;                /* number of messages */
    const char *const *msg_txts;  /* default texts, by index */
    const int16_t *msg_catnums;   /* catalog message numbers, by index */
} ks_msg_table_t;

KS_API extern const ks_msg_table_t _imsg_ks_msg_table;      /* "ks/imsg", set 10 */
KS_API extern const ks_msg_table_t _ks_ks_msg_table;        /* "ks", set 9 */
KS_API extern const ks_msg_table_t _server_id_ks_msg_table; /* "server_id", set 17 */

/* Four-byte style markers inside message texts: 0x01 0x01, '1' (on) or '0'
 * (off), then 'B' (bold), 'I' (standout) or 'U' (underline). The writer turns
 * them into the terminal's highlighting or drops them. */
#define IMSG_BOLD_ON "\001\0011B"
#define IMSG_BOLD_OFF "\001\0010B"
#define IMSG_STANDOUT_ON "\001\0011I"
#define IMSG_STANDOUT_OFF "\001\0010I"
#define IMSG_UNDERLINE_ON "\001\0011U"
#define IMSG_UNDERLINE_OFF "\001\0010U"

/* ---- Output procedures --------------------------------------------------*/
typedef void (*imsg_out_fn_t)(void *context, const char *text);

/* A slot of the procedure table holding this value calls nothing. */
#define IMSG_OUT_FN_NONE ((imsg_out_fn_t)(intptr_t)-1)

typedef struct imsg_out_dest {
    imsg_out_fn_t fn;
    void *context;
} imsg_out_dest_t;

/* ---- Initialisation and settings ----------------------------------------*/

/* Sets the module up once per process: default names, the module's streams,
 * PRINT_SUBSYS, PRINT_SUBSYS_OK, IMSG_IO_INTERLEAVE,
 * TESSEL_ENABLE_ATE_MESSAGES and TESSEL_IMSG_CAPTURE_LOG. Every operation of
 * the module runs it first; later calls do nothing. Cannot fail. */
KS_API void imsg_initialize(void);

/* Sets the application name of the prefixes to the part of `name` after its
 * last '/'; null restores "noname". `name` may be the current name. When
 * tracing of "ks/imsg" at level 1 is on, the command is recorded
 * (clp_log_cl_args). An allocation failure keeps the previous name. */
KS_API void imsg_set_app_name(const char *name);
/* The current application name; owned by the module, valid until the next
 * imsg_set_app_name. Never null. */
KS_API const char *imsg_get_app_name(void);

/* Message home directory and errnum file name: settings kept for the
 * library's users; null restores the default. imsg_set_errnum_file ignores a
 * path that is not readable. */
KS_API void imsg_set_message_home(const char *dir);
KS_API void imsg_set_errnum_file(const char *path);

typedef int (*imsg_clock_fn_t)(void *arg);
/* Stores a clock callback; imsg_clock() calls it and returns its result, or
 * returns 0 when none is set. */
KS_API void imsg_set_clock_callback(imsg_clock_fn_t fn, void *arg);
KS_API int imsg_clock(void);

/* Set the subsystem flag or the suppress-prefix flag; return the previous
 * value. A set suppress flag gives every message an empty prefix. */
KS_API int imsg_output_subsys(int on);
KS_API int imsg_suppress_prefix(int on);

/* ---- Tracing ------------------------------------------------------------
 * The idiom, so that untraced code pays one comparison:
 *     if (imsg_get_desired_verbosity() >= N && imsg_should_trace("ks/x", N))
 *         imsg_print(IMSG_TRACE, ...);
 * The verbosity is 32767 until the first trace decision reads
 * TRACE_VERBOSITY; the subsystem list is TRACE_SUBSYS, colon separated, or
 * "*" for all. The decision is the base layer's: it neither initialises the
 * rest of the message core nor allocates from the heap, so that every layer
 * may ask it. */
KS_API void imsg_reset_verbosity(void);
KS_API void imsg_set_trace_verbosity(int level);
/* `list` is kept by pointer, not copied: it must outlive its use. */
KS_API void imsg_set_trace_subsys(const char *list);
KS_API int imsg_get_desired_verbosity(void);
/* The current verbosity, read by the macro below: the test costs one load and
 * one comparison. Set it only through the functions above. */
KS_API extern int imsg_desired_verbosity;
#define imsg_get_desired_verbosity() (imsg_desired_verbosity + 0)
/* TRACE_VERBOSITY read with "%d"; 0 when absent or not a number. */
KS_API int imsg_get_verbosity_ev(void);
/* 1 when messages of `subsys` at `level` are traced, else 0. */
KS_API int imsg_should_trace(const char *subsys, int level);
KS_API int imsg_should_trace_subsys(const char *subsys);

/* ---- Printing -----------------------------------------------------------
 * `msg` is a printf format when `num` is -1, else a const ks_msg_table_t *
 * and `num` an index into it. A null format, a null table or an index out of
 * range is reported as an internal error and never crashes. A type outside
 * 0..10 is reported and printed as an error with the "System message: "
 * prefix. Nothing is returned; write failures are ignored. */
KS_API void imsg_print(int type, const void *msg, int num, ...);
/* As imsg_print; a non-null `subsys` replaces the table's subsystem name. */
KS_API void imsg_print_shared(int type, const char *subsys, const void *msg, int num, ...);
KS_API void imsg_print_sharedv(int type, const char *subsys, const void *msg, int num,
                               va_list ap);

/* The formatting step of a print on its own: the prefix `prefix_format`
 * filled with (stamp, app, subsys) for IMSG_TRACE, else (app, subsys), then
 * the message (`table` is the format itself when `num` is -1). *result
 * receives the text: a module buffer, valid until the next print at the same
 * nesting depth. Returns the message length, or -1 when it could not be
 * formatted (then *result holds whatever the buffer has, at least the
 * prefix). `result` and `prefix_format` must not be null (assertion). */
KS_API int imsg_print_sharedv_util(char **result, int type, const char *prefix_format,
                                   const char *stamp, const char *app, const char *subsys,
                                   const ks_msg_table_t *table, int num, va_list ap);

/* Routes an already formatted text of `type` as a print does: to the open
 * log, else to the type's stream and/or procedure `fn` with `context`.
 * A type outside 0..10 is routed as IMSG_ERROR. */
KS_API void imsg_dispatch_out_fn(imsg_out_fn_t fn, int type, void *context, const char *text);

/* The built-in procedures: write `text` to the stream of the message being
 * routed (the log when one is open), or drop it. */
KS_API void imsg_append_proc_default(void *context, const char *text);
KS_API void imsg_append_proc_suppress(void *context, const char *text);

/* The log stream while a log is open; otherwise the module's standard output
 * for types 0 to 3 and its standard error for every other value. Not owned
 * by the caller. */
KS_API FILE *imsg_type_stream(int type);

/* Writes the daemon time stamp and a blank for even types 0 to 10. */
KS_API void imsg_print_time(FILE *stream, int type);

/* Writes `text` to `stream`, turning style markers into the terminal's
 * highlighting when `stream` is a terminal and dropping them otherwise, and
 * flushes. Returns 0, or -1 when a write failed (errno from stdio). */
KS_API int imsg_fputs(const char *text, FILE *stream);

/* ---- Formatting into memory ---------------------------------------------
 * Same calling convention as imsg_print. `size` bytes at most, terminator
 * included; size 0 means unbounded (the caller provides enough room).
 * Return the length of the complete text, as vsnprintf does, or -1 on an
 * internal error (null format, bad index). */
KS_API int imsg_vsnprintf_taggable(int mode, char *buf, int size, const void *msg, int num,
                                   va_list ap);
KS_API int imsg_snprintf_taggable(int mode, char *buf, int size, const void *msg, int num, ...);
KS_API int imsg_snprintf(char *buf, int size, const void *msg, int num, ...);
KS_API int imsg_vsnprintf(char *buf, int size, const void *msg, int num, va_list ap);
KS_API int imsg_sprintf(char *buf, const void *msg, int num, ...);
KS_API int imsg_vsprintf(char *buf, const void *msg, int num, va_list ap);

/* Formats into a heap buffer that grows until the text fits: first
 * `start_size` bytes, then the length the text needs + 1, or a fifth of the
 * span more (at least 1) after a failed attempt, never above `max_size`.
 * *result receives the text, which the caller frees with stg_free; the text
 * length is returned. -1 with *result null when `max_size` is not enough;
 * -1 with *result untouched when `start_size` is not above 0 or above
 * `max_size`, or when memory is short (errno ENOMEM). The variadic form
 * starts tagging and the capture log for the call; the va_list form takes
 * part only in what a surrounding call started. */
KS_API int imsg_dynamic_len_vsnprintf(char **result, int start_size, int max_size,
                                      const void *msg, int num, va_list ap);
KS_API int imsg_dynamic_len_snprintf(char **result, int start_size, int max_size,
                                     const void *msg, int num, ...);
/* The prefix of message type `type` (application name and word, for a trace
 * the time stamp too; never the subsystem) followed by the message, into
 * `buf` of `size` bytes. Returns the length of the message part as
 * imsg_vsnprintf does. When the prefix does not fit `buf`, prints "String
 * buffer too small." as an error and returns -1. */
KS_API int imsg_snprintf_type(char *buf, int size, int type, const void *msg, int num, ...);

/* Tag modes of the taggable formatters. */
#define IMSG_TAG_PLAIN 1     /* tags only inside an operation that started tagging */
#define IMSG_TAG_TAGGABLE 2  /* tags when tagging is enabled */
#define IMSG_TAG_ALWAYS 3    /* tags whatever the setting */

/* Writes the tagged record of a message (identification, raw format, the
 * rendering of each argument) into `buf` of `size` bytes, cut to fit and
 * terminated. Returns the number of bytes written. (The formatters above
 * return the length of the complete record, as for a text.) */
KS_API int imsg_ate_vsnprintf(char *buf, int size, const ks_msg_table_t *table, int num,
                              const char *format, va_list ap);
KS_API int imsg_ate_tagging_is_enabled(void);
KS_API void imsg_ate_enable_tagging(void);
KS_API void imsg_ate_disable_tagging(void);
KS_API void imsg_ate_init(void);

/* ---- Catalogs and error texts -------------------------------------------*/

/* The text of message `index` of `table`: the catalog's translation when the
 * table's catalog is open and the translation takes the same arguments as
 * the default text, else msg_txts[index]. `index` is not checked. Owned by
 * the catalog or the table; a catalog text stays valid until its cache slot
 * is reused for another library. Never null for a valid index. */
KS_API const char *cat_extractmsg(const ks_msg_table_t *table, int index);

typedef struct imsg_errno_map {
    int code;
    const ks_msg_table_t *table;
    int index;
} imsg_errno_map_t;

/* The text of the first of the `n` entries of `map` with `code`; owned as by
 * cat_extractmsg. Null when none matches or `n` is below 1. */
KS_API const char *imsg_errno_to_message(const imsg_errno_map_t *map, int n, int code);

/* The platform's text for `err`; static, not to be freed. Null for `err`
 * below 1 or when the platform has no text for it. */
KS_API const char *get_text_from_strerror(int err);

/* The platform's text for `err`, or its decimal form in a static buffer that
 * the next such fallback overwrites. Never null. */
KS_API const char *imsg_strerror(int err);

/* The resolver's text for h_errno value `herr`, else imsg_strerror(herr).
 * Owned as above. Never null. */
KS_API const char *imsg_strerror_gethost(int herr);

/* ---- Output redirection -------------------------------------------------*/

/* Copies the first `count` procedures (at most 11) into the table from type 0
 * upwards and makes `context` the context every procedure receives. */
KS_API void imsg_set_redirect_procs(const imsg_out_fn_t *procs, int count, void *context);
/* Copies the first `count` procedures (at most 11) out, and the context to
 * *context when `context` is not null. */
KS_API void imsg_get_redirect_procs(int count, imsg_out_fn_t *procs, void **context);

/* The older interface: one procedure for normal output (types 0 and 1), one
 * for warnings, errors and traces (types 4 to 9), each with its own context;
 * and one for the output box (types 2 and 3). */
KS_API void imsg_redirect_output(imsg_out_fn_t out_fn, void *out_context, imsg_out_fn_t err_fn,
                                 void *err_context);
KS_API void imsg_set_output_box(const imsg_out_dest_t *box);
KS_API void imsg_use_window(const imsg_out_dest_t *window);
/* The registered normal and error destinations; null arguments are skipped. */
KS_API void imsg_get_redirect_info(imsg_out_fn_t *out_fn, void **out_context,
                                   imsg_out_fn_t *err_fn, void **err_context);
/* 1 when an interface has taken over IMSG_OK output, else 0. */
KS_API int imsg_in_gui(void);

/* Installed by the older interface; not meant to be called directly. */
KS_API void imsg_old_redirect_output_out_proc(void *context, const char *text);
KS_API void imsg_old_redirect_output_err_proc(void *context, const char *text);
KS_API void imsg_old_redirect_output_box_proc(void *context, const char *text);

/* ---- Log files and daemon logging ---------------------------------------*/

/* The nesting count of the log file: above 0 while a log is open, and then
 * every message goes to the log. */
KS_API int imsg_log_ref_count(void);
/* 1 when daemon logging is set up, else 0. */
KS_API int imsg_am_daemon(void);

KS_END_DECLS

#endif
