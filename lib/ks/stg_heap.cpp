// Layer 1: the framework and the storage.
//
// The checked heap: the library's allocation functions. A failure prints
// "No more memory available.\n" and returns null with ENOMEM; the caller
// decides what follows.
//
// When the storage subsystem is traced at level 1 (TRACE_VERBOSITY and
// TRACE_SUBSYS naming "ks/stg"), the heap works in checked mode: each block
// carries its size in a header and a guard of 0xAA bytes after its data; the
// guard is checked when the block is freed or resized, and a freed block is
// overwritten with a fill pattern. At level 5 every call is traced.
//
// Layout of a checked block, n requested bytes, r = n rounded up to 8:
//
//     | header: size (kHeader bytes) | data: n bytes | guard: r - n + 8 bytes |
//
// The header is as long as the system allocator's alignment, so that the
// data is aligned as malloc's would be; the guard is 8 to 15 bytes.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ks/stg_heap.h"
#include "ks_report.h"
#include "ks_seams.h"
#include "stg_internal.h"

using namespace ks_stg;

namespace {

constexpr size_t kHeader = alignof(std::max_align_t);
constexpr size_t kGuardMin = 8;
constexpr unsigned char kDataFill = 0xFF;
constexpr unsigned char kGuardFill = 0xAA;
constexpr double kFreedFill = 3735928559.0;  // 0xDEADBEEF, in 8-byte units

static_assert(kHeader >= sizeof(size_t) && kHeader % 8 == 0);

// ---- The mode -------------------------------------------------------------
//
// A block made in one mode and freed in the other would corrupt the system's
// heap (a plain block has no header; a checked block does not start where
// its data does), so the mode is fixed by the first call (see
// stg_internal.h). Call tracing stays a decision of each call.

size_t round_up(size_t n, size_t unit)
{
    return (n + unit - 1) / unit * unit;
}

size_t &header_size(unsigned char *block)
{
    return *reinterpret_cast<size_t *>(block);
}

// The common case, in which a call is the system allocator's and nothing
// else: plain mode, calls not traced.
bool plain_untraced()
{
    return heap_mode.load(std::memory_order_acquire) == kPlain && imsg_get_desired_verbosity() < 5;
}

// ---- Checked blocks -------------------------------------------------------
//
// The layout above is computed by guard_end and block_size alone; the sizes
// of a block that exists fit in a size_t, since checked_size let it be made.

// The offset from the data of the end of the guard, for `n` data bytes.
size_t guard_end(size_t n)
{
    return round_up(n, 8) + kGuardMin;
}

// The whole size of a checked block of `n` data bytes, header included.
size_t block_size(size_t n)
{
    return kHeader + guard_end(n);
}

// block_size(n) in `total`; false when it does not fit in a size_t.
bool checked_size(size_t n, size_t &total)
{
    if (n > SIZE_MAX - 7 || round_up(n, 8) > SIZE_MAX - kHeader - kGuardMin)
        return false;
    total = block_size(n);
    return true;
}

// Writes the size and the guard of a block of `n` data bytes.
void set_bounds(unsigned char *block, size_t n)
{
    header_size(block) = n;
    std::memset(block + kHeader + n, kGuardFill, guard_end(n) - n);
}

// Reports the first guard byte of the block at `data` that was overwritten.
void check_guard(unsigned char *data)
{
    size_t n = header_size(data - kHeader);
    size_t end = guard_end(n);
    for (size_t i = n; i < end; i++)
        if (data[i] != kGuardFill) {
            ks_report::print(IMSG_ERROR, &_stg_ks_msg_table, kMsgEndOverwritten, addr(data),
                             addr(data + i));
            return;
        }
}

void *checked_alloc(size_t n)
{
    size_t total;
    if (!checked_size(n, total))
        return nullptr;
    auto block = static_cast<unsigned char *>(std::malloc(total));
    if (block == nullptr)
        return nullptr;
    set_bounds(block, n);
    std::memset(block + kHeader, kDataFill, n);
    return block + kHeader;
}

void checked_free(unsigned char *data)
{
    check_guard(data);
    unsigned char *block = data - kHeader;
    size_t total = block_size(header_size(block));
    for (size_t off = 0; off < total; off += sizeof kFreedFill)
        std::memcpy(block + off, &kFreedFill, sizeof kFreedFill);
    std::free(block);
}

// Null on failure, and then `data` is still valid.
void *checked_realloc(unsigned char *data, size_t n)
{
    unsigned char *block = nullptr;
    if (data != nullptr) {
        check_guard(data);
        block = data - kHeader;
    }
    size_t total;
    if (!checked_size(n, total))
        return nullptr;
    auto grown = static_cast<unsigned char *>(std::realloc(block, total));
    if (grown == nullptr)
        return nullptr;
    set_bounds(grown, n);
    return grown + kHeader;
}

// ---- Tracing and the failure message ---------------------------------------
//
// The heap's messages are guarded reports: the message core allocates while
// it prints them, and those calls are neither traced nor reported again.

template <typename... Args>
void trace_call(int msg, Args... args)
{
    if (traced(5))
        ks_report::print_guarded(IMSG_TRACE, &_stg_ks_msg_table, msg, args...);
}

void *allocate(int mode, size_t size)
{
    void *p = mode == kChecked ? checked_alloc(size) : std::malloc(size);
    if (p == nullptr)
        no_memory();
    trace_call(kMsgHeapAllocated, addr(p), trace_size(size));
    return p;
}

}  // namespace

namespace ks_stg {

std::atomic<int> heap_mode{kUndecided};

int decide_mode()
{
    // The trace decision allocates nothing from the heap, so the first call
    // simply asks it. Threads that race here get the same answer; the first
    // one stored stands.
    int mode = traced(1) ? kChecked : kPlain;
    int expected = kUndecided;
    if (!heap_mode.compare_exchange_strong(expected, mode, std::memory_order_acq_rel))
        return expected;
    return mode;
}

void *no_memory()
{
    ks_report::print_guarded(IMSG_ERROR, &_stg_ks_msg_table, kMsgNoMemory);
    errno = ENOMEM;
    return nullptr;
}

}  // namespace ks_stg

namespace {

// The calls other than the common case (plain mode, calls not traced) are
// kept out of line, so that the common case stays a check and a call of the
// system allocator.

[[gnu::noinline]] void *malloc_slow(size_t size)
{
    return allocate(current_mode(), size);
}

[[gnu::noinline]] void *realloc_slow(void *p, size_t size)
{
    unsigned long old = addr(p);  // for the trace: p is not used after the call
    void *q;
    if (current_mode() == kChecked)
        q = checked_realloc(static_cast<unsigned char *>(p), size);
    else
        q = std::realloc(p, size);
    if (q == nullptr)
        no_memory();
    trace_call(kMsgHeapReallocated, old, addr(q), trace_size(size));
    return q;
}

[[gnu::noinline]] void free_slow(void *p)
{
    trace_call(kMsgHeapFreeing, addr(p));
    if (p == nullptr)
        return;
    if (current_mode() == kChecked)
        checked_free(static_cast<unsigned char *>(p));
    else
        std::free(p);
}

}  // namespace

extern "C" void *stg_malloc(size_t size)
{
    if (ks_seams::allocation_fails())
        return no_memory();
    size += size == 0;
    if (plain_untraced()) {
        void *p = std::malloc(size);
        return p != nullptr ? p : no_memory();
    }
    return malloc_slow(size);
}

extern "C" void *stg_realloc(void *p, size_t size)
{
    if (ks_seams::allocation_fails())
        return no_memory();
    size += size == 0;
    if (plain_untraced()) {
        void *q = std::realloc(p, size);
        return q != nullptr ? q : no_memory();
    }
    return realloc_slow(p, size);
}

extern "C" void stg_free(void *p)
{
    if (plain_untraced()) {
        std::free(p);
        return;
    }
    free_slow(p);
}

extern "C" char *stg_strdup(const char *s)
{
    if (s == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    size_t size = std::strlen(s) + 1;
    auto copy = static_cast<char *>(stg_malloc(size));
    if (copy != nullptr)
        std::memcpy(copy, s, size);
    return copy;
}
