// Layer 3: above the message core.
//
// Directory paths and unique names: creating the directories above a path,
// renaming to a name that no file has, and making such a name.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileutl_internal.h"
#include "ks/date.h"

using namespace ks_fileutl;

namespace {

bool is_directory(const char *path)
{
    struct stat st;
    return fileutl_stat(path, 1, &st) == 0 && is_dir(st);
}

int make_dir(const char *path, int mode)
{
    return ::mkdir(path, static_cast<mode_t>(mode));
}

// Creates the directory `dir` and whichever of its ancestors are missing.
// A directory that exists already, or that another process creates
// meanwhile, is success. False with errno.
bool make_dirs(const char *dir, int mode)
{
    if (make_dir(dir, mode) == 0)
        return true;
    if (errno == EEXIST) {
        if (is_directory(dir))
            return true;
        errno = ENOTDIR;
        return false;
    }
    if (errno != ENOENT)
        return false;
    char parent[kPathMax + 1], leaf[kPathMax + 1];
    if (fileutl_strip_leaf(dir, sizeof parent, parent, sizeof leaf, leaf) != 0)
        return false;
    // A parent that is the directory itself (/, or a lone leaf whose
    // parent is the current directory) cannot be created: the ENOENT
    // stands.
    if (parent[0] == '\0' || std::strcmp(parent, "/") == 0 || std::strcmp(parent, dir) == 0) {
        errno = ENOENT;
        return false;
    }
    if (!make_dirs(parent, mode))
        return false;
    if (make_dir(dir, mode) == 0 || (errno == EEXIST && is_directory(dir)))
        return true;
    return false;
}

// Renames `from` to `to` unless `to` exists: EEXIST then, whatever
// another process does meanwhile.
int rename_noreplace(const char *from, const char *to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return -1;
    // A file system that cannot refuse to replace (EINVAL for the flag):
    // the test before the rename is the best that can be done there.
    struct stat st;
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

}  // namespace

extern "C" int fileutl_mkpath(const char *path, int mode, int create_last)
{
    if (std::strlen(path) > kPathMax) {
        errno = ENAMETOOLONG;
        return 1;
    }
    char dir[kPathMax + 1], leaf[kPathMax + 1];
    if (fileutl_strip_leaf(path, sizeof dir, dir, sizeof leaf, leaf) != 0)
        return 1;
    if (dir[0] != '\0' && !is_directory(dir) && !make_dirs(dir, mode))
        return 1;
    if (create_last && make_dir(path, mode) != 0)
        return 1;
    return 0;
}

extern "C" int fileutl_rename_unique_ext(const char *from, const char *suffix, int sep, size_t size,
                                         char *out)
{
    if (suffix == nullptr)
        suffix = "";
    if (sep == 0)
        sep = '.';
    char candidate[kPathMax + 1];
    // The numbers end where "%d" ends; the loop has that bound.
    for (long n = 0; n <= INT_MAX; n++) {
        int len =
            n == 0 ? std::snprintf(candidate, sizeof candidate, "%s%s", from, suffix)
                   : std::snprintf(candidate, sizeof candidate, "%s%s%c%ld", from, suffix, sep, n);
        // A name that the caller cannot be told would lose the file under
        // a name nobody knows: nothing is renamed then.
        if (len < 0 || static_cast<size_t>(len) > kPathMax ||
            (out != nullptr && static_cast<size_t>(len) >= size)) {
            errno = ENAMETOOLONG;
            return 1;
        }
        // The file's own name is taken, by the file itself.
        if (std::strcmp(candidate, from) == 0)
            continue;
        if (rename_noreplace(from, candidate) == 0) {
            if (out != nullptr)
                std::memcpy(out, candidate, static_cast<size_t>(len) + 1);
            errno = 0;
            return 0;
        }
        if (errno != EEXIST)
            return 1;
    }
    errno = EEXIST;
    return 1;
}

extern "C" int fileutl_rename_unique(const char *from, const char *suffix, size_t size, char *out)
{
    return fileutl_rename_unique_ext(from, suffix, '.', size, out);
}

namespace {

constexpr int kNumberedNames = 999;  // the name itself and .1 to .998

}  // namespace

extern "C" int fileutl_make_unique_pn(const char *base, const char *suffix, int control,
                                      size_t size, char *out)
{
    if (suffix == nullptr)
        suffix = "";
    char candidate[kPathMax + 1];
    int len = std::snprintf(candidate, sizeof candidate, "%s%s", base, suffix);
    if (len < 0 || static_cast<size_t>(len) > kPathMax) {
        errno = ENAMETOOLONG;
        return 1;
    }
    if (control == FILEUTL_UNIQUE_DATE) {
        struct timeval now;
        date_get_timeval(&now);
        const char *date = date_fmt_token_date_time_pname(now.tv_sec);
        if (date == nullptr) {
            errno = EINVAL;
            return 1;
        }
        len = std::snprintf(candidate, sizeof candidate, "%s%s.%s", base, suffix, date);
    } else if (control == FILEUTL_UNIQUE_NUMBER) {
        int n = 0;
        while (fileutl_exists(candidate, 0)) {
            if (++n == kNumberedNames) {
                errno = EEXIST;
                return 1;
            }
            len = std::snprintf(candidate, sizeof candidate, "%s%s.%d", base, suffix, n);
            if (len < 0 || static_cast<size_t>(len) > kPathMax)
                break;
        }
    } else {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgBadSuffixControl, control);
        errno = EINVAL;
        return 1;
    }
    if (len < 0 || static_cast<size_t>(len) > kPathMax || static_cast<size_t>(len) >= size) {
        errno = ENAMETOOLONG;
        return 1;
    }
    std::memcpy(out, candidate, static_cast<size_t>(len) + 1);
    return 0;
}
