// Layer 3: above the message core.
//
// Searching, bounded copying and building, in-place replacement, white
// space, the tokenizer and the name check. Searches step by characters of
// the current locale; in a single-byte locale they are the C library's own
// byte searches.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "ks/strutl.h"
#include "strutl_internal.h"

using namespace ks_strutl;

namespace {

// Walks from the character boundary `from` towards `target` (a position
// where a byte search matched) and tells whether `target` is a boundary.
// *from is left at the first boundary at or after `target`, where a search
// that failed goes on.
bool on_boundary(const char *s, size_t *from, size_t target, const Charset &cs)
{
    size_t i = *from;
    while (i < target) {
        size_t j = scan_ascii(s, i);  // every byte before j is a character
        if (j >= target) {
            i = target;
            break;
        }
        i = j + step(s + j, cs);
    }
    *from = i;
    return i == target;
}

// Whether the byte at `target`, where a byte search matched, begins a
// character (the walk from `*from` is as for on_boundary). In UTF-8 every
// byte that is not a continuation byte (10xxxxxx) does: the later bytes of a
// character are all continuation bytes, and an invalid sequence is stepped
// over one byte at a time. So only a match that starts with a continuation
// byte needs the walk.
bool starts_char(const char *s, size_t *from, size_t target, const Charset &cs)
{
    if (cs.single())
        return true;
    if (cs.utf8 && (static_cast<unsigned char>(s[target]) & 0xC0) != 0x80)
        return true;
    return on_boundary(s, from, target, cs);
}

// First character at or after `start` whose first byte is `ch`; the index
// of the terminating zero when there is none.
size_t find_char_at(const char *s, size_t start, unsigned char ch, const Charset &cs, bool *found)
{
    *found = false;
    if (ch == '\0')
        return start + std::strlen(s + start);
    size_t i = start;
    for (;;) {
        const char *hit = std::strchr(s + i, ch);
        if (hit == nullptr)
            return i + std::strlen(s + i);
        auto target = static_cast<size_t>(hit - s);
        if (starts_char(s, &i, target, cs)) {
            *found = true;
            return target;
        }
    }
}

// First position at or after `start` and before `limit` (SIZE_MAX: no
// limit) where `sub` follows, on a character boundary; else `limit`, or the
// index of the terminating zero when that comes first. With a limit, at most
// limit - start + strlen(sub) bytes of `s` are examined.
size_t find_str_at(const char *s, size_t start, size_t limit, const char *sub, const Charset &cs,
                   bool *found)
{
    size_t sublen = std::strlen(sub);
    *found = sublen == 0;
    if (sublen == 0)
        return start;
    size_t span = limit - start;  // how many starting positions are allowed
    size_t len = limit == SIZE_MAX ? SIZE_MAX : strnlen(s + start, span + sublen);
    size_t i = start;
    for (size_t from = start; limit == SIZE_MAX || from < start + len;) {
        const char *hit =
            limit == SIZE_MAX
                ? std::strstr(s + from, sub)
                : static_cast<const char *>(memmem(s + from, start + len - from, sub, sublen));
        if (hit == nullptr || static_cast<size_t>(hit - s) - start >= span)
            break;
        auto target = static_cast<size_t>(hit - s);
        if (starts_char(s, &i, target, cs)) {
            *found = true;
            return target;
        }
        from = i;
    }
    if (limit == SIZE_MAX)
        return i + std::strlen(s + i);
    return start + len < limit ? start + len : limit;
}

}  // namespace

extern "C" int strutl_find_char(const char *s, size_t start, int ch, size_t *pos)
{
    bool found;
    *pos = find_char_at(s, start, static_cast<unsigned char>(ch), charset(), &found);
    return found;
}

extern "C" int strutl_find_char_from(const char *s, size_t start, const char *set, size_t *pos,
                                     size_t *set_pos)
{
    const Charset cs = charset();
    size_t i = start;
    if (cs.single()) {
        i += std::strcspn(s + start, set);
        *pos = i;
        if (s[i] == '\0')
            return 0;
        if (set_pos != nullptr)
            *set_pos = static_cast<size_t>(std::strchr(set, s[i]) - set);
        return 1;
    }
    for (size_t len; (len = step(s + i, cs)) != 0; i += len) {
        ptrdiff_t k = index_in_set(s + i, len, set, cs);
        if (k >= 0) {
            *pos = i;
            if (set_pos != nullptr)
                *set_pos = static_cast<size_t>(k);
            return 1;
        }
    }
    *pos = i;
    return 0;
}

extern "C" int strutl_find_str(const char *s, size_t start, const char *sub, size_t *pos)
{
    bool found;
    *pos = find_str_at(s, start, SIZE_MAX, sub, charset(), &found);
    return found;
}

extern "C" int strutl_find_str_range(const char *s, size_t start, size_t end, const char *sub,
                                     size_t *pos)
{
    if (end != 0 && start >= end) {
        *pos = start;
        return 0;
    }
    bool found;
    *pos = find_str_at(s, start, end == 0 ? SIZE_MAX : end, sub, charset(), &found);
    return found;
}

extern "C" int strutl_right_char(const char *s, size_t len, int ch, size_t *pos)
{
    size_t n = strnlen(s, len);
    auto c = static_cast<unsigned char>(ch);
    const Charset cs = charset();
    if (cs.single() || c == '\0') {
        auto hit = c == '\0' ? nullptr : static_cast<const char *>(memrchr(s, c, n));
        *pos = hit != nullptr ? static_cast<size_t>(hit - s) : n;
        return hit != nullptr;
    }
    bool found = false;
    size_t last = n;
    for (size_t i = 0; i < n; i += step(s + i, cs)) {
        if (static_cast<unsigned char>(s[i]) == c) {
            last = i;
            found = true;
        }
    }
    *pos = last;
    return found;
}

extern "C" int strutl_find_end_delim(const char *s, size_t start, int open, int close, size_t *pos)
{
    auto o = static_cast<unsigned char>(open);
    auto c = static_cast<unsigned char>(close);
    const Charset cs = charset();
    int depth = 0;
    size_t i = start;
    for (size_t len; (len = step(s + i, cs)) != 0; i += len) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b == c) {
            if (depth == 0) {
                *pos = i;
                return 1;
            }
            depth--;
        } else if (b == o) {
            depth++;
        }
    }
    *pos = i;
    return 0;
}

extern "C" int strutl_find_last_char(const char *s, size_t start, size_t end, size_t *pos)
{
    *pos = 0;
    if (end < start || s[start] == '\0')
        return 0;
    const Charset cs = charset();
    size_t last = start;
    if (cs.single()) {
        size_t n = strnlen(s + start, end - start + (end == SIZE_MAX ? 0 : 1));
        last = start + n - 1;
    } else {
        for (size_t i = start, len; i <= end && (len = step(s + i, cs)) != 0; i += len)
            last = i;
    }
    *pos = last;
    return 1;
}

extern "C" int strutl_match_last_char(const char *s, int ch)
{
    size_t last;
    if (!strutl_find_last_char(s, 0, SIZE_MAX, &last))
        return 0;
    return static_cast<unsigned char>(s[last]) == static_cast<unsigned char>(ch);
}

extern "C" char *strutl_strrpbrk(const char *s, const char *set)
{
    const Charset cs = charset();
    const char *last = nullptr;
    for (size_t len; (len = step(s, cs)) != 0; s += len) {
        if (cs.single() ? std::strchr(set, *s) != nullptr : index_in_set(s, len, set, cs) >= 0)
            last = s;
    }
    return const_cast<char *>(last);
}

extern "C" int strutl_match_prefix(const char *a, const char *b, size_t *len)
{
    const Charset cs = charset();
    size_t i = 0;
    for (size_t n; (n = step(a + i, cs)) != 0; i += n) {
        if (step(b + i, cs) != n || std::memcmp(a + i, b + i, n) != 0)
            break;
    }
    *len = i;
    return !(a[i] == '\0' && b[i] == '\0');
}

extern "C" int strutl_str_in_list(const list_t *list, const char *s)
{
    if (list == nullptr)
        return 0;
    void *data = nullptr;
    for (const list_elem_t *e = list_next(list, nullptr, &data); e != nullptr;
         e = list_next(list, e, &data)) {
        if (data != nullptr && std::strcmp(static_cast<const char *>(data), s) == 0)
            return 1;
    }
    return 0;
}

extern "C" int strutl_cmp_ignore_whitespace(const char *a, const char *b)
{
    // Equal when both hold the same words in the same order, a word being a
    // run of bytes that are not white space.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    for (;;) {
        while (space(*a))
            a++;
        while (space(*b))
            b++;
        if (*a == '\0' || *b == '\0')
            return !(*a == '\0' && *b == '\0');
        while (*a != '\0' && !space(*a) && *a == *b) {
            a++;
            b++;
        }
        bool a_word_ends = *a == '\0' || space(*a);
        bool b_word_ends = *b == '\0' || space(*b);
        if (!a_word_ends || !b_word_ends)
            return 1;
    }
}

extern "C" ptrdiff_t strutl_prepend(char *buf, size_t pos, const char *prefix)
{
    size_t len = std::strlen(prefix);
    if (len > pos)
        return static_cast<ptrdiff_t>(pos) - static_cast<ptrdiff_t>(len);
    std::memcpy(buf + pos - len, prefix, len);
    return static_cast<ptrdiff_t>(pos - len);
}

extern "C" void strutl_slide_tail(char *s, size_t pos, ptrdiff_t delta)
{
    std::memmove(s + static_cast<ptrdiff_t>(pos) + delta, s + pos, std::strlen(s + pos) + 1);
}

extern "C" int strutl_replace_substr(char *s, size_t pos, size_t size, size_t old_len,
                                     const char *new_text)
{
    size_t len = std::strlen(s);
    size_t new_len = std::strlen(new_text);
    if (pos > len) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgBufferTooSmall);
        return 1;
    }
    if (old_len > len - pos)
        old_len = len - pos;
    // Both texts lie in memory: len + new_len + 1 cannot wrap.
    if (new_len > old_len && size < len - old_len + new_len + 1) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgBufferTooSmall);
        return 1;
    }
    std::memmove(s + pos + new_len, s + pos + old_len, len - pos - old_len + 1);
    std::memcpy(s + pos, new_text, new_len);
    return 0;
}

extern "C" int strutl_find_replace_substr(char *s, size_t size, const char *old_text,
                                          const char *new_text)
{
    size_t pos;
    if (*s == '\0' || !strutl_find_str(s, 0, old_text, &pos))
        return 0;
    return strutl_replace_substr(s, pos, size, std::strlen(old_text), new_text) == 0;
}

extern "C" char *strutl_strip_whitespace(char *s, int leading, int trailing)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (leading) {
        size_t skip = std::strspn(s, " \t");
        if (skip > 0)
            std::memmove(s, s + skip, std::strlen(s + skip) + 1);
    }
    if (trailing) {
        size_t len = std::strlen(s);
        while (len > 0 && blank(s[len - 1]))
            len--;
        s[len] = '\0';
    }
    return s;
}

extern "C" int strutl_concat(char *buf, size_t size, int n, ...)
{
    if (size == 0)
        return 1;
    va_list ap;
    va_start(ap, n);
    size_t used = 0;
    int cut = 0;
    for (int k = 0; k < n; k++) {
        const char *s = va_arg(ap, const char *);
        if (s == nullptr)
            continue;
        if (k == 0 && s == buf) {
            // The buffer's own text stays in place; it may already fill it.
            used = strnlen(buf, size);
            if (used == size) {
                used = size - 1;
                cut = 1;
                break;
            }
            continue;
        }
        size_t room = size - 1 - used;
        size_t len = strnlen(s, room + 1);
        if (len > room) {
            std::memmove(buf + used, s, room);
            used += room;
            cut = 1;
            break;
        }
        std::memmove(buf + used, s, len);
        used += len;
    }
    va_end(ap);
    buf[used] = '\0';
    return cut;
}

namespace {

constexpr int kMaxConcat = 32;

// The body of strutl_concat_area and strutl_concat_heap.
char *concat_new(stg_area_t *area, int n, va_list ap)
{
    if (n > kMaxConcat) {
        errno = EINVAL;
        return nullptr;
    }
    const char *parts[kMaxConcat];
    size_t lengths[kMaxConcat];
    size_t total = 0;
    for (int k = 0; k < n; k++) {
        parts[k] = va_arg(ap, const char *);
        lengths[k] = parts[k] != nullptr ? std::strlen(parts[k]) : 0;
        total += lengths[k];  // the strings lie in memory: no wrap
    }
    auto out = static_cast<char *>(stg_alloc(area, total + 1));
    if (out == nullptr)
        return nullptr;
    size_t used = 0;
    for (int k = 0; k < n; k++) {
        if (lengths[k] > 0)  // a null part has none, and memcpy takes no null
            std::memcpy(out + used, parts[k], lengths[k]);
        used += lengths[k];
    }
    out[used] = '\0';
    return out;
}

}  // namespace

extern "C" char *strutl_concat_area(stg_area_t *area, int n, ...)
{
    va_list ap;
    va_start(ap, n);
    char *s = concat_new(area, n, ap);
    va_end(ap);
    return s;
}

extern "C" char *strutl_concat_heap(int n, ...)
{
    va_list ap;
    va_start(ap, n);
    char *s = concat_new(STG_AREA_HEAP, n, ap);
    va_end(ap);
    return s;
}

namespace {

list_t *print_list(list_t *list, int type)
{
    if (list == nullptr)
        return nullptr;
    void *data = nullptr;
    for (const list_elem_t *e = list_next(list, nullptr, &data); e != nullptr;
         e = list_next(list, e, &data))
        imsg_print(type, &_ks_ks_msg_table, ks_msg::kMsgLine,
                   data != nullptr ? static_cast<const char *>(data) : "");
    imsg_print(type, &_ks_ks_msg_table, ks_msg::kMsgNewline);
    return list;
}

}  // namespace

extern "C" list_t *strutl_list_print(list_t *list)
{
    return print_list(list, IMSG_OK_NOPREFIX);
}

extern "C" list_t *strutl_list_trace_print(list_t *list)
{
    return print_list(list, IMSG_TRACE_NOPREFIX);
}

namespace {

char *token_position;

}  // namespace

extern "C" char *strutl_tokenize(char *s, const char *delims)
{
    if (s != nullptr)
        token_position = s;
    char *p = token_position;
    if (p == nullptr)
        return nullptr;
    p += std::strspn(p, delims);
    if (*p == '\0') {
        token_position = nullptr;
        return nullptr;
    }
    char *token = p;
    const Charset cs = charset();
    for (size_t len; (len = step(p, cs)) != 0; p += len) {
        if (std::strchr(delims, *p) != nullptr) {
            *p = '\0';
            token_position = p + 1;
            return token;
        }
    }
    token_position = nullptr;
    return token;
}

namespace {

// Whether the character of `len` bytes at `p` is acceptable in a name by
// the locale's classes: letters and digits, and outside the 7-bit range
// printable characters that are neither controls nor white space. -1 when
// it does not convert in a multibyte locale (the name is refused).
int acceptable(const char *p, size_t len, const Charset &cs)
{
    if (cs.single()) {
        int c = static_cast<unsigned char>(*p);
        bool ok = std::isprint(c) && !std::iscntrl(c) && !std::isspace(c);
        return ok && (c >= 0x80 || !std::ispunct(c));
    }
    wchar_t wc;
    std::mbstate_t state{};
    size_t n = std::mbrtowc(&wc, p, len, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2))
        return -1;
    auto w = static_cast<wint_t>(wc);
    bool ok = std::iswprint(w) && !std::iswcntrl(w) && !std::iswspace(w);
    bool seven_bit = len == 1 && static_cast<unsigned char>(*p) < 0x80;
    return ok && (!seven_bit || !std::iswpunct(w));
}

}  // namespace

extern "C" int strutl_is_ok_name(const char *name, const char *not_first, const char *allowed)
{
    if (name == nullptr || *name == '\0')
        return 0;
    const Charset cs = charset();
    size_t first = step(name, cs);
    if (not_first != nullptr && index_in_set(name, first, not_first, cs) >= 0)
        return 0;
    for (size_t len; (len = step(name, cs)) != 0; name += len) {
        int ok = acceptable(name, len, cs);
        if (ok < 0)
            return 0;
        if (ok == 0 && (allowed == nullptr || index_in_set(name, len, allowed, cs) < 0))
            return 0;
    }
    return 1;
}
