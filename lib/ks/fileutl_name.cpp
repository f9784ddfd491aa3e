// Layer 3: the arithmetic of path texts; calls the heap and the assertions.
//
// Every scan steps forward by characters of the current locale, so that a
// byte inside a multibyte character is never taken for `/` or `.`. Where a
// scan goes backwards over text that it wrote itself it looks for the byte
// `/` only: no encoding a locale can use (UTF-8, EUC, Shift-JIS, Big5, GBK,
// GB18030) has 0x2F or 0x2E as a byte inside a character, so a `/` found
// backwards is a character boundary as well.
#include <cerrno>
#include <cstring>

#include "fileutl_path_internal.h"
#include "ks/fileutl_path.h"
#include "ks/stg_heap.h"
#include "ks_assert.h"
#include "strutl_step.h"

namespace ks_fileutl {

const char *is_pn_prefix(const char *prefix, const char *path)
{
    const ks_strutl::Charset cs = ks_strutl::charset();
    const char *p = prefix;
    const char *q = path;
    for (;;) {
        if (*p == '\0') {
            if (*q == '\0')
                return q;
            if (*q != '/')
                return nullptr;
            while (*q == '/')
                q++;
            return q;
        }
        if (*p == '/' && *q == '/') {
            while (*p == '/')
                p++;
            while (*q == '/')
                q++;
            continue;
        }
        size_t lp = ks_strutl::step(p, cs);
        size_t lq = ks_strutl::step(q, cs);
        if (*q != '\0' && lp == lq && std::memcmp(p, q, lp) == 0) {
            p += lp;
            q += lq;
            continue;
        }
        // /a/ is still a prefix of /a: the rest of the prefix is separators.
        if (*q == '\0' && *p == '/') {
            while (*p == '/')
                p++;
            if (*p == '\0')
                return q;
        }
        return nullptr;
    }
}

bool copy_text(char *out, size_t size, const char *text, size_t length)
{
    if (length >= size)
        return false;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

size_t cut_to_fit(const char *text, size_t length, size_t size)
{
    if (length < size)
        return length;
    const ks_strutl::Charset cs = ks_strutl::charset();
    size_t n = 0;
    while (n < length) {
        size_t l = ks_strutl::step(text + n, cs);
        if (l == 0 || n + l >= size)
            break;
        n += l;
    }
    return n;
}

}  // namespace ks_fileutl

using ks_fileutl::copy_text;

namespace {

// Byte index of the character after the one at `i` (the end stays).
inline size_t next(const char *s, size_t i, const ks_strutl::Charset &cs)
{
    return i + ks_strutl::step(s + i, cs);
}

// The end of the component that starts at `i`: the index of its `/` or of
// the terminator.
size_t component_end(const char *s, size_t i, const ks_strutl::Charset &cs)
{
    while (s[i] != '\0' && s[i] != '/')
        i = next(s, i, cs);
    return i;
}

inline bool is_dot(const char *s, size_t length)
{
    return length == 1 && s[0] == '.';
}

inline bool is_dot_dot(const char *s, size_t length)
{
    return length == 2 && s[0] == '.' && s[1] == '.';
}

// Index of the last `/` in out[0, end), or `end` when there is none.
size_t last_sep(const char *out, size_t end)
{
    for (size_t i = end; i > 0; i--)
        if (out[i - 1] == '/')
            return i - 1;
    return end;
}

// Length of `s` with its trailing separators dropped (a text of
// separators only becomes empty).
size_t trimmed_length(const char *s)
{
    size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == '/')
        n--;
    return n;
}

// Copies text[0, length) into out (of `size` bytes) for the relative form's
// fallback and its trimmed variant: cut at a character boundary to fit.
void copy_cut(char *out, size_t size, const char *text, size_t length)
{
    if (size == 0)
        return;
    size_t n = ks_fileutl::cut_to_fit(text, length, size);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// The splitting operations' result: both parts copied, or 1 with
// ENAMETOOLONG.
int put_parts(char *a, size_t a_size, const char *a_text, size_t a_length, char *b, size_t b_size,
              const char *b_text, size_t b_length)
{
    if (!copy_text(a, a_size, a_text, a_length) || !copy_text(b, b_size, b_text, b_length)) {
        errno = ENAMETOOLONG;
        return 1;
    }
    return 0;
}

}  // namespace

extern "C" char *fileutl_remove_embedded_dots(const char *path, char *out, size_t size)
{
    const ks_strutl::Charset cs = ks_strutl::charset();
    size_t n = 0;
    // The first component is copied as it is: dots count only after a `/`,
    // and the first component of a relative path has no `/` to cut at.
    size_t i = component_end(path, 0, cs);
    if (!copy_text(out, size, path, i))
        return nullptr;
    n = i;
    while (path[i] == '/') {
        size_t start = i + 1;
        size_t end = component_end(path, start, cs);
        const char *comp = path + start;
        size_t length = end - start;
        i = end;
        if (is_dot(comp, length))
            continue;
        if (is_dot_dot(comp, length)) {
            // The component that `..` removes is the last real one: in
            // a/b//.. the empty component between the two separators is
            // passed over, else a/b//../c would become a/b/c, another file.
            size_t t = n;
            while (t > 0 && out[t - 1] == '/')
                t--;
            size_t sep = last_sep(out, t);
            if (sep < t && !is_dot_dot(out + sep + 1, t - sep - 1)) {
                n = sep;
                out[n] = '\0';
                continue;
            }
            // No component to remove (a/.., /.., ../..): the `..` stays.
        }
        if (!copy_text(out + n, size - n, path + start - 1, length + 1))
            return nullptr;
        n += length + 1;
    }
    if (n == 0) {
        if (size < 2)
            return nullptr;
        out[0] = '/';
        out[1] = '\0';
    }
    return out;
}

extern "C" void fileutl_make_rel_pn(char *out, size_t size, const char *path, const char *base,
                                    int same_gives_dot, int trim, unsigned max_levels)
{
    constexpr size_t kWork = 1024;  // 1023 characters and the terminator
    char a[kWork];
    char b[kWork];
    char clean[kWork];
    size_t a_length = trimmed_length(path);
    size_t b_length = trimmed_length(base);
    if (size != 0 && copy_text(a, kWork, path, a_length) && copy_text(b, kWork, base, b_length) &&
        fileutl_remove_embedded_dots(b, clean, kWork) != nullptr) {
        if (std::strcmp(clean, "/") == 0)
            clean[0] = '\0';
        const char *rest = ks_fileutl::is_pn_prefix(clean, a);
        if (rest != nullptr && *rest != '\0') {
            if (copy_text(out, size, rest, std::strlen(rest)))
                return;
        } else if (rest != nullptr) {
            if (same_gives_dot && size >= 2) {
                std::strcpy(out, ".");
                return;
            }
        } else {
            size_t n = 0;  // the result's length: "..", "../..", ...
            size_t b_end = std::strlen(clean);
            for (unsigned level = 0; level < max_levels; level++) {
                size_t sep = last_sep(clean, b_end);
                if (sep == b_end)
                    break;  // a relative base without a `/` left
                while (sep > 0 && clean[sep - 1] == '/')
                    sep--;
                b_end = sep;
                clean[b_end] = '\0';
                const char *step = level == 0 ? ".." : "/..";
                if (!copy_text(out + n, size - n, step, std::strlen(step)))
                    break;
                n += std::strlen(step);
                rest = ks_fileutl::is_pn_prefix(clean, a);
                if (rest == nullptr)
                    continue;
                if (*rest == '\0')
                    return;
                size_t rest_length = std::strlen(rest);
                if (n + 1 + rest_length < size) {
                    out[n] = '/';
                    std::memcpy(out + n + 1, rest, rest_length + 1);
                    return;
                }
                break;
            }
        }
    }
    // The fallback: the path itself.
    copy_cut(out, size, path, trim ? trimmed_length(path) : std::strlen(path));
}

extern "C" char *fileutl_root_split(const char *path, char *root, size_t root_size, char *rest,
                                    size_t rest_size)
{
    size_t path_length = std::strlen(path);
    KS_ASSERT(root_size >= 2, "root_path_size >= 1 + 1");
    KS_ASSERT(rest_size >= path_length, "rel_path_size >= (path_len - 1) + 1");
    if (path[0] == '/') {
        std::strcpy(root, "/");
        std::memcpy(rest, path + 1, path_length);
    } else {
        root[0] = '\0';
        // A relative path is all rest; its size was promised for the
        // absolute case, one byte less than it needs here.
        copy_cut(rest, rest_size, path, path_length);
    }
    return rest;
}

extern "C" char *fileutl_make_abs_pn(char *out, size_t size, const char *rel, const char *base)
{
    if (rel != nullptr && rel[0] == '/')
        return copy_text(out, size, rel, std::strlen(rel)) ? out : nullptr;
    if (base == nullptr)
        return nullptr;
    size_t n;
    size_t root_length = 0;
    size_t base_length = std::strlen(base);
    if (base[0] == '/') {
        char *rest = static_cast<char *>(stg_malloc(base_length + 1));
        if (rest == nullptr)
            return nullptr;
        char root[2];
        fileutl_root_split(base, root, sizeof root, rest, base_length + 1);
        bool fits =
            copy_text(out, size, root, 1) && copy_text(out + 1, size - 1, rest, base_length - 1);
        stg_free(rest);
        if (!fits)
            return nullptr;
        root_length = 1;
    } else if (!copy_text(out, size, base, base_length)) {
        return nullptr;
    }
    n = base_length;
    if (rel == nullptr)
        return out;
    const ks_strutl::Charset cs = ks_strutl::charset();
    size_t i = 0;
    while (rel[i] != '\0') {
        size_t end = component_end(rel, i, cs);
        const char *comp = rel + i;
        size_t length = end - i;
        i = rel[end] == '/' ? end + 1 : end;
        if (length == 0 || is_dot(comp, length))
            continue;
        if (is_dot_dot(comp, length)) {
            size_t sep = last_sep(out, n);
            if (sep == n)
                return nullptr;
            n = sep >= root_length ? sep : sep + 1;  // the root stays
            out[n] = '\0';
            continue;
        }
        bool need_sep = n == 0 || out[n - 1] != '/';
        if (need_sep) {
            if (n + 2 > size)
                return nullptr;
            out[n++] = '/';
        }
        if (!copy_text(out + n, size - n, comp, length))
            return nullptr;
        n += length;
    }
    return out;
}

extern "C" int fileutl_strip_suffix(const char *path, size_t base_size, char *base,
                                    size_t suffix_size, char *suffix)
{
    const ks_strutl::Charset cs = ks_strutl::charset();
    // The last component ends where the trailing separators begin; the
    // root's one separator is its own last component (/ has the base /).
    size_t end = trimmed_length(path);
    if (end == 0 && path[0] != '\0')
        end = 1;
    size_t dot = end;  // the last `.` after the last `/`, or none
    for (size_t i = 0; i < end; i = next(path, i, cs)) {
        if (path[i] == '/')
            dot = end;
        else if (path[i] == '.')
            dot = i;
    }
    return put_parts(base, base_size, path, dot, suffix, suffix_size, path + dot, end - dot);
}

extern "C" int fileutl_strip_hostname(const char *path, size_t host_size, char *host,
                                      size_t path_size, char *path_out)
{
    const ks_strutl::Charset cs = ks_strutl::charset();
    size_t i = 0;
    while (path[i] != '\0' && path[i] != '/' && path[i] != ':')
        i = next(path, i, cs);
    if (path[i] == ':' && i > 0)
        return put_parts(host, host_size, path, i, path_out, path_size, path + i + 1,
                         std::strlen(path + i + 1));
    return put_parts(host, host_size, "", 0, path_out, path_size, path, std::strlen(path));
}

extern "C" char *fileutl_find_pname_sep_left(const char *path)
{
    const ks_strutl::Charset cs = ks_strutl::charset();
    for (size_t i = 0; path[i] != '\0'; i = next(path, i, cs))
        if (path[i] == '/')
            return const_cast<char *>(path + i);
    return nullptr;
}

extern "C" char *fileutl_strip_pname_sep(char *path)
{
    size_t length = std::strlen(path);
    size_t start = 0;
    while (path[start] == '/')
        start++;
    size_t end = length;
    while (end > start && path[end - 1] == '/')
        end--;
    if (end > start)  // a path of separators only stays the root
        path[end] = '\0';
    return path + length;
}

extern "C" char *fileutl_match_trailing_sep(const char *path)
{
    size_t length = std::strlen(path);
    return length > 0 && path[length - 1] == '/' ? const_cast<char *>(path + length - 1) : nullptr;
}

extern "C" int fileutl_ends_with_slash_dot(const char *path, size_t length)
{
    if (length == static_cast<size_t>(-1))
        length = std::strlen(path);
    return length > 2 && path[length - 1] == '.' && path[length - 2] == '/';
}

extern "C" int fileutl_pname_equal_or_parent(const char *parent, const char *path)
{
    size_t n = std::strlen(parent);
    return std::strncmp(parent, path, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

extern "C" int fileutl_pname_scoped_by_list(const char *const *paths, int count, const char *path)
{
    for (int i = 0; i < count; i++)
        if (paths[i] != nullptr && fileutl_pname_equal_or_parent(paths[i], path))
            return i;
    return -1;
}
