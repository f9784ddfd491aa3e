// Layer 0 (base): needs only the C library.
//
// Bounded copying and formatting: the text primitives that every layer
// builds its texts with. A result of 1 means that the text was cut to fit
// the buffer and is still terminated.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ks/strutl.h"
#include "strutl_step.h"

using namespace ks_strutl;

extern "C" char *strutl_ncpy(char *dst, const char *src, size_t n)
{
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

extern "C" int strutl_ncpy_buf(char *dst, const char *src, size_t n, size_t size)
{
    if (size == 0)
        return 1;
    bool cut = n >= size;
    size_t len = cut ? size - 1 : n;
    std::memcpy(dst, src, len);
    dst[len] = '\0';
    return cut;
}

extern "C" int strutl_cpy_buf(char *dst, const char *src, size_t size)
{
    if (size == 0)
        return 1;
    size_t len = strnlen(src, size);
    bool cut = len == size;
    if (cut)
        len = size - 1;
    std::memmove(dst, src, len);
    dst[len] = '\0';
    return cut;
}

extern "C" int strutl_ccpy_buf(char *dst, const char *src, size_t size, const char *stop,
                               const char **src_end)
{
    if (src_end != nullptr)
        *src_end = src;
    if (size == 0)
        return 1;
    if (stop == nullptr)
        stop = "";
    const Charset cs = charset();
    size_t i = 0;
    size_t len;
    while ((len = step(src + i, cs)) != 0 && std::strchr(stop, src[i]) == nullptr) {
        if (len > size - 1 - i) {
            // The buffer is full: the last character may be cut.
            i = size - 1;
            std::memcpy(dst, src, i);
            dst[i] = '\0';
            if (src_end != nullptr)
                *src_end = src + i;
            return 1;
        }
        i += len;
    }
    std::memcpy(dst, src, i);
    dst[i] = '\0';
    if (src_end != nullptr)
        *src_end = src + i;
    return 0;
}

extern "C" void strutl_cpy_and_advance(char **p, const char *src, size_t n)
{
    std::strncpy(*p, src, n);
    *p += n;
}

extern "C" int strutl_vsnprintf(char *s, size_t maxlen, const char *format, va_list ap)
{
    // vsnprintf writes nothing for a size of 0 and always terminates
    // otherwise, so a cut text needs no terminator of ours.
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
