/*
 * Repeats write on the unwritten rest until none is left; an n of 0 succeeds without a call.
 */
#include "fdio.h"

#include <cerrno>
#include <unistd.h>

namespace vxgz {

bool write_all(int fd, const void *p, size_t n)
{
    auto at = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t k = write(fd, at, n);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Going on after 0 could loop forever, and write sets no errno for it.
        if (k == 0) {
            errno = EIO;
            return false;
        }
        at += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace vxgz
