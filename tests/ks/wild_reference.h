// The matching rule of compiled wildcard patterns written down literally,
// one recursive try per text position for every star and `...`: slow
// (exponential for many stars), but plainly the rule. The suite and the fuzz
// target compare wild_match with it on short inputs.
#ifndef TESTS_KS_WILD_REFERENCE_H
#define TESTS_KS_WILD_REFERENCE_H

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks/strutl_char.h"

namespace wildref {

// Returns 0 at the terminating zero, so a caller must test for the end of the text before it steps
// by this length.
inline size_t clen(const char *s)
{
    if (MB_CUR_MAX < 2)
        return *s != '\0';
    return static_cast<size_t>(strutl_mblen(s, MB_CUR_MAX));
}

// A character of the compiled pattern, which never takes in a byte 0x01.
inline size_t plen(const char *p)
{
    size_t n = clen(p);
    // If a lead byte's length would take in a following 0x01, only the lead byte is taken, so the
    // operator behind it is still read as one.
    return std::memchr(p + 1, 1, n > 0 ? n - 1 : 0) != nullptr ? 1 : n;
}

// Tells whether the rest of a pattern can match empty text. Stars, `...` and unknown operators can
// be skipped.
inline bool end_rule(const char *p, bool path)
{
    for (;;) {
        if (*p == '\0' || (p[0] == 1 && p[1] == '\0'))
            return true;
        if (p[0] == 1 && (p[1] == 2 || p[1] == 5 || static_cast<unsigned char>(p[1]) > 5)) {
            p += 2;
        } else if (path && *p == '/') {
            while (*p == '/')
                p++;
            if (p[0] == 1 && p[1] == 5)
                p += 2;
            else
                return *p == '\0' || (p[0] == 1 && p[1] == '\0');
        } else {
            return false;
        }
    }
}

// Moves `p` past the closing 0x01 before testing, so the caller goes on behind the set whichever
// member matched.
inline bool set_member(const char *&p, const char *c, size_t n, bool &cut)
{
    std::vector<std::string> members;
    while (*p != 1) {
        if (*p == '\0') {
            cut = true;
            return false;
        }
        size_t k = plen(p);
        members.emplace_back(p, k);
        p += k;
    }
    p++;
    std::string ch(c, n);
    for (size_t i = 0; i < members.size(); i++) {
        // A `-` makes a range only between two members. In `[a-c-e]` the range a-c uses up three
        // members, so the second `-` and `e` stand for themselves.
        if (i + 2 < members.size() && members[i + 1] == "-") {
            const std::string &lo = members[i], &hi = members[i + 2];
            bool in;
            // Signed bytes make a range such as a to 0xff empty (97 to -1).
            if (MB_CUR_MAX < 2)
                in = static_cast<signed char>(lo[0]) <= static_cast<signed char>(ch[0]) &&
                     static_cast<signed char>(ch[0]) <= static_cast<signed char>(hi[0]);
            else
                in = std::strcoll(lo.c_str(), ch.c_str()) <= 0 &&
                     std::strcoll(ch.c_str(), hi.c_str()) <= 0;
            if (in)
                return true;
            i += 2;
        } else if (members[i] == ch) {
            return true;
        }
    }
    return false;
}

inline bool only_slashes(const char *s)
{
    while (*s == '/')
        s++;
    return *s == '\0';
}

inline bool match(const char *p, const char *s, bool path)
{
    for (;;) {
        // The cases below can rely on at least one character of text being left.
        if (*s == '\0')
            return end_rule(p, path);
        if (p[0] == 1) {
            switch (p[1]) {
            case '\0': return path && only_slashes(s);
            case 1:
                if (*s != 1)
                    return false;
                p += 2;
                s++;
                continue;
            case 2: {
                const char *rest = p + 2;
                for (const char *t = s; *t != '\0'; t += clen(t)) {
                    // In path names a star stops at the first slash: `*.c` against `a/b.c` tries
                    // `.c` at `/b.c` last, and fails.
                    if (path && *t == '/')
                        return match(rest, t, path);
                    if (match(rest, t, path))
                        return true;
                }
                return end_rule(rest, path);
            }
            case 3:
                s += clen(s);
                p += 2;
                continue;
            case 4: {
                size_t n = clen(s);
                bool cut = false;
                p += 2;
                if (!set_member(p, s, n, cut))
                    return false;
                s += n;
                continue;
            }
            case 5: {
                const char *rest = p + 2;
                while (*rest == '/')
                    rest++;
                if (match(rest, s, path))
                    return true;
                // The rest may start at the current position or just behind a slash, so `.../x.c`
                // matches `a/x.c` but not `ax.c`.
                for (const char *t = s; *t != '\0'; t += clen(t))
                    if (*t == '/' && match(rest, t + 1, path))
                        return true;
                return end_rule(rest, path);
            }
            default: p += 2; continue;
            }
        }
        if (*p == '\0')
            return path && only_slashes(s);
        // Whole characters are compared, so a pattern byte never matches just the first byte of a
        // longer character.
        size_t pn = plen(p), sn = clen(s);
        if (pn != sn || std::memcmp(p, s, pn) != 0)
            return false;
        bool slash = path && *p == '/';
        p += pn;
        s += sn;
        if (slash) {
            while (*p == '/')
                p++;
            while (*s == '/')
                s++;
            if (*s == '\0' && p[0] == 1 && p[1] == 2)
                return false;
        }
    }
}

}  // namespace wildref

#endif
