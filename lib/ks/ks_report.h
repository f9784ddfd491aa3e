// Layer 0 (base): needs only the C library.
//
// The report hook. The modules below the message core (the framework, the
// heap and areas, the base layer itself) print their catalogued messages
// through it instead of calling the message core by name: calls only go
// down. The message core installs itself as the sink when it is loaded;
// until then, and in a program that does not link it, a raw writer prints
// the table's default text to descriptor 2 (descriptor 1 for the types of
// standard output). The framework likewise installs its signal inhibition
// as the gate that a guarded report holds while it prints. Not installed.
#ifndef KS_REPORT_H
#define KS_REPORT_H

#include <cstdarg>
#include <cstddef>

#include "ks/imsg.h"

namespace ks_report {

// Prints message `num` of `table` as message type `type`, with the
// arguments of its text: the message core's imsg_print_sharedv.
using sink_fn = void (*)(int type, const ks_msg_table_t *table, int num, va_list ap);
void set_sink(sink_fn sink);

// The framework's pfm_inhibit and pfm_enable.
void set_gate(void (*inhibit)(), void (*enable)());

// Prints message `num` of `table` as `type` through the sink.
void print(int type, const ks_msg_table_t *table, int num, ...);

// The same, for a module whose own calls the printing may re-enter (the
// heap: the message core allocates while it prints a trace of the heap).
// A guarded report made while another one of this thread prints is
// dropped, not printed in turn; signals stay inhibited meanwhile, so that
// no pfm_raise leaves the print with the guard still set.
void print_guarded(int type, const ks_msg_table_t *table, int num, ...);

// For a failed invariant: holds the gate for good (nothing may raise out of
// the failure, and the process ends after it), then prints as print() does.
void vprint_failure(int type, const ks_msg_table_t *table, int num, va_list ap);

// A line for descriptor 2 formatted by hand, with async-signal-safe calls
// only: for a signal handler, and for a failure nested in the printing of
// another, where printing through the sink is not possible.
class RawLine {
public:
    RawLine &add(const char *text);
    RawLine &add(int n);
    // Writes the line to descriptor 2, again after an interruption.
    void write_out() const;

private:
    char buf_[1024];
    size_t len_ = 0;
};

}  // namespace ks_report

#endif
