// Layer 1: the framework and the storage.
//
// What the two storage sources (stg_heap.cpp, stg_area.cpp) share: the
// heap's mode, the trace test of the storage subsystem, the report of an
// allocation failure and the message indexes of the storage catalog.
// Nothing here is exported from the library.
#ifndef KS_STG_INTERNAL_H
#define KS_STG_INTERNAL_H

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "ks/imsg.h"
#include "stg_msg.h"

namespace ks_stg {

constexpr const char *kSubsys = "ks/stg";

// The names of the storage catalog's messages.
using namespace stg_msg;

// True when the storage subsystem is traced at `level`. The first test is
// the cheap one: an untraced program pays one comparison.
inline bool traced(int level)
{
    return imsg_get_desired_verbosity() >= level && imsg_should_trace(kSubsys, level);
}

// The heap's mode. It is decided by the first call of the process and never
// changes after, so that every block is freed in the mode it was allocated
// in.
enum : int { kUndecided, kPlain, kChecked };
extern std::atomic<int> heap_mode;
int decide_mode();

inline int current_mode()
{
    int mode = heap_mode.load(std::memory_order_acquire);
    return mode >= kPlain ? mode : decide_mode();
}

// True when the heap works in checked mode (guards, fill patterns).
inline bool checked_mode()
{
    return current_mode() == kChecked;
}

// Prints "No more memory available.\n" as an error (once at a time: a
// failure while that message is printed stays silent), sets errno to ENOMEM
// and returns null.
void *no_memory();

// An address as the catalogued texts print it ("0x%08lX").
inline unsigned long addr(const void *p)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// A size for the "%u" of the catalogued trace texts: sizes of 4 GiB and more
// show as the largest value that directive takes.
inline unsigned trace_size(size_t size)
{
    return size > UINT_MAX ? UINT_MAX : static_cast<unsigned>(size);
}

}  // namespace ks_stg

#endif
