// What the sources of the string module share: character stepping by the
// current locale and the module's message numbers. Not installed.
#ifndef KS_STRUTL_INTERNAL_H
#define KS_STRUTL_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "ks/strutl.h"
#include "ks_msg.h"
#include "strutl_msg.h"

namespace ks_strutl {

// The names of the module's own messages; those of the shared "ks" table
// stay qualified (ks_msg::), so that the table a name belongs to shows.
using namespace strutl_msg;

// The current locale's character set, taken at the start of each
// operation (the locale may change between calls, never during one).
struct Charset {
    size_t max;  // MB_CUR_MAX
    bool utf8;   // a multibyte locale whose codeset is UTF-8
    bool single() const { return max < 2; }
};
Charset charset();

// Length of the UTF-8 character at `p`, examining at most `n` bytes, as a
// UTF-8 locale of the C library decides it: up to six bytes for values up
// to 0x7FFFFFFF, neither over-long forms nor surrogates; 1 for an invalid
// or incomplete sequence (a zero byte is never a continuation byte, so the
// string's end is never passed).
inline size_t utf8_len(const char *p, size_t n)
{
    auto c = static_cast<unsigned char>(p[0]);
    // The frequent forms first: two bytes from C2 and three bytes from E1 to
    // EF but ED, whose values are never over-long nor surrogates once their
    // continuation bytes are there. Only a whole character returns here, by a
    // branch that the processor predicts (a length computed from the bytes
    // would make each step of a count wait for the load of the next).
    if (c - 0xC2u < 0x1Eu && n >= 2 && (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80)
        return 2;
    if (c - 0xE1u < 0x0Fu && c != 0xED && n >= 3 && (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(p[2]) & 0xC0) == 0x80)
        return 3;
    size_t len;
    uint32_t v, min;
    if (c < 0xC2)
        return 1;  // a continuation byte, or the always over-long C0 and C1
    if (c < 0xE0) {
        len = 2;
        v = c & 0x1Fu;
        min = 0x80;
    } else if (c < 0xF0) {
        len = 3;
        v = c & 0x0Fu;
        min = 0x800;
    } else if (c < 0xF8) {
        len = 4;
        v = c & 0x07u;
        min = 0x10000;
    } else if (c < 0xFC) {
        len = 5;
        v = c & 0x03u;
        min = 0x200000;
    } else if (c < 0xFE) {
        len = 6;
        v = c & 0x01u;
        min = 0x4000000;
    } else {
        return 1;
    }
    if (len > n)
        return 1;
    for (size_t i = 1; i < len; i++) {
        auto b = static_cast<unsigned char>(p[i]);
        if ((b & 0xC0) != 0x80)
            return 1;
        v = v << 6 | (b & 0x3Fu);
    }
    return v < min || (v >= 0xD800 && v <= 0xDFFF) ? 1 : len;
}

// Length of the character at `p`: 0 at the terminating zero, 1 for a
// single byte, an invalid or an incomplete sequence. A byte below 0x80 at a
// character boundary is a character of its own in every multibyte encoding
// that a locale can use (UTF-8, EUC, Shift-JIS, ...), which keeps text that
// is mostly ASCII away from the conversion functions.
inline size_t step(const char *p, const Charset &cs)
{
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80 || cs.max < 2)
        return c != 0;
    if (cs.utf8)
        return utf8_len(p, cs.max);
    std::mbstate_t state{};
    size_t n = std::mbrlen(p, cs.max, &state);
    return n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0 ? 1 : n;
}

// Index of the first byte at or after `i` that is zero or not ASCII.
size_t scan_ascii(const char *s, size_t i);

// Number of characters in `s` in a UTF-8 locale whose MB_CUR_MAX is `max`:
// what stepping character by character counts.
size_t count_utf8(const char *s, size_t max);

// The character at `p` is `len` bytes long and equals the `clen` bytes at
// `c`.
inline bool same_char(const char *p, size_t len, const char *c, size_t clen)
{
    return len == clen && std::memcmp(p, c, len) == 0;
}

// Byte index in `set` of the character equal to the `len` bytes at `p`
// (same length and bytes), or -1. `set` is stepped by characters.
ptrdiff_t index_in_set(const char *p, size_t len, const char *set, const Charset &cs);

}  // namespace ks_strutl

#endif
