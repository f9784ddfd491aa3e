// Reading and writing a whole file as one string. Signals are inhibited
// while a file is open, and released on every path; a signal that the
// framework defers meanwhile interrupts the system calls (EINTR), which are
// then simply made again.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "ks/pfm.h"
#include "ks/strutl.h"
#include "strutl_internal.h"

using namespace ks_strutl;

namespace {

int open_file(const char *path, int flags)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes all `n` bytes, going on after short writes and interruptions.
bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Linux has released the descriptor even when close reports EINTR, so it is
// not made again; any other error (a network file system that writes only
// now, a full disk) is a failure of what was written.
bool close_file(int fd)
{
    return ::close(fd) == 0 || errno == EINTR;
}

// Prints, unless `quiet`, "Operation %s, %s: %s" for a failed `operation`
// on `path`, and keeps errno.
void report_operation(bool quiet, const char *operation, const char *path)
{
    int saved = errno;
    if (!quiet)
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, kKsOperationOn, operation, path,
                   imsg_strerror(saved));
    errno = saved;
}

void report_open(bool quiet, const char *path)
{
    int saved = errno;
    if (!quiet)
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, kKsUnableToOpen, path, imsg_strerror(saved));
    errno = saved;
}

}  // namespace

extern "C" int strutl_write(const char *text, const char *path, int large, int quiet)
{
    (void)large;  // every file is large-file capable here
    if (text == nullptr)
        return 0;
    pfm_inhibit();
    int result = 0;
    int fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        report_open(quiet, path);
        result = 1;
    } else if (!write_all(fd, text, std::strlen(text))) {
        report_operation(quiet, "write", path);
        int saved = errno;
        ::close(fd);
        errno = saved;
        result = 1;
    } else if (!close_file(fd)) {
        report_operation(quiet, "close", path);
        result = 1;
    }
    int saved = errno;
    pfm_enable();
    errno = saved;
    return result;
}
