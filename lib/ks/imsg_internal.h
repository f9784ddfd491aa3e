// State and helpers shared by the sources of the message module (imsg.cpp,
// imsg_cat.cpp, imsg_fmt.cpp, imsg_log.cpp, imsg_redirect.cpp). Nothing here
// is exported from the library.
#ifndef KS_IMSG_INTERNAL_H
#define KS_IMSG_INTERNAL_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "ks/imsg.h"

namespace ks_imsg {

constexpr size_t kPrefixSize = 128;          // a prefix format
constexpr size_t kFirstPrintBuffer = 16384;  // first size of a print buffer
constexpr size_t kStampSize = 32;            // a trace time stamp

// The module's process-wide state (one instance, in imsg.cpp).
struct State {
    bool initialised = false;
    char *app_name = nullptr;      // the default text or a heap copy
    char *message_home = nullptr;  // likewise
    char *errnum_file = nullptr;   // likewise
    FILE *errnum_stream = nullptr;
    FILE *out = nullptr;  // the module's standard output and error
    FILE *err = nullptr;
    int subsys_flag = 0;
    int ok_flag = 0;
    int suppress_prefix = 0;
    int io_interleave = 0;
    imsg_out_fn_t out_fns[IMSG_TYPE_COUNT] = {
        imsg_append_proc_default, imsg_append_proc_default, imsg_append_proc_default,
        imsg_append_proc_default, imsg_append_proc_default, imsg_append_proc_default,
        imsg_append_proc_default, imsg_append_proc_default, imsg_append_proc_default,
        imsg_append_proc_default, imsg_append_proc_suppress};
    void *redirect_context = nullptr;
    imsg_clock_fn_t clock_fn = nullptr;
    void *clock_arg = nullptr;
    int dup_output = 0;
    bool dup_output_read = false;
    int cur_type = IMSG_OK;
    bool ate_enabled = false;
    bool ate_started = false;
    bool capture_enabled = false;
    bool capture_started = false;
    char capture_file[1024] = {};
};
extern State st;

// The log and daemon state of imsg_log.cpp, read by the print pipeline.
struct LogState {
    int nesting = 0;          // above 0 while a log file is open
    int is_tty = 0;           // the log stream is a terminal
    FILE *stream = nullptr;   // the log stream while open
    int no_extra_nl = 0;      // drained pipe lines get no newline
    int per_line_stamp = 0;   // a daemon stamps each message of the log
    char *daemon_name = nullptr;  // set once the process is a daemon
    int daemon = 0;
    FILE *suspended_err = nullptr;  // both set while daemon logging is suspended
    FILE *suspended_out = nullptr;
    time_t reopen_time = 0;
};
extern LogState lg;

// Records the command line for the command history; installed by the
// command-line module when it is loaded (it is above this one). A program
// that does not link that module cannot ask for the record either.
using record_command_fn = void (*)(const char *command, int argc, char **argv);
extern record_command_fn record_command;

inline void ensure_init()
{
    if (!st.initialised)
        imsg_initialize();
}

inline bool valid_type(int type) { return type >= 0 && type < IMSG_TYPE_COUNT; }

// True when the trace diagnostics of the module itself are wanted.
bool trace_self();

// Builds the prefix format of `type` into `buf` (kPrefixSize bytes) and
// returns it. Each caller keeps its own buffer: building a prefix may print.
const char *prefix_format(int type, int use_subsys, char *buf, size_t size);

// The format of a message: the literal itself (num == -1) or the catalog
// text. A null literal or a bad index prints the internal error naming
// `where` ("vsprintf" style) and gives null.
const char *message_format(const void *msg, int num, const char *null_where,
                           const char *index_where);

// Appends the capture line of a catalogued message when capture is enabled
// and started.
void capture_message(const ks_msg_table_t *table, int num);

// The time stamp of a trace prefix, "14:03:59.071": the time of day of
// date_get_timeval and its milliseconds, into `stamp` of `size` bytes (at
// least kStampSize + 1).
void trace_stamp(char *stamp, size_t size);

// The tagged record of imsg_ate_vsnprintf, cut to `size` bytes as there.
// Returns the length of the complete record, as vsnprintf does, so that a
// caller that grows its buffer sees a record that was cut; -1 when a value
// could not be rendered (no memory for a long string value).
int ate_format(char *buf, size_t size, const ks_msg_table_t *table, int num, const char *format,
               va_list ap, size_t *written);

// How one formatting call takes part in the capture log.
enum class Capture {
    start,    // starts capture for the call: a catalogued message is recorded
    inherit,  // recorded only while a surrounding call has started capture
    skip,     // not recorded (a print's second pass: one line per message)
};

// The text step shared by the print pipeline and the formatting operations:
// obtains the format of `msg`/`num` (message_format), then writes the tagged
// record when tagging is enabled and started, else records the capture line
// and formats the text. `start_tagging` sets the tagging-started flag for the
// call; both started flags are restored afterwards, so a nested call does
// not end what its caller started. At most `size` bytes go to `buf`, or any
// number when `unbounded` (the caller provides the room). Returns the
// length of the complete text, or -1; `*reported`, when not null, tells
// whether a -1 comes from a null literal or a bad index, already printed as
// an internal error (and then `buf` is left as it was).
int format_text(char *buf, size_t size, bool unbounded, const void *msg, int num, va_list ap,
                bool start_tagging, Capture capture, bool *reported);

// A translation may serve as the printf format of `default_text` only when
// it takes exactly the same arguments in the same order (kinds, stars and
// length letters alike) and holds no directive the scanner does not know.
bool same_arguments(const char *translation, const char *default_text);

// Daemon logging is set up and not suspended.
bool daemon_active();
// Before a print: re-open the daemon log when due and drain its pipes.
void log_before_print();
// What log_before_print does, installed by the log files and daemon logging
// (above this layer) when they are loaded; null without them.
using log_hook_fn = void (*)();
extern log_hook_fn log_before_print_hook;
// Puts the terminal settings saved for highlighting back and forgets them;
// a daemon set-up calls it before leaving the terminal.
void forget_terminal();

// The registered destination that a compatibility procedure of the older
// redirection interface stands for; false when `fn` is none of them.
bool resolve_compat(imsg_out_fn_t fn, imsg_out_fn_t *target, void **context);

}  // namespace ks_imsg

#endif
