// Layer 3: above the message core.
//
// Byte-range locks: non-blocking exclusive record locks of fcntl, which
// other processes see (and which a process loses when it closes any
// descriptor of the file).
#include <cerrno>
#include <fcntl.h>

#include "ks/fileutl.h"

namespace {

int set_lock(int fd, short type, int64_t start, int64_t length)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    int r;
    do
        r = ::fcntl(fd, F_SETLK, &fl);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

}  // namespace

extern "C" int fileutl_lockfd(int fd, int64_t start, int64_t length)
{
    return set_lock(fd, F_WRLCK, start, length);
}

extern "C" int fileutl_unlockfd(int fd, int64_t start, int64_t length)
{
    return set_lock(fd, F_UNLCK, start, length);
}
