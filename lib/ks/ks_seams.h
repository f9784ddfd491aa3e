// Layer 0 (base): needs only the C library.
//
// Test seams: the few points where the library meets what a test cannot make
// fail or hold still on demand: the allocator, the clock, and the write and
// close of a descriptor. The test builds of the library (ks_lib_seams and
// ks_lib_seams_static, compiled with KS_TEST_SEAMS) let a test arm a fault or
// fix the time through the ks_seams_ functions; the shipped library is
// compiled without KS_TEST_SEAMS, where each seam below is an inline constant
// or the plain system call and costs nothing. Not installed.
//
// A fault is armed for the whole process and fires once, at the next call
// that reaches its seam, whichever module makes it; a test arms it right
// before the call it means to hit (in a child of its own, so that what the
// fault leaves behind ends with the child).
#ifndef KS_SEAMS_H
#define KS_SEAMS_H

#include <cstddef>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef KS_TEST_SEAMS
#include "ks/ks_api.h"

extern "C" {

// Makes the `n`-th heap allocation from now fail as an exhausted system
// allocator would (1: the next one); 0 disarms. Counted are stg_malloc and
// stg_realloc, and so everything built on them: stg_strdup, the blocks and
// records of storage areas and the library's own heap buffers; and the
// answers of the PAM conversation, which PAM frees with free().
KS_API void ks_seams_fail_allocation(unsigned long n);

// 1 while an armed allocation failure has not been reached yet, else 0: a
// test that arms the 1st, 2nd, ... allocation in turn is through when the
// operation completes with the failure still pending.
KS_API int ks_seams_allocation_pending(void);

// The message core's message home and errnum file name as they are set
// (imsg_set_message_home, imsg_set_errnum_file); owned by the message core,
// valid until the next set. Never null.
KS_API const char *ks_seams_message_home(void);
KS_API const char *ks_seams_errnum_file(void);

// Fixes the library's "now" (date_get_timeval and everything that asks it
// for the time) at `now`; null lets the real clock answer again.
KS_API void ks_seams_set_now(const struct timeval *now);

// The next write through the library's write wrapper writes nothing and
// fails with `error`; with 0, it returns 0 (nothing written, no error).
KS_API void ks_seams_fail_write(int error);

// The next write through the library's write wrapper writes at most `n`
// bytes (at least 1).
KS_API void ks_seams_short_write(size_t n);

// The next close through the library's close wrapper releases the
// descriptor, as Linux does, and then fails with `error`.
KS_API void ks_seams_fail_close(int error);

// The library's run-time lookups of the C library's optional calls
// (closefrom) and of the calls of libraries it loads itself (PAM) find
// nothing for `name` from now on, as on a system without it; null finds
// everything again.
KS_API void ks_seams_hide_symbol(const char *name);

// The next read of a directory entry through the library's directory
// wrapper returns, before the real next entry, an entry whose name has
// `length` bytes (at most 4000): longer than any file system here lets a
// test create. 0 disarms.
KS_API void ks_seams_long_dir_entry(size_t length);

// Disarms every fault and gives the clock back.
KS_API void ks_seams_reset(void);

}  // extern "C"
#endif

namespace ks_seams {

#ifdef KS_TEST_SEAMS
// True when this allocation is the one that the countdown makes fail.
bool allocation_fails();
// True, with `tv` filled in, when a test has fixed the time.
bool now(struct timeval *tv);
// write(2) and close(2), with the armed fault applied.
ssize_t write(int fd, const void *p, size_t n);
int close(int fd);
// dlsym(RTLD_DEFAULT, name), null for the hidden name.
void *lookup_symbol(const char *name);
// dlsym(library, name), null for the hidden name.
void *lookup_symbol(void *library, const char *name);
// readdir(3), with the armed long entry put in front.
struct dirent *readdir(DIR *dir);
#else
inline bool allocation_fails()
{
    return false;
}
inline bool now(struct timeval *)
{
    return false;
}
inline ssize_t write(int fd, const void *p, size_t n)
{
    return ::write(fd, p, n);
}
inline int close(int fd)
{
    return ::close(fd);
}
inline void *lookup_symbol(const char *name)
{
    return dlsym(RTLD_DEFAULT, name);
}
inline void *lookup_symbol(void *library, const char *name)
{
    return dlsym(library, name);
}
inline struct dirent *readdir(DIR *dir)
{
    return ::readdir(dir);
}
#endif

}  // namespace ks_seams

#endif
