// Layer 3: above the message core (threads, temporary files).
//
// Prompts asked through the prompting tool "qprompt": a separate program in
// the product's tool directory, run as a child with the prompt on its
// command line. It writes the answer into a file that we create empty
// beforehand and read and remove afterwards, and tells the decision by its
// exit status.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imsg_prompt_internal.h"
#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "ks/stg_heap.h"
#include "ks/vxthread.h"
#include "ks_io.h"

using namespace ks_imsg_prompt;

namespace {

constexpr size_t kPathSize = 1024;
constexpr int kMaxArgs = 20;
constexpr int kMaxItemNumbers = 100;

const char *look(int type)
{
    if (type == IMSG_WARNING || type == IMSG_WARNING_NOPREFIX)
        return "warning";
    if (type >= IMSG_ERROR && type <= IMSG_TRACE_NOPREFIX)
        return "error";
    return "ok";
}

// An argument vector under construction: argument 0 and the tool's kind
// first, the answer file's name among the first pairs.
struct Args {
    const char *v[kMaxArgs + 1];
    int n = 0;
    void add(const char *a)
    {
        if (n < kMaxArgs)
            v[n++] = a;
        v[n] = nullptr;
    }
    void add(const char *flag, const char *value)
    {
        if (value != nullptr) {
            add(flag);
            add(value);
        }
    }
};

// The tool's exit status, or -1 when it could not be run or died by a signal.
int exit_code(int status)
{
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// One run of the tool. `kind` and `prompt` come first, then `args`; the
// answer file is made empty before and removed after, also when a signal
// raised through the framework leaves the run. With `text`, exit status 0
// reads the file into *text (null when it cannot be read). Returns the
// exit status or -1.
int run_tool(const char *kind, const char *prompt, void (*more)(Args &, const void *),
             const void *more_arg, char **text)
{
    char tool[kPathSize];
    if (ks_product_tool_dir(tool, "qprompt") != 0)
        return -1;
    char file[kPathSize];
    FILE *f = fileutl_tmpfile_ext(nullptr, nullptr, nullptr, file, sizeof file);
    if (f == nullptr)
        return -1;
    std::fclose(f);

    pfm_cl_rec_t rec;
    PFM_CLEANUP_ARM(&rec);
    if (pfm_cleanup_start(&rec, 0) != 0) {
        (void)unlink(file);
        pfm_raise(rec.status);
    }
    Args args;
    args.add(tool);  // the quoted form of the path is the same text here
    args.add(kind);
    args.add("-prompt", prompt);
    args.add("-outfile", file);
    if (more != nullptr)
        more(args, more_arg);
    int code = exit_code(imsg_run_prompt(tool, const_cast<char *const *>(args.v)));
    if (code == 0 && text != nullptr)
        *text = imsg_read_outfile(file);
    // At once: the answer may be a password.
    (void)unlink(file);
    pfm_cleanup_rls(&rec);
    return code;
}

// Every run of decimal digits in `text` is one selection; in a text list a
// ':' right after a number makes the rest of its line a comment. Only item
// numbers 1 to `count` (any positive number when `count` is -1) are kept,
// at most IMSG_PROMPT_MAX_SELECTIONS of them, then 0.
int *parse_selections(const char *text, bool txt_list, long count)
{
    auto *sel = static_cast<int *>(stg_malloc(kSelectionBlock));
    if (sel == nullptr)
        return nullptr;
    int n = 0;
    const char *p = text;
    while (*p != '\0' && n < IMSG_PROMPT_MAX_SELECTIONS) {
        if (*p < '0' || *p > '9') {
            p++;
            continue;
        }
        long v = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            v = v > INT_MAX ? v : v * 10 + (*p - '0');
        if (txt_list && *p == ':')
            p += std::strcspn(p, "\n");
        if (v >= 1 && v <= INT_MAX && (count < 0 || v <= count))
            sel[n++] = static_cast<int>(v);
    }
    sel[n] = 0;
    return sel;
}

int ask_text_like(const char *kind, const char *prompt, void (*more)(Args &, const void *),
                  const void *more_arg, char **answer)
{
    char *text = nullptr;
    if (run_tool(kind, prompt, more, more_arg, &text) != 0 || text == nullptr) {
        free_secret(text);
        return IMSG_CHOICE_ABORT;
    }
    *answer = text;
    return IMSG_CHOICE_PROCEED;
}

int ask_list(const char *prompt, void (*more)(Args &, const void *), const void *more_arg,
             bool txt_list, long count, int **selections)
{
    char *text = nullptr;
    if (run_tool("list", prompt, more, more_arg, &text) != 0 || text == nullptr) {
        stg_free(text);
        return IMSG_CHOICE_ABORT;
    }
    *selections = parse_selections(text, txt_list, count);
    stg_free(text);
    return *selections != nullptr ? IMSG_CHOICE_PROCEED : IMSG_CHOICE_ABORT;
}

struct TextArgs {
    const char *dflt;
    int multi_line;
};
struct FileArgs {
    const char *dflt, *directory, *pattern;
};
struct ListArgs {
    const char *items;  // "1,2,3"
    int multi;
};
struct TxtListArgs {
    const char *data_file;
    int choices;
};
struct DecisionArgs {
    const char *look;
    char dflt[IMSG_CHOICE_STR_SIZE];
    char mask[IMSG_CHOICE_STR_SIZE];
};

void decision_args(Args &a, const void *p)
{
    auto *d = static_cast<const DecisionArgs *>(p);
    a.add("-type", d->look);
    a.add("-default", d->dflt);
    a.add("-mask", d->mask);
}

int ask_decision(const char *kind, int type, const char *prompt, int mask, int dflt)
{
    DecisionArgs d;
    d.look = look(type);
    imsg_set_choice_str(dflt, d.dflt);
    imsg_set_choice_str(mask, d.mask);
    return run_tool(kind, prompt, decision_args, &d, nullptr);
}

}  // namespace

namespace ks_imsg_prompt {

int tool_text(const char *prompt, const char *dflt, int multi_line, char **answer)
{
    TextArgs t{dflt, multi_line};
    auto more = [](Args &a, const void *p) {
        auto *ta = static_cast<const TextArgs *>(p);
        if (ta->multi_line)
            a.add("-multi_line");
        a.add("-default", ta->dflt);
    };
    return ask_text_like("text", prompt, more, &t, answer);
}

int tool_password(const char *prompt, char **answer)
{
    return ask_text_like("password", prompt, nullptr, nullptr, answer);
}

int tool_file(const char *prompt, const char *dflt, const char *directory, const char *pattern,
              char **answer)
{
    FileArgs f{dflt, directory, pattern};
    auto more = [](Args &a, const void *p) {
        auto *fa = static_cast<const FileArgs *>(p);
        a.add("-pattern", fa->pattern);
        a.add("-default", fa->dflt);
        a.add("-directory", fa->directory);
    };
    return ask_text_like("file", prompt, more, &f, answer);
}

int tool_list(const char *prompt, const char **items, int multi, int **selections)
{
    long count = 0;
    while (items != nullptr && items[count] != nullptr && count < INT_MAX)
        count++;
    // "1,2,...,100" at most: 3 * 9 + 4 * 90 + 4 bytes.
    char numbers[400] = "";
    size_t len = 0;
    for (long i = 1; i <= count && i <= kMaxItemNumbers; i++)
        len += std::snprintf(numbers + len, sizeof numbers - len, i > 1 ? ",%ld" : "%ld", i);
    ListArgs l{numbers, multi};
    auto more = [](Args &a, const void *p) {
        auto *la = static_cast<const ListArgs *>(p);
        a.add("-items", la->items);
        if (la->multi)
            a.add("-choices");
        a.add("-prefer_gui");
    };
    return ask_list(prompt, more, &l, false, count, selections);
}

int tool_txt_list(const char *prompt, const char *data_file, int choices, int **selections)
{
    TxtListArgs t{data_file, choices};
    auto more = [](Args &a, const void *p) {
        auto *ta = static_cast<const TxtListArgs *>(p);
        a.add("-dfile", ta->data_file);
        if (ta->choices)
            a.add("-choices");
        a.add("-prefer_gui");
    };
    return ask_list(prompt, more, &t, true, -1, selections);
}

int tool_proceed(int type, const char *prompt, int mask, int dflt)
{
    return ask_decision("proceed", type, prompt, mask, dflt) == 0 ? IMSG_CHOICE_PROCEED
                                                                  : IMSG_CHOICE_ABORT;
}

int tool_yes_no(int type, const char *prompt, int mask, int dflt)
{
    switch (ask_decision("yes_no", type, prompt, mask, dflt)) {
    case 0: return IMSG_CHOICE_YES;
    case 1: return IMSG_CHOICE_NO;
    default: return IMSG_CHOICE_ABORT;
    }
}

}  // namespace ks_imsg_prompt

extern "C" int imsg_run_prompt(const char *path, char *const argv[])
{
    pid_t pid = vxthread_fork(VXTHREAD_FORK_HANDLERS);
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execv(path, argv);
        // _exit, not pfm_exit: the parent's exit handlers and stdio buffers
        // must not run a second time in this copy of it.
        _exit(127);
    }
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, 0) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (!WIFSTOPPED(status))
            return status;
    }
}

namespace {

// Grows `*buf` to `cap` bytes. The old block is wiped before it is freed:
// an answer file may hold a password.
bool grow(char **buf, size_t len, size_t cap)
{
    auto *p = static_cast<char *>(stg_malloc(cap));
    if (p == nullptr)
        return false;
    if (*buf != nullptr) {
        std::memcpy(p, *buf, len);
        explicit_bzero(*buf, len);
        stg_free(*buf);
    }
    *buf = p;
    return true;
}

}  // namespace

extern "C" char *imsg_read_outfile(const char *path)
{
    int fd = ks_io::open_file(path, O_RDONLY, 0);
    if (fd < 0)
        return nullptr;
    char *volatile buf = nullptr;
    volatile size_t len = 0;
    pfm_cl_rec_t rec;
    PFM_CLEANUP_ARM(&rec);
    if (pfm_cleanup_start(&rec, 0) != 0) {
        (void)ks_io::close_fd(fd);
        if (buf != nullptr)
            explicit_bzero(buf, len);
        stg_free(buf);
        pfm_raise(rec.status);
    }
    struct stat sb;
    size_t cap = fstat(fd, &sb) == 0 && sb.st_size > 0 ? static_cast<size_t>(sb.st_size) + 1 : 256;
    char *b = nullptr;
    bool ok = grow(&b, 0, cap);
    buf = b;
    while (ok) {
        if (len + 1 == cap) {
            b = buf;
            ok = cap < SIZE_MAX / 2 && grow(&b, len, cap * 2);
            buf = b;
            cap *= 2;
            if (!ok)
                break;
        }
        ssize_t n = read(fd, buf + len, cap - 1 - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        else if (n == 0)
            break;
        else
            len = len + static_cast<size_t>(n);
    }
    pfm_cleanup_rls(&rec);
    int saved = errno;
    (void)ks_io::close_fd(fd);
    if (!ok) {
        if (buf != nullptr)
            explicit_bzero(buf, len);
        stg_free(buf);
        errno = saved;
        return nullptr;
    }
    buf[len] = '\0';
    return buf;
}
