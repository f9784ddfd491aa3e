// Strings in the current locale's encoding: character stepping, bounded
// copying and formatting, case-insensitive collation and the printf-directive
// scanner.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "ks/stg_heap.h"
#include "ks/strutl.h"

extern "C" int strutl_mblen(const char *s, size_t n)
{
    if (*s == '\0')
        return 0;
    std::mbstate_t state{};
    size_t len = std::mbrlen(s, n, &state);
    // An invalid or incomplete sequence counts as one byte, so that a scan
    // always advances.
    if (len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2) || len == 0)
        return 1;
    return static_cast<int>(len);
}

namespace {

// A lower-case copy of `s` on the heap, character by character; null when
// memory is short or a lower-case form does not fit the source's length.
char *lower_copy(const char *s)
{
    size_t len = std::strlen(s);
    auto out = static_cast<char *>(stg_malloc(len + 1));
    if (out == nullptr)
        return nullptr;
    size_t j = 0;
    std::mbstate_t in_state{}, out_state{};
    for (size_t i = 0; i < len;) {
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, s + i, len - i, &in_state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
            in_state = {};
            out[j++] = s[i++];  // an invalid byte is copied unchanged
            continue;
        }
        char mb[MB_LEN_MAX];
        size_t k = std::wcrtomb(mb, static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wc))),
                                &out_state);
        if (k == static_cast<size_t>(-1)) {
            std::memcpy(mb, s + i, n);
            k = n;
            out_state = {};
        }
        if (j + k > len) {
            stg_free(out);
            return nullptr;
        }
        std::memcpy(out + j, mb, k);
        j += k;
        i += n;
    }
    out[j] = '\0';
    return out;
}

}  // namespace

extern "C" int strutl_stricoll(const char *s1, const char *s2)
{
    char *a = lower_copy(s1);
    char *b = a != nullptr ? lower_copy(s2) : nullptr;
    int result = a != nullptr && b != nullptr ? std::strcoll(a, b) : std::strcoll(s1, s2);
    stg_free(a);
    stg_free(b);
    return result;
}

extern "C" int strutl_cpy_buf(char *dst, const char *src, size_t size)
{
    if (size == 0)
        return 1;
    size_t len = std::strlen(src);
    if (len < size) {
        std::memcpy(dst, src, len + 1);
        return 0;
    }
    std::memcpy(dst, src, size - 1);
    dst[size - 1] = '\0';
    return 1;
}

extern "C" int strutl_vsnprintf(char *s, size_t maxlen, const char *format, va_list ap)
{
    // vsnprintf writes nothing for a size of 0 and always terminates
    // otherwise.
    return std::vsnprintf(s, maxlen, format, ap);
}

extern "C" int strutl_snprintf(char *s, size_t maxlen, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = strutl_vsnprintf(s, maxlen, format, ap);
    va_end(ap);
    return n;
}

extern "C" int strutl_find_printf_directive(const char *fmt, int start, size_t dst_size, char *dst,
                                            int *next, int *kind, int *star_width,
                                            int *star_precision)
{
    *kind = strutl_printf_kind_null;
    *star_width = 0;
    *star_precision = 0;
    size_t mb_max = MB_CUR_MAX;
    int i = start;
    while (fmt[i] != '\0' && fmt[i] != '%')
        i += mb_max > 1 ? strutl_mblen(fmt + i, mb_max) : 1;
    if (fmt[i] == '\0') {
        *next = i;
        return 0;
    }
    const int percent = i;
    *next = percent;  // the answer for every incomplete or unknown directive
    i++;
    if (fmt[i] == '%') {
        *kind = strutl_printf_kind_percent;
        i++;
    } else {
        while (fmt[i] != '\0' && std::strchr(" #'+-0", fmt[i]) != nullptr)
            i++;  // a run of flags, as in %-+5d
        if (fmt[i] == '*') {
            *star_width = 1;
            i++;
        } else {
            while (fmt[i] >= '0' && fmt[i] <= '9')
                i++;
        }
        if (fmt[i] == '.') {
            i++;
            if (fmt[i] == '*') {
                *star_precision = 1;
                i++;
            } else if (fmt[i] >= '0' && fmt[i] <= '9') {
                while (fmt[i] >= '0' && fmt[i] <= '9')
                    i++;
            } else {
                return 0;
            }
        }
        bool is_long = false;
        if (fmt[i] == 'l' && fmt[i + 1] == 'l') {
            *kind = strutl_printf_kind_longlong;
            i += 2;
        } else if (fmt[i] == 'h') {
            i++;
        } else if (fmt[i] == 'l') {
            *kind = strutl_printf_kind_long;
            is_long = true;
            i++;
        }
        bool is_longlong = *kind == strutl_printf_kind_longlong;
        switch (fmt[i]) {
        case 'p': *kind = strutl_printf_kind_pointer; break;
        case 's': *kind = strutl_printf_kind_string; break;
        case 'e': case 'f': case 'g': case 'E': case 'G':
            *kind = strutl_printf_kind_double;
            break;
        case 'd': case 'i':
            *kind = is_longlong ? strutl_printf_kind_longlong
                    : is_long   ? strutl_printf_kind_long
                                : strutl_printf_kind_int;
            break;
        case 'c': case 'o': case 'u': case 'x': case 'X':
            *kind = is_longlong ? strutl_printf_kind_ulonglong
                    : is_long   ? strutl_printf_kind_ulong
                                : strutl_printf_kind_uint;
            break;
        default:
            return 0;  // the end, or n, F, a, L, a second h, ...
        }
        i++;
    }
    *next = i;
    if (dst_size > 0) {
        size_t len = static_cast<size_t>(i - percent);
        if (len > dst_size - 1)
            len = dst_size - 1;
        std::memcpy(dst, fmt + percent, len);
        dst[len] = '\0';
    }
    return 1;
}
