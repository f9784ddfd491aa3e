// Layer 3: above the message core.
//
// Temporary files and directories. Names are a prefix and five digits of a
// process-wide counter (one for files, one for directories) that starts at
// a random number, so that the names of one run do not tell those of the
// next, and steps by one with every name tried. Each file or directory is
// created exclusively, never through a link, and private to its owner
// unless the caller asks for another mode.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileutl_internal.h"
#include "strutl_step.h"

using namespace ks_fileutl;

namespace {

constexpr unsigned kCounterRange = 100000;
constexpr unsigned kUnset = ~0u;
constexpr size_t kNameRoom = 15;   // what a directory must leave for a name
constexpr size_t kNameMax = 1024;  // bytes of a whole name, terminator included
constexpr int kFileMode = 0600;
constexpr int kDirMode = 0700;

struct Counter {
    unsigned value = kUnset;
};
Counter file_counter, dir_counter;

char default_dir[kPathMax + 1];
size_t default_len;
bool default_chosen;

unsigned random_start()
{
    unsigned v = 0;
    if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
        // No entropy yet (early in a boot): the clock and the process id,
        // which at least differ between runs.
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        v = static_cast<unsigned>(ts.tv_nsec) ^ static_cast<unsigned>(ts.tv_sec) * 2654435761u ^
            static_cast<unsigned>(getpid());
    }
    return v % kCounterRange;
}

unsigned next(Counter &c)
{
    if (c.value == kUnset)
        c.value = random_start();
    c.value = (c.value + 1) % kCounterRange;
    return c.value;
}

bool writable_dir(const char *path)
{
    struct stat st;
    return fileutl_stat(path, 1, &st) == 0 && is_dir(st) &&
           ::faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS) == 0;
}

// The length of `path` without its trailing separators (a path of
// separators only keeps one).
size_t trimmed(const char *path, size_t len)
{
    while (len > 1 && path[len - 1] == '/')
        len--;
    return len;
}

void choose_default()
{
    if (default_chosen)
        return;
    const char *env = std::getenv("TMPDIR");
    const char *candidates[] = {env, "/var/tmp/", "/tmp", "."};
    const char *chosen = ".";
    for (const char *c : candidates)
        if (c != nullptr && *c != '\0' && std::strlen(c) + kNameRoom < kPathMax &&
            writable_dir(c)) {
            chosen = c;
            break;
        }
    default_len = trimmed(chosen, std::strlen(chosen));
    std::memcpy(default_dir, chosen, default_len);
    default_dir[default_len] = '\0';
    default_chosen = true;
}

// The name of attempt `number` in `name` (room for kNameMax bytes): the
// directory, `/`, the prefix cut to fit `limit` bytes, five digits and the
// extension. False (ENAMETOOLONG) when not even an empty prefix fits.
bool form_name(char *name, size_t limit, const char *dir, size_t dir_len, const char *prefix,
               const char *ext, unsigned number)
{
    bool slash = dir_len != 0 && dir[dir_len - 1] != '/';
    size_t ext_len = ext != nullptr && *ext != '\0' ? std::strlen(ext) + 1 : 0;
    size_t fixed = dir_len + slash + 5 + ext_len;
    if (fixed + 1 > limit) {
        errno = ENAMETOOLONG;
        return false;
    }
    size_t room = limit - 1 - fixed;
    // The longest whole-character start of the prefix within the room.
    ks_strutl::Charset cs = ks_strutl::charset();
    size_t plen = 0;
    while (prefix[plen] != '\0') {
        size_t step = ks_strutl::step(prefix + plen, cs);
        if (plen + step > room)
            break;
        plen += step;
    }
    char *p = name;
    std::memcpy(p, dir, dir_len);
    p += dir_len;
    if (slash)
        *p++ = '/';
    std::memcpy(p, prefix, plen);
    p += plen;
    std::snprintf(p, 6, "%05u", number);
    p += 5;
    if (ext_len != 0) {
        *p++ = '.';
        std::memcpy(p, ext, ext_len - 1);
        p += ext_len - 1;
    }
    *p = '\0';
    return true;
}

// Creates a file (`make_file`) or a directory under a fresh name of
// `counter` in the temporary directory for `dir`; the name stays in
// `name` (kNameMax bytes). The descriptor of a file, 0 for a directory, or
// -1 with errno.
int create(Counter &counter, bool make_file, const char *dir, const char *prefix, const char *ext,
           size_t limit, int mode, char *name)
{
    char base[kPathMax];
    size_t base_len = 0;
    if (fileutl_get_tmpdir(dir, base, sizeof base, &base_len) != 0)
        return -1;
    if (prefix == nullptr)
        prefix = "tmp";
    if (limit > kNameMax)
        limit = kNameMax;
    for (unsigned tries = 0; tries < kCounterRange; tries++) {
        if (!form_name(name, limit, base, base_len, prefix, ext, next(counter)))
            return -1;
        int r;
        do
            r = make_file ? ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   static_cast<mode_t>(mode))
                          : ::mkdir(name, static_cast<mode_t>(mode));
        while (r < 0 && errno == EINTR);
        if (r >= 0)
            return r;
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

extern "C" int fileutl_get_tmpdir(const char *preferred, char *out, size_t size, size_t *length)
{
    const char *dir;
    size_t len;
    if (preferred != nullptr && *preferred != '\0' &&
        (len = std::strlen(preferred)) + kNameRoom < size && writable_dir(preferred)) {
        dir = preferred;
        len = trimmed(preferred, len);
    } else {
        choose_default();
        if (default_len + kNameRoom >= size) {
            errno = ENAMETOOLONG;
            return 2;
        }
        dir = default_dir;
        len = default_len;
    }
    std::memmove(out, dir, len);
    out[len] = '\0';
    if (length != nullptr)
        *length = len;
    return 0;
}

extern "C" FILE *fileutl_tmpfile_ext_opt(const char *dir, const char *prefix, const char *ext,
                                         char *out, size_t size, int binary, int mode)
{
    (void)binary;  // no text mode here
    char name[kNameMax];
    int fd = create(file_counter, true, dir, prefix, ext, out != nullptr ? size : kNameMax,
                    mode == -1 ? kFileMode : mode, name);
    if (fd < 0)
        return nullptr;
    FILE *fp = ::fdopen(fd, "w+");
    if (fp == nullptr) {
        int saved = errno;
        ::close(fd);
        ::unlink(name);
        errno = saved;
        return nullptr;
    }
    if (out == nullptr)
        ::unlink(name);  // gone with the stream
    else
        std::memcpy(out, name, std::strlen(name) + 1);
    return fp;
}

extern "C" FILE *fileutl_tmpfile_ext(const char *dir, const char *prefix, const char *ext,
                                     char *out, size_t size)
{
    return fileutl_tmpfile_ext_opt(dir, prefix, ext, out, size, 0, -1);
}

extern "C" FILE *fileutl_tmpfile_ext_binary(const char *dir, const char *prefix, const char *ext,
                                            char *out, size_t size)
{
    return fileutl_tmpfile_ext_opt(dir, prefix, ext, out, size, 1, -1);
}

extern "C" int fileutl_tmpdir(const char *dir, const char *prefix, char *out, size_t size, int mode)
{
    char name[kNameMax];
    if (create(dir_counter, false, dir, prefix, nullptr, out != nullptr ? size : kNameMax,
               mode == -1 ? kDirMode : mode, name) < 0)
        return 1;
    if (out != nullptr)
        std::memcpy(out, name, std::strlen(name) + 1);
    return 0;
}
