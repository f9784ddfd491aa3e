// Layer 0 (base): the descriptor wrappers of ks_io.h.
#include "ks_io.h"
#include "ks_seams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ks_io {

bool write_all(int fd, const void *p, size_t n)
{
    auto at = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t k = ks_seams::write(fd, at, n);
        if (k < 0) {
            // An interrupted write has written nothing, so the same bytes are offered again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // Without this exit a write that returns 0 would leave n unchanged and the loop might
        // never end.
        if (k == 0) {
            errno = EIO;
            return false;
        }
        at += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

int open_file(const char *path, int flags, unsigned mode)
{
    // The mode matters only when the flags ask for a file to be created.
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool close_fd(int fd)
{
    return ks_seams::close(fd) == 0 || errno == EINTR;
}

}  // namespace ks_io
