// The command's descriptor writes: one loop through interruptions and
// short writes, shared by the command and the .Z codec. Async-signal-safe:
// the command's signal handler writes its warning through it.
#ifndef VXGZ_FDIO_H
#define VXGZ_FDIO_H

#include <cstddef>

namespace vxgz {

// Writes all n bytes of p to fd, going on after short writes and
// interruptions. False on failure, with errno from the failing write (EIO
// for a write that wrote nothing and reported no error).
bool write_all(int fd, const void *p, size_t n);

}  // namespace vxgz

#endif
