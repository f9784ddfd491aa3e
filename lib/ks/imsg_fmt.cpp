// Layer 2: the message core, above the framework and the storage.
//
// Message formatting into memory, with the calling convention of imsg_print:
// into a bounded or an unbounded buffer, a heap buffer grown to fit, or
// behind the prefix of a message type; and the tagged records of test
// tagging: a tagged message names itself (subsystem, index, catalog
// number), shows its raw format and each argument's rendering, so that
// tests can check messages whatever their wording and language.
#include "imsg_internal.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "ks/pfm.h"
#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "imsg_msg.h"

using namespace ks_imsg;

namespace {

// Appends pieces to a buffer of `size` bytes, each cut to the room left;
// the result is always terminated (when `size` is above 0). It also counts
// the bytes that the pieces would have taken uncut, so that a caller that
// grows its buffer learns how much a cut record needs.
class Writer {
public:
    Writer(char *buf, size_t size) : buf_(buf), size_(size)
    {
        if (size_ > 0)
            buf_[0] = '\0';
    }

    void add(const char *text, size_t n)
    {
        wanted_ += n;
        size_t room = this->room();
        if (n > room)
            n = room;
        if (n == 0)
            return;
        std::memcpy(buf_ + used_, text, n);
        used_ += n;
        buf_[used_] = '\0';
    }
    void add(const char *text) { add(text, std::strlen(text)); }
    void add(long value)
    {
        char text[24];
        int n = std::snprintf(text, sizeof text, "%ld", value);
        add(text, static_cast<size_t>(n));
    }

    // `text` with its control characters shown by their names.
    void add_named(const char *text)
    {
        const char *run = text;
        for (const char *p = text; *p != '\0'; p++) {
            if (const char *name = control_name(*p)) {
                add(run, static_cast<size_t>(p - run));
                add(name, 2);
                run = p + 1;
            }
        }
        add(run);
    }

    // Renders one value with its directive alone, straight into the room
    // left, so that no rendering is ever longer than what can still be kept
    // ("%5000d" of 1 in a 100-byte buffer writes 99 bytes, not 5000). With
    // `name_controls` the rendering's control characters are then shown by
    // their names in place, cut to the room; `extra_names` is the number of
    // control characters of the complete rendering when the caller knows it
    // (-1: count those of the part that was rendered).
    template <typename... Args>
    void render(bool name_controls, long extra_names, const char *directive, Args... args)
    {
        size_t room = this->room();
        char *tail = size_ > 0 ? buf_ + used_ : nullptr;
        // The directive comes from the message's own format, already
        // scanned: its stars and kind match these arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        int n = std::snprintf(tail, size_ > 0 ? room + 1 : 0, directive, args...);
#pragma GCC diagnostic pop
        if (n < 0) {
            // A value the C library cannot render (a wide character with no
            // multibyte form): no value, as for an empty one.
            if (tail != nullptr)
                *tail = '\0';
            return;
        }
        size_t rendered = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        if (!name_controls) {
            wanted_ += static_cast<size_t>(n);
            used_ += rendered;
            return;
        }
        // Keep the longest start of the rendering whose named form fits the
        // room, then widen it from its end backwards: each byte moves to a
        // place at or after its own, so none is overwritten before it is
        // read. A name that fits only by half keeps its backslash, as a cut
        // raw format does: the cut record is always the start of the whole.
        size_t seen = 0;
        for (size_t i = 0; i < rendered; i++)
            seen += control_name(tail[i]) != nullptr;
        size_t keep = 0, named = 0;
        for (; keep < rendered; keep++) {
            size_t width = control_name(tail[keep]) != nullptr ? 2 : 1;
            if (named + width > room)
                break;
            named += width;
        }
        const char *half = keep < rendered && named < room ? control_name(tail[keep]) : nullptr;
        for (size_t i = keep, j = named; i > 0;) {
            char c = tail[--i];
            if (const char *name = control_name(c)) {
                tail[--j] = name[1];
                tail[--j] = name[0];
            } else {
                tail[--j] = c;
            }
        }
        if (half != nullptr)
            tail[named++] = half[0];
        if (tail != nullptr)
            tail[named] = '\0';
        used_ += named;
        wanted_ +=
            static_cast<size_t>(n) + (extra_names >= 0 ? static_cast<size_t>(extra_names) : seen);
    }

    size_t used() const { return used_; }
    size_t wanted() const { return wanted_; }

private:
    size_t room() const { return size_ == 0 ? 0 : size_ - 1 - used_; }

    // Form feed, newline, carriage return, tab and vertical tab are shown as
    // a backslash and a letter: "\\n" for a newline.
    static const char *control_name(char c)
    {
        static const char controls[] = "\f\n\r\t\v";
        static const char *const names[] = {"\\f", "\\n", "\\r", "\\t", "\\v"};
        const char *p = c != '\0' ? std::strchr(controls, c) : nullptr;
        return p != nullptr ? names[p - controls] : nullptr;
    }

    char *buf_;
    size_t size_;
    size_t used_ = 0;
    size_t wanted_ = 0;
};

constexpr const char *kNullString = "<<<NULL STRING>>>";

// The number of control characters that a plain "%s" directive shows of
// `s`: those of its first `precision` bytes (all with no precision). -1 for
// "%ls", whose argument is a wide string.
long shown_controls(const char *directive, int star_precision, const char *s)
{
    if (std::strchr(directive, 'l') != nullptr)
        return -1;
    long precision = -1;
    if (const char *dot = std::strchr(directive, '.')) {
        if (dot[1] == '*')
            precision = star_precision;  // negative: as if none were given
        else
            precision = std::strtol(dot + 1, nullptr, 10);
    }
    size_t len = precision < 0 ? std::strlen(s) : strnlen(s, static_cast<size_t>(precision));
    long count = 0;
    for (size_t i = 0; i < len; i++)
        count += std::strchr("\f\n\r\t\v", s[i]) != nullptr;
    return count;
}

// One value: its '*' arguments (`stars` of them, width first) and then the
// value itself, rendered by `w`.
template <typename T>
void render(Writer &w, const char *directive, int stars, int width, int precision, T value,
            bool name_controls, long extra_names = -1)
{
    if (stars == 2)
        w.render(name_controls, extra_names, directive, width, precision, value);
    else if (stars == 1)
        w.render(name_controls, extra_names, directive, width != INT_MIN ? width : precision,
                 value);
    else
        w.render(name_controls, extra_names, directive, value);
}

}  // namespace

namespace ks_imsg {

int format_text(char *buf, size_t size, bool unbounded, const void *msg, int num, va_list ap,
                bool start_tagging, Capture capture, bool *reported)
{
    bool ate_was_started = st.ate_started;
    bool capture_was_started = st.capture_started;
    if (start_tagging)
        st.ate_started = true;
    if (capture == Capture::start)
        st.capture_started = true;

    int result = -1;
    const char *format = message_format(msg, num, "vsprintf/NOMSG", "vsprintf");
    auto table = num == -1 ? nullptr : static_cast<const ks_msg_table_t *>(msg);
    if (format != nullptr) {
        if (st.ate_enabled && st.ate_started) {
            size_t bound = unbounded || size > INT_MAX ? INT_MAX : size;
            result = ate_format(buf, bound, table, num, format, ap, nullptr);
        } else {
            if (capture != Capture::skip)
                capture_message(table, num);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            result = unbounded ? std::vsprintf(buf, format, ap)
                               : strutl_vsnprintf(buf, size, format, ap);
#pragma GCC diagnostic pop
        }
    }
    if (reported != nullptr)
        *reported = format == nullptr;

    // Written back only when this call changed them: a plain format from
    // another thread (a trace line) then only reads the shared flags.
    if (capture == Capture::start)
        st.capture_started = capture_was_started;
    if (start_tagging)
        st.ate_started = ate_was_started;
    return result;
}

int ate_format(char *buf, size_t size, const ks_msg_table_t *table, int num, const char *format,
               va_list ap, size_t *written)
{
    Writer w(buf, size);
    bool listed = table != nullptr && num >= 0 && num < table->count;
    w.add("\n");
    w.add("TAG_ID:");
    w.add(table != nullptr ? table->subsys : "no subsys");
    w.add("!!");
    w.add(table != nullptr ? static_cast<long>(num) : -1L);
    w.add("!!");
    w.add(listed ? static_cast<long>(table->msg_catnums[num]) : -1L);
    w.add(":END_ID\n");
    w.add("TAG_RAW:");
    w.add_named(format != nullptr ? format : "");
    w.add(":END_RAW\n");
    w.add("TAG_VALUES:");

    va_list aq;
    va_copy(aq, ap);
    bool first = true;
    int pos = 0;
    while (format != nullptr) {
        char directive[256];
        int next = 0, kind = 0, star_width = 0, star_precision = 0;
        if (!strutl_find_printf_directive(format, pos, sizeof directive, directive, &next, &kind,
                                          &star_width, &star_precision))
            break;  // the end, or a directive whose argument is unknown
        if (std::strlen(directive) + 1 >= sizeof directive)
            break;  // cut to fit: formatting the rest would misread the arguments
        pos = next;
        PFM_ASSERT(kind > strutl_printf_kind_null && kind < strutl_printf_kind_end_marker);
        if (kind == strutl_printf_kind_percent)
            continue;
        int width = star_width ? va_arg(aq, int) : INT_MIN;
        int precision = star_precision ? va_arg(aq, int) : INT_MIN;
        int stars = star_width + star_precision;
        if (!first)
            w.add("!!");
        first = false;
        switch (kind) {
        case strutl_printf_kind_pointer:
            render(w, directive, stars, width, precision, va_arg(aq, void *), false);
            break;
        case strutl_printf_kind_string: {
            const char *s = va_arg(aq, const char *);
            if (s == nullptr)
                w.add(kNullString);
            else
                render(w, directive, stars, width, precision, s, true,
                       shown_controls(directive, precision, s));
            break;
        }
        case strutl_printf_kind_double:
            render(w, directive, stars, width, precision, va_arg(aq, double), false);
            break;
        case strutl_printf_kind_int:
            render(w, directive, stars, width, precision, va_arg(aq, int), false);
            break;
        case strutl_printf_kind_uint:  // also %lc, whose wint_t is an unsigned int
            render(w, directive, stars, width, precision, va_arg(aq, unsigned), false);
            break;
        case strutl_printf_kind_long:
            render(w, directive, stars, width, precision, va_arg(aq, long), false);
            break;
        case strutl_printf_kind_ulong:
            render(w, directive, stars, width, precision, va_arg(aq, unsigned long), false);
            break;
        case strutl_printf_kind_longlong:
            render(w, directive, stars, width, precision, va_arg(aq, long long), false);
            break;
        case strutl_printf_kind_ulonglong:
            render(w, directive, stars, width, precision, va_arg(aq, unsigned long long), false);
            break;
        default:
            pfm_panic(__FILE__, __LINE__);
        }
    }
    va_end(aq);
    w.add(":END_VALUES\n");
    if (written != nullptr)
        *written = w.used();
    return w.wanted() > INT_MAX ? -1 : static_cast<int>(w.wanted());
}

}  // namespace ks_imsg

namespace {

// Formats `msg` into `buf` for the taggable operations (`size` 0: no
// bound). `capture` says whether the call starts the capture log.
int format_taggable(int mode, char *buf, int size, const void *msg, int num, va_list ap,
                    bool capture)
{
    // Initialise first: initialisation reads TESSEL_ENABLE_ATE_MESSAGES and
    // must not undo what mode 3 sets for this call.
    ensure_init();
    bool set_enabled = false;
    if (mode == IMSG_TAG_ALWAYS && !st.ate_enabled) {
        st.ate_enabled = true;
        set_enabled = true;
    }
    bool start_tagging = mode == IMSG_TAG_TAGGABLE || mode == IMSG_TAG_ALWAYS;
    int result = format_text(buf, size > 0 ? static_cast<size_t>(size) : 0, size == 0, msg, num,
                             ap, start_tagging, capture ? Capture::start : Capture::inherit,
                             nullptr);
    if (set_enabled)
        st.ate_enabled = false;
    return result;
}

// The growing formatter. `start_flags` starts tagging and capture for the
// call (the variadic form); otherwise it takes part only in what a
// surrounding call started.
int format_growing(char **result, int start_size, int max_size, const void *msg, int num,
                   va_list ap, bool start_flags)
{
    ensure_init();
    if (max_size < start_size || start_size <= 0) {
        if (trace_self())
            std::fprintf(stderr,
                         "ERROR im imsg_dynamic_len_vsnprintf(): passed max_size argument is "
                         "greater than passed start_size argument, or start_size argument is "
                         "less or equal to 0.\nmax_size = %d,\tstart_size = %d\n",
                         max_size, start_size);
        return -1;
    }
    // The step after a failed attempt, a fifth of the span; at least 1, so
    // that a span below 5 still moves on (and ends) instead of retrying
    // the same size for ever.
    int step = static_cast<int>(static_cast<float>(max_size - start_size) / 5.0f);
    if (step < 1)
        step = 1;
    // Every attempt is larger than the last (a text that did not fit gets
    // its length + 1, which is above the size that failed), so the loop ends
    // at max_size.
    long long size = start_size;
    for (int attempt = 0;; attempt++) {
        auto buf = static_cast<char *>(stg_malloc(static_cast<size_t>(size)));
        if (buf == nullptr) {
            if (trace_self())
                std::fprintf(stderr,
                             "ERROR in imsg_dynamic_len_vsnprintf(): cannot allocate a string of "
                             "size %d\n",
                             static_cast<int>(size));
            return -1;
        }
        // The capture line is written once per message, by the first
        // attempt; the retries format the same message again.
        Capture capture = attempt > 0   ? Capture::skip
                          : start_flags ? Capture::start
                                        : Capture::inherit;
        va_list aq;
        va_copy(aq, ap);
        int n = format_text(buf, static_cast<size_t>(size), false, msg, num, aq, start_flags,
                            capture, nullptr);
        va_end(aq);
        if (n >= 0 && n < size) {
            *result = buf;
            return n;
        }
        stg_free(buf);
        size = n >= 0 ? static_cast<long long>(n) + 1 : size + step;
        if (size > max_size)
            break;
    }
    if (trace_self())
        std::fprintf(stderr,
                     "Error, max buffer size %d passed to imsg_dynamic_len_vsnprintf() is not "
                     "sufficient to hold the string.\n",
                     max_size);
    *result = nullptr;
    return -1;
}

// The filled prefix of imsg_snprintf_type: the application name has no
// bound of its own, so it is cut here, and a cut prefix is reported as too
// large for the caller's buffer, which it would not fit either.
char filled_prefix[153600];

}  // namespace

extern "C" int imsg_vsnprintf_taggable(int mode, char *buf, int size, const void *msg, int num,
                                       va_list ap)
{
    return format_taggable(mode, buf, size, msg, num, ap, true);
}

extern "C" int imsg_snprintf_taggable(int mode, char *buf, int size, const void *msg, int num, ...)
{
    va_list ap;
    va_start(ap, num);
    int n = format_taggable(mode, buf, size, msg, num, ap, true);
    va_end(ap);
    return n;
}

extern "C" int imsg_snprintf(char *buf, int size, const void *msg, int num, ...)
{
    va_list ap;
    va_start(ap, num);
    int n = format_taggable(IMSG_TAG_TAGGABLE, buf, size, msg, num, ap, true);
    va_end(ap);
    return n;
}

extern "C" int imsg_vsnprintf(char *buf, int size, const void *msg, int num, va_list ap)
{
    return format_taggable(IMSG_TAG_PLAIN, buf, size, msg, num, ap, false);
}

extern "C" int imsg_vsprintf(char *buf, const void *msg, int num, va_list ap)
{
    return format_taggable(IMSG_TAG_PLAIN, buf, 0, msg, num, ap, false);
}

extern "C" int imsg_sprintf(char *buf, const void *msg, int num, ...)
{
    va_list ap;
    va_start(ap, num);
    int n = format_taggable(IMSG_TAG_PLAIN, buf, 0, msg, num, ap, false);
    va_end(ap);
    return n;
}

extern "C" int imsg_dynamic_len_vsnprintf(char **result, int start_size, int max_size,
                                          const void *msg, int num, va_list ap)
{
    return format_growing(result, start_size, max_size, msg, num, ap, false);
}

extern "C" int imsg_dynamic_len_snprintf(char **result, int start_size, int max_size,
                                         const void *msg, int num, ...)
{
    va_list ap;
    va_start(ap, num);
    int n = format_growing(result, start_size, max_size, msg, num, ap, true);
    va_end(ap);
    return n;
}

extern "C" int imsg_snprintf_type(char *buf, int size, int type, const void *msg, int num, ...)
{
    ensure_init();
    char format[kPrefixSize];
    prefix_format(type, 0, format, sizeof format);
    // Surplus arguments are ignored by the shorter prefix formats.
    int n;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (type == IMSG_TRACE) {
        char stamp[kStampSize + 1];
        trace_stamp(stamp, sizeof stamp);
        n = strutl_snprintf(filled_prefix, sizeof filled_prefix, format, stamp, st.app_name, "");
    } else {
        n = strutl_snprintf(filled_prefix, sizeof filled_prefix, format, st.app_name, "");
    }
#pragma GCC diagnostic pop
    if (n < 0 || static_cast<size_t>(n) >= sizeof filled_prefix || size <= 0 ||
        strutl_cpy_buf(buf, filled_prefix, static_cast<size_t>(size)) != 0) {
        imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, imsg_msg::kMsgStringBufferTooSmall);
        return -1;
    }
    va_list ap;
    va_start(ap, num);
    int result = imsg_vsnprintf(buf + n, size - n, msg, num, ap);
    va_end(ap);
    return result;
}

extern "C" int imsg_ate_vsnprintf(char *buf, int size, const ks_msg_table_t *table, int num,
                                  const char *format, va_list ap)
{
    size_t written = 0;
    ate_format(buf, size > 0 ? static_cast<size_t>(size) : 0, table, num, format, ap, &written);
    return static_cast<int>(written);
}

extern "C" int imsg_ate_tagging_is_enabled(void)
{
    ensure_init();
    return st.ate_enabled;
}

extern "C" void imsg_ate_enable_tagging(void)
{
    ensure_init();
    st.ate_enabled = true;
}

extern "C" void imsg_ate_disable_tagging(void)
{
    ensure_init();
    st.ate_enabled = false;
}

// The tag texts are compile-time constants here; their lengths need no
// preparation. Kept for the module's initialisation order.
extern "C" void imsg_ate_init(void) {}
