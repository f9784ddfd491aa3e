// Layer 0 (base): the report hook of ks_report.h.
#include "ks_report.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

#include "ks_io.h"

namespace ks_report {

namespace {

// Set once at load time by the higher modules, read on every report.
std::atomic<sink_fn> sink{nullptr};
std::atomic<void (*)()> gate_inhibit{nullptr};
std::atomic<void (*)()> gate_enable{nullptr};

// Set while a guarded report of this thread prints.
thread_local bool reporting_here;

// What the message core prints before a text of `type` when nothing has
// changed its settings.
const char *default_prefix(int type)
{
    switch (type) {
    case IMSG_WARNING: return "noname: Warning: ";
    case IMSG_ERROR: return "noname: Error: ";
    case IMSG_TRACE: return ">>> (noname): ";
    default: return "";
    }
}

// The raw writer: the table's default text, formatted into a buffer of its
// own (a longer text is cut), after the default prefix of its type.
void write_raw(int type, const ks_msg_table_t *table, int num, va_list ap)
{
    if (table == nullptr || num < 0 || num >= table->count)
        return;
    char text[1024];
    int n = std::snprintf(text, sizeof text, "%s", default_prefix(type));
    if (n < 0)
        return;
    size_t used = static_cast<size_t>(n);
    int m = std::vsnprintf(text + used, sizeof text - used, table->msg_txts[num], ap);
    if (m < 0)
        return;
    used += static_cast<size_t>(m) < sizeof text - used ? static_cast<size_t>(m)
                                                        : sizeof text - used - 1;
    bool to_stdout = type >= IMSG_OK && type <= IMSG_BOX_NOPREFIX;
    ks_io::write_all(to_stdout ? STDOUT_FILENO : STDERR_FILENO, text, used);
}

void deliver(int type, const ks_msg_table_t *table, int num, va_list ap)
{
    if (sink_fn s = sink.load(std::memory_order_acquire))
        s(type, table, num, ap);
    else
        write_raw(type, table, num, ap);
}

void call(std::atomic<void (*)()> &fn)
{
    if (void (*f)() = fn.load(std::memory_order_acquire))
        f();
}

}  // namespace

void set_sink(sink_fn s)
{
    sink.store(s, std::memory_order_release);
}

void set_gate(void (*inhibit)(), void (*enable)())
{
    gate_inhibit.store(inhibit, std::memory_order_release);
    gate_enable.store(enable, std::memory_order_release);
}

void print(int type, const ks_msg_table_t *table, int num, ...)
{
    va_list ap;
    va_start(ap, num);
    deliver(type, table, num, ap);
    va_end(ap);
}

void print_guarded(int type, const ks_msg_table_t *table, int num, ...)
{
    if (reporting_here)
        return;
    call(gate_inhibit);
    reporting_here = true;
    va_list ap;
    va_start(ap, num);
    deliver(type, table, num, ap);
    va_end(ap);
    reporting_here = false;
    call(gate_enable);
}

void vprint_failure(int type, const ks_msg_table_t *table, int num, va_list ap)
{
    call(gate_inhibit);
    deliver(type, table, num, ap);
}

RawLine &RawLine::add(const char *text)
{
    while (text != nullptr && *text != '\0' && len_ < sizeof buf_ - 1)
        buf_[len_++] = *text++;
    return *this;
}

RawLine &RawLine::add(int n)
{
    char digits[16];
    size_t k = 0;
    unsigned u = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    do
        digits[k++] = static_cast<char>('0' + u % 10);
    while ((u /= 10) != 0);
    if (n < 0)
        digits[k++] = '-';
    while (k > 0 && len_ < sizeof buf_ - 1)
        buf_[len_++] = digits[--k];
    return *this;
}

void RawLine::write_out() const
{
    ks_io::write_all(STDERR_FILENO, buf_, len_);
}

}  // namespace ks_report
