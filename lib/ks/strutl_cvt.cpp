// Layer 3: above the message core.
//
// Conversions between text and values: numbers with a whole-text check,
// size texts with K/M/G suffixes, integers in bases 2 to 36, settings held
// between limits, the string hash, string-literal syntax, and path-name
// separators. None of them prints a message.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "strutl_internal.h"

using namespace ks_strutl;

namespace {

// The shape of the six number readers: *value 0 first; errno 0 before the
// system conversion; no number read or errno set is a failure.
template <typename T, typename Convert>
int read_number(const char *s, T *value, char **end, Convert convert)
{
    *value = 0;
    char *stop = const_cast<char *>(s);
    if (s != nullptr) {
        errno = 0;
        T v = convert(s, &stop);
        if (end != nullptr)
            *end = stop;
        if (errno != 0 || (v == 0 && stop == s))
            return 1;
        *value = v;
        return 0;
    }
    if (end != nullptr)
        *end = nullptr;
    return 1;
}

// A number that must stand alone: 1 when anything follows it, the value
// being stored all the same.
template <typename T, typename Convert>
int read_whole_number(const char *s, T *value, Convert convert)
{
    char *end;
    if (read_number(s, value, &end, convert) != 0)
        return 1;
    return *end != '\0';
}

}  // namespace

extern "C" int strutl_strtol_extended(const char *s, int base, long *value, char **end)
{
    return read_number(s, value, end, [base](const char *p, char **e) { return std::strtol(p, e, base); });
}

extern "C" int strutl_strtoul_extended(const char *s, int base, unsigned long *value, char **end)
{
    return read_number(s, value, end, [base](const char *p, char **e) { return std::strtoul(p, e, base); });
}

extern "C" int strutl_strtod_extended(const char *s, double *value, char **end)
{
    return read_number(s, value, end, [](const char *p, char **e) { return std::strtod(p, e); });
}

extern "C" int strutl_strtol(const char *s, int base, long *value)
{
    return read_whole_number(s, value, [base](const char *p, char **e) { return std::strtol(p, e, base); });
}

extern "C" int strutl_strtoul(const char *s, int base, unsigned long *value)
{
    return read_whole_number(s, value, [base](const char *p, char **e) { return std::strtoul(p, e, base); });
}

extern "C" int strutl_strtod(const char *s, double *value)
{
    return read_whole_number(s, value, [](const char *p, char **e) { return std::strtod(p, e); });
}

namespace {

// The digit buffer of strutl_u32tostr: 32 digits (a 32-bit value in base 2)
// and the terminating zero.
char digit_buf[33];

}  // namespace

extern "C" char *strutl_u32tostr(unsigned value, int base, int width)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (base < 2 || base > 36)
        return nullptr;
    constexpr int kDigits = 32;
    std::memset(digit_buf, '0', kDigits);
    digit_buf[kDigits] = '\0';
    auto b = static_cast<unsigned>(base);
    for (int i = kDigits; value != 0 && i > 0; value /= b)
        digit_buf[--i] = digits[value % b];
    if (width < -1)
        width = -1;
    if (width > kDigits)
        width = kDigits;
    if (width >= 0)
        return digit_buf + kDigits - width;
    char *p = digit_buf;
    while (*p == '0' && p < digit_buf + kDigits - 1)
        p++;
    return p;
}

namespace {

// Factors of the size suffixes: none, K, M, G.
constexpr double kKiloUnits[4] = {1.0 / 1024, 1.0, 1024.0, 1048576.0};
constexpr double kByteUnits[4] = {1.0, 1024.0, 1048576.0, 1073741824.0};

int read_size(const char *s, const double (&factors)[4], long *value)
{
    if (s == nullptr)
        return 1;
    char *end;
    errno = 0;
    double d = std::strtod(s, &end);
    if (errno != 0 || (d == 0.0 && end == s) || std::isnan(d))
        return 1;  // no number, out of range, or "nan", which has no nearest limit
    int suffix = 0;
    if (*end != '\0') {
        if (end[1] != '\0')
            return 1;
        switch (*end) {
        case 'K': case 'k': suffix = 1; break;
        case 'M': case 'm': suffix = 2; break;
        case 'G': case 'g': suffix = 3; break;
        default: return 1;
        }
    }
    // Clamped before the conversion: a double outside the target's range
    // has no defined integer value.
    double product = d * factors[suffix];
    long v;
    if (product >= static_cast<double>(INT32_MAX))
        v = INT32_MAX;
    else if (product <= static_cast<double>(INT32_MIN))
        v = INT32_MIN;
    else
        v = static_cast<long>(product);  // toward zero
    if (v == 0 && product != 0.0)
        return 1;  // a small non-zero size never reads as zero
    *value = v;
    return 0;
}

}  // namespace

extern "C" int strutl_kstr_to_long(const char *s, long *value)
{
    return read_size(s, kKiloUnits, value);
}

extern "C" int strutl_kstr_or_str_to_long(const char *s, long *value)
{
    return read_size(s, kByteUnits, value);
}

extern "C" long strutl_process_long_param(const char *text, long default_value, long min, long max)
{
    long v;
    char *end;
    if (text == nullptr || strutl_strtol_extended(text, 10, &v, &end) != 0 || *end != '\0')
        return default_value;
    if (v < min)
        return min;
    return v < max ? v : max;
}

extern "C" unsigned strutl_str_to_hash32(unsigned hash, const char *s)
{
    uint32_t h = hash;
    for (auto p = reinterpret_cast<const unsigned char *>(s); *p != '\0'; p++)
        h = ((h << 5) | (h >> 27)) + *p;
    return h;
}

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The byte of the escape that follows a backslash at `*p` (the backslash
// already passed) within the content ending at `end`; *p moves past it.
// -1 for an escape that is not one.
int read_escape(const char **p, const char *end)
{
    char e = *(*p)++;
    switch (e) {
    case '\\': return '\\';
    case 'a': return 7;
    case 'b': return 8;
    case '0': return 0;  // digits after it are ordinary characters
    case '?': return '?';
    case '"': return '"';
    case '\'': return '\'';
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    case 'x': {
        int v = 0;
        int digits = 0;
        for (int h; digits < 2 && *p < end && (h = hex_value(**p)) >= 0; digits++, (*p)++)
            v = v * 16 + h;
        return digits > 0 ? v : -1;
    }
    default:
        break;
    }
    if (e < '1' || e > '9')
        return -1;
    // An octal number of up to three digits; the digits 8 and 9 end it in
    // an error, not silently.
    int v = e - '0';
    bool bad = e > '7';
    for (int more = 0; more < 2 && *p < end && **p >= '0' && **p <= '9'; more++, (*p)++) {
        bad = bad || **p > '7';
        v = v * 8 + (**p - '0');
    }
    return bad || v >= 256 ? -1 : v;
}

}  // namespace

extern "C" int strutl_cstr_to_str(const char *s, int quoted, char **out)
{
    if (s == nullptr)
        return 1;
    size_t len = std::strlen(s);
    const char *p = s;
    const char *end = s + len;
    if (quoted) {
        if (len < 2 || s[0] != '"' || s[len - 1] != '"')
            return 1;
        p++;
        end--;
    }
    auto buf = static_cast<char *>(stg_malloc(len + 1));
    if (buf == nullptr)
        return 1;
    const Charset cs = charset();
    size_t j = 0;
    bool ok = true;
    while (ok && p < end) {
        if (*p == '\\') {
            int c = ++p < end ? read_escape(&p, end) : -1;
            ok = c >= 0;
            if (ok)
                buf[j++] = static_cast<char>(c);
        } else if (*p == '"') {
            // "a""b": two adjacent literals join into one.
            ok = end - p >= 2 && p[1] == '"';
            p += 2;
        } else {
            size_t n = step(p, cs);
            ok = n <= static_cast<size_t>(end - p);
            if (ok)
                std::memcpy(buf + j, p, n);
            j += n;
            p += n;
        }
    }
    if (!ok) {
        stg_free(buf);
        return 1;
    }
    buf[j] = '\0';
    *out = buf;
    return 0;
}

extern "C" int strutl_xlate_pname_sep(char *s, const char *seps, char newsep, char *buf,
                                      size_t buf_size, int *changed)
{
    bool in_place = buf == s;
    bool differed = false;
    char *work = s;  // written only once it is a copy, or in place
    size_t pos;
    size_t set_pos;
    for (size_t from = 0; strutl_find_char_from(s, from, seps, &pos, &set_pos); from = pos + 1) {
        if (s[pos] == newsep)
            continue;
        if (!differed && !in_place) {
            if (strutl_cpy_buf(buf, s, buf_size) != 0)
                return 1;
            work = buf;
        }
        differed = true;
        work[pos] = newsep;
    }
    *changed = differed;
    return 0;
}

extern "C" int strutl_xlate_chars_to_strings(char *dst, const char *src, const char *chars,
                                             const char *const *strings)
{
    const Charset cs = charset();
    size_t j = 0;
    for (size_t len; (len = step(src, cs)) != 0; src += len) {
        ptrdiff_t k = index_in_set(src, len, chars, cs);
        const char *piece = k >= 0 ? strings[k] : src;
        size_t n = k >= 0 ? std::strlen(piece) : len;
        std::memcpy(dst + j, piece, n);
        j += n;
    }
    dst[j] = '\0';
    return static_cast<int>(j);
}
