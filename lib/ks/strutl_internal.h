// What the sources of the string module share: character stepping by the
// current locale and the module's message numbers. Not installed.
#ifndef KS_STRUTL_INTERNAL_H
#define KS_STRUTL_INTERNAL_H

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "ks/strutl.h"

namespace ks_strutl {

// Indexes of the module's own message table.
enum : int {
    kMsgBadFormat = 0,
    kMsgBufferTooSmall = 1,
    kMsgNoMemory = 2,
    kMsgNullString = 3,
    kMsgInvalidChar = 4,
    kMsgToWide = 5,
    kMsgFromWide = 6,
};

// Indexes of the shared "ks" table used by the module.
enum : int {
    kKsLine = 0,          // "%s\n"
    kKsNewline = 1,       // "\n"
    kKsOperation = 2,     // "Operation %s: %s\n"
    kKsOperationOn = 3,   // "Operation %s, %s: %s\n"
    kKsUnableToOpen = 4,  // "Unable to open %s: %s\n"
    kKsChangedSize = 33,  // "File \"%s\" changed size during read.\n"
};

// The locale's maximum character length, read at each operation (the
// locale may change between calls, never during one).
inline size_t mb_max()
{
    return MB_CUR_MAX;
}

// Length of the character at `p` in a locale whose maximum character
// length is `max`: 0 at the terminating zero, 1 for a single byte, an
// invalid or an incomplete sequence. A byte below 0x80 at a character
// boundary is a character of its own in every multibyte encoding that a
// locale can use (UTF-8, EUC, Shift-JIS, ...), which keeps text that is
// mostly ASCII away from the conversion functions.
inline size_t step(const char *p, size_t max)
{
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80 || max < 2)
        return c != 0;
    std::mbstate_t state{};
    size_t n = std::mbrlen(p, max, &state);
    return n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0 ? 1 : n;
}

// The character at `p` is `len` bytes long and equals the `clen` bytes at
// `c`.
inline bool same_char(const char *p, size_t len, const char *c, size_t clen)
{
    return len == clen && std::memcmp(p, c, len) == 0;
}

// Byte index in `set` of the character equal to the `len` bytes at `p`
// (same length and bytes), or -1. `set` is stepped by characters.
ptrdiff_t index_in_set(const char *p, size_t len, const char *set, size_t max);

}  // namespace ks_strutl

#endif
