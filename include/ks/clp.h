/* Layer 3: above the message core. */
/* clp: command-line parsing, the command stack and command history.
 *
 * A program describes its flags once, as a table of flag descriptors, and
 * walks its arguments through a parsing handle:
 *
 *     static const clp_flag_desc_t flags[] = {
 *         {"-rec[urse]", 1, 0},            -rec, -recu, ... -recurse
 *         {"-v", 2, CLP_REPEATABLE_FLAG},
 *         CLP_START_MUTUAL_EXCLUSION,
 *         {"-l[ong]", 3, 0},
 *         {"-s[hort]", 4, 0},
 *         {"-brief", 4, CLP_ALIAS_FLAG},   another spelling of -s[hort]
 *         CLP_END_MUTUAL_EXCLUSION,
 *         {NULL, 0, 0}};
 *     clp_hdl_t *h = clp_create_hdl_using_argv(argc, argv, flags, STG_AREA_NULL);
 *     char *arg;
 *     clp_get_next_arg(h, &arg);                      the command name
 *     while (clp_get_next_flag_value(h, 0, &value) == CLP_OK) ...
 *     while (clp_get_next_arg(h, &arg) == CLP_OK) ...  the operands
 *     clp_destroy_hdl(&h);
 *
 * A `[` in a name marks the shortest accepted abbreviation; a `]` is an
 * ordinary character of the name. At most one flag of a group between the
 * two markers may be given (an alias counts as its target). Faults of the
 * user's command line (an unknown flag, a duplicate, two flags of a group,
 * an obsolete flag refused, a bad quote) print their message as an error and
 * return CLP_ERROR, with the cursor left on the offending argument; faults of
 * the program (a bad table, a bad handle, a missing vector) print their
 * message and abort the process.
 *
 * Threads: the module keeps process-wide state (the current command, the
 * command stack and the history switches, and the message core and storage
 * areas that it calls keep theirs) and is not safe to call from several
 * threads at once, not even with separate handles. A threaded program makes every call of this module between
 * vxthread_enter_critical_section() and vxthread_leave_critical_section(),
 * the library critical section, and uses a handle in one thread at a time.
 */
#ifndef KS_CLP_H
#define KS_CLP_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ks/ks_api.h"
#include "ks/stg_area.h"

KS_BEGIN_DECLS

KS_API extern const ks_msg_table_t _clp_ks_msg_table; /* "clp", set 13 */

/* ---- Flag descriptors ---------------------------------------------------
 * A table is a static array owned by the caller, never copied or changed by
 * the module, ended by a descriptor whose name is null. `value` is what
 * clp_get_next_flag_value returns for the flag; -1, -2 and -3 are reserved.
 * An alias is another spelling of the nearest non-alias descriptor of the
 * same value before it, else after it, looking neither before the start
 * nor past the end of its own group; it belongs to its target's group. */
typedef struct clp_flag_desc {
    const char *name;
    int32_t value;
    uint16_t flags;
} clp_flag_desc_t;

#define CLP_REPEATABLE_FLAG 0x1 /* may be given more than once */
#define CLP_ALIAS_FLAG 0x2      /* another spelling of a flag of the same value */
#define CLP_OBSOLETE_FLAG 0x4   /* an obsolete spelling: see TESSEL_OBSO_SYN */

/* The group markers: a marker carries both its name and its value. */
#define CLP_START_MUTUAL_EXCLUSION      \
    {                                   \
        "Start Mutual Exclusion", -2, 0 \
    }
#define CLP_END_MUTUAL_EXCLUSION      \
    {                                 \
        "End Mutual Exclusion", -3, 0 \
    }

/* Results of the parsing operations. */
#define CLP_OK 0      /* something was returned */
#define CLP_ERROR 1   /* an error, reported */
#define CLP_NO_MORE 2 /* nothing more of the kind asked for */

#define CLP_HDL_MAGIC 0x17171717u
/* The longest token of a command string is CLP_TOKEN_MAX - 1 bytes. */
#define CLP_TOKEN_MAX 8192

/* ---- Parsing handles ----------------------------------------------------
 * The obsolete mode of a handle is read from TESSEL_OBSO_SYN when it is
 * made: "FAIL" (any case) refuses an obsolete flag with an error, "WARN" or
 * no variable warns and accepts it, any other value accepts it silently.
 *
 * Every operation that takes a handle prints "NULL HANDLE" for a null one
 * and "BAD MAGIC" for one that is not a live handle, and aborts. */
typedef struct clp_hdl clp_hdl_t;

/* A handle over the caller's vector, which is not copied and must outlive
 * the handle (clp_get_next_subarg writes into its strings). With
 * STG_AREA_NULL the handle gets an area of its own, deleted with it;
 * otherwise it lives in `area` until that area goes. A null `flags` makes a
 * handle for clp_get_next_arg only. Null when memory is short or the table
 * gives two flags one value (message printed). */
KS_API clp_hdl_t *clp_create_hdl_using_argv(int argc, char **argv, const clp_flag_desc_t *flags,
                                            stg_area_t *area);

/* A handle over the tokens of `command` (see clp_parse_string), which live
 * in the handle's area; the vector ends with a null slot. Area rule and
 * failures as for clp_create_hdl_using_argv, and null after a tokenizer
 * error (message printed). */
KS_API clp_hdl_t *clp_create_hdl_using_string(const char *command, const clp_flag_desc_t *flags,
                                              stg_area_t *area);

/* Splits `command` into tokens: blanks separate them; '...' or "..." quote
 * (the quote ends the token: ab'cd'ef gives abcd and ef); outside quotes
 * \' \" and \\ stand for the second character, inside quotes they are kept
 * as they are. *argv receives the array of *argc tokens and a null slot,
 * all in `area` (STG_AREA_NULL fails an assertion); an empty command gives
 * 0 tokens. Returns 0; 1 when memory is short, a quoted token is not closed
 * ("unterminated quoted string") or a token has CLP_TOKEN_MAX bytes or more
 * ("Token buffer overflow"), with *argc 0 and *argv null. */
KS_API int clp_parse_string(const char *command, stg_area_t *area, int *argc, char ***argv);

/* Parses the argument at the cursor as a flag: CLP_OK with *value the flag's
 * value (an alias gives its target's); CLP_NO_MORE with -1 at the end of the
 * vector, after "--" (consumed) or at an argument not starting with '-';
 * CLP_ERROR with -1 for an unknown flag ("Unrecognized option", not printed
 * when `quiet_unknown` is non-zero), a duplicate, two flags of one group, or
 * an obsolete flag refused. */
KS_API int clp_get_next_flag_value(clp_hdl_t *h, int quiet_unknown, int *value);

/* CLP_OK with the argument at the cursor, consumed (flags and "--" are not
 * interpreted); CLP_NO_MORE with null at the end. The text belongs to the
 * vector. */
KS_API int clp_get_next_arg(clp_hdl_t *h, char **arg);

/* Moves the cursor back by one: CLP_OK, or CLP_NO_MORE at the start. */
KS_API int clp_unget_arg(clp_hdl_t *h);

/* The next comma-separated piece of the current argument (the one after the
 * last flag, or the one at the cursor), which is consumed: CLP_OK, with the
 * comma overwritten by a zero byte; CLP_NO_MORE with null when the argument
 * is used up. The text belongs to the vector. */
KS_API int clp_get_next_subarg(clp_hdl_t *h, char **sub);

/* Copies the name under which the last flag was matched (before aliases are
 * resolved) into `buf` of `size` bytes, cut to fit; with `strip_brackets`
 * without its '[' and ']' ("-rec[urse]" gives "-recurse"). A `size` of 0 or
 * less writes nothing. CLP_NO_MORE when no flag has been matched, else
 * CLP_OK. */
KS_API int clp_get_last_flag_name(clp_hdl_t *h, int strip_brackets, int size, char *buf);

/* *name receives the command name (the first argument), or null when the
 * vector is empty. The text belongs to the vector. */
KS_API void clp_get_command_name(clp_hdl_t *h, char **name);

/* The argument count of the handle. */
KS_API int clp_get_argc(clp_hdl_t *h);

/* Replaces the handle's table by `flags` (a sub-command's), keeping the
 * cursor; flags given before are forgotten. The new record of used flags is
 * made in `area`, or in the handle's own area when `area` is STG_AREA_NULL.
 * 0; 1 when the table gives two flags one value, when there is no area
 * ("Cannot switch parsing flags") or memory is short. */
KS_API int clp_switch_flags(clp_hdl_t *h, const clp_flag_desc_t *flags, stg_area_t *area);

/* A copy of the handle's position (cursor, current argument, "--" seen,
 * last flag name) in the handle's own area, deleted with the handle; it
 * shares the record of used flags. Null when memory is short, and always
 * for a handle in a caller's area. */
KS_API clp_hdl_t *clp_save_hdl(clp_hdl_t *h);

/* Puts the position saved by clp_save_hdl back into `h`. */
KS_API void clp_restore_hdl(clp_hdl_t *h, const clp_hdl_t *saved);

/* Deletes the handle's own area (with the handle, its tokens and saved
 * copies) and sets *hp to null; a handle in a caller's area is only made
 * invalid. A null `hp` or *hp does nothing. */
KS_API void clp_destroy_hdl(clp_hdl_t **hp);

/* 1 if `arg` is an accepted spelling of the descriptor name `name`, else 0.
 * Characters of the current locale are compared whole. */
KS_API int clp_match(const char *arg, const char *name);

/* ---- The current command and the command history ------------------------
 * The host keeps a command history when its configuration directory holds
 * the file "collect_history" (ks_host_config_dir; its content is not read):
 * each recorded command and each note is then appended as one line to
 * "log/tessel_history" in the host data directory (ks_hostdata_dir). A line
 * begins with the local time of writing, "2024:03:05:10:11:12.034 ", and is
 * written with one write to the file opened for appending (O_NOFOLLOW: a
 * symbolic link in its place is not followed), so that the lines of
 * processes writing at once stay whole. Control characters of the texts are
 * written escaped (\n, \r, \t, else \xHH), so that no text makes a line
 * of its own. The history is best effort: a host without a data directory,
 * a file that cannot be opened or written changes nothing else and prints
 * nothing. */

/* Makes `command` and the first `argc` arguments of `argv` (each quoted) the
 * current command, cut to 256 characters: cmd 'a b' 'c'. An argument that
 * would take it past 256 characters, and every one after it, is left out.
 * When the history switch file exists (looked for at every call) appends
 * the line "(uid=<user>) (pid=<pid>) <current command> in <working
 * directory> " (the " in ..." only when the directory can be read), with
 * the number of the real user. */
KS_API void clp_log_cl_args(const char *command, int argc, char **argv);

/* clp_log_cl_args(command, argument count of h, arguments of h). A bad
 * handle is reported and aborts, as for every handle operation. */
KS_API void clp_log_command(const char *command, clp_hdl_t *h);

/* The current command ("No command" at start); the module's buffer, changed
 * by the next clp_log_cl_args. Never null. */
KS_API const char *clp_get_command(void);

/* Appends the note "<tag> '<text>': " to the history, whether or not the
 * history switch file exists. */
KS_API void clp_collectdata(const char *tag, const char *text);
/* clp_collectdata(tag, text) when the history switch file existed at the
 * first call of clp_collectdatas (decided once per process). */
KS_API void clp_collectdatas(const char *tag, const char *text);
/* A note of the tag and a number, when the history switch file existed at
 * the first call of clp_collectdatai (decided once per process): its text
 * is "%.1000s %20d" of the tag and the number, or the tag alone for 0; the
 * tag thus stands twice in the line. */
KS_API void clp_collectdatai(const char *tag, int number);
/* Does nothing. */
KS_API void clp_collectdata_cleanup(void);

/* ---- The command stack --------------------------------------------------
 * The names of nested commands, outermost first: a program pushes a name
 * before it runs a nested command and pops it afterwards. The names are
 * not copied: each must stay valid while it is on the stack. Ten names are
 * kept; deeper pushes count as levels but record nothing, and their pops
 * change nothing. A pop with nothing pushed does nothing. Every push or pop
 * that changes the names raises the stack's generation (0 at start). */

/* The longest text of clp_get_cmd_stack, terminator excluded, is
 * CLP_MAX_STACK_STRING - 1 characters. */
#define CLP_MAX_STACK_STRING 250

KS_API void clp_push_cmd(const char *name);
KS_API void clp_pop_cmd(void);

/* The stack as text, each name followed by ":" ("a:b:"; the empty text for
 * an empty stack), in the module's buffer, changed by the next call after a
 * push or pop; null when the stack's generation is *generation, i.e. the
 * caller's copy is current. *generation receives the current generation in
 * both cases. A text that would pass CLP_MAX_STACK_STRING - 1 characters
 * ends after the last whole name that fits. A null `generation` always
 * gives the text. */
KS_API const char *clp_get_cmd_stack(unsigned *generation);

/* ---- Joining and obsolete syntax --------------------------------------- */

/* Joins the `argc` arguments of `argv` with blanks into *out, a new text
 * allocated in `area` (STG_AREA_HEAP: the caller frees it with stg_free;
 * else it lives until the area is freed). An argument with a blank, tab,
 * carriage return, line feed, ?, *, ~, [ or ] is put in double quotes; an
 * argument in single or double quotes has `escape` (when not 0) put before
 * each of its two quotes: 'a b' with \ gives \'a b\'. Returns 0; 1 with
 * *out null when memory is short, or after the error "Bad command line:
 * unterminated quoted string" for an argument that begins with a quote and
 * does not end with the same one (a lone quote included). An `argc` of 0
 * or less gives the empty text. */
KS_API int clp_argv_to_string(int argc, char **argv, stg_area_t *area, char escape, char **out);

/* For a caller that found obsolete syntax itself: by TESSEL_OBSO_SYN, unset
 * or "WARN" (any case) prints the warning "Obsolete syntax was used." and
 * returns 0, "FAIL" (any case) prints it as an error and returns 1, any
 * other value prints nothing and returns 0. In a set-id program the
 * variable is not read (unset). */
KS_API int clp_check_obsolete(void);

KS_END_DECLS

#endif
