// Layer 0 (base): needs only the C library.
//
// The library's system-call wrappers for descriptors: each call made once
// here, with its interruption loop inside, and used everywhere in the
// library. Async-signal-safe: the framework's signal handler and the raw
// report writer use them. Not installed.
#ifndef KS_IO_H
#define KS_IO_H

#include <cstddef>

namespace ks_io {

// Writes all `n` bytes of `p` to `fd`, going on after short writes and
// interruptions. False on failure, with errno from the failing write (EIO
// for a write that wrote nothing and reported no error).
bool write_all(int fd, const void *p, size_t n);

// Opens `path` with O_CLOEXEC added, again after an interruption. The
// descriptor, or -1 with errno.
int open_file(const char *path, int flags, unsigned mode);

// Closes `fd`. Linux has released the descriptor even when close reports
// EINTR, so it is not made again and counts as success; any other error (a
// network file system that writes only now, a full disk) is a failure of
// what was written: false with errno.
bool close_fd(int fd);

}  // namespace ks_io

#endif
