// Layer 3: above the message core.
//
// The leaf split and the comparison of path names that the directory and
// temporary-file operations build on. Purely textual: nothing here asks the
// file system.
#include <cerrno>
#include <cstring>

#include "ks/fileutl.h"
#include "strutl_step.h"

namespace {

// Copies the `n` bytes at `src` into `buf` of `size` bytes, terminated.
// False when they do not fit.
bool put(char *buf, size_t size, const char *src, size_t n)
{
    if (n >= size)
        return false;
    std::memcpy(buf, src, n);
    buf[n] = '\0';
    return true;
}

}  // namespace

extern "C" int fileutl_strip_leaf(const char *path, size_t dir_size, char *dir, size_t leaf_size,
                                  char *leaf)
{
    // The runs of separators: where the last one and the one before it
    // begin and end. A byte inside a multibyte character is never taken
    // for a `/`: the scan steps by characters of the locale.
    ks_strutl::Charset cs = ks_strutl::charset();
    size_t len = std::strlen(path);
    size_t last_start = len, last_end = len;  // last run [start, end)
    size_t prev_start = len, prev_end = len;  // the run before it
    bool have_last = false, have_prev = false;
    for (size_t i = 0; i < len;) {
        if (path[i] == '/') {
            size_t j = i;
            while (j < len && path[j] == '/')
                j++;
            if (have_last) {
                prev_start = last_start;
                prev_end = last_end;
                have_prev = true;
            }
            last_start = i;
            last_end = j;
            have_last = true;
            i = j;
            continue;
        }
        i += ks_strutl::step(path + i, cs);
    }
    bool ok;
    if (!have_last) {
        ok = put(dir, dir_size, "", 0) && put(leaf, leaf_size, path, len);
    } else if (last_end != len) {
        ok =
            (last_start == 0 ? put(dir, dir_size, "/", 1) : put(dir, dir_size, path, last_start)) &&
            put(leaf, leaf_size, path + last_end, len - last_end);
    } else if (last_start == 0) {
        ok = put(dir, dir_size, "/", 1) && put(leaf, leaf_size, "", 0);
    } else if (have_prev) {
        ok =
            (prev_start == 0 ? put(dir, dir_size, "/", 1) : put(dir, dir_size, path, prev_start)) &&
            put(leaf, leaf_size, path + prev_end, last_start - prev_end);
    } else {
        ok = put(dir, dir_size, "", 0) && put(leaf, leaf_size, path, last_start);
    }
    if (!ok) {
        errno = ENAMETOOLONG;
        return 1;
    }
    return 0;
}

extern "C" int fileutl_pname_equal(const char *a, const char *b)
{
    return std::strcmp(a, b) == 0;
}
