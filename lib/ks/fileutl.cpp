// Layer 3: above the message core.
//
// Examining files: status records that mark a failed call, the file-system
// summary, links, renames and the 2 GiB check; and reading a line with a
// time-out.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "fileutl_internal.h"
#include "platform/stdio_ahead.h"

using namespace ks_fileutl;

extern "C" int fileutl_stat(const char *path, int follow, struct stat *st)
{
    int r = follow ? ::stat(path, st) : ::lstat(path, st);
    if (r != 0)
        st->st_nlink = 0;
    return r;
}

extern "C" int fileutl_exists(const char *path, int follow)
{
    struct stat st;
    return fileutl_stat(path, follow, &st) == 0;
}

extern "C" int fileutl_statfs(const char *path, void *out, size_t size)
{
    struct statvfs vfs;
    int r;
    do
        r = ::statvfs(path, &vfs);
    while (r != 0 && errno == EINTR);
    if (r != 0)
        return -1;
    auto narrow = [](unsigned long v) {
        return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    };
    fileutl_statfs_t s;
    s.block_size = narrow(vfs.f_bsize);
    s.fragment_size = narrow(vfs.f_frsize);
    s.total_blocks = vfs.f_blocks;
    s.free_blocks = vfs.f_bfree;
    s.avail_blocks = vfs.f_bavail;
    s.total_files = vfs.f_files;
    s.free_files = vfs.f_ffree;
    std::memcpy(out, &s, size < sizeof s ? size : sizeof s);
    return 0;
}

extern "C" int fileutl_readlink(const char *path, char *buf, size_t size)
{
    ssize_t n = ::readlink(path, buf, size);
    if (n < 0)
        return -1;
    // A target that fills the buffer may have been cut.
    if (static_cast<size_t>(n) >= size || n >= INT32_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    buf[n] = '\0';
    return static_cast<int>(n) + 1;
}

extern "C" int fileutl_rename(const char *from, const char *to)
{
    return ::rename(from, to) == 0 ? 0 : 1;
}

extern "C" int fileutl_chk_large_file_overflow(int64_t size, const char *name)
{
    if (size < INT64_C(2147483648))
        return 0;
    if (name != nullptr && *name != '\0')
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgLargerThan2GB, name);
    return 1;
}

namespace {

constexpr int kMaxInterruptedReads = 100;

double monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

extern "C" int fileutl_fgets_or_timeout(FILE *fp, const struct timeval *timeout, int size,
                                        char *buf, int *eof, int *timed_out)
{
    if (size > 0)
        std::memset(buf, 0, static_cast<size_t>(size));
    *eof = 0;
    *timed_out = 0;
    // A deadline rather than the full time again after each interruption:
    // a signal that comes more often than the time-out would otherwise
    // make the wait endless.
    double limit = -1;
    if (timeout != nullptr)
        limit = static_cast<double>(timeout->tv_sec) * 1000.0 +
                static_cast<double>(timeout->tv_usec) / 1000.0;
    double deadline = monotonic_ms() + (limit < 0 ? 0 : limit);
    int fd = fileno(fp);
    for (int reads = 0;;) {
        // What waits in the stream's buffer is read without asking the
        // descriptor, which may have nothing more to say.
        if (ks_platform::stdio_ahead(fp) == 0) {
            struct pollfd p = {fd, POLLIN, 0};
            int ms = -1;
            if (limit >= 0) {
                double left = deadline - monotonic_ms();
                ms = left <= 0 ? 0 : left > 2147483647.0 ? 2147483647 : static_cast<int>(left);
            }
            int r = ::poll(&p, 1, ms);
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0) {
                *timed_out = 1;
                return 0;
            }
            // A hang-up of the writer (a pipe whose other end closed) is
            // readable: the read finds the end of the file.
            if (r < 0 || (p.revents & (POLLIN | POLLHUP)) == 0) {
                int saved = r < 0 ? errno : EIO;
                imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgUnexpectedError);
                errno = saved;
                return 1;
            }
        }
        errno = 0;
        if (std::fgets(buf, size, fp) != nullptr)
            return 0;
        if (std::ferror(fp) && errno == EINTR) {
            std::clearerr(fp);
            if (++reads >= kMaxInterruptedReads)
                return 1;
            continue;
        }
        if (std::feof(fp)) {
            *eof = 1;
            return 0;
        }
        if (errno == 0)
            errno = EIO;
        return 1;
    }
}
