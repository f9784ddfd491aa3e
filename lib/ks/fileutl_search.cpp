// Layer 3: above the message core.
//
// Search paths (directories separated by `:`) searched for names, names
// with extensions and wildcard patterns; symbolic links resolved one step;
// and lists of path patterns matched against names.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "fileutl_internal.h"
#include "ks_assert.h"
#include "strutl_step.h"

using namespace ks_fileutl;

namespace {

// The entries of a search path, one at a time: [begin, end) of each, empty
// ones included (the caller skips them: an empty entry names no
// directory, and taking it for the current one would let a stray `::`
// search wherever the program happens to run).
struct Entries {
    const char *next;
    bool done;
    const char *begin = nullptr;
    size_t len = 0;

    explicit Entries(const char *search) : next(search), done(search == nullptr) {}

    bool step()
    {
        if (done)
            return false;
        begin = next;
        const char *colon = std::strchr(next, ':');
        if (colon == nullptr) {
            len = std::strlen(next);
            done = true;
        } else {
            len = static_cast<size_t>(colon - next);
            next = colon + 1;
        }
        return true;
    }
};

// Forms dir/name (or dir + name after a trailing `/`; `dir` alone for a
// null `name`) plus `ext` (may be null) into `buf` (kPathMax + 1 bytes). False, errno ENAMETOOLONG,
// when it would be longer than kPathMax.
bool join(char *buf, const char *dir, size_t dir_len, const char *name, const char *ext,
          size_t ext_len)
{
    bool slash = name != nullptr && dir_len != 0 && dir[dir_len - 1] != '/';
    if (name == nullptr)
        name = "";
    size_t name_len = std::strlen(name);
    if (dir_len + slash + name_len + ext_len > kPathMax) {
        errno = ENAMETOOLONG;
        return false;
    }
    char *p = buf;
    std::memcpy(p, dir, dir_len);
    p += dir_len;
    if (slash)
        *p++ = '/';
    std::memcpy(p, name, name_len);
    p += name_len;
    if (ext_len != 0)
        std::memcpy(p, ext, ext_len);
    p[ext_len] = '\0';
    return true;
}

bool accessible(const char *path, int mode)
{
    return ::access(path, mode) == 0;
}

// Copies `path` to `out`; false (ENAMETOOLONG) when it does not fit.
bool copy_out(const char *path, size_t size, char *out)
{
    size_t len = std::strlen(path);
    if (len >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(out, path, len + 1);
    return true;
}

// Tries `base` (`base_len` bytes of it form the directory when `name` is
// not null) and then `base` with each extension of `exts`. 0 found (copied
// out), 1 the found path does not fit `out`, 2 not found.
int try_with_exts(const char *dir, size_t dir_len, const char *name, int mode, const char *exts,
                  size_t size, char *out, int *too_long)
{
    char candidate[kPathMax + 1];
    Entries e(exts);
    const char *ext = nullptr;
    size_t ext_len = 0;
    for (bool first = true; first || e.step(); first = false) {
        if (!first) {
            if (e.len == 0)
                continue;
            ext = e.begin;
            ext_len = e.len;
        }
        if (!join(candidate, dir, dir_len, name, ext, ext_len)) {
            *too_long = 1;
            continue;
        }
        if (accessible(candidate, mode))
            return copy_out(candidate, size, out) ? 0 : 1;
    }
    return 2;
}

// The search behind the resolve functions: each non-empty entry from
// `start` on, with `exts` (may be null).
int search_entries(const char *search, const char *name, int start, int mode, const char *exts,
                   size_t size, char *out, int *index)
{
    Entries e(search);
    int too_long = 0;
    for (int i = 0; e.step(); i++) {
        if (i < start || e.len == 0)
            continue;
        int r = try_with_exts(e.begin, e.len, name, mode, exts, size, out, &too_long);
        if (r == 0) {
            if (index != nullptr)
                *index = i;
            return 0;
        }
        if (r == 1)
            too_long = 1;
    }
    errno = too_long ? ENAMETOOLONG : ENOENT;
    return 2;
}

}  // namespace

extern "C" int fileutl_resolve_pathname(const char *search, const char *name, int mode, size_t size,
                                        char *out)
{
    return search_entries(search, name, 0, mode, nullptr, size, out, nullptr);
}

extern "C" int fileutl_resolve_pathname_index(const char *search, const char *name, int start,
                                              int mode, size_t size, char *out, int *index)
{
    return search_entries(search, name, start, mode, nullptr, size, out, index);
}

extern "C" int fileutl_resolve_pathname_index_with_ext(const char *search, const char *name,
                                                       int start, int mode, const char *exts,
                                                       size_t size, char *out, int *index)
{
    return search_entries(search, name, start, mode, exts, size, out, index);
}

extern "C" int fileutl_resolve_pathname_by_ext(const char *path, int mode, const char *exts,
                                               size_t size, char *out)
{
    int too_long = 0;
    int r = try_with_exts(path, std::strlen(path), nullptr, mode, exts, size, out, &too_long);
    if (r == 2)
        errno = too_long ? ENAMETOOLONG : ENOENT;
    return r;
}

extern "C" int fileutl_resolve_symlink(const char *path, size_t size, char *out)
{
    struct stat st;
    if (fileutl_stat(path, 0, &st) != 0)
        return 1;
    if (!S_ISLNK(st.st_mode)) {
        if (size == 0) {
            errno = ENAMETOOLONG;
            return 1;
        }
        out[0] = '\0';
        return 0;
    }
    char target[kPathMax + 2];
    if (fileutl_readlink(path, target, sizeof target) < 0)
        return 1;
    if (target[0] == '/')
        return copy_out(target, size, out) ? 0 : 1;
    char dir[kPathMax + 1], leaf[kPathMax + 1];
    if (fileutl_strip_leaf(path, sizeof dir, dir, sizeof leaf, leaf) != 0)
        return 1;
    size_t dl = std::strlen(dir), tl = std::strlen(target);
    bool slash = dl != 0 && dir[dl - 1] != '/';
    if (dl + slash + tl >= size) {
        errno = ENAMETOOLONG;
        return 1;
    }
    std::memcpy(out, dir, dl);
    if (slash)
        out[dl] = '/';
    std::memcpy(out + dl + slash, target, tl + 1);
    return 0;
}

namespace {

// Byte offsets of the separators of `s`, counted by characters of the
// locale; the offset of the first character after the `skip`-th separator
// goes to *tail.
size_t count_separators(const char *s, size_t skip, const char **tail)
{
    ks_strutl::Charset cs = ks_strutl::charset();
    size_t count = 0;
    if (tail != nullptr)
        *tail = s;
    for (const char *p = s; *p != '\0'; p += ks_strutl::step(p, cs))
        if (*p == '/' && ++count == skip && tail != nullptr)
            *tail = p + 1;
    return count;
}

bool starts_with(const char *s, size_t s_len, const char *prefix, size_t len)
{
    return len <= s_len && std::memcmp(s, prefix, len) == 0;
}

// Whether `pattern` matches `name` (of `name_seps` separators), with
// *exact set for a match without `%`.
bool pattern_matches(const char *pattern, const char *name, size_t name_seps, int *exact)
{
    size_t k = count_separators(pattern, 0, nullptr);
    if (k > name_seps)
        return false;
    const char *tail;
    if (name_seps - k == 0)
        tail = name;
    else
        count_separators(name, name_seps - k, &tail);
    const char *pct = std::strchr(pattern, '%');
    if (pct == nullptr) {
        if (!fileutl_pname_equal(tail, pattern))
            return false;
        *exact = 1;
        return true;
    }
    const char *after = pct + 1;
    if (std::strchr(after, '/') != nullptr)
        return false;
    size_t tail_len = std::strlen(tail);
    size_t before_len = static_cast<size_t>(pct - pattern), after_len = std::strlen(after);
    if (!starts_with(tail, tail_len, pattern, before_len) || after_len > tail_len ||
        std::memcmp(tail + tail_len - after_len, after, after_len) != 0)
        return false;
    *exact = 0;
    return true;
}

}  // namespace

extern "C" int fileutl_patt_list_matched_cell(const list_t *list, const char *name,
                                              list_elem_t **cursor, int *exact)
{
    KS_ASSERT(name != nullptr, "name != NULL");
    KS_ASSERT(exact != nullptr, "exact != NULL");
    KS_ASSERT(cursor != nullptr, "match_cursor_p != NULL");
    *exact = 0;
    *cursor = nullptr;
    size_t seps = count_separators(name, 0, nullptr);
    void *data = nullptr;
    for (list_elem_t *e = list_next(list, nullptr, &data); e != nullptr;
         e = list_next(list, e, &data)) {
        if (data != nullptr &&
            pattern_matches(static_cast<const char *>(data), name, seps, exact)) {
            *cursor = e;
            return 1;
        }
    }
    return 0;
}

extern "C" int fileutl_patt_list_match(const list_t *list, const char *name, int *exact)
{
    KS_ASSERT(name != nullptr, "name != NULL");
    KS_ASSERT(exact != nullptr, "exact != NULL");
    list_elem_t *cursor;
    return fileutl_patt_list_matched_cell(list, name, &cursor, exact);
}
