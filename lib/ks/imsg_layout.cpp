// Layer 0 (base): needs only the C library.
//
// Text layout for column output (ks/imsg_list.h): display widths,
// character counts, cuts at character boundaries, fields of a given width,
// tab expansion and the removal of style markers, by the characters of the
// current locale (strutl_step.h).
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <wchar.h>  // wcwidth, which is POSIX

#include "ks/imsg_list.h"
#include "strutl_step.h"

using namespace ks_strutl;

namespace {

constexpr int kDefaultTabSize = 8;

// TESSEL_TAB_SIZE, read on first use (the initialisation of a local static
// is safe in threads). Taken as atoi takes it; a value below 1 would give
// a tab no blanks or a negative count of them, so it means the default, as
// an unset one does.
int tab_size()
{
    static const int size = [] {
        const char *v = std::getenv("TESSEL_TAB_SIZE");
        long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
        if (n < 1)
            return kDefaultTabSize;
        return n > INT_MAX ? INT_MAX : static_cast<int>(n);
    }();
    return size;
}

int clamp_int(long long n)
{
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// Columns of a wide character whose multibyte form is `len` bytes long: a
// character that is not printable counts its bytes.
inline int wide_columns(wchar_t wc, size_t len)
{
    int w = ::wcwidth(wc);
    return w < 0 ? static_cast<int>(len) : w;
}

// The value of the valid UTF-8 character of `len` bytes (2 to 6) at `p`, as
// utf8_len measured it.
inline wchar_t utf8_value(const char *p, size_t len)
{
    auto c = static_cast<unsigned char>(p[0]);
    uint32_t v = c & (0x7Fu >> len);
    for (size_t i = 1; i < len; i++)
        v = v << 6 | (static_cast<unsigned char>(p[i]) & 0x3Fu);
    return static_cast<wchar_t>(v);
}

// Columns of the character of `len` bytes at `p` (`len` as step() gives it)
// in a multibyte locale. Every function here measures a character through
// this one or through strwidth's loops, which give the same sums.
int char_columns(const char *p, size_t len, const Charset &cs)
{
    if (static_cast<unsigned char>(*p) < 0x80 || len == 1)
        return 1;  // an ASCII character (a control one counts its byte), or an invalid byte
    if (cs.utf8)
        return wide_columns(utf8_value(p, len), len);
    wchar_t wc;
    std::mbstate_t state{};
    size_t n = std::mbrtowc(&wc, p, len, &state);
    return converts(n) ? wide_columns(wc, len) : static_cast<int>(len);
}

// Columns of `s` in a UTF-8 locale: ASCII bytes one column each, the other
// characters decoded here (glibc's wide characters are their Unicode
// values).
long long utf8_width(const char *s, const Charset &cs)
{
    long long w = 0;
    for (const char *p = s;;) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            if (c == 0)
                return w;
            // A run of ASCII text goes by blocks.
            size_t end = scan_ascii(p, 0);
            w += static_cast<long long>(end);
            p += end;
            continue;
        }
        size_t len = utf8_len(p, cs.max);
        w += len == 1 ? 1 : wide_columns(utf8_value(p, len), len);
        p += len;
    }
}

// Columns of the characters of `s` one by one, up to its end.
long long stepped_width(const char *s, size_t n, const Charset &cs)
{
    long long w = 0;
    for (size_t i = 0, len; i < n && (len = step(s + i, cs)) != 0; i += len)
        w += char_columns(s + i, len, cs);
    return w;
}

// Columns of `s` in another multibyte locale (EUC, Shift-JIS, ...): the
// text is converted in stretches, as mbstowcs does, since converting one
// character at a time costs a call into the conversion for each (and
// mbsnrtowcs would measure the rest of the string on every call). A run of
// ASCII text needs no conversion: ASCII characters, control ones too, are
// single bytes in every multibyte encoding a locale can use, one column
// each. A stretch that holds a character that does not convert, or one that
// is not printable and not ASCII (whose bytes then count), is measured
// character by character instead.
long long converted_width(const char *s, const Charset &cs)
{
    constexpr size_t kStretch = 1024;
    wchar_t wide[kStretch];
    long long w = 0;
    const char *p = s;
    for (;;) {
        size_t ascii = scan_ascii(p, 0);
        w += static_cast<long long>(ascii);
        p += ascii;
        if (*p == '\0')
            return w;
        const char *next = p;
        std::mbstate_t state{};
        size_t n = std::mbsrtowcs(wide, &next, kStretch, &state);
        if (n == static_cast<size_t>(-1)) {
            // Up to the character that does not convert (the C library leaves
            // `next` there), then that character, then on.
            size_t good = next > p ? static_cast<size_t>(next - p) : 0;
            w += stepped_width(p, good, cs);
            p += good;
            size_t len = step(p, cs);
            w += char_columns(p, len, cs);
            p += len;
            continue;
        }
        const char *end = next != nullptr ? next : p + std::strlen(p);
        int part = ::wcswidth(wide, n);
        if (part < 0) {
            // A control character: an ASCII one counts a column, any other
            // sends the stretch through the characters one by one.
            part = 0;
            for (size_t i = 0; i < n && part >= 0; i++) {
                int cw = ::wcwidth(wide[i]);
                part = cw >= 0 ? part + cw : wide[i] < 0x80 ? part + 1 : -1;
            }
        }
        w += part >= 0 ? part : stepped_width(p, static_cast<size_t>(end - p), cs);
        p = end;
    }
}

long long width_of(const char *s, const Charset &cs)
{
    if (cs.single())
        return static_cast<long long>(std::strlen(s));
    return cs.utf8 ? utf8_width(s, cs) : converted_width(s, cs);
}

// x mod m in 0 .. m-1, also for a negative x (a line that starts left of
// the first column).
long long floor_mod(long long x, long long m)
{
    long long r = x % m;
    return r < 0 ? r + m : r;
}

bool is_marker(const char *p)
{
    return p[0] == '\001' && p[1] == '\001' && (p[2] == '0' || p[2] == '1') &&
           (p[3] == 'B' || p[3] == 'I' || p[3] == 'U');
}

}  // namespace

extern "C" int imsg_disp_width(const char *c, int len)
{
    if (c == nullptr || len <= 0 || *c == '\0')
        return 0;
    wchar_t wc;
    std::mbstate_t state{};
    auto n = static_cast<size_t>(len);
    size_t k = std::mbrtowc(&wc, c, n, &state);
    return converts(k) ? wide_columns(wc, n) : len;
}

extern "C" int imsg_strwidth(const char *s)
{
    return s == nullptr ? 0 : clamp_int(width_of(s, charset()));
}

extern "C" int imsg_charcount(const char *s)
{
    if (s == nullptr)
        return 0;
    const Charset cs = charset();
    size_t n = cs.single() ? std::strlen(s) : count_chars(s);
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

extern "C" int imsg_truncate(char *s, int max)
{
    if (s == nullptr)
        return 0;
    size_t limit = max < 0 ? 0 : static_cast<size_t>(max);
    if (strnlen(s, limit + 1) <= limit)
        return 0;
    const Charset cs = charset();
    size_t end = limit;
    if (!cs.single()) {
        end = 0;
        for (size_t len; (len = step(s + end, cs)) != 0 && end + len <= limit;)
            end += len;
    }
    s[end] = '\0';
    return 1;
}

extern "C" int imsg_make_width(const char *src, int min_width, int max_width, int keep_end,
                               int right_justify, int dst_size, char *dst, int *width)
{
    if (src == nullptr)
        src = "";
    const Charset cs = charset();
    size_t len = std::strlen(src);
    const char *kept = src;  // the part of src that goes into the field
    size_t kept_len = len;
    long long w = 0;  // its columns
    if (max_width == -1) {
        w = width_of(src, cs);
    } else if (max_width < 0) {
        kept_len = 0;
    } else if (cs.single()) {
        auto max = static_cast<size_t>(max_width);
        if (len > max) {
            kept_len = max;
            if (keep_end)
                kept = src + len - max;
        }
        w = static_cast<long long>(kept_len);
    } else if (keep_end) {
        w = width_of(src, cs);
        while (w > max_width) {
            size_t n = step(kept, cs);
            w -= char_columns(kept, n, cs);
            kept += n;
        }
        kept_len = len - static_cast<size_t>(kept - src);
    } else {
        size_t end = 0;
        for (size_t n; (n = step(src + end, cs)) != 0; end += n) {
            int cw = char_columns(src + end, n, cs);
            if (w + cw > max_width)
                break;
            w += cw;
        }
        kept_len = end;
    }
    long long fill = w < min_width ? min_width - w : 0;
    if (dst == nullptr || dst_size <= 0 ||
        static_cast<long long>(kept_len) + fill >= static_cast<long long>(dst_size))
        return 0;
    auto blanks = static_cast<size_t>(fill);
    char *text = right_justify ? dst + blanks : dst;
    char *pad = right_justify ? dst : dst + kept_len;
    std::memmove(text, kept, kept_len);
    std::memset(pad, ' ', blanks);
    dst[kept_len + blanks] = '\0';
    if (width != nullptr)
        *width = static_cast<int>(w + fill);
    return 1;
}

extern "C" int imsg_detabify_general(int tab_width, int start_column, const char *src,
                                     int max_columns, int dst_size, char *dst, int *columns,
                                     int *bytes)
{
    if (tab_width < 1)
        tab_width = tab_size();
    if (src == nullptr)
        src = "";
    bool complete = false;  // reached the end of src or its newline
    size_t out = 0;
    long long col = 0;
    if (dst == nullptr || dst_size <= 0) {
        complete = *src == '\0';
    } else if (max_columns < -1) {
        complete = *src == '\0' || *src == '\n';
        if (*src == '\n' && dst_size > 1)
            dst[out++] = '\n';
    } else {
        const Charset cs = charset();
        const size_t room = static_cast<size_t>(dst_size) - 1;  // before the terminator
        const bool limited = max_columns != -1;
        for (const char *p = src;;) {
            if (*p == '\0' || *p == '\n') {
                complete = true;
                if (*p == '\n' && out < room)
                    dst[out++] = '\n';
                break;
            }
            size_t n = 1;
            long long cw;
            if (*p == '\t') {
                cw = tab_width - floor_mod(static_cast<long long>(start_column) + col, tab_width);
                if (limited && col + cw > max_columns)
                    break;
                if (static_cast<size_t>(cw) > room - out)
                    break;
                std::memset(dst + out, ' ', static_cast<size_t>(cw));
                out += static_cast<size_t>(cw);
            } else {
                n = step(p, cs);
                cw = cs.single() ? 1 : char_columns(p, n, cs);
                if (limited && col + cw > max_columns)
                    break;
                if (n > room - out)
                    break;
                std::memcpy(dst + out, p, n);
                out += n;
            }
            col += cw;
            p += n;
        }
    }
    if (dst != nullptr && dst_size > 0)
        dst[out] = '\0';
    if (columns != nullptr)
        *columns = clamp_int(col);
    if (bytes != nullptr)
        *bytes = clamp_int(static_cast<long long>(out));
    return complete ? 1 : 0;
}

extern "C" int imsg_detabify(const char *src, int max_columns, int dst_size, char *dst,
                             int *columns, int *bytes)
{
    return imsg_detabify_general(0, 0, src, max_columns, dst_size, dst, columns, bytes);
}

extern "C" void imsg_strip_style_chars(char *dst, const char *src)
{
    if (dst == nullptr)
        return;
    if (src == nullptr) {
        *dst = '\0';
        return;
    }
    // The write position never passes the read position, so `dst` may be
    // `src`. is_marker stops at the first byte that differs, which the
    // terminator does, so it never reads past the string.
    size_t out = 0;
    for (size_t in = 0; src[in] != '\0';) {
        if (is_marker(src + in)) {
            in += 4;
            continue;
        }
        dst[out++] = src[in++];
    }
    dst[out] = '\0';
}
