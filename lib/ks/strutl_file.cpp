// Layer 3: above the message core.
//
// Reading and writing a whole file as one string. Signals are inhibited
// while a file is open, and released on every path. The framework's
// handlers restart the system calls they interrupt; the loops on EINTR are
// for handlers that the program installed without SA_RESTART, under which
// an interrupted call is simply made again.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ks/pfm.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "ks_io.h"
#include "strutl_internal.h"

using namespace ks_strutl;

namespace {

// Prints, unless `quiet`, "Operation %s, %s: %s" for a failed `operation`
// on `path`, and keeps errno.
void report_operation(bool quiet, const char *operation, const char *path)
{
    int saved = errno;
    if (!quiet)
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgOperationOn, operation, path,
                   imsg_strerror(saved));
    errno = saved;
}

void report_open(bool quiet, const char *path)
{
    int saved = errno;
    if (!quiet)
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgUnableToOpen, path,
                   imsg_strerror(saved));
    errno = saved;
}

constexpr size_t kFirstBuffer = 8192;

// The buffer of `size` bytes holding `used` bytes, grown to `new_size`: a
// heap block is resized, an area's is copied into a new block (the old one
// stays in the area until the area goes).
char *grow(stg_area_t *area, char *buf, size_t used, size_t new_size)
{
    if (area == STG_AREA_HEAP)
        return static_cast<char *>(stg_realloc(buf, new_size));
    auto bigger = static_cast<char *>(stg_alloc(area, new_size));
    if (bigger != nullptr)
        std::memcpy(bigger, buf, used);
    return bigger;
}

void release(stg_area_t *area, char *buf)
{
    if (area == STG_AREA_HEAP)
        stg_free(buf);
}

}  // namespace

extern "C" char *strutl_read_fp_len(stg_area_t *area, size_t max, FILE *fp, int quiet,
                                    int *truncated, size_t *length)
{
    if (truncated != nullptr)
        *truncated = 0;
    size_t size = max != 0 ? max : kFirstBuffer;
    auto buf = static_cast<char *>(stg_alloc(area, size));
    if (buf == nullptr) {
        if (!quiet)
            imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgNoMemory);
        errno = ENOMEM;
        return nullptr;
    }
    size_t used = 0;
    for (;;) {
        if (size - used >= 2) {
            // fread, not fgets: bytes after a zero byte count like any other.
            // It returns fewer bytes than asked only at the end of the file
            // or on an error of its own: the stream's error indicator is not
            // consulted, since an earlier operation may have left it set,
            // and the caller's indicators stay as they were.
            size_t asked = size - used - 1;
            errno = 0;
            size_t got = std::fread(buf + used, 1, asked, fp);
            used += got;
            if (got < asked && !std::feof(fp)) {
                int saved = errno;
                if (saved == EINTR) {
                    std::clearerr(fp);
                    continue;
                }
                if (!quiet)
                    imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgOperation, "read",
                               imsg_strerror(saved));
                release(area, buf);
                errno = saved;
                return nullptr;
            }
            if (std::feof(fp))
                break;
            continue;
        }
        if (max != 0) {
            if (truncated != nullptr)
                *truncated = 1;
            break;
        }
        // Doubling keeps the total of the area's blocks within twice the
        // text; growing by a fixed amount would make it quadratic.
        char *bigger = size <= SIZE_MAX / 2 ? grow(area, buf, used, size * 2) : nullptr;
        if (bigger == nullptr) {
            if (!quiet)
                imsg_print(area == STG_AREA_HEAP ? IMSG_WARNING : IMSG_ERROR, &_strutl_ks_msg_table,
                           kMsgNoMemory);
            release(area, buf);
            errno = ENOMEM;
            return nullptr;
        }
        buf = bigger;
        size *= 2;
    }
    buf[used] = '\0';
    if (length != nullptr)
        *length = used;
    return buf;
}

extern "C" char *strutl_read_fp(stg_area_t *area, size_t max, FILE *fp, int quiet, int *truncated)
{
    return strutl_read_fp_len(area, max, fp, quiet, truncated, nullptr);
}

extern "C" char *strutl_read(stg_area_t *area, const char *path, int large, int quiet,
                             int missing_ok)
{
    (void)large;  // every file is large-file capable here
    pfm_inhibit();
    // The limit is taken from the file that was opened, not from the path,
    // which may name another file by then.
    int fd = ks_io::open_file(path, O_RDONLY, 0666);
    if (fd < 0) {
        int saved = errno;
        pfm_enable();
        errno = saved;
        if (missing_ok && saved == ENOENT)
            return stg_area_strdup(area, "");
        report_open(quiet, path);
        return nullptr;
    }
    char *text = nullptr;
    struct stat st;
    FILE *fp = nullptr;
    if (::fstat(fd, &st) != 0) {
        report_open(quiet, path);
    } else if (S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > SIZE_MAX - 2) {
        errno = EFBIG;
        if (!quiet)
            imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgUnableToRead, path,
                       imsg_strerror(EFBIG));
    } else if ((fp = fdopen(fd, "r")) == nullptr) {
        report_open(quiet, path);
    }
    if (fp == nullptr) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    } else {
        // The limit tells a regular file that grows while it is read; the
        // size of anything else (a FIFO, a device) says nothing, nor does
        // the size 0 of the files of /proc.
        size_t max =
            S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 2 : 0;
        int truncated = 0;
        text = strutl_read_fp(area, max, fp, quiet, &truncated);
        if (text != nullptr && truncated) {
            release(area, text);
            text = nullptr;
            if (!quiet)
                imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgChangedSize, path);
            errno = EFBIG;
        }
        int saved = errno;
        std::fclose(fp);
        errno = saved;
    }
    int saved = errno;
    pfm_enable();
    errno = saved;
    return text;
}

extern "C" int strutl_write(const char *text, const char *path, int large, int quiet)
{
    (void)large;  // every file is large-file capable here
    if (text == nullptr)
        return 0;
    pfm_inhibit();
    int result = 0;
    int fd = ks_io::open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        report_open(quiet, path);
        result = 1;
    } else if (!ks_io::write_all(fd, text, std::strlen(text))) {
        report_operation(quiet, "write", path);
        int saved = errno;
        ::close(fd);
        errno = saved;
        result = 1;
    } else if (!ks_io::close_fd(fd)) {
        report_operation(quiet, "close", path);
        result = 1;
    }
    int saved = errno;
    pfm_enable();
    errno = saved;
    return result;
}
