// Layer 2: the message core, above the framework and the storage.
//
// The message core: initialisation and settings, the prefix of each message
// type, the print pipeline, the routing of a formatted text, and the writer
// that turns style markers into the terminal's highlighting.
#include "imsg_internal.h"
#include "ks_report.h"
#include "ks_seams.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

#include "ks/date.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "imsg_msg.h"
#include "ks_assert.h"

namespace ks_imsg {

constinit State st;
constinit record_command_fn record_command = nullptr;

namespace {

// The sink of the layers below: their reports are printed as any message.
void report_sink(int type, const ks_msg_table_t *table, int num, va_list ap)
{
    imsg_print_sharedv(type, nullptr, table, num, ap);
}

[[gnu::constructor]] void install_report_sink()
{
    ks_report::set_sink(report_sink);
}

char default_app_name[] = "noname";
char default_message_home[] = "/opt/velden/tessel";
char default_errnum_file[] = "errnum.imsg";

// The names of the module's own messages.
using namespace imsg_msg;

// Source name given in the "Unknown message type" message.
constexpr const char *kSourceName = "imsg.cpp";

// A setting from the environment counts when it is set and not empty.
bool env_flag(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Replaces a kept text by a copy of `value` (null: the default). The copy is
// made before the old text is released, so `value` may be the current text.
// An allocation failure keeps the current text.
void replace_text(char *&current, char *default_text, const char *value)
{
    char *copy = default_text;
    if (value != nullptr) {
        copy = stg_strdup(value);
        if (copy == nullptr)
            return;
    }
    char *old = current;
    current = copy;
    if (old != nullptr && old != default_text)
        stg_free(old);
}

}  // namespace

bool trace_self()
{
    return imsg_get_desired_verbosity() >= 1 && imsg_should_trace("ks/imsg", 1);
}

}  // namespace ks_imsg

using namespace ks_imsg;

// ---------------------------------------------------------------------------
// Initialisation and settings

extern "C" void imsg_initialize(void)
{
    if (st.initialised)
        return;
    // Mark first: what follows may print (an unwritable capture file does
    // not, but a failed allocation does), and a print initialises.
    st.initialised = true;
    st.app_name = default_app_name;
    st.message_home = default_message_home;
    st.errnum_file = default_errnum_file;
    st.out = stdout;
    st.err = stderr;

    if (env_flag("PRINT_SUBSYS"))
        st.subsys_flag = 1;
    if (env_flag("PRINT_SUBSYS_OK")) {
        st.subsys_flag = 1;
        st.ok_flag = 1;
    }
    if (env_flag("IMSG_IO_INTERLEAVE"))
        st.io_interleave = 1;

    imsg_ate_init();
    const char *ate = std::getenv("TESSEL_ENABLE_ATE_MESSAGES");
    if (ate != nullptr && strutl_stricoll(ate, "True") == 0)
        st.ate_enabled = true;

    // The capture variable names a file that is created: a set-id program
    // must not let its caller choose it.
    const char *capture = secure_getenv("TESSEL_IMSG_CAPTURE_LOG");
    if (capture != nullptr && *capture != '\0') {
        int n = std::snprintf(st.capture_file, sizeof st.capture_file, "%s.%d", capture,
                              static_cast<int>(getpid()));
        if (n > 0 && static_cast<size_t>(n) < sizeof st.capture_file) {
            st.capture_enabled = true;
            if (FILE *f = std::fopen(st.capture_file, "a+e")) {
                std::fputs("## library : subsys : msg ID : msg text\n", f);
                std::fclose(f);
            }
        }
    }
}

extern "C" void imsg_set_app_name(const char *name)
{
    ensure_init();
    const char *base = nullptr;
    if (name != nullptr) {
        const char *slash = std::strrchr(name, '/');
        base = slash != nullptr ? slash + 1 : name;
    }
    replace_text(st.app_name, default_app_name, base);
    if (record_command != nullptr && trace_self())
        record_command(st.app_name, 0, nullptr);
}

extern "C" const char *imsg_get_app_name(void)
{
    ensure_init();
    return st.app_name;
}

extern "C" void imsg_set_message_home(const char *dir)
{
    ensure_init();
    replace_text(st.message_home, default_message_home, dir);
}

extern "C" void imsg_set_errnum_file(const char *path)
{
    ensure_init();
    if (path != nullptr && access(path, R_OK) != 0)
        return;
    if (path != nullptr && std::strcmp(path, st.errnum_file) == 0)
        return;
    replace_text(st.errnum_file, default_errnum_file, path);
    if (st.errnum_stream != nullptr) {
        std::fclose(st.errnum_stream);
        st.errnum_stream = nullptr;
    }
}

#ifdef KS_TEST_SEAMS
// What the two settings hold, for the tests of their rules.
extern "C" const char *ks_seams_message_home(void)
{
    ensure_init();
    return st.message_home;
}

extern "C" const char *ks_seams_errnum_file(void)
{
    ensure_init();
    return st.errnum_file;
}
#endif

extern "C" void imsg_set_clock_callback(imsg_clock_fn_t fn, void *arg)
{
    ensure_init();
    st.clock_fn = fn;
    st.clock_arg = arg;
}

extern "C" int imsg_clock(void)
{
    ensure_init();
    return st.clock_fn != nullptr ? st.clock_fn(st.clock_arg) : 0;
}

extern "C" int imsg_output_subsys(int on)
{
    ensure_init();
    int previous = st.subsys_flag;
    st.subsys_flag = on;
    return previous;
}

extern "C" int imsg_suppress_prefix(int on)
{
    ensure_init();
    int previous = st.suppress_prefix;
    st.suppress_prefix = on;
    return previous;
}

// ---------------------------------------------------------------------------
// Prefixes

namespace ks_imsg {
namespace {

// The words "Ok: ", "Warning: ", "Error: " and "System message: ", fetched
// through the catalog on first use and kept for the process. They are
// loaded by index from the first on, so they must stay side by side.
static_assert(kMsgWordWarning == kMsgWordOk + 1 && kMsgWordError == kMsgWordOk + 2 &&
              kMsgWordSystem == kMsgWordOk + 3);
const char *words[4];
bool words_loading;

const char *word(int msg)
{
    if (words[0] == nullptr) {
        // Loading may print: with heap tracing each copy (and the catalog's
        // first look-up) prints a trace line, whose prefix asks for the words
        // again. Such a print gets the table's own texts, and the words are
        // published only once all four are loaded: a second load would
        // overwrite the first and lose its copies.
        if (words_loading)
            return _imsg_ks_msg_table.msg_txts[msg];
        words_loading = true;
        const char *loaded[4];
        for (int i = 0; i < 4; i++) {
            const char *text = cat_extractmsg(&_imsg_ks_msg_table, kMsgWordOk + i);
            char *copy = stg_strdup(text);
            // Without memory the table's own text serves: it lives as long.
            loaded[i] = copy != nullptr ? copy : _imsg_ks_msg_table.msg_txts[kMsgWordOk + i];
        }
        for (int i = 0; i < 4; i++)
            words[i] = loaded[i];
        words_loading = false;
    }
    return words[msg - kMsgWordOk];
}

void append(char *buf, size_t size, const char *text)
{
    size_t used = std::strlen(buf);
    if (used < size)
        strutl_cpy_buf(buf + used, text, size - used);
}

}  // namespace

const char *prefix_format(int type, int use_subsys, char *buf, size_t size)
{
    word(kMsgWordOk);  // loads the words before anything is built
    buf[0] = '\0';
    if (st.suppress_prefix)
        return buf;
    if (!valid_type(type)) {
        imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, kMsgUnknownType, type, kSourceName,
                   __LINE__);
        strutl_cpy_buf(buf, word(kMsgWordSystem), size);
        return buf;
    }
    bool name = false;
    switch (type) {
    case IMSG_OK:
    case IMSG_BOX:
        name = st.ok_flag != 0;
        break;
    case IMSG_WARNING:
    case IMSG_ERROR:
        name = true;
        break;
    case IMSG_TRACE:
        append(buf, size, use_subsys ? ">>> %s (%s/%s): " : ">>> %s (%s): ");
        break;
    default:
        break;
    }
    if (name)
        append(buf, size, use_subsys ? "%s/%s: " : "%s: ");
    if (type == IMSG_OK && st.ok_flag)
        append(buf, size, word(kMsgWordOk));
    else if (type == IMSG_WARNING)
        append(buf, size, word(kMsgWordWarning));
    else if (type == IMSG_ERROR)
        append(buf, size, word(kMsgWordError));
    return buf;
}

const char *message_format(const void *msg, int num, const char *null_where,
                           const char *index_where)
{
    if (num == -1) {
        if (msg == nullptr)
            imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, kMsgNullMessage, null_where);
        return static_cast<const char *>(msg);
    }
    auto table = static_cast<const ks_msg_table_t *>(msg);
    if (table == nullptr || num < 0 || num >= table->count) {
        imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, kMsgBadTable, index_where,
                   static_cast<long>(reinterpret_cast<intptr_t>(table)), num);
        return nullptr;
    }
    return cat_extractmsg(table, num);
}

void capture_message(const ks_msg_table_t *table, int num)
{
    if (!st.capture_enabled || !st.capture_started || table == nullptr)
        return;
    // Opened and closed for each line, so that the file is complete at any
    // moment; a file that cannot be opened is skipped silently.
    if (FILE *f = std::fopen(st.capture_file, "a+e")) {
        std::fprintf(f, "%s : %s : %d : %s\n", table->library, table->subsys,
                     table->msg_catnums[num], table->msg_txts[num]);
        std::fclose(f);
    }
}

void trace_stamp(char *stamp, size_t size)
{
    timeval tv;
    date_get_timeval(&tv);
    time_t seconds = tv.tv_sec;
    tm local;
    char hms[kStampSize];
    if (localtime_r(&seconds, &local) == nullptr || std::strftime(hms, sizeof hms, "%H:%M:%S", &local) == 0)
        hms[0] = '\0';
    int count = std::snprintf(stamp, size, "%s.%.3ld", hms, static_cast<long>(tv.tv_usec / 1000));
    KS_ASSERT(count >= 0 && static_cast<size_t>(count) <= kStampSize, "ts_count <= ts_sz");
}

}  // namespace ks_imsg

// ---------------------------------------------------------------------------
// The print pipeline

namespace {

// Print buffers, one per nesting depth: a print made while another is being
// formatted or routed (an internal diagnostic, an output procedure that
// prints) formats into a buffer of its own, so that the outer text stays
// intact. Each buffer grows to the largest message of its depth and is
// kept. A print left by a jump (pfm_raise from a signal handler) keeps its
// depth busy; the prints after it simply use the next one.
struct PrintBuffer {
    char *data;
    size_t size;
};
PrintBuffer *buffers;
size_t buffer_count;
size_t depth;

const PrintBuffer &buffer_at(size_t level)
{
    if (level >= buffer_count) {
        size_t count = buffer_count == 0 ? 4 : buffer_count * 2;
        while (count <= level)
            count *= 2;
        KS_ASSERT(count <= SIZE_MAX / sizeof(PrintBuffer), "out_buf_p != NULL");
        auto grown = static_cast<PrintBuffer *>(stg_realloc(buffers, count * sizeof(PrintBuffer)));
        KS_ASSERT(grown != nullptr, "out_buf_p != NULL");
        for (size_t i = buffer_count; i < count; i++)
            grown[i] = {nullptr, 0};
        buffers = grown;
        buffer_count = count;
    }
    if (buffers[level].data == nullptr) {
        // The failure message of stg_malloc is itself a print: it may grow
        // the array, so the slot is indexed again afterwards.
        auto data = static_cast<char *>(stg_malloc(kFirstPrintBuffer));
        KS_ASSERT(data != nullptr, "out_buf_p != NULL");
        data[0] = '\0';
        buffers[level] = {data, kFirstPrintBuffer};
    }
    return buffers[level];
}

void grow(size_t level, size_t size)
{
    auto data = static_cast<char *>(stg_realloc(buffers[level].data, size));
    KS_ASSERT(data != nullptr, "out_buf_p != NULL");
    buffers[level] = {data, size};
}

// Formats the prefix and the message into the buffer of `level`: at most two
// passes, the second only when the first did not fit, with the buffer grown
// to the exact size. Returns the message length or -1. The buffer is looked
// up by its level at each use: a nested print may move the array.
int format_message(size_t level, const char *prefix_fmt, const char *stamp, const char *app,
                   const char *subsys, const void *msg, int num, va_list ap)
{
    int result = -1;
    for (int pass = 0; pass < 2; pass++) {
        PrintBuffer b = buffer_at(level);
        // Surplus arguments are ignored by the shorter prefix formats. Most
        // messages have no prefix at all: no formatting call for it.
        int plen = 0;
        if (prefix_fmt[0] == '\0')
            b.data[0] = '\0';
        else if (stamp != nullptr)
            plen = strutl_snprintf(b.data, b.size, prefix_fmt, stamp, app, subsys);
        else
            plen = strutl_snprintf(b.data, b.size, prefix_fmt, app, subsys);
        if (plen < 0) {
            if (trace_self())
                std::fprintf(stderr, "prefix consumed entire buffer. (sz: %d).\n",
                             static_cast<int>(b.size > INT_MAX ? INT_MAX : b.size));
            return -1;
        }
        // A prefix that alone fills the buffer leaves one byte for the text;
        // the length the text needs still comes back, so the second pass
        // has room for both.
        size_t prefix_len = static_cast<size_t>(plen) < b.size ? static_cast<size_t>(plen)
                                                                : b.size - 1;
        char *text = b.data + prefix_len;
        size_t space = b.size - prefix_len;

        // Tagging and capture are started for the pipeline; the capture
        // line is written once per message, not once per pass. A message
        // that cannot be formatted leaves the prefix alone in the buffer.
        *text = '\0';
        bool reported = false;
        va_list aq;
        va_copy(aq, ap);
        result = format_text(text, space, false, msg, num, aq, true,
                             pass == 0 ? Capture::start : Capture::skip, &reported);
        va_end(aq);
        if (result < 0) {
            if (!reported && trace_self())
                std::fprintf(stderr,
                             "There was some kind of error in imsg_print_sharedv_util. (sz: %d).\n",
                             static_cast<int>(space > INT_MAX ? INT_MAX : space));
            return -1;
        }
        size_t needed = static_cast<size_t>(plen) + static_cast<size_t>(result) + 1;
        if (needed <= b.size || pass == 1)
            break;
        grow(level, needed);
    }
    return result;
}

int routing_type(int type)
{
    if (!valid_type(type))
        return IMSG_ERROR;
    if (type == IMSG_BOX && st.out_fns[IMSG_BOX] == imsg_append_proc_default)
        return IMSG_OK;
    if (type == IMSG_BOX_NOPREFIX && st.out_fns[IMSG_BOX_NOPREFIX] == imsg_append_proc_default)
        return IMSG_OK_NOPREFIX;
    return type;
}

}  // namespace

extern "C" int imsg_print_sharedv_util(char **result, int type, const char *prefix_format,
                                       const char *stamp, const char *app, const char *subsys,
                                       const ks_msg_table_t *table, int num, va_list ap)
{
    KS_ASSERT(result != nullptr, "result_pp != NULL");
    KS_ASSERT(prefix_format != nullptr, "prefix_format != NULL");
    ensure_init();
    // A trace prefix format has a slot for the stamp whether or not the
    // caller gives one: without a stamp the slot stays empty.
    const char *stamp_text = stamp != nullptr ? stamp : "";
    // Plain code, no destructors: a signal handler may leave a print
    // through pfm_raise.
    size_t level = depth++;
    int n = format_message(level, prefix_format, type == IMSG_TRACE ? stamp_text : nullptr,
                           app != nullptr ? app : st.app_name, subsys != nullptr ? subsys : "",
                           table, num, ap);
    *result = buffers[level].data;
    depth = level;
    return n;
}

extern "C" void imsg_print_sharedv(int type, const char *subsys, const void *msg, int num,
                                   va_list ap)
{
    // Initialise before anything reads the flags of the environment.
    ensure_init();
    char prefix[kPrefixSize];
    ks_imsg::prefix_format(type, 0, prefix, sizeof prefix);

    const char *subsys_name = "";
    if (num != -1) {
        if (msg == nullptr) {
            imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, kMsgBadTable, "print_sharedv", 0L, num);
            return;
        }
        subsys_name = subsys != nullptr ? subsys : static_cast<const ks_msg_table_t *>(msg)->subsys;
    }
    log_before_print();

    char stamp[kStampSize + 1];
    if (type == IMSG_TRACE)
        trace_stamp(stamp, sizeof stamp);

    size_t level = depth++;
    format_message(level, prefix, type == IMSG_TRACE ? stamp : nullptr, st.app_name, subsys_name, msg,
                   num, ap);
    int route = routing_type(type);
    imsg_dispatch_out_fn(st.out_fns[route], route, st.redirect_context, buffers[level].data);
    depth = level;
}

extern "C" void imsg_print_shared(int type, const char *subsys, const void *msg, int num, ...)
{
    va_list ap;
    va_start(ap, num);
    imsg_print_sharedv(type, subsys, msg, num, ap);
    va_end(ap);
}

extern "C" void imsg_print(int type, const void *msg, int num, ...)
{
    va_list ap;
    va_start(ap, num);
    imsg_print_sharedv(type, nullptr, msg, num, ap);
    va_end(ap);
}

// ---------------------------------------------------------------------------
// Routing

namespace {

bool duplicate_output()
{
    if (!st.dup_output_read) {
        st.dup_output_read = true;
        const char *value = std::getenv("IMSG_DUP_OUTPUT");
        int n = 0;
        st.dup_output = value != nullptr && std::sscanf(value, "%d", &n) == 1 && n != 0;
    }
    return st.dup_output != 0;
}

bool calls_nothing(imsg_out_fn_t fn)
{
    return fn == nullptr || fn == imsg_append_proc_default || fn == imsg_append_proc_suppress ||
           fn == IMSG_OUT_FN_NONE;
}

// Writes to the stream of `type` (the log while one is open) with the time
// stamp rule of a daemon.
void write_to_stream(int type, const char *text)
{
    if (lg.nesting > 0) {
        if (lg.per_line_stamp && daemon_active())
            imsg_print_time(lg.stream, type);
        imsg_fputs(text, lg.stream);
        return;
    }
    FILE *stream = imsg_type_stream(type);
    if (daemon_active())
        imsg_print_time(stream, type);
    imsg_fputs(text, stream);
}

}  // namespace

extern "C" void imsg_dispatch_out_fn(imsg_out_fn_t fn, int type, void *context, const char *text)
{
    ensure_init();
    if (!valid_type(type))
        type = IMSG_ERROR;
    if (text == nullptr)
        text = "";
    // A compatibility procedure of the older interface stands for its
    // registered destination: routing to that destination directly writes
    // the stream once, not once here and again inside the procedure.
    imsg_out_fn_t target;
    void *target_context;
    if (resolve_compat(fn, &target, &target_context)) {
        fn = target;
        context = target_context;
    }
    st.cur_type = type;
    if (lg.nesting > 0) {
        // While a log is open it takes everything; no procedure is called.
        write_to_stream(type, text);
        return;
    }
    if (fn == nullptr || fn == imsg_append_proc_default || duplicate_output())
        write_to_stream(type, text);
    if (!calls_nothing(fn))
        fn(context, text);
}

extern "C" void imsg_append_proc_default(void * /* context */, const char *text)
{
    ensure_init();
    write_to_stream(st.cur_type, text != nullptr ? text : "");
}

extern "C" void imsg_append_proc_suppress(void * /* context */, const char * /* text */) {}

extern "C" FILE *imsg_type_stream(int type)
{
    ensure_init();
    if (lg.nesting > 0 && lg.stream != nullptr)
        return lg.stream;
    if (type >= IMSG_OK && type <= IMSG_BOX_NOPREFIX)
        return st.out != nullptr ? st.out : stdout;
    return st.err != nullptr ? st.err : stderr;
}

extern "C" void imsg_print_time(FILE *stream, int type)
{
    ensure_init();
    if (!valid_type(type) || type % 2 != 0 || stream == nullptr)
        return;
    timeval now;
    date_get_timeval(&now);
    char *text = date_fmt_token_general(now.tv_sec, DATE_TOKEN_DATE_TIME, DATE_FMT_STYLE_ISO, 0, 0);
    if (text == nullptr) {
        imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, kMsgNullMessage,
                   "imsg_print_time: date_fmt_token_general failed");
        return;
    }
    std::fputs(text, stream);
    std::fputc(' ', stream);
    std::free(text);
}

// ---------------------------------------------------------------------------
// Writing text with highlighting

namespace {

// Decided once per process by setup_term: every path through it leaves the
// state off or on.
enum class Term { undecided, off, on };
Term term_state = Term::undecided;

// Capabilities, null when the terminal lacks them.
const char *cap_sgr0, *cap_bold, *cap_rmso, *cap_smso, *cap_rmul, *cap_smul;

termios saved_tty;
bool tty_saved;

FILE *current_stream;
int current_style;

// Style bits of the markers.
constexpr int kBold = 1, kStandout = 2, kUnderline = 4;

// SIGTTOU handler of the two guarded terminal steps, and the handler it
// replaced (static: read after a jump).
pfm_signal_t ttou_previous;
volatile sig_atomic_t ttou_replaced;

void sigttou_handler(int sig)
{
    pfm_raise(sig);
}

void restore_ttou_handler()
{
    if (ttou_replaced) {
        pfm_inhibit();
        pfm_signal(SIGTTOU, ttou_previous);
        ttou_replaced = 0;
        pfm_enable();
    }
}

// A string capability, or null when absent. tigetstr gives (char *)-1 for a
// name that is not a string capability: that too is absent.
const char *string_cap(const char *name)
{
    char *value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<char *>(-1))
        return nullptr;
    return value;
}

// The off capability, and its on partner only when the off one exists (an
// on sequence that could never be undone is not used).
void read_pair(const char *off_name, const char *on_name, const char **off, const char **on)
{
    *off = string_cap(off_name);
    *on = *off != nullptr ? string_cap(on_name) : nullptr;
}

void reset_term(int /* code */, void * /* arg */)
{
    pfm_cl_rec_t rec;
    PFM_CLEANUP_ARM(&rec);
    if (pfm_cleanup_start(&rec, 0) != 0) {
        restore_ttou_handler();
        pfm_enable();
        return;
    }
    ttou_previous = pfm_signal(SIGTTOU, PFM_SIG_IGN);
    ttou_replaced = 1;
    if (tty_saved)
        tcsetattr(STDOUT_FILENO, TCSADRAIN, &saved_tty);
    restore_ttou_handler();
    pfm_cleanup_rls(&rec);
}

// Decides once per process whether text is highlighted. Runs under a guard
// so that a SIGTTOU (a background process touching its terminal) abandons
// the set-up instead of stopping the process.
void setup_term()
{
    FILE *out = st.out != nullptr ? st.out : stdout;
    if (!isatty(fileno(out))) {
        term_state = Term::off;
        return;
    }
    pfm_cl_rec_t rec;
    PFM_CLEANUP_ARM(&rec);
    if (int code = pfm_cleanup_start(&rec, 0); code != 0) {
        restore_ttou_handler();
        term_state = Term::off;
        pfm_enable();
        if (code != SIGTTOU)
            pfm_raise(code);
        return;
    }
    ttou_previous = pfm_signal(SIGTTOU, sigttou_handler);
    ttou_replaced = 1;
    const char *term = std::getenv("TERM");
    if (term == nullptr || ks_no_bold()) {
        term_state = Term::off;
    } else {
        tty_saved = tcgetattr(STDOUT_FILENO, &saved_tty) == 0;
        pfm_on_exit(reset_term, nullptr);  // once: setup_term runs once per process
        int err = 0;
        setupterm(term, STDOUT_FILENO, &err);
        term_state = Term::on;
        if (err > 0) {
            read_pair("sgr0", "bold", &cap_sgr0, &cap_bold);
            read_pair("rmso", "smso", &cap_rmso, &cap_smso);
            read_pair("rmul", "smul", &cap_rmul, &cap_smul);
        }
    }
    restore_ttou_handler();
    pfm_cleanup_rls(&rec);
}

int putchar_current(int c)
{
    return std::putc(c, current_stream);
}

void emit(const char *cap)
{
    if (cap != nullptr)
        tputs(cap, 1, putchar_current);
}

// `is_tty` tells whether `stream` is a terminal: -1 until the first style
// change of a text asks, then kept for the rest of that text.
void change_style(int style, FILE *stream, int &is_tty)
{
    if (style == current_style)
        return;
    current_style = style;
    if (term_state != Term::on)
        return;
    if (is_tty < 0)
        is_tty = isatty(fileno(stream));
    if (!is_tty)
        return;
    if (!(style & kBold))
        emit(cap_sgr0);
    if (!(style & kStandout))
        emit(cap_rmso);
    if (!(style & kUnderline))
        emit(cap_rmul);
    if (style & kBold)
        emit(cap_bold);
    if (style & kStandout)
        emit(cap_smso);
    if (style & kUnderline)
        emit(cap_smul);
}

// The style bit of the marker at `p`, or 0 when `p` does not start one.
int marker_bit(const char *p, bool *on)
{
    if (p[0] != '\001' || p[1] != '\001' || (p[2] != '0' && p[2] != '1'))
        return 0;
    *on = p[2] == '1';
    switch (p[3]) {
    case 'B': return kBold;
    case 'I': return kStandout;
    case 'U': return kUnderline;
    default: return 0;
    }
}

bool put_run(const char *start, const char *end, FILE *stream)
{
    size_t n = static_cast<size_t>(end - start);
    return n == 0 || std::fwrite(start, 1, n, stream) == n;
}

}  // namespace

namespace ks_imsg {

void forget_terminal()
{
    if (!tty_saved)
        return;
    reset_term(0, nullptr);
    tty_saved = false;
}

}  // namespace ks_imsg

extern "C" int imsg_fputs(const char *text, FILE *stream)
{
    ensure_init();
    if (stream == nullptr)
        return -1;
    if (text == nullptr)
        text = "";
    current_stream = stream;
    if (term_state == Term::undecided)
        setup_term();

    // A daemon's standard output is its log: keep each message on one line,
    // reversibly ('\n' inside becomes '|', '|' becomes "||").
    bool join_lines = daemon_active() && stream == st.out && stream != stdout;
    size_t mb_max = MB_CUR_MAX;
    int is_tty = -1;
    const char *run = text;
    const char *p = text;
    while (*p != '\0') {
        if (!join_lines) {
            // Only markers matter here, and their byte \001 is never part of
            // a character of more than one byte: straight to the next one.
            p = strchrnul(p, '\001');
            if (*p == '\0')
                break;
        }
        bool on = false;
        if (int bit = marker_bit(p, &on); bit != 0) {
            if (!put_run(run, p, stream))
                return -1;
            change_style(on ? current_style | bit : current_style & ~bit, stream, is_tty);
            p += 4;
            run = p;
            continue;
        }
        if (join_lines && ((*p == '\n' && p[1] != '\0') || *p == '|')) {
            if (!put_run(run, p, stream) || std::fputs(*p == '|' ? "||" : "|", stream) == EOF)
                return -1;
            run = ++p;
            continue;
        }
        // Whole characters: in Shift-JIS a '|' can be the second byte of one.
        p += mb_max > 1 ? strutl_mblen(p, mb_max) : 1;
    }
    if (!put_run(run, p, stream))
        return -1;
    return std::fflush(stream) == EOF ? -1 : 0;
}
