// Layer 0 (base): the test seams of ks_seams.h, compiled into the test
// builds of the library only.
//
// The state is atomic and the seams take no lock: the write and close seams
// sit under the framework's signal handler and the raw report writer, which
// must stay async-signal-safe. A fault is taken with an exchange, so that
// of two threads reaching a seam at once exactly one sees it.
#include "ks_seams.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

std::atomic<unsigned long> allocations_left{0};

std::atomic<bool> clock_fixed{false};
std::atomic<time_t> fixed_seconds{0};
std::atomic<suseconds_t> fixed_microseconds{0};

enum WriteFault { kNoFault, kFailWrite, kShortWrite };
std::atomic<int> write_fault{kNoFault};
std::atomic<int> write_error{0};
std::atomic<size_t> write_limit{0};

std::atomic<bool> close_fault{false};
std::atomic<int> close_error{0};

std::atomic<size_t> long_entry{0};

// The name is copied: a test may pass a temporary.
char hidden_symbol[64];
std::atomic<bool> symbol_hidden{false};

}  // namespace

extern "C" void ks_seams_fail_allocation(unsigned long n)
{
    allocations_left.store(n);
}

extern "C" int ks_seams_allocation_pending(void)
{
    return allocations_left.load() != 0;
}

extern "C" void ks_seams_set_now(const struct timeval *now)
{
    if (now == nullptr) {
        clock_fixed.store(false);
        return;
    }
    fixed_seconds.store(now->tv_sec);
    fixed_microseconds.store(now->tv_usec);
    clock_fixed.store(true);
}

extern "C" void ks_seams_fail_write(int error)
{
    write_error.store(error);
    write_fault.store(kFailWrite);
}

extern "C" void ks_seams_short_write(size_t n)
{
    write_limit.store(n > 0 ? n : 1);
    write_fault.store(kShortWrite);
}

extern "C" void ks_seams_fail_close(int error)
{
    close_error.store(error);
    close_fault.store(true);
}

extern "C" void ks_seams_hide_symbol(const char *name)
{
    symbol_hidden.store(false);
    if (name == nullptr)
        return;
    std::strncpy(hidden_symbol, name, sizeof hidden_symbol - 1);
    hidden_symbol[sizeof hidden_symbol - 1] = '\0';
    symbol_hidden.store(true);
}

extern "C" void ks_seams_long_dir_entry(size_t length)
{
    long_entry.store(length);
}

extern "C" void ks_seams_reset(void)
{
    long_entry.store(0);
    symbol_hidden.store(false);
    allocations_left.store(0);
    clock_fixed.store(false);
    write_fault.store(kNoFault);
    close_fault.store(false);
}

namespace ks_seams {

bool allocation_fails()
{
    unsigned long left = allocations_left.load();
    while (left != 0 && !allocations_left.compare_exchange_weak(left, left - 1)) {
    }
    return left == 1;
}

bool now(struct timeval *tv)
{
    if (!clock_fixed.load())
        return false;
    tv->tv_sec = fixed_seconds.load();
    tv->tv_usec = fixed_microseconds.load();
    return true;
}

ssize_t write(int fd, const void *p, size_t n)
{
    int fault = write_fault.load() == kNoFault ? kNoFault : write_fault.exchange(kNoFault);
    if (fault == kFailWrite) {
        int error = write_error.load();
        if (error == 0)
            return 0;
        errno = error;
        return -1;
    }
    if (fault == kShortWrite && write_limit.load() < n)
        n = write_limit.load();
    return ::write(fd, p, n);
}

int close(int fd)
{
    bool fault = close_fault.load() && close_fault.exchange(false);
    int result = ::close(fd);
    if (!fault || result != 0)
        return result;
    errno = close_error.load();
    return -1;
}

void *lookup_symbol(const char *name)
{
    if (symbol_hidden.load() && std::strcmp(name, hidden_symbol) == 0)
        return nullptr;
    return dlsym(RTLD_DEFAULT, name);
}

void *lookup_symbol(void *library, const char *name)
{
    if (symbol_hidden.load() && std::strcmp(name, hidden_symbol) == 0)
        return nullptr;
    return dlsym(library, name);
}

struct dirent *readdir(DIR *dir)
{
    size_t length = long_entry.load() == 0 ? 0 : long_entry.exchange(0);
    if (length == 0)
        return ::readdir(dir);
    // A record as the kernel hands out for a long name: the name runs past
    // the 256 bytes that struct dirent declares.
    constexpr size_t kMax = 4000;
    alignas(struct dirent) static unsigned char record[sizeof(struct dirent) + kMax];
    size_t at = offsetof(struct dirent, d_name);
    if (length > kMax)
        length = kMax;
    std::memset(record, 0, sizeof record);
    std::memset(record + at, 'x', length);
    auto entry = reinterpret_cast<struct dirent *>(record);
    entry->d_ino = 4711;
    return entry;
}

}  // namespace ks_seams
