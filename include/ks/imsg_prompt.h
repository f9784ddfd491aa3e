/* Layer 3: above the message core. */
/* imsg prompts: ask the user a question and return the answer.
 *
 * Six kinds: free text, a password, a file name, a choice from a numbered
 * list, proceed-or-abort and yes-or-no. Each prompt is answered in one of
 * three ways, chosen per call:
 *   - by the prompt procedures a graphical interface installed
 *     (imsg_use_prompt_procs), when it has also taken over IMSG_OK output;
 *   - else, when ks_force_gui() holds, by the prompting tool "qprompt" of
 *     the product's tool directory, run as a child process;
 *   - else on the terminal: the prompt goes to the message module's standard
 *     error and the answer is read from standard input (or from the input
 *     procedure of imsg_set_prompt_input_proc).
 * Every prompt can also travel as an XDR record (imsg_encode_prompt_*,
 * imsg_prompt_encoded, imsg_decode_prompt_*), so that a process without a
 * user has it asked by one that has a user.
 *
 * Results are choices (IMSG_CHOICE_*): the text, password, file and list
 * prompts return IMSG_CHOICE_PROCEED when an answer was obtained and
 * IMSG_CHOICE_ABORT when the user cancelled or no answer could be had.
 * Answers come on the library's heap: the caller frees them with stg_free.
 * A password answer should be wiped (explicit_bzero) before it is freed.
 *
 * A prompt text is written as it is, never used as a format.
 *
 * Threads: the procedures, the input procedure and the module's streams are
 * process-wide and unlocked, and a prompt owns the terminal while it runs. A
 * program with several threads asks prompts only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), one at a time.
 */
#ifndef KS_IMSG_PROMPT_H
#define KS_IMSG_PROMPT_H

#include <stdio.h>

#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* Prompt types: the first field of every encoded prompt and answer. */
#define IMSG_PROMPT_TYPE_YES_NO 1
#define IMSG_PROMPT_TYPE_TEXT 2
#define IMSG_PROMPT_TYPE_PASSWORD 3
#define IMSG_PROMPT_TYPE_FILE 4
#define IMSG_PROMPT_TYPE_LIST 5
#define IMSG_PROMPT_TYPE_PROCEED 6

/* Choices, combinable into masks. */
#define IMSG_CHOICE_ABORT 1
#define IMSG_CHOICE_PROCEED 2
#define IMSG_CHOICE_YES 4
#define IMSG_CHOICE_NO 8

/* A list answer holds at most this many selections, then a terminating 0. */
#define IMSG_PROMPT_MAX_SELECTIONS 128
/* The room imsg_set_choice_str needs. */
#define IMSG_CHOICE_STR_SIZE 256

/* Prompt procedures of a graphical interface. Each receives the arguments
 * of its prompt operation followed by the context given to
 * imsg_use_prompt_procs, and returns what the operation returns; answers
 * are allocated with stg_malloc or stg_strdup and become the caller's. */
typedef struct imsg_prompt_procs {
    int (*text)(const char *prompt, const char *dflt, int multi_line, char **answer, void *context);
    int (*file)(const char *prompt, const char *dflt, const char *directory, const char *pattern,
                char **answer, void *context);
    int (*list)(const char *prompt, const char **items, const int *defaults, int multi,
                int **selections, void *context);
    int (*proceed)(int type, const char *prompt, int mask, int dflt, void *context);
    int (*yes_no)(int type, const char *prompt, int mask, int dflt, void *context);
    int (*password)(const char *prompt, char **answer, void *context);
} imsg_prompt_procs_t;

/* Replaces reading from standard input: fills `buf` with at most `size` - 1
 * bytes and a terminating zero and returns non-zero, or returns 0 when no
 * more input comes, then setting *at_end non-zero for an orderly end. The
 * password prompt calls it with `no_echo` 1, every other reader with 0. */
typedef int (*imsg_prompt_input_fn_t)(char *buf, int size, int *at_end, int no_echo);

/* Installs the six procedures (copied) and `context` when both are
 * non-null; otherwise clears all six and the context. Cannot fail. */
KS_API void imsg_use_prompt_procs(const imsg_prompt_procs_t *procs, void *context);
/* Installs the input procedure (null removes it); returns the previous one
 * (null when there was none). */
KS_API imsg_prompt_input_fn_t imsg_set_prompt_input_proc(imsg_prompt_input_fn_t proc);

/* Writes the words of the choices in `mask` ("abort", "proceed", "yes",
 * "no", in that order, from the message catalog) joined by "," into `buf`,
 * which holds IMSG_CHOICE_STR_SIZE bytes; an empty mask gives "". Returns
 * `buf`. Cannot fail (an overlong translation is cut). */
KS_API char *imsg_set_choice_str(int mask, char *buf);

/* Reads an answer from `in` (or the input procedure) in chunks of 128
 * bytes into *answer, a new heap string the caller frees with stg_free, or
 * null. One line without its newline; with `multi_line`, lines with their
 * newlines up to a line holding only "." (not kept). An empty answer gives
 * a copy of `dflt` (null: stays null). Returns 2 when an answer or an
 * orderly end of input was reached, 1 when the input failed or memory ran
 * short (*answer is then null or the copied default). */
KS_API int imsg_get_input(FILE *in, int multi_line, const char *dflt, char **answer);

/* The prompts. `answer`/`selections` receive a new heap block the caller
 * frees with stg_free, or null (after an abort, and for an empty answer
 * without a default). Each returns IMSG_CHOICE_PROCEED or IMSG_CHOICE_ABORT.
 *
 * imsg_prompt_list: `items` is null-terminated; `defaults` (ended by -1)
 * only travels to procedures and encoded prompts; with `multi` several
 * selections may be given. *selections holds the chosen item numbers (1 to
 * the item count), at most IMSG_PROMPT_MAX_SELECTIONS, ended by 0.
 *
 * imsg_prompt_txt_list: a list whose items are in `data_file`; only the
 * prompting tool can show it, so without ks_force_gui() or ks_ptx_dynamic()
 * it returns IMSG_CHOICE_PROCEED at once with *selections null. */
KS_API int imsg_prompt_text(const char *prompt, const char *dflt, int multi_line, char **answer);
KS_API int imsg_prompt_password(const char *prompt, char **answer);
KS_API int imsg_prompt_file(const char *prompt, const char *dflt, const char *directory,
                            const char *pattern, char **answer);
KS_API int imsg_prompt_list(const char *prompt, const char **items, const int *defaults, int multi,
                            int **selections);
KS_API int imsg_prompt_txt_list(const char *prompt, const char *data_file, int choices,
                                int **selections);

/* Decision prompts: `type` is a message type (it selects the dialog's
 * look). The allowed choices are `mask` & (ABORT|PROCEED), both when none;
 * for yes-or-no `mask` & (ABORT|YES|NO), all three when none. A `dflt`
 * that is not one of the prompt's choices becomes abort (proceed prompt) or
 * the first allowed of yes, no, abort. Return one choice; the default when
 * the input fails or is empty. */
KS_API int imsg_prompt_proceed(int type, const char *prompt, int mask, int dflt);
KS_API int imsg_prompt_yes_no(int type, const char *prompt, int mask, int dflt);

/* Runs `path` with `argv` in a child process and waits for it (again while
 * it is only stopped). Returns the wait status, or -1 with errno when the
 * child could not be started or waited for. A child whose exec fails ends
 * with status 127. */
KS_API int imsg_run_prompt(const char *path, char *const argv[]);
/* The whole file `path` as one string in a new heap block (caller frees
 * with stg_free); null when it cannot be opened or read, or memory is
 * short (errno set). */
KS_API char *imsg_read_outfile(const char *path);

/* ---- Encoded prompts (XDR) ----------------------------------------------
 * Each encoder writes a request into `buf` of `size` bytes and returns its
 * length, or -1 when it does not fit (or an array holds more than 1024
 * elements). A null prompt travels as an empty string. */
KS_API int imsg_encode_prompt_text(char *buf, int size, const char *prompt, const char *dflt,
                                   int multi_line);
KS_API int imsg_encode_prompt_password(char *buf, int size, const char *prompt);
KS_API int imsg_encode_prompt_file(char *buf, int size, const char *prompt, const char *dflt,
                                   const char *directory, const char *pattern);
KS_API int imsg_encode_prompt_list(char *buf, int size, const char *prompt, const char **items,
                                   const int *defaults, int multi);
KS_API int imsg_encode_prompt_proceed(char *buf, int size, int type, const char *prompt, int mask,
                                      int dflt);
KS_API int imsg_encode_prompt_yes_no(char *buf, int size, int type, const char *prompt, int mask,
                                     int dflt);

/* Answers the request of `in_len` bytes at `in`: asks the prompt it holds
 * (through procedures, the tool or the terminal) and writes the answer
 * into `out`, whose capacity is *out_len on entry; on success *out_len is
 * the answer's length. Returns 0; 1 when the request's type cannot be read;
 * 22 (EINVAL) for a type outside 1 to 6 or a null argument; 12 (ENOMEM)
 * when memory is short; 74 (EBADMSG) when the rest of the request is
 * malformed; 90 (EMSGSIZE) when the answer does not fit `out` (which is
 * then wiped). */
KS_API int imsg_prompt_encoded(int in_len, const char *in, int *out_len, char *out);

/* Read an answer of `size` bytes and return the prompt's result: 1 (abort)
 * when it cannot be read, is of another prompt type or holds no valid
 * choice. Answers go to a new heap block the caller frees with stg_free
 * (null when the answer holds none or on failure); list selections end with
 * -1. */
KS_API int imsg_decode_prompt_text(const char *buf, int size, char **answer);
KS_API int imsg_decode_prompt_password(const char *buf, int size, char **answer);
KS_API int imsg_decode_prompt_file(const char *buf, int size, char **answer);
KS_API int imsg_decode_prompt_list(const char *buf, int size, int **selections);
KS_API int imsg_decode_prompt_proceed(const char *buf, int size);
KS_API int imsg_decode_prompt_yes_no(const char *buf, int size);

KS_END_DECLS

#endif
