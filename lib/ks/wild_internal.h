// Layer 1: above the storage.
//
// What the sources of the wildcard module share beyond its public header:
// the quoting of the names that globbing hands on. Not installed.
#ifndef KS_WILD_INTERNAL_H
#define KS_WILD_INTERNAL_H

namespace ks_wild {

// A copy of `text` quoted for a shell-like reader of blank-separated
// words: in double quotes when it holds a white-space character of the
// locale, and every one-byte `"` preceded by a backslash (`a b"c` gives
// `"a b\"c"`, `ab` gives `ab`, the empty text the empty string). Caller
// frees with stg_free. Null when the heap cannot supply the copy (the
// heap's message printed, errno ENOMEM).
char *transform_string(const char *text);

}  // namespace ks_wild

#endif
