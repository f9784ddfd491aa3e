// Layer 3: above the message core.
//
// Command-line parsing: the current command, the command history of the
// host, the command stack, joining an argument vector, and the report of
// obsolete syntax.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <cstdint>
#include <fcntl.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include "clp_msg.h"
#include "imsg_internal.h"
#include "ks/clp.h"
#include "ks/credutl.h"
#include "ks/date.h"
#include "ks/fileutl.h"
#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "ks_io.h"
#include "ks_product_internal.h"

namespace {

constexpr size_t kCommandSize = 256;
char current_command[kCommandSize + 1] = "No command";

// ---- The history file -----------------------------------------------------
//
// One line per command or note, appended by whichever process of the host
// writes it. Each line is a single write to a descriptor opened with
// O_APPEND, so lines of processes writing at once never interleave; the
// texts have their control characters escaped, so that a command or note
// holding a newline cannot forge a line of its own.

constexpr size_t kPathSize = 1024;
constexpr size_t kStampSize = 32 + 4;  // the strftime part, milliseconds, a blank

bool history_path(char *path, const char *sub1, const char *sub2)
{
    // The lookup that does not end the process: a host without a data
    // directory simply has no history.
    return ks_product::hostdata_path(path, kPathSize, sub1, sub2) == 0;
}

bool history_switch_on()
{
    char path[kPathSize];
    return history_path(path, "config", "collect_history") && fileutl_exists(path, 1);
}

// A history switch of a note writer: decided at its first call, then kept.
struct HistorySwitch {
    bool decided = false;
    bool on = false;
    bool enabled()
    {
        if (!decided) {
            on = history_switch_on();
            decided = true;
        }
        return on;
    }
};
HistorySwitch notes_switch, numbered_notes_switch;

// The bytes that `text` takes in a history line.
size_t escaped_length(const char *text)
{
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++)
        n += *p == '\n' || *p == '\r' || *p == '\t' ? 2 : *p < 0x20 || *p == 0x7f ? 4 : 1;
    return n;
}

// Appends `text` with its control characters escaped: \n, \r, \t, else
// \xHH. Bytes of multibyte characters are kept as they are.
char *append_escaped(char *at, const char *text)
{
    static const char kHex[] = "0123456789abcdef";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        unsigned char c = *p;
        if (c >= 0x20 && c != 0x7f) {
            *at++ = static_cast<char>(c);
            continue;
        }
        *at++ = '\\';
        if (c == '\n' || c == '\r' || c == '\t') {
            *at++ = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        } else {
            *at++ = 'x';
            *at++ = kHex[c >> 4];
            *at++ = kHex[c & 0xf];
        }
    }
    return at;
}

char *append(char *at, const char *text)
{
    size_t n = std::strlen(text);
    std::memcpy(at, text, n);
    return at + n;
}

// The time stamp of a line written now: "2024:03:05:10:11:12.034 ".
void stamp(char *out)
{
    struct timeval tv;
    date_get_timeval(&tv);
    time_t seconds = tv.tv_sec;
    struct tm local;
    out[0] = '\0';
    if (localtime_r(&seconds, &local) != nullptr)
        std::strftime(out, 32, "%Y:%m:%d:%H:%M:%S.", &local);
    size_t n = std::strlen(out);
    std::snprintf(out + n, kStampSize - n, "%03d ", static_cast<int>(tv.tv_usec / 1000));
}

// Appends `line` of `length` bytes to the history file in one write.
// Best effort: every failure is silent.
void write_history(const char *line, size_t length)
{
    char path[kPathSize];
    if (!history_path(path, "log", "tessel_history"))
        return;
    // O_NOFOLLOW: in a directory that others may write, a link planted in
    // the file's place must not make us append to a file of its choice.
    int fd = ks_io::open_file(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
    if (fd < 0)
        return;
    (void)ks_io::write_all(fd, line, length);
    (void)ks_io::close_fd(fd);
}

// Builds a line from the stamp and `parts` (each with `escape` telling
// whether it is a text to escape), then appends it. A line that cannot be
// allocated is not written.
struct Part {
    const char *text;
    bool escape;
};

void history_line(std::initializer_list<Part> parts)
{
    char when[kStampSize];
    stamp(when);
    size_t size = std::strlen(when) + 1;
    for (const Part &p : parts)
        size += p.escape ? escaped_length(p.text) : std::strlen(p.text);
    char *line = static_cast<char *>(stg_malloc(size));
    if (line == nullptr)
        return;
    char *at = append(line, when);
    for (const Part &p : parts)
        at = p.escape ? append_escaped(at, p.text) : append(at, p.text);
    write_history(line, static_cast<size_t>(at - line));
    stg_free(line);
}

void write_note(const char *tag, const char *text)
{
    history_line({{tag != nullptr ? tag : "", true},
                  {" '", false},
                  {text != nullptr ? text : "", true},
                  {"': \n", false}});
}

void write_command_line()
{
    // The user is the number of the real user's SID text ("UNIX:UID-1001"
    // gives 1001), or the whole text when it has no "-".
    credutl_sid_t sid = sysutl_myusid();
    char sid_text[CREDUTL_SID_STR_SIZE];
    credutl_sid_to_str(&sid, sid_text);
    const char *dash = std::strchr(sid_text, '-');
    const char *user = dash != nullptr ? dash + 1 : sid_text;
    char pid[24];
    std::snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
    char cwd[kPathSize];
    bool have_cwd = getcwd(cwd, sizeof cwd) != nullptr;
    history_line({{"(uid=", false},
                  {user, true},
                  {") (pid=", false},
                  {pid, false},
                  {") ", false},
                  {current_command, true},
                  {have_cwd ? " in " : "", false},
                  {have_cwd ? cwd : "", true},
                  {" \n", false}});
}

// ---- The command stack -----------------------------------------------------

constexpr int kStackSize = 10;
const char *cmd_stack[kStackSize];
int stack_index = 0;  // names on the stack: the call level, at most 10
int call_level = 0;   // never below 0: a pop without a push changes nothing
unsigned generation = 0;
unsigned last_generation = 0;
char cmd_string[CLP_MAX_STACK_STRING + 1];

// ---- Joining ---------------------------------------------------------------

// An argument in quotes: first and last characters the same quote, and
// more than the one character (a lone quote opens a string it never
// closes).
bool is_quoted(const char *arg, size_t length)
{
    return length >= 2 && arg[length - 1] == arg[0];
}

}  // namespace

extern "C" void clp_log_cl_args(const char *command, int argc, char **argv)
{
    strutl_cpy_buf(current_command, command != nullptr ? command : "", sizeof current_command);
    size_t len = std::strlen(current_command);
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; i++) {
        size_t arg = std::strlen(argv[i]);
        // Later, shorter arguments are not tried: the line stays in order.
        if (len + arg + 3 > kCommandSize)
            break;
        std::snprintf(current_command + len, sizeof current_command - len, " '%s'", argv[i]);
        len += arg + 3;
    }
    // The switch file is looked for at every call: a host may turn the
    // history on or off while a long-running program records commands.
    if (history_switch_on())
        write_command_line();
}

extern "C" const char *clp_get_command(void)
{
    return current_command;
}

extern "C" void clp_collectdata(const char *tag, const char *text)
{
    write_note(tag, text);
}

extern "C" void clp_collectdatas(const char *tag, const char *text)
{
    if (notes_switch.enabled())
        write_note(tag, text);
}

extern "C" void clp_collectdatai(const char *tag, int number)
{
    if (!numbered_notes_switch.enabled())
        return;
    const char *t = tag != nullptr ? tag : "";
    char note[1024];
    if (number != 0)
        std::snprintf(note, sizeof note, "%.1000s %20d", t, number);
    else
        strutl_cpy_buf(note, t, sizeof note);
    write_note(t, note);
}

extern "C" void clp_collectdata_cleanup(void) {}

extern "C" void clp_push_cmd(const char *name)
{
    call_level++;
    if (stack_index < kStackSize) {
        cmd_stack[stack_index++] = name;
        generation++;
    }
}

extern "C" void clp_pop_cmd(void)
{
    if (call_level == 0)
        return;
    // A level above the stack's ten recorded no name.
    if (call_level-- > kStackSize)
        return;
    if (stack_index > 0) {
        stack_index--;
        generation++;
    }
}

extern "C" const char *clp_get_cmd_stack(unsigned *reader_generation)
{
    if (reader_generation != nullptr && *reader_generation == generation)
        return nullptr;
    if (generation != last_generation) {
        // Outermost first, each name and ":"; the text ends after the last
        // whole name that fits (a name is never cut).
        size_t at = 0;
        for (int i = 0; i < stack_index; i++) {
            const char *name = cmd_stack[i] != nullptr ? cmd_stack[i] : "";
            size_t n = std::strlen(name);
            if (n + 1 >= CLP_MAX_STACK_STRING - at)
                break;
            std::memcpy(cmd_string + at, name, n);
            cmd_string[at + n] = ':';
            at += n + 1;
        }
        cmd_string[at] = '\0';
        last_generation = generation;
    }
    if (reader_generation != nullptr)
        *reader_generation = generation;
    return cmd_string;
}

extern "C" int clp_argv_to_string(int argc, char **argv, stg_area_t *area, char escape, char **out)
{
    if (out == nullptr)
        return 1;
    *out = nullptr;
    size_t size = 1;
    for (int i = 0; i < argc; i++) {
        size_t n = argv[i] != nullptr ? std::strlen(argv[i]) : 0;
        if (n + 3 > SIZE_MAX - size)
            return 1;
        size += n + 3;
    }
    char *text = static_cast<char *>(stg_alloc(area, size));
    if (text == nullptr)
        return 1;
    char *at = text;
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i] != nullptr ? argv[i] : "";
        size_t n = std::strlen(arg);
        if (i > 0)
            *at++ = ' ';
        size_t pos, set_pos;
        if (arg[0] == '\'' || arg[0] == '"') {
            if (!is_quoted(arg, n)) {
                imsg_print(IMSG_ERROR, &_clp_ks_msg_table, clp_msg::kMsgUnterminatedQuote);
                if (area == STG_AREA_HEAP)
                    stg_free(text);
                return 1;
            }
            // 'a b' with the escape \ gives \'a b\': the quotes pass through
            // the shell that the text is handed to.
            if (escape != '\0')
                *at++ = escape;
            std::memcpy(at, arg, n - 1);
            at += n - 1;
            if (escape != '\0')
                *at++ = escape;
            *at++ = arg[n - 1];
        } else if (strutl_find_char_from(arg, 0, " \t\r\n?*~[]", &pos, &set_pos) == 1) {
            *at++ = '"';
            std::memcpy(at, arg, n);
            at += n;
            *at++ = '"';
        } else {
            std::memcpy(at, arg, n);
            at += n;
        }
    }
    *at = '\0';
    *out = text;
    return 0;
}

extern "C" int clp_check_obsolete(void)
{
    const char *value = std::getenv("TESSEL_OBSO_SYN");
    if (value == nullptr || strcasecmp(value, "WARN") == 0) {
        imsg_print(IMSG_WARNING, &_clp_ks_msg_table, clp_msg::kMsgObsoleteSyntax);
        return 0;
    }
    if (strcasecmp(value, "FAIL") == 0) {
        imsg_print(IMSG_ERROR, &_clp_ks_msg_table, clp_msg::kMsgObsoleteSyntax);
        return 1;
    }
    return 0;
}

namespace {

// The message core records the command when the application's name is set
// under tracing.
[[gnu::constructor]] void install_command_recorder()
{
    ks_imsg::record_command = clp_log_cl_args;
}

}  // namespace
