/*
 * Writes a whole buffer to a descriptor, carrying on after short or interrupted writes.
 */
#include "write_all.h"

#include <cerrno>
#include <unistd.h>

namespace testsupport {

bool write_all(int fd, const void *p, size_t n)
{
    auto at = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t k = write(fd, at, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            // A zero return sets no errno, so callers would see a stale one.
            if (k == 0)
                errno = EIO;
            return false;
        }
        at += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace testsupport
