// Layer 3: the physical, link-free absolute name of a path, found by
// walking up the file tree; and the current directory built on it.
//
// The walk builds its result from the end of the caller's buffer
// backwards: `pos` starts at size - 1 with the terminator there, each name
// found is placed just before `pos`, and at the end the text from `pos` is
// moved to the start. A directory's name is found in its parent by the
// inode number that the parent's listing already carries; where that fails
// (at a mount point, and at bind and overlay mount points on the same
// device, whose listing carries the inode of the directory they cover)
// every entry is given a status call and compared by device and inode.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "fileutl_path_internal.h"
#include "ks/fileutl.h"
#include "ks/fileutl_path.h"
#include "ks/imsg.h"
#include "ks_msg.h"
#include "ks_product_internal.h"

using ks_fileutl::copy_text;

namespace {

constexpr size_t kWalkPath = 2048;   // the directory during the walk, "/.." appended
constexpr size_t kEntryPath = 1024;  // that directory, `/` and one entry name
constexpr size_t kPath = 1025;       // the path given to fileutl_abspn, a link's target
constexpr size_t kCwd = 1024;        // the current directory for a relative new path
constexpr int kMaxLinks = 20;

// Prints "Operation <op>, <path>: <error text>" and leaves errno as it was.
void report_operation(const char *operation, const char *path, int error)
{
    imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgOperationOn, operation, path,
               imsg_strerror(error));
    errno = error;
}

int stat_dir(const char *path, struct stat *st)
{
    if (stat(path, st) != 0) {
        report_operation("stat", path, errno);
        return -1;
    }
    if (!S_ISDIR(st->st_mode)) {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgLabelledLine, path,
                   imsg_strerror(ENOTDIR));
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

inline bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

inline bool dot_or_dot_dot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Moves the text from `pos` to the start of `out`.
void finish(char *out, size_t pos)
{
    std::memmove(out, out + pos, std::strlen(out + pos) + 1);
}

// How an entry of the parent `dir` is recognised as the child.
enum class Match { kInode, kStatus };

// The outcome of a scan: found (and placed), not there, or a failure that
// has been reported (errno set).
enum class Scan { kFound, kNotFound, kFailed };

// Scans the entries of `dir` for the child `child` and places the name of
// the first one that matches. By inode, an entry matches when its listed
// inode number is the child's; by status, when its link status has the
// child's device and inode. The first status failure of the scan is kept:
// when nothing matched, it is reported and the scan fails with its error.
Scan scan_parent(const char *dir, const struct stat &child, Match match, char *out, size_t *pos)
{
    fileutl_dir_t *d = fileutl_opendir(dir);
    if (d == nullptr) {
        report_operation("fileutl_opendir", dir, errno);
        return Scan::kFailed;
    }
    Scan result = Scan::kNotFound;
    char entry_path[kEntryPath];
    char failed_path[kEntryPath] = "";
    int failed_error = 0;
    size_t dir_length = std::strlen(dir);
    for (;;) {
        errno = 0;
        fileutl_dirent_t *e = fileutl_readdir(d, 0);
        if (e == nullptr) {
            if (errno != 0) {
                report_operation("readdir", dir, errno);
                result = Scan::kFailed;
            }
            break;
        }
        if (dot_or_dot_dot(e->name))
            continue;
        if (match == Match::kInode) {
            if (e->ino != child.st_ino)
                continue;
        } else {
            size_t name_length = std::strlen(e->name);
            if (dir_length + 1 + name_length >= kEntryPath) {
                errno = ENAMETOOLONG;
                result = Scan::kFailed;
                break;
            }
            std::memcpy(entry_path, dir, dir_length);
            entry_path[dir_length] = '/';
            std::memcpy(entry_path + dir_length + 1, e->name, name_length + 1);
            struct stat st;
            if (lstat(entry_path, &st) != 0) {
                if (failed_error == 0) {
                    failed_error = errno;
                    std::strcpy(failed_path, entry_path);
                }
                continue;
            }
            if (!same_file(st, child))
                continue;
        }
        if (!ks_fileutl::prepend(out, pos, e->name)) {
            errno = ERANGE;
            result = Scan::kFailed;
        } else {
            result = Scan::kFound;
        }
        break;
    }
    int error = errno;
    fileutl_closedir(d);
    errno = error;
    if (result == Scan::kNotFound && failed_error != 0) {
        report_operation("stat", failed_path, failed_error);
        return Scan::kFailed;
    }
    return result;
}

// The walk from the directory `w` (at most 2047 bytes, the buffer kWalkPath
// bytes) up to the root, placing each name before out[pos]. 0, or -1 with
// errno (0 when a directory was not found in its parent).
int walk_up(char *w, char *out, size_t pos)
{
    struct stat child;
    if (stat_dir(w, &child) != 0)
        return -1;
    size_t length = std::strlen(w);
    size_t end = pos;
    for (;;) {
        if (length + 3 >= kWalkPath) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(w + length, "/..", 4);
        length += 3;
        struct stat parent;
        if (stat(w, &parent) != 0) {
            report_operation("stat", w, errno);
            return -1;
        }
        Scan scan;
        if (parent.st_dev == child.st_dev) {
            if (parent.st_ino == child.st_ino) {
                if (pos == end && !ks_fileutl::prepend(out, &pos, "/")) {
                    errno = ERANGE;
                    return -1;
                }
                finish(out, pos);
                return 0;
            }
            scan = scan_parent(w, child, Match::kInode, out, &pos);
        } else {
            if (ks_fileutl::lookup_mount_point(child, out, &pos)) {
                finish(out, pos);
                return 0;
            }
            scan = Scan::kNotFound;
        }
        if (scan == Scan::kNotFound)
            scan = scan_parent(w, child, Match::kStatus, out, &pos);
        if (scan == Scan::kFailed)
            return -1;
        if (scan == Scan::kNotFound) {
            errno = 0;
            return -1;
        }
        child = parent;
    }
}

// The physical walk of the directory `dir` into `out`.
int dir_abspn(const char *dir, char *out, size_t size)
{
    if (size == 0) {
        errno = ERANGE;
        return -1;
    }
    char w[kWalkPath];
    if (!copy_text(w, sizeof w, dir, std::strlen(dir))) {
        errno = ENAMETOOLONG;
        return -1;
    }
    out[size - 1] = '\0';
    return walk_up(w, out, size - 1);
}

}  // namespace

namespace ks_fileutl {

bool prepend(char *out, size_t *pos, const char *name)
{
    size_t length = std::strlen(name);
    size_t need = name[0] == '/' ? length : length + 1;
    if (need > *pos)
        return false;
    size_t start = *pos - need;
    if (name[0] != '/')
        out[start] = '/';
    std::memcpy(out + *pos - length, name, length);
    *pos = start;
    return true;
}

bool host_config_file(const char *name, char *out)
{
    return ks_product::hostdata_path(out, 1024, "config", name) == 0;
}

bool read_first_line(const char *path, char *out, size_t size)
{
    FILE *f = std::fopen(path, "re");
    if (f == nullptr)
        return false;
    if (std::fgets(out, static_cast<int>(size), f) == nullptr)
        out[0] = '\0';
    std::fclose(f);
    out[std::strcspn(out, "\n")] = '\0';
    return true;
}

}  // namespace ks_fileutl

extern "C" int fileutl_abspn(const char *path, char *out, size_t size)
{
    char p[kPath];
    if (!copy_text(p, sizeof p, path, std::strlen(path))) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int links = 0;
    for (;;) {
        struct stat st;
        if (lstat(p, &st) != 0) {
            // Only a path that does not exist is made absolute by text; an
            // unreadable directory or a loop of links on the way is an error.
            if (errno != ENOENT && errno != ENOTDIR) {
                report_operation("stat", p, errno);
                return -1;
            }
            if (p[0] == '/') {
                if (copy_text(out, size, p, std::strlen(p)))
                    return 0;
                errno = ENAMETOOLONG;
                return -1;
            }
            char cwd[kCwd];
            if (getcwd(cwd, sizeof cwd) == nullptr && dir_abspn(".", cwd, sizeof cwd) != 0)
                return -1;
            size_t cwd_length = std::strlen(cwd);
            size_t p_length = std::strlen(p);
            if (cwd_length + 1 + p_length >= kCwd || cwd_length + 1 + p_length >= size) {
                errno = ENAMETOOLONG;
                return -1;
            }
            std::memcpy(out, cwd, cwd_length);
            out[cwd_length] = '/';
            std::memcpy(out + cwd_length + 1, p, p_length + 1);
            return 0;
        }
        if (S_ISDIR(st.st_mode)) {
            if (dir_abspn(p, out, size) == 0)
                return 0;
            if (errno != 0)
                return -1;
            return dir_abspn(p, out, size);  // the tree changed during the walk
        }
        char *slash = std::strrchr(p, '/');
        char leaf[kPath];
        bool from_link = S_ISLNK(st.st_mode);
        if (from_link) {
            if (links == kMaxLinks) {
                errno = ELOOP;
                return -1;
            }
            ssize_t n = readlink(p, leaf, sizeof leaf);
            if (n < 0) {
                report_operation("readlink", p, errno);
                return -1;
            }
            if (static_cast<size_t>(n) >= sizeof leaf) {
                errno = ENAMETOOLONG;
                return -1;
            }
            leaf[n] = '\0';
            links++;
            if (leaf[0] == '/') {
                std::memcpy(p, leaf, static_cast<size_t>(n) + 1);
                continue;
            }
        } else {
            std::strcpy(leaf, slash != nullptr ? slash + 1 : p);
        }
        // The directory part: . for a, / for /x, a/ for a/b.
        if (slash == nullptr)
            std::strcpy(p, ".");
        else
            slash[1] = '\0';
        if (dir_abspn(p, out, size) != 0)
            return -1;
        int n = std::strcmp(out, "/") == 0 ? std::snprintf(p, sizeof p, "/%s", leaf)
                                           : std::snprintf(p, sizeof p, "%s/%s", out, leaf);
        if (n < 0 || static_cast<size_t>(n) >= sizeof p) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (from_link)
            continue;  // a relative target such as ../x is resolved by the next walk
        if (!copy_text(out, size, p, static_cast<size_t>(n))) {
            errno = ENAMETOOLONG;
            return -1;
        }
        return 0;
    }
}

extern "C" int fileutl_getcwd(char *buf, size_t size)
{
    if (size != 0 && getcwd(buf, size) != nullptr)
        return 0;
    return dir_abspn(".", buf, size);
}

extern "C" int fileutl_getcwd_noauto(char *buf, size_t size)
{
    static bool loaded = false;
    static char prefix[1025];
    if (!loaded) {
        char file[1024];
        if (!ks_fileutl::host_config_file("automount_prefix", file) ||
            !ks_fileutl::read_first_line(file, prefix, sizeof prefix))
            std::strcpy(prefix, "/tmp_mnt");
        loaded = true;
    }
    if (dir_abspn(".", buf, size) != 0)
        return -1;
    size_t n = std::strlen(prefix);
    if (n > 0 && std::strncmp(buf, prefix, n) == 0 && (buf[n] == '\0' || buf[n] == '/'))
        std::memmove(buf, buf + n, std::strlen(buf + n) + 1);
    return 0;
}
