// Layer 3: above the message core (the tool needs threads and temporary files).
//
// Prompts: choosing the way of asking (installed procedures, the prompting
// tool, the terminal), reading answers in chunks, and the terminal dialogs.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string.h>
#include <unistd.h>

#include "imsg_internal.h"
#include "imsg_msg.h"
#include "imsg_prompt_internal.h"
#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/stg_heap.h"
#include "ks/strutl_build.h"
#include "ks/strutl_char.h"

using namespace ks_imsg_prompt;

namespace {

// Asks the user for text, passwords, files, list selections and decisions, and hands back a choice
// code plus any heap answer. The exported prompt functions tidy their arguments, then try an
// installed procedure, the prompting tool and the terminal dialog in that order; the text list
// knows just the tool. Terminal dialogs write through put and mostly read through get_input, which
// joins the pieces delivered by read_chunk. The installed procedures, their context and the input
// function are process-wide state that later prompts consult.
imsg_prompt_procs_t procs;
void *procs_context = nullptr;
// When set, it replaces the stream in read_chunk and getpass in terminal_password; null means
// normal reading.
imsg_prompt_input_fn_t input_proc = nullptr;

// A procedure is asked only while the interface that installed it also
// holds IMSG_OK output: a program that went back to the terminal keeps the
// procedures installed but no longer has the window they draw into.
template <typename Fn>
bool use_proc(Fn fn)
{
    return fn != nullptr && imsg_in_gui();
}

// Expects exactly one choice bit. A combined mask such as yes|no matches no case and gives the
// empty string, so masks are spelled out by imsg_set_choice_str instead.
const char *choice_word(int choice)
{
    switch (choice) {
    case IMSG_CHOICE_ABORT: return cat_extractmsg(&_imsg_ks_msg_table, imsg_msg::kMsgAbort);
    case IMSG_CHOICE_PROCEED: return cat_extractmsg(&_imsg_ks_msg_table, imsg_msg::kMsgProceed);
    case IMSG_CHOICE_YES: return cat_extractmsg(&_imsg_ks_msg_table, imsg_msg::kMsgYes);
    case IMSG_CHOICE_NO: return cat_extractmsg(&_imsg_ks_msg_table, imsg_msg::kMsgNo);
    default: return "";
    }
}

// Fixes the order of words in imsg_set_choice_str, whatever the numeric values of the bits are.
constexpr int kChoiceOrder[] = {IMSG_CHOICE_ABORT, IMSG_CHOICE_PROCEED, IMSG_CHOICE_YES,
                                IMSG_CHOICE_NO};

// ---- Terminal output -------------------------------------------------------

FILE *prompt_stream()
{
    return ks_imsg::st.err != nullptr ? ks_imsg::st.err : stderr;
}

void begin_prompt()
{
    ks_imsg::ensure_init();
    // With interleaving on, pending normal output goes out before the prompt stream, so that
    // earlier output does not turn up after the question it belongs before.
    if (ks_imsg::st.io_interleave) {
        std::fflush(ks_imsg::st.out != nullptr ? ks_imsg::st.out : stdout);
        std::fflush(prompt_stream());
    }
}

// Writes `text` as it is (style markers become highlighting on a terminal)
// and flushes: a prompt must be visible before the read blocks.
void put(const char *text)
{
    (void)imsg_fputs(text, prompt_stream());
}

void put_bracketed(const char *before, const char *text, const char *after)
{
    put(before);
    put(text);
    put(after);
}

// ---- Reading ---------------------------------------------------------------

// A growing heap text. No destructor: it lives in frames that a raise from
// a signal handler may leave; its owner releases it.
struct Text {
    // Stays null until the first successful append; get_input relies on that to tell "nothing was
    // read" from an answer and to fall back to the default.
    char *data = nullptr;
    // Excludes the terminating null byte, whereas cap includes it; after an append len + 1 <= cap
    // holds.
    size_t len = 0;
    size_t cap = 0;

    bool append(const char *s, size_t n)
    {
        // The extra 1 reserves room for the terminator. Full 127-byte chunks show the growth: the
        // first allocates 256 bytes, the second reaches 254 and still fits, the third needs 382
        // and doubles the block to 512.
        if (len + n + 1 > cap) {
            size_t want = cap == 0 ? 2 * kChunk : cap;
            while (want < len + n + 1)
                want *= 2;
            // The result goes into a separate pointer because a failed reallocation leaves the old
            // block allocated; data still refers to it and the caller can release it.
            auto *p = static_cast<char *>(stg_realloc(data, want));
            if (p == nullptr)
                return false;
            data = p;
            cap = want;
        }
        std::memcpy(data + len, s, n);
        len += n;
        data[len] = '\0';
        return true;
    }
    void release()
    {
        stg_free(data);
        data = nullptr;
        len = cap = 0;
    }
};

// end and failed are kept apart because get_input turns them into different results: end of input
// counts as proceeding, a read error as abort.
enum class Read { chunk, end, failed };

// One chunk of at most kChunk - 1 bytes into `buf`.
Read read_chunk(FILE *in, char *buf, int no_echo)
{
    if (input_proc != nullptr) {
        int at_end = 0;
        buf[0] = '\0';
        // A nonzero result means a chunk was delivered. On zero, at_end separates the end of input
        // from a failure.
        if (input_proc(buf, kChunk, &at_end, no_echo) != 0) {
            // Terminates the buffer at its last byte whatever the function wrote, since get_input
            // runs strlen on it.
            buf[kChunk - 1] = '\0';
            return Read::chunk;
        }
        return at_end ? Read::end : Read::failed;
    }
    for (;;) {
        // Reset before each read so that an EINTR left over from an earlier call is not taken for
        // an interruption of this one.
        errno = 0;
        if (std::fgets(buf, kChunk, in) != nullptr)
            return Read::chunk;
        if (std::feof(in))
            return Read::end;
        // A signal that interrupts the read is no failure. The stream's error flag is sticky, so
        // it is cleared before the retry.
        if (errno == EINTR) {
            std::clearerr(in);
            continue;
        }
        return Read::failed;
    }
}

// Needed because a long line arrives in pieces: after 127 characters without a newline, a
// following chunk ".\n" is the end of that line and not the terminator of a multi-line answer.
bool at_line_start(const Text &t)
{
    return t.len == 0 || t.data[t.len - 1] == '\n';
}

// *answer from `dflt` when it is still null; false when the copy failed.
bool take_default(char **answer, const char *dflt)
{
    if (*answer != nullptr || dflt == nullptr)
        return true;
    *answer = stg_strdup(dflt);
    return *answer != nullptr;
}

// Collects chunks until a newline, or in multi-line mode until a line holding just a dot. *answer
// receives a heap string owned by the caller, or null when nothing was entered and there is no
// default. The default is copied, so the caller can release the answer the same way in either
// case.
int get_input(FILE *in, int multi_line, const char *dflt, char **answer)
{
    *answer = nullptr;
    Text text;
    char chunk[kChunk];
    bool first = true;
    for (;;) {
        Read r = read_chunk(in, chunk, 0);
        if (r != Read::chunk) {
            *answer = text.data;
            // Text gathered before the input stopped is kept, so a last line without a newline
            // still counts. The default steps in just when nothing was gathered.
            if (!take_default(answer, dflt))
                return IMSG_CHOICE_ABORT;
            return r == Read::end ? IMSG_CHOICE_PROCEED : IMSG_CHOICE_ABORT;
        }
        size_t n = std::strlen(chunk);
        if (!multi_line) {
            // Only the first chunk can mean an empty line. A line of exactly 127 characters
            // delivers its newline as a second chunk "\n", which must end the answer and not
            // replace it with the default.
            if (first && std::strcmp(chunk, "\n") == 0) {
                *answer = nullptr;
                return take_default(answer, dflt) ? IMSG_CHOICE_PROCEED : IMSG_CHOICE_ABORT;
            }
            char *nl = std::strchr(chunk, '\n');
            // Copies up to the newline, which is not part of a single-line answer; without one the
            // whole chunk is taken and the loop reads on.
            if (!text.append(chunk, nl != nullptr ? static_cast<size_t>(nl - chunk) : n)) {
                text.release();
                return IMSG_CHOICE_ABORT;
            }
            if (nl != nullptr) {
                *answer = text.data;
                return IMSG_CHOICE_PROCEED;
            }
        } else {
            if (std::strcmp(chunk, ".\n") == 0 && at_line_start(text)) {
                *answer = text.data;  // the "." line is not part of the answer
                // An immediate "." means no answer, which makes room for the default. The length
                // is tested and the pointer cleared because take_default looks at the pointer
                // alone.
                if (text.len == 0) {
                    text.release();
                    *answer = nullptr;
                }
                return take_default(answer, dflt) ? IMSG_CHOICE_PROCEED : IMSG_CHOICE_ABORT;
            }
            if (!text.append(chunk, n)) {
                text.release();
                return IMSG_CHOICE_ABORT;
            }
        }
        first = false;
    }
}

// ---- Terminal dialogs ------------------------------------------------------

int terminal_text(const char *prompt, const char *dflt, int multi_line, char **answer)
{
    begin_prompt();
    if (!multi_line) {
        put(prompt);
        if (dflt != nullptr)
            put_bracketed(" [", dflt, "] ");
        return get_input(stdin, 0, dflt, answer);
    }
    if (dflt != nullptr) {
        imsg_print(IMSG_OK, &_imsg_ks_msg_table, imsg_msg::kMsgDefault);
        put(dflt);
        put("\n");
        size_t n = std::strlen(prompt);
        // The prompt belongs to the caller and is const, so its final newline is dropped in a
        // temporary copy before the message about accepting the default follows.
        if (n > 0 && prompt[n - 1] == '\n') {
            char *cut = stg_strdup(prompt);
            if (cut != nullptr) {
                cut[n - 1] = '\0';
                put(cut);
                stg_free(cut);
            }
        } else {
            put(prompt);
        }
        imsg_print(IMSG_OK, &_imsg_ks_msg_table, imsg_msg::kMsgAcceptDefault);
    } else {
        put(prompt);
    }
    return get_input(stdin, 1, dflt, answer);
}

// *answer must be null on entry, as imsg_prompt_password ensures, because the results below are
// decided by testing it.
int terminal_password(const char *prompt, char **answer)
{
    begin_prompt();
    if (input_proc != nullptr) {
        char chunk[kChunk];
        put(prompt);
        int at_end = 0;
        int got = input_proc(chunk, kChunk, &at_end, 1);
        chunk[kChunk - 1] = '\0';
        if (got != 0) {
            // Keeps the first line without its newline. strcspn yields the full length when there
            // is no newline, so the write then just repeats the terminator.
            chunk[std::strcspn(chunk, "\n")] = '\0';
            *answer = stg_strdup(chunk);
        }
        // Wipes the typed password from the stack; explicit_bzero is used since an ordinary memset
        // of a dying buffer may be optimised away.
        explicit_bzero(chunk, sizeof chunk);
        return *answer != nullptr ? IMSG_CHOICE_PROCEED : IMSG_CHOICE_ABORT;
    }
    // getpass writes the prompt itself, after it has switched echo off.
    char *typed = getpass(prompt);
    if (typed == nullptr)
        return IMSG_CHOICE_ABORT;
    *answer = stg_strdup(typed);
    // getpass returns a static buffer that would otherwise keep the password after the copy has
    // been made.
    explicit_bzero(typed, std::strlen(typed));
    return *answer != nullptr ? IMSG_CHOICE_PROCEED : IMSG_CHOICE_ABORT;
}

int terminal_file(const char *prompt, const char *dflt, char **answer)
{
    begin_prompt();
    put(prompt);
    if (dflt != nullptr)
        put_bracketed(" [", dflt, "]");
    put(" ");
    return get_input(stdin, 0, dflt, answer);
}

void show_list(const char *prompt, const char **items, int count)
{
    begin_prompt();
    put(prompt);
    put("\n\n");
    char number[32];
    for (int i = 0; i < count; i++) {
        // Items are numbered from 1, which leaves 0 free as the terminator of the selection block.
        std::snprintf(number, sizeof number, "%d)\t", i + 1);
        put_bracketed(number, items[i], "\n");
    }
    char ask[96];
    std::snprintf(ask, sizeof ask, "\nEnter a value from 1-%d, 0 to Cancel: \n", count);
    put(ask);
}

enum class Parsed { done, again, failed };

// Multiple selections "1,3": numbers each followed by one separator, until
// no number can be read. A 0 ends the selections; a number outside 0 to
// `count` discards the answer, and so does a 129th selection (the block
// holds 128).
Parsed parse_multi(const char *answer, int count, int *sel)
{
    int n = 0;
    const char *p = answer;
    for (;;) {
        char *end = nullptr;
        // strtol reports overflow through errno and never resets it, so it must be cleared before
        // each number.
        errno = 0;
        long v = std::strtol(p, &end, 10);
        if (end == p)
            break;
        if (errno == ERANGE || v < 0 || v > count)
            return Parsed::again;
        if (v == 0)
            break;
        if (n == IMSG_PROMPT_MAX_SELECTIONS) {
            imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, imsg_msg::kMsgUnableToProcessInput,
                       cat_extractmsg(&_imsg_ks_msg_table, imsg_msg::kMsgInputOverflow));
            return Parsed::again;
        }
        // Order and duplicates are kept. With five items, "1,3" stores 1, steps over the comma,
        // stores 3 and stops at the end of the text, giving {1, 3, 0}; "2,7" is rejected at the 7
        // and asked again.
        sel[n++] = static_cast<int>(v);
        p = end;
        // Tested before stepping over the separator, so that p never moves past the terminator.
        if (*p == '\0')
            break;
        p++;
    }
    // Always in bounds: n is at most IMSG_PROMPT_MAX_SELECTIONS and the block has one element
    // more.
    sel[n] = 0;
    return Parsed::done;
}

// Repeats the list until the answer can be used. An empty answer or end of input aborts; on
// success *selections receives a zero-terminated heap block that the caller owns.
int terminal_list(const char *prompt, const char **items, int multi, int **selections)
{
    int count = 0;
    // Stopping below INT_MAX keeps the i + 1 in show_list from overflowing. A null array counts as
    // empty.
    while (items != nullptr && items[count] != nullptr && count < INT_MAX - 1)
        count++;
    for (;;) {
        show_list(prompt, items, count);
        char *answer = nullptr;
        (void)get_input(stdin, 0, nullptr, &answer);
        if (answer == nullptr || answer[0] == '\0') {
            stg_free(answer);
            return IMSG_CHOICE_ABORT;
        }
        auto *sel = static_cast<int *>(stg_malloc(kSelectionBlock));
        if (sel == nullptr) {
            stg_free(answer);
            return IMSG_CHOICE_ABORT;
        }
        Parsed parsed = Parsed::again;
        if (multi) {
            parsed = parse_multi(answer, count, sel);
        } else {
            char *end = nullptr;
            errno = 0;
            long v = std::strtol(answer, &end, 10);
            // The end pointer tells a typed 0, which cancels, from text without a number, for
            // which strtol also returns 0.
            if (end != answer && errno == 0 && v == 0) {
                parsed = Parsed::failed;
            } else if (end != answer && errno == 0 && v >= 1 && v <= count) {
                sel[0] = static_cast<int>(v);
                sel[1] = 0;
                parsed = Parsed::done;
            }
        }
        stg_free(answer);
        if (parsed == Parsed::done) {
            *selections = sel;
            return IMSG_CHOICE_PROCEED;
        }
        // Each round allocates its own block, so a rejected one is released before asking again.
        stg_free(sel);
        if (parsed == Parsed::failed)
            return IMSG_CHOICE_ABORT;
        put("\n\n");
    }
}

// Decision prompts share the dialog; `order` lists the choices in the order
// their words are matched and offered.
int terminal_decision(const char *prompt, int allowed, int dflt, const int *order, int n)
{
    for (;;) {
        begin_prompt();
        put(prompt);
        put_bracketed(" [", choice_word(dflt), "] ");
        char *answer = nullptr;
        int r = get_input(stdin, 0, nullptr, &answer);
        const char *p = answer != nullptr ? answer + std::strspn(answer, " \t") : nullptr;
        // An empty or blank answer, end of input and a read error all settle on the default, so
        // the loop cannot spin on a closed input.
        if (r != IMSG_CHOICE_PROCEED || p == nullptr || *p == '\0') {
            stg_free(answer);
            return dflt;
        }
        char lower[128];
        (void)strutl_cvt_case_string(p, 0, sizeof lower, lower);
        stg_free(answer);
        size_t len = std::strlen(lower);
        int match = 0;
        int matches = 0;
        for (int i = 0; i < n; i++) {
            // Compares just as many characters as were typed, so any unique beginning will do: if
            // the words were "yes" and "no", "y" would select the first, while "yesx" would match
            // neither.
            if ((allowed & order[i]) != 0 && std::strncmp(choice_word(order[i]), lower, len) == 0) {
                match = order[i];
                matches++;
            }
        }
        // Two or more matches mean the beginning is shared by several allowed words; that is
        // reported and the question repeated.
        if (matches == 1)
            return match;
        if (matches > 1)
            put(cat_extractmsg(&_imsg_ks_msg_table, imsg_msg::kMsgAmbiguousResponse));
        put(cat_extractmsg(&_imsg_ks_msg_table, imsg_msg::kMsgAnswerWithOneOf));
        const char *sep = "";
        for (int i = 0; i < n; i++) {
            if ((allowed & order[i]) != 0) {
                put_bracketed(sep, choice_word(order[i]), "");
                sep = ", ";
            }
        }
        put("\n");
    }
}

const char *or_empty(const char *s)
{
    return s != nullptr ? s : "";
}

}  // namespace

namespace ks_imsg_prompt {

// The wipe covers the bytes up to the terminator, so the string must still be intact. The null
// check protects strlen.
void free_secret(char *text)
{
    if (text != nullptr)
        explicit_bzero(text, std::strlen(text));
    stg_free(text);
}

}  // namespace ks_imsg_prompt

// Copies the table, so the caller's structure need not outlive the call. Both arguments must be
// non-null; if either is null, the installed set is removed. A null member inside the table sends
// just that prompt on to the tool or the terminal.
extern "C" void imsg_use_prompt_procs(const imsg_prompt_procs_t *p, void *context)
{
    if (p != nullptr && context != nullptr) {
        procs = *p;
        procs_context = context;
    } else {
        procs = imsg_prompt_procs_t{};
        procs_context = nullptr;
    }
}

extern "C" imsg_prompt_input_fn_t imsg_set_prompt_input_proc(imsg_prompt_input_fn_t proc)
{
    imsg_prompt_input_fn_t previous = input_proc;
    input_proc = proc;
    // Returned so that a caller can install a function for a while and put the old one back.
    return previous;
}

// Writes the words of the bits in `mask`, separated by commas, into `buf`, which must hold
// IMSG_CHOICE_STR_SIZE bytes. No known bit gives an empty string.
extern "C" char *imsg_set_choice_str(int mask, char *buf)
{
    size_t len = 0;
    buf[0] = '\0';
    for (int choice : kChoiceOrder) {
        if ((mask & choice) == 0)
            continue;
        // The comma is added only if it and a terminator still fit.
        if (len > 0 && len + 1 < IMSG_CHOICE_STR_SIZE) {
            buf[len++] = ',';
            buf[len] = '\0';
        }
        (void)strutl_cpy_buf(buf + len, choice_word(choice), IMSG_CHOICE_STR_SIZE - len);
        len += std::strlen(buf + len);
    }
    return buf;
}

// With an input function installed, `in` is ignored, because read_chunk asks that function first.
extern "C" int imsg_get_input(FILE *in, int multi_line, const char *dflt, char **answer)
{
    ks_imsg::ensure_init();
    return get_input(in != nullptr ? in : stdin, multi_line, dflt, answer);
}

extern "C" int imsg_prompt_text(const char *prompt, const char *dflt, int multi_line, char **answer)
{
    ks_imsg::ensure_init();
    *answer = nullptr;
    prompt = or_empty(prompt);
    if (use_proc(procs.text))
        return procs.text(prompt, dflt, multi_line, answer, procs_context);
    if (ks_force_gui())
        return tool_text(prompt, dflt, multi_line, answer);
    return terminal_text(prompt, dflt, multi_line, answer);
}

extern "C" int imsg_prompt_password(const char *prompt, char **answer)
{
    ks_imsg::ensure_init();
    *answer = nullptr;
    prompt = or_empty(prompt);
    if (use_proc(procs.password))
        return procs.password(prompt, answer, procs_context);
    if (ks_force_gui())
        return tool_password(prompt, answer);
    return terminal_password(prompt, answer);
}

// The directory and pattern reach a procedure or the tool; the terminal dialog has no use for
// them.
extern "C" int imsg_prompt_file(const char *prompt, const char *dflt, const char *directory,
                                const char *pattern, char **answer)
{
    ks_imsg::ensure_init();
    *answer = nullptr;
    prompt = or_empty(prompt);
    if (use_proc(procs.file))
        return procs.file(prompt, dflt, directory, pattern, answer, procs_context);
    if (ks_force_gui())
        return tool_file(prompt, dflt, directory, pattern, answer);
    return terminal_file(prompt, dflt, answer);
}

// The defaults are passed to an installed procedure only; neither the tool nor the terminal dialog
// receives them.
extern "C" int imsg_prompt_list(const char *prompt, const char **items, const int *defaults,
                                int multi, int **selections)
{
    ks_imsg::ensure_init();
    *selections = nullptr;
    prompt = or_empty(prompt);
    if (use_proc(procs.list))
        return procs.list(prompt, items, defaults, multi, selections, procs_context);
    if (ks_force_gui())
        return tool_list(prompt, items, multi, selections);
    return terminal_list(prompt, items, multi, selections);
}

extern "C" int imsg_prompt_txt_list(const char *prompt, const char *data_file, int choices,
                                    int **selections)
{
    ks_imsg::ensure_init();
    *selections = nullptr;
    // Without the tool nothing is asked: the result is proceed with *selections null, so callers
    // must be ready for that pair.
    if (!ks_force_gui() && !ks_ptx_dynamic())
        return IMSG_CHOICE_PROCEED;
    return tool_txt_list(or_empty(prompt), or_empty(data_file), choices, selections);
}

extern "C" int imsg_prompt_proceed(int type, const char *prompt, int mask, int dflt)
{
    ks_imsg::ensure_init();
    prompt = or_empty(prompt);
    // Drops bits that do not belong to this question. A mask of yes alone leaves 0 and is then
    // widened to abort and proceed.
    int allowed = mask & (IMSG_CHOICE_ABORT | IMSG_CHOICE_PROCEED);
    if (allowed == 0)
        allowed = IMSG_CHOICE_ABORT | IMSG_CHOICE_PROCEED;
    if (dflt != IMSG_CHOICE_ABORT && dflt != IMSG_CHOICE_PROCEED)
        dflt = (allowed & IMSG_CHOICE_ABORT) != 0 ? IMSG_CHOICE_ABORT : IMSG_CHOICE_PROCEED;
    // The default must itself be a permitted answer: a mask of proceed with a default of abort
    // ends up allowing both.
    allowed |= dflt;
    if (use_proc(procs.proceed))
        return procs.proceed(type, prompt, allowed, dflt, procs_context);
    if (ks_force_gui())
        return tool_proceed(type, prompt, allowed, dflt);
    static constexpr int order[] = {IMSG_CHOICE_ABORT, IMSG_CHOICE_PROCEED};
    return terminal_decision(prompt, allowed, dflt, order, 2);
}

extern "C" int imsg_prompt_yes_no(int type, const char *prompt, int mask, int dflt)
{
    ks_imsg::ensure_init();
    prompt = or_empty(prompt);
    int allowed = mask & (IMSG_CHOICE_ABORT | IMSG_CHOICE_YES | IMSG_CHOICE_NO);
    if (allowed == 0)
        allowed = IMSG_CHOICE_ABORT | IMSG_CHOICE_YES | IMSG_CHOICE_NO;
    // An unsuitable default is replaced by the first allowed choice in the order yes, no, abort,
    // unlike imsg_prompt_proceed, which prefers abort.
    if (dflt != IMSG_CHOICE_YES && dflt != IMSG_CHOICE_NO && dflt != IMSG_CHOICE_ABORT) {
        if ((allowed & IMSG_CHOICE_YES) != 0)
            dflt = IMSG_CHOICE_YES;
        else if ((allowed & IMSG_CHOICE_NO) != 0)
            dflt = IMSG_CHOICE_NO;
        else
            dflt = IMSG_CHOICE_ABORT;
    }
    allowed |= dflt;
    if (use_proc(procs.yes_no))
        return procs.yes_no(type, prompt, allowed, dflt, procs_context);
    if (ks_force_gui())
        return tool_yes_no(type, prompt, allowed, dflt);
    static constexpr int order[] = {IMSG_CHOICE_ABORT, IMSG_CHOICE_YES, IMSG_CHOICE_NO};
    return terminal_decision(prompt, allowed, dflt, order, 3);
}
