// Layer 0 (base): needs only the C library.
//
// The printf-directive scanner: finds each conversion directive of a format
// and tells what argument it takes. The message formatter walks formats
// with it, and it decides whether a catalog translation takes the same
// arguments as the default text, so it must take any bytes.
#include <cstring>
#include <cwchar>

#include "ks/strutl.h"
#include "strutl_internal.h"

using namespace ks_strutl;

// %lc reads a wint_t, which is promoted as an unsigned int is.
static_assert(sizeof(wint_t) == sizeof(unsigned), "%lc takes an unsigned int's place");

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The kind of the conversion character `c` under a length of `l` (0 none
// or h, 1 l, 2 ll), or strutl_printf_kind_null for one that is not known.
int conversion_kind(char c, int l)
{
    switch (c) {
    case 'p':
        return strutl_printf_kind_pointer;
    case 's':
        return strutl_printf_kind_string;
    case 'e': case 'f': case 'g': case 'E': case 'G':
        // An l changes nothing here; ll is read as L (a long double) by
        // the C library, which is not known.
        return l == 2 ? strutl_printf_kind_null : strutl_printf_kind_double;
    case 'd': case 'i':
        return l == 2 ? strutl_printf_kind_longlong
               : l == 1 ? strutl_printf_kind_long
                        : strutl_printf_kind_int;
    case 'c':
        // %lc takes a wint_t, not an unsigned long; %llc is no directive.
        return l == 2 ? strutl_printf_kind_null : strutl_printf_kind_uint;
    case 'o': case 'u': case 'x': case 'X':
        return l == 2 ? strutl_printf_kind_ulonglong
               : l == 1 ? strutl_printf_kind_ulong
                        : strutl_printf_kind_uint;
    default:
        return strutl_printf_kind_null;  // the end, or n, F, a, L, a second h, ...
    }
}

}  // namespace

extern "C" int strutl_find_printf_directive(const char *fmt, int start, size_t dst_size, char *dst,
                                            int *next, int *kind, int *star_width,
                                            int *star_precision)
{
    *kind = strutl_printf_kind_null;
    *star_width = 0;
    *star_precision = 0;
    const Charset cs = charset();
    size_t i = start < 0 ? 0 : static_cast<size_t>(start);
    while (fmt[i] != '\0' && fmt[i] != '%')
        i += step(fmt + i, cs);
    *next = static_cast<int>(i);
    if (fmt[i] == '\0')
        return 0;
    // From here on *next stays at the '%' for every incomplete or unknown
    // directive.
    const size_t percent = i++;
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
            while (is_digit(fmt[i]))
                i++;
        }
        if (fmt[i] == '.') {
            i++;
            if (fmt[i] == '*') {
                *star_precision = 1;
                i++;
            } else if (is_digit(fmt[i])) {
                while (is_digit(fmt[i]))
                    i++;
            } else {
                return 0;
            }
        }
        int length = 0;
        if (fmt[i] == 'l' && fmt[i + 1] == 'l') {
            *kind = strutl_printf_kind_longlong;
            length = 2;
            i += 2;
        } else if (fmt[i] == 'h') {
            i++;
        } else if (fmt[i] == 'l') {
            *kind = strutl_printf_kind_long;
            length = 1;
            i++;
        }
        int k = conversion_kind(fmt[i], length);
        if (k == strutl_printf_kind_null)
            return 0;
        *kind = k;
        i++;
    }
    *next = static_cast<int>(i);
    if (dst_size > 0) {
        size_t len = i - percent;
        if (len > dst_size - 1)
            len = dst_size - 1;
        std::memcpy(dst, fmt + percent, len);
        dst[len] = '\0';
    }
    return 1;
}
