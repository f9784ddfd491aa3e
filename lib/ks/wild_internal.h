// Layer 1: above the storage.
//
// What the sources of the wildcard module share beyond its public header:
// the quoting of the names that globbing hands on. Not installed.
#ifndef KS_WILD_INTERNAL_H
#define KS_WILD_INTERNAL_H

namespace ks_wild {

#include <cstddef>

// A copy of `text` quoted for a shell-like reader of blank-separated
// words: in double quotes when it holds a white-space character of the
// locale, and every one-byte `"` and `\` preceded by a backslash (`a b"c`
// gives `"a b\"c"`, `a\b` gives `a\\b`, `ab` gives `ab`, the empty text
// the empty string). The backslash is escaped too, or a name ending in one
// (`x\` quoted as `"x y\"`) would swallow the closing quote. Caller frees
// with stg_free. Null when the heap cannot supply the copy (the heap's
// message printed, errno ENOMEM).
char *transform_string(const char *text);

// Which one-byte characters are white space in the current locale, for
// quote_into: a caller quoting many texts asks the locale 128 times instead
// of once per character (the ask converts to a wide character each time).
void ascii_spaces(bool table[128]);

// The quoted form of transform_string written to `out`, which has room for
// quoted_size(strlen(text)) bytes; terminated. Returns its length.
// `ascii_space` is a table of ascii_spaces taken in the same locale, or
// null to ask the locale for every character.
size_t quote_into(char *out, const char *text, const bool *ascii_space);

// Room for the quoted form of a text of `len` bytes, terminator included.
constexpr size_t quoted_size(size_t len)
{
    return 2 * len + 3;
}

}  // namespace ks_wild

#endif
