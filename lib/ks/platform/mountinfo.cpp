// Layer 3: the mount table of this platform, read from /proc/self/mountinfo.
#include "mountinfo.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "ks/stg_heap.h"

namespace ks_platform {

namespace {

// One line taken apart in place.
struct Line {
    unsigned major = 0, minor = 0;
    char *root = nullptr;
    char *mountp = nullptr;
    char *mount_opts = nullptr;
    char *fstype = nullptr;
    char *source = nullptr;
    char *super_opts = nullptr;
};

// The next field of a line (fields are separated by single spaces; the
// kernel escapes spaces inside them), terminated in place; null at the end
// of the line.
char *next_field(char **cursor)
{
    char *p = *cursor;
    if (p == nullptr || *p == '\0')
        return nullptr;
    char *space = std::strchr(p, ' ');
    if (space != nullptr) {
        *space = '\0';
        *cursor = space + 1;
    } else {
        *cursor = nullptr;
    }
    return p;
}

// Undoes the kernel's octal escapes (\040 space, \011 tab, \012 newline,
// \134 backslash) in place; any other backslash stays as it is.
void unescape(char *s)
{
    char *out = s;
    for (const char *p = s; *p != '\0';) {
        if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' &&
            p[3] >= '0' && p[3] <= '7') {
            char c = static_cast<char>((p[1] - '0') << 6 | (p[2] - '0') << 3 | (p[3] - '0'));
            if (c != '\0') {
                *out++ = c;
                p += 4;
                continue;
            }
        }
        *out++ = *p++;
    }
    *out = '\0';
}

bool parse_number(const char *s, const char **end, unsigned *value)
{
    if (*s < '0' || *s > '9')
        return false;
    unsigned long v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + static_cast<unsigned>(*s - '0');
        if (v > 0xFFFFFFFFul)
            return false;
        s++;
    }
    *end = s;
    *value = static_cast<unsigned>(v);
    return true;
}

bool parse_line(char *text, Line *line)
{
    char *cursor = text;
    char *id = next_field(&cursor);
    char *parent = next_field(&cursor);
    char *dev = next_field(&cursor);
    if (id == nullptr || parent == nullptr || dev == nullptr)
        return false;
    const char *end;
    if (!parse_number(dev, &end, &line->major) || *end != ':' ||
        !parse_number(end + 1, &end, &line->minor) || *end != '\0')
        return false;
    line->root = next_field(&cursor);
    line->mountp = next_field(&cursor);
    line->mount_opts = next_field(&cursor);
    if (line->mount_opts == nullptr)
        return false;
    // Optional tags (shared:1, master:2, ...) up to the separator "-".
    char *field;
    while ((field = next_field(&cursor)) != nullptr && std::strcmp(field, "-") != 0) {
    }
    if (field == nullptr)
        return false;
    line->fstype = next_field(&cursor);
    line->source = next_field(&cursor);
    line->super_opts = next_field(&cursor);
    if (line->super_opts == nullptr)
        return false;
    for (char *s :
         {line->root, line->mountp, line->mount_opts, line->fstype, line->source, line->super_opts})
        unescape(s);
    return line->mountp[0] == '/';
}

// True when the comma-separated `options` hold `option` as a whole option.
bool has_option(const char *options, const char *option, size_t length)
{
    for (const char *p = options; *p != '\0';) {
        size_t n = std::strcspn(p, ",");
        if (n == length && std::memcmp(p, option, n) == 0)
            return true;
        p += n;
        if (*p == ',')
            p++;
    }
    return false;
}

// Appends to `out` (which has room) `,` and each super option that the
// mount options do not already hold.
void append_super_options(char *out, const char *mount_opts, const char *super_opts)
{
    size_t n = std::strlen(out);
    for (const char *p = super_opts; *p != '\0';) {
        size_t length = std::strcspn(p, ",");
        if (length > 0 && !has_option(mount_opts, p, length)) {
            out[n++] = ',';
            std::memcpy(out + n, p, length);
            n += length;
        }
        p += length;
        if (*p == ',')
            p++;
    }
    out[n] = '\0';
}

// Length of `root` as a directory prefix of `path`: /a of /a and /a/b
// (not /ab), / of everything; 0 when it is none. A match of "/" has
// length 1.
size_t root_prefix(const char *root, const char *path)
{
    size_t n = std::strlen(root);
    if (n == 1)
        return 1;
    if (std::strncmp(root, path, n) == 0 && (path[n] == '\0' || path[n] == '/'))
        return n;
    return 0;
}

// The directory that the bind mount `bind` shows: the mount directory of a
// mount of the same file system whose root holds the bind's root, plus the
// rest of the root. Written into `out` (room for both texts); false when
// the file system is not mounted anywhere else.
bool bind_origin(const Line *lines, size_t count, const Line &bind, char *out)
{
    const Line *best = nullptr;
    size_t best_length = 0;
    for (size_t i = 0; i < count; i++) {
        const Line &l = lines[i];
        if (&l == &bind || l.major != bind.major || l.minor != bind.minor)
            continue;
        // The file system's own root mount first: another bind of the same
        // directory is a name of it too, but not the one a user expects.
        size_t n = root_prefix(l.root, bind.root);
        size_t score = n == 1 ? SIZE_MAX : n;
        if (n != 0 && (best == nullptr || score > (best_length == 1 ? SIZE_MAX : best_length))) {
            best = &l;
            best_length = n;
        }
    }
    if (best == nullptr)
        return false;
    const char *rest = bind.root + (best_length == 1 ? 0 : best_length);  // "" or "/..."
    if (std::strcmp(best->mountp, "/") == 0)
        std::strcpy(out, *rest != '\0' ? rest : "/");
    else {
        std::strcpy(out, best->mountp);
        std::strcat(out, rest);
    }
    return true;
}

}  // namespace

bool parse_mountinfo(const char *text, size_t length, MountEntryFn fn, void *context)
{
    // One block: the lines, the text's copy, and the room for one entry's
    // special (two fields of different lines, or of one) and options (the
    // mount options, the super options and a comma before each of them).
    size_t count = 1;
    for (size_t i = 0; i < length; i++)
        if (text[i] == '\n')
            count++;
    if (length > SIZE_MAX / 16 || count > SIZE_MAX / 4 / sizeof(Line))
        return false;
    size_t room = 2 * length + 8;
    void *block = stg_malloc(count * sizeof(Line) + length + 1 + 2 * room);
    if (block == nullptr)
        return false;
    Line *lines = static_cast<Line *>(block);
    char *copy = reinterpret_cast<char *>(lines + count);
    char *special = copy + length + 1;
    char *options = special + room;
    if (length > 0)  // an empty text may come as a null pointer
        std::memcpy(copy, text, length);
    copy[length] = '\0';

    size_t n = 0;
    for (char *p = copy; p != nullptr && *p != '\0' && n < count;) {
        char *newline = std::strchr(p, '\n');
        if (newline != nullptr)
            *newline = '\0';
        lines[n] = Line{};
        if (parse_line(p, &lines[n]))
            n++;
        p = newline != nullptr ? newline + 1 : nullptr;
    }

    for (size_t i = 0; i < n; i++) {
        const Line &l = lines[i];
        std::strcpy(options, l.mount_opts);
        append_super_options(options, l.mount_opts, l.super_opts);
        bool remote = std::strchr(l.source, ':') != nullptr;
        if (std::strcmp(l.root, "/") == 0) {
            // A second mount of a file system's root, as a bind mount of /
            // or of another mount directory shows: the first one is the
            // directory that it shows.
            const Line *first = nullptr;
            for (size_t j = 0; j < i && first == nullptr && !remote; j++)
                if (lines[j].major == l.major && lines[j].minor == l.minor &&
                    std::strcmp(lines[j].root, "/") == 0)
                    first = &lines[j];
            std::strcpy(special, first != nullptr ? first->mountp : l.source);
            if (first != nullptr && !has_option(options, "bind", 4))
                std::strcat(options, options[0] != '\0' ? ",bind" : "bind");
        } else if (l.root[0] != '/') {
            std::strcpy(special, l.source);  // not a directory (nsfs shows net:[...])
        } else if (remote) {
            // server:/export showing /sub is server:/export/sub.
            std::strcpy(special, l.source);
            size_t s = std::strlen(special);
            std::strcpy(special + s, l.root + (s > 0 && special[s - 1] == '/' ? 1 : 0));
        } else if (bind_origin(lines, n, l, special)) {
            if (!has_option(options, "bind", 4))
                std::strcat(options, options[0] != '\0' ? ",bind" : "bind");
        } else {
            std::strcpy(special, l.source);
        }
        MountEntry entry{special, l.mountp, l.fstype, options, makedev(l.major, l.minor)};
        fn(context, entry);
    }
    stg_free(block);
    return true;
}

int open_mountinfo()
{
    int fd;
    do
        fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

char *read_mountinfo(int fd, size_t *length)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        return nullptr;
    size_t size = 16384;
    size_t n = 0;
    char *text = static_cast<char *>(stg_malloc(size));
    while (text != nullptr) {
        if (n == size) {
            char *grown =
                size <= SIZE_MAX / 2 ? static_cast<char *>(stg_realloc(text, size * 2)) : nullptr;
            if (grown == nullptr) {
                stg_free(text);
                errno = ENOMEM;
                return nullptr;
            }
            text = grown;
            size *= 2;
        }
        ssize_t got = read(fd, text + n, size - n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int error = errno;
            stg_free(text);
            errno = error;
            return nullptr;
        }
        if (got == 0) {
            *length = n;
            return text;
        }
        n += static_cast<size_t>(got);
    }
    errno = ENOMEM;
    return nullptr;
}

bool mountinfo_changed(int fd)
{
    struct pollfd p = {fd, POLLPRI, 0};
    int n;
    do
        n = poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    return n != 0 && (n < 0 || (p.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0);
}

}  // namespace ks_platform
