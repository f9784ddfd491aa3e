// Layer 2: the message core, above the framework and the storage.
//
// Message formatting into memory, with the calling convention of imsg_print,
// and the tagged records of test tagging: a tagged message names itself
// (subsystem, index, catalog number), shows its raw format and each
// argument's rendering, so that tests can check messages whatever their
// wording and language.
#include "imsg_internal.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "ks/pfm.h"
#include "ks/stg_heap.h"
#include "ks/strutl.h"

using namespace ks_imsg;

namespace {

// Appends pieces to a buffer of `size` bytes, each cut to the room left;
// the result is always terminated.
class Writer {
public:
    Writer(char *buf, size_t size) : buf_(buf), size_(size)
    {
        if (size_ > 0)
            buf_[0] = '\0';
    }

    void add(const char *text, size_t n)
    {
        if (size_ == 0 || used_ + 1 >= size_)
            return;
        size_t room = size_ - 1 - used_;
        if (n > room)
            n = room;
        std::memcpy(buf_ + used_, text, n);
        used_ += n;
        buf_[used_] = '\0';
    }
    void add(const char *text) { add(text, std::strlen(text)); }

    // `text` with form feed, newline, carriage return, tab and vertical tab
    // shown as a backslash and a letter.
    void add_named(const char *text)
    {
        static const char controls[] = "\f\n\r\t\v";
        static const char *const names[] = {"\\f", "\\n", "\\r", "\\t", "\\v"};
        const char *run = text;
        for (const char *p = text; *p != '\0'; p++) {
            if (const char *c = std::strchr(controls, *p)) {
                add(run, static_cast<size_t>(p - run));
                add(names[c - controls]);
                run = p + 1;
            }
        }
        add(run);
    }

    size_t used() const { return used_; }

private:
    char *buf_;
    size_t size_;
    size_t used_ = 0;
};

constexpr const char *kNullString = "<<<NULL STRING>>>";

// Renders one value with its directive alone, stars first, into the writer.
template <typename T>
void render(Writer &w, const char *directive, int stars, int width, int precision, T value,
            bool name_controls)
{
    char local[1024];
    char *text = local;
    size_t size = sizeof local;
    for (int attempt = 0; attempt < 2; attempt++) {
        int n;
        // The directive comes from the message's own format, already
        // scanned: its stars and kind match these arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (stars == 2)
            n = std::snprintf(text, size, directive, width, precision, value);
        else if (stars == 1)
            n = std::snprintf(text, size, directive, width != INT_MIN ? width : precision, value);
        else
            n = std::snprintf(text, size, directive, value);
#pragma GCC diagnostic pop
        if (n < 0)
            break;
        if (static_cast<size_t>(n) < size) {
            if (name_controls)
                w.add_named(text);
            else
                w.add(text, static_cast<size_t>(n));
            break;
        }
        if (attempt == 0) {
            size = static_cast<size_t>(n) + 1;
            text = static_cast<char *>(stg_malloc(size));
            if (text == nullptr)
                return;
        }
    }
    if (text != local)
        stg_free(text);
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
            result = imsg_ate_vsnprintf(buf, static_cast<int>(bound), table, num, format, ap);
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

    st.capture_started = capture_was_started;
    st.ate_started = ate_was_started;
    return result;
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

extern "C" int imsg_ate_vsnprintf(char *buf, int size, const ks_msg_table_t *table, int num,
                                  const char *format, va_list ap)
{
    Writer w(buf, size > 0 ? static_cast<size_t>(size) : 0);
    char id[32768];
    std::snprintf(id, sizeof id, "\n%s%s%s%d%s%d%s", "TAG_ID:",
                  table != nullptr ? table->subsys : "no subsys", "!!",
                  table != nullptr ? num : -1, "!!",
                  table != nullptr ? table->msg_catnums[num] : -1, ":END_ID\n");
    w.add(id);
    w.add("TAG_RAW:");
    w.add_named(format);
    w.add(":END_RAW\n");
    w.add("TAG_VALUES:");

    va_list aq;
    va_copy(aq, ap);
    bool first = true;
    int pos = 0;
    for (;;) {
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
                render(w, directive, stars, width, precision, s, true);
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
    return static_cast<int>(w.used());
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
