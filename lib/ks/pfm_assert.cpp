// Layer 0 (base): needs only the C library.
//
// Assertions and panics of the process framework: the failure message is
// printed through the report hook (the message core once loaded), with
// signals inhibited, and the process aborts.
#include <atomic>
#include <cstdarg>
#include <cstdlib>

#include "ks/pfm.h"
#include "ks_report.h"
#include "pfm_msg.h"

namespace {

// Set while an assertion or panic prints: one that fails again meanwhile
// (the message core asserting, an output procedure that asserts) must not
// print through the same path, or it recurses until the stack overflows.
std::atomic<bool> failing{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void print_failure(int index, ...)
{
    va_list ap;
    va_start(ap, index);
    ks_report::vprint_failure(IMSG_ERROR, &_pfm_ks_msg_table, index, ap);
    va_end(ap);
}

[[noreturn]] void fail(int index, const char *condition, const char *file, int line)
{
    if (failing.exchange(true)) {
        ks_report::RawLine text;
        if (condition != nullptr)
            text.add("PFM_ASSERT:(").add(condition).add(") failed: '");
        else
            text.add("***ABORT***  '");
        text.add(file).add("':").add(line).add("\n").write_out();
        std::abort();
    }
    // A signal while the message prints is deferred and never delivered:
    // its handler would raise out of the failure, and the process would go
    // on after a broken invariant.
    if (condition != nullptr)
        print_failure(index, condition, file, line);
    else
        print_failure(index, file, line);
    std::abort();
}

}  // namespace

extern "C" void pfm_assert_fail(const char *condition, const char *file, int line)
{
    fail(pfm_msg::kMsgAssertFailed, condition != nullptr ? condition : "", file, line);
}

extern "C" void pfm_panic(const char *file, int line)
{
    fail(pfm_msg::kMsgAbort, nullptr, file, line);
}
