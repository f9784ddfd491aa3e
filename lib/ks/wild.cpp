// Layer 1: above the storage (the matcher's work table of long inputs, the quoted copies).
//
// Wildcard patterns: the compiler into the byte form of ks/wild.h, the
// matcher of that form, and the quoting of names for globbing.
//
// The matcher follows a simple recursive rule: a star (or `...`) tries the
// rest of the pattern at each text position it may end at, and the first
// success is a match. Done literally that costs exponential time: for
// `*a*a*a*a*a*a*a*a*b` against sixty `a`s every star retries every
// position of every star after it. Whether the k-th star matches when it
// starts at text position i depends on nothing but k and i, and a star that
// fails from i also fails from every later position it tried on the way (its
// tries from there are the tail of those from i). So when a star runs out of
// positions, the matcher marks all it tried in a table of one bit per star
// and text position, and a star that starts at or reaches a marked position
// gives up at once. Each star then tries each position at most once: the time
// is bounded by (stars x text length) walks between two stars. The stars
// being tried form a stack (the rest of the pattern after one star contains
// the next), kept in an array beside the table, so that a long pattern from
// outside cannot exhaust the machine's stack by recursion.
//
// The stack and the table are set up only where a choice needs them: in
// path names a star before a slash has none (it ends at the next slash), a
// last star followed by plain bytes needs only a look at the text's end,
// and where characters are bytes outside path names only the last star
// reached ever moves (run_last_star).
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ks/stg_heap.h"
#include "ks/strutl_char.h"
#include "ks/wild.h"
#include "strutl_step.h"
#include "wild_internal.h"

using ks_strutl::Charset;

namespace {

// The byte that introduces an operator of the compiled form, and the
// operator codes after it.
constexpr char kOp = '\x01';
constexpr char kLiteralOp = '\x01';
constexpr char kStar = '\x02';
constexpr char kAnyChar = '\x03';
constexpr char kSet = '\x04';
constexpr char kDots = '\x05';
constexpr unsigned char kLastCode = 0x05;

// `...` followed by a `/` or by the end of the pattern: a component of its
// own (`.../x`, `a/...`), which `...x` or `a/...x` are not.
bool dots_component(const char *p)
{
    return p[0] == '.' && p[1] == '.' && p[2] == '.' && (p[3] == '/' || p[3] == '\0');
}

// The compiler's output, bounded by the buffer's end: no write ever passes
// it, whatever the length of the characters copied.
class Output {
public:
    Output(char *buf, int size) : buf_(buf), at_(buf), end_(buf + size), limit_(buf + size - 4) {}

    bool put(const char *bytes, size_t n)
    {
        if (n > static_cast<size_t>(end_ - at_))
            return false;
        std::memcpy(at_, bytes, n);
        at_ += n;
        return true;
    }
    bool op(char code)
    {
        const char bytes[2] = {kOp, code};
        return put(bytes, 2);
    }
    // Between steps the output keeps three bytes of room beyond the
    // position (so that `a*b?[x-z]`, 13 bytes, compiles into 16).
    bool room() const { return at_ <= limit_; }
    int length() const { return static_cast<int>(at_ - buf_); }

private:
    char *buf_;
    char *at_;
    char *end_;
    char *limit_;
};

constexpr int kMalformed = -1;
constexpr int kTooSmall = -3;

int compile(const char *p, Output &out, int *is_wild)
{
    const Charset cs = ks_strutl::charset();
    bool in_set = false;
    bool wild = false;
    if (dots_component(p)) {
        if (!out.op(kDots))
            return kTooSmall;
        wild = true;
        p += 3;
    }
    for (;;) {
        if (!out.room())
            return kTooSmall;
        const char c = *p;
        if (c == '\0') {
            if (in_set)
                return kMalformed;
            if (!out.put("", 1))
                return kTooSmall;
            *is_wild = wild ? 1 : 0;
            return out.length();
        }
        bool ok = true;
        if (!in_set && (c == '*' || c == '?' || c == '[')) {
            ok = out.op(c == '*' ? kStar : c == '?' ? kAnyChar : kSet);
            in_set = c == '[';
            wild = true;
            p++;
        } else if (c == ']' || (c == '[' && in_set)) {
            if (!in_set)
                return kMalformed;  // a `]` outside a set
            if (c == '[')
                return kMalformed;  // sets do not nest
            ok = out.put(&kOp, 1);
            in_set = false;
            p++;
        } else if (c == '/' && !in_set) {
            ok = out.put("/", 1);
            p++;
            if (ok && dots_component(p)) {
                ok = out.op(kDots);
                wild = true;
                p += 3;
            }
        } else {
            if (c == '\\' && p[1] != '\0')
                p++;  // the next character is an ordinary one
            if (*p == kOp) {
                // A set ends at its first 0x01, so a 0x01 cannot be a member;
                // elsewhere it is stored doubled, escaped or not, so that it
                // never reads as an operator.
                if (in_set)
                    return kMalformed;
                ok = out.op(kLiteralOp);
                p++;
            } else {
                size_t n = ks_strutl::step(p, cs);
                ok = out.put(p, n);
                p += n;
            }
        }
        if (!ok)
            return kTooSmall;
    }
}

// One bit per star (or `...`) after the first and text position: the
// stars known to fail when they start there.
class Failed {
public:
    void init(unsigned char *bits, size_t positions, size_t bytes)
    {
        bits_ = bits;
        positions_ = positions;
        bytes_ = bytes;
    }
    // Star `id` (1 and up) at text position `pos`.
    bool test(size_t id, size_t pos) const
    {
        size_t k = (id - 1) * positions_ + pos;
        return written_ && (bits_[k / 8] >> (k % 8) & 1) != 0;
    }
    void set(size_t id, size_t pos)
    {
        // Most matches end before any star runs out of positions: the table
        // is cleared only when the first mark is made.
        if (!written_) {
            std::memset(bits_, 0, bytes_);
            written_ = true;
        }
        size_t k = (id - 1) * positions_ + pos;
        bits_[k / 8] = static_cast<unsigned char>(bits_[k / 8] | 1u << (k % 8));
    }

private:
    unsigned char *bits_ = nullptr;
    size_t positions_ = 0;
    size_t bytes_ = 0;
    bool written_ = false;
};

// A star or `...` being tried: the rest of the pattern after it, tried at
// text position `at`.
struct Try {
    const char *rest;
    const char *at;
    const char *start;  // where the star began
    size_t id;          // 0 for the first star of the walk, counting up in the pattern
    bool dots;
};

enum class Walk { match, fail, branch };

// `Single`: the locale's characters are bytes, which the compiler then
// knows in every step.
template <bool Single>
class Matcher {
public:
    Matcher(const char *text, const Charset &cs, bool pathname)
        : text_(text), cs_(cs), pathname_(pathname)
    {}

    int run(const char *compiled);

private:
    size_t step(const char *s) const { return Single ? *s != '\0' : ks_strutl::step(s, cs_); }

    // A character of the compiled pattern: as in the text, but never
    // reaching over an operator byte (no locale has a character with a byte
    // 0x01 after its first, but a reader of outside bytes does not rely on
    // it).
    size_t pattern_step(const char *p) const
    {
        size_t n = step(p);
        for (size_t i = 1; i < n; i++)
            if (p[i] == kOp)
                return 1;
        return n;
    }

    static bool only_slashes(const char *s)
    {
        while (*s == '/')
            s++;
        return *s == '\0';
    }

    // The text's next slash from `s`, or its end.
    const char *component_end(const char *s) const
    {
        if (Single || cs_.utf8) {
            // No byte of a longer character is a slash here.
            while (*s != '/' && *s != '\0')
                s++;
        } else {
            while (*s != '/' && *s != '\0')
                s += step(s);
        }
        return s;
    }

    Walk walk(const char *&p, const char *&s) const;
    int run_last_star(const char *star, const char *s) const;
    int star_then_bytes(const char *rest, size_t n, const char *s) const;
    size_t plain_bytes(const char *p) const;
    bool rest_matches_empty(const char *p) const;
    bool in_set(const char *&p, const char *c, size_t n) const;
    bool in_range(const char *lo, size_t lo_len, const char *hi, size_t hi_len, const char *c,
                  size_t n) const;
    bool next_try(Try &t) const;
    size_t count_branches(const char *p) const;

    // Whether the collation is the order of the bytes (that of "C" and of
    // glibc's "C.UTF-8", whose strcoll is strcmp), asked once per match at
    // the first range.
    bool bytewise_collation() const
    {
        if (bytewise_ < 0) {
            const char *name = std::setlocale(LC_COLLATE, nullptr);
            bytewise_ = name != nullptr &&
                        (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
                         std::strcmp(name, "C.UTF-8") == 0 || std::strcmp(name, "C.utf8") == 0);
        }
        return bytewise_ > 0;
    }

    const char *text_;
    const Charset cs_;
    const bool pathname_;
    mutable int bytewise_ = -1;
};

// Runs the pattern from `pattern` against the text from `text`, up to the
// end of either or the next star or `...` (Walk::branch, with both where it
// stands), which is where a choice begins.
template <bool Single>
Walk Matcher<Single>::walk(const char *&pattern, const char *&text) const
{
    const char *p = pattern;
    const char *s = text;
    for (;;) {
        if (*s == '\0')
            return rest_matches_empty(p) ? Walk::match : Walk::fail;
        if (*p == kOp) {
            const char code = p[1];
            if (code == '\0')
                return pathname_ && only_slashes(s) ? Walk::match : Walk::fail;
            if (code == kStar && pathname_ && p[2] == '/') {
                // A star that a slash follows can end only at the text's next
                // slash or its end: it cannot pass a slash, and the pattern's
                // slash must match there (`src/*/x.c`). It has no choice to
                // make, and the walk goes on from there.
                s = component_end(s);
                p += 2;
                continue;
            }
            if (code == kStar || code == kDots) {
                pattern = p;
                text = s;
                return Walk::branch;
            }
            p += 2;
            if (code == kLiteralOp) {
                if (*s != kOp)
                    return Walk::fail;
                s++;
            } else if (code == kAnyChar) {
                s += step(s);
            } else if (code == kSet) {
                size_t n = step(s);
                if (!in_set(p, s, n))
                    return Walk::fail;
                s += n;
            }
            // Any other code is no operator, and skipped.
            continue;
        }
        if (*p == '\0')
            return pathname_ && only_slashes(s) ? Walk::match : Walk::fail;
        bool slash = pathname_ && *p == '/';
        if (static_cast<unsigned char>(*p) < 0x80 || Single) {
            // A one-byte character: the text's is the same only when it is
            // that byte (the first byte of a longer one is never below 0x80).
            if (*s != *p)
                return Walk::fail;
            p++;
            s++;
        } else {
            size_t pn = pattern_step(p);
            size_t sn = step(s);
            if (pn != sn || std::memcmp(p, s, pn) != 0)
                return Walk::fail;
            p += pn;
            s += sn;
        }
        if (slash) {
            // Runs of slashes count as one, in both; but `a/*` does not
            // match `a/`: a star after a slash needs a character.
            while (*p == '/')
                p++;
            while (*s == '/')
                s++;
            if (*s == '\0' && p[0] == kOp && p[1] == kStar)
                return Walk::fail;
        }
    }
}

// Whether the rest of the pattern from `p` matches where the text is used
// up: only stars and `...` remain, or in path-name mode slashes (which a
// `...` may follow) at the end.
template <bool Single>
bool Matcher<Single>::rest_matches_empty(const char *p) const
{
    for (;;) {
        if (*p == '\0')
            return true;
        if (*p == kOp) {
            auto code = static_cast<unsigned char>(p[1]);
            if (code == 0)
                return true;
            if (code == kStar || code == kDots || code > kLastCode) {
                p += 2;
                continue;
            }
            return false;
        }
        if (!pathname_ || *p != '/')
            return false;
        while (*p == '/')
            p++;
        if (p[0] == kOp && p[1] == kDots) {
            p += 2;
            continue;
        }
        return *p == '\0' || (p[0] == kOp && p[1] == '\0');
    }
}

// Whether the character of `n` bytes at `c` is a member of the set whose
// members begin at `p`; `p` is left after the set's 0x01. A set cut short
// by the end of the pattern matches nothing.
template <bool Single>
bool Matcher<Single>::in_set(const char *&p, const char *c, size_t n) const
{
    bool found = false;
    const char *q = p;
    while (*q != kOp) {
        if (*q == '\0')
            return false;
        const char *lo = q;
        size_t lo_len = pattern_step(q);
        q += lo_len;
        // A `-` between two members makes a range; first or last it is a
        // member of its own.
        if (q[0] == '-' && q[1] != kOp && q[1] != '\0') {
            const char *hi = q + 1;
            size_t hi_len = pattern_step(hi);
            q = hi + hi_len;
            found = found || in_range(lo, lo_len, hi, hi_len, c, n);
        } else {
            found = found ||
                    (lo_len == 1 ? n == 1 && *c == *lo : ks_strutl::same_char(c, n, lo, lo_len));
        }
    }
    p = q + 1;
    return found;
}

template <bool Single>
bool Matcher<Single>::in_range(const char *lo, size_t lo_len, const char *hi, size_t hi_len,
                               const char *c, size_t n) const
{
    if (Single) {
        // Bytes as signed values: a range from below 0x80 to above it is
        // empty.
        auto v = static_cast<signed char>(*c);
        return static_cast<signed char>(*lo) <= v && v <= static_cast<signed char>(*hi);
    }
    if (bytewise_collation()) {
        // strcoll is strcmp here: the characters are compared in place.
        auto order = [](const char *x, size_t xn, const char *y, size_t yn) {
            int r = std::memcmp(x, y, xn < yn ? xn : yn);
            return r != 0 ? r : xn < yn ? -1 : xn > yn ? 1 : 0;
        };
        if (lo_len == 1 && hi_len == 1 && n == 1) {
            auto v = static_cast<unsigned char>(*c);
            return static_cast<unsigned char>(*lo) <= v && v <= static_cast<unsigned char>(*hi);
        }
        return order(lo, lo_len, c, n) <= 0 && order(c, n, hi, hi_len) <= 0;
    }
    // Characters are at most MB_CUR_MAX bytes long, and no locale has more
    // than MB_LEN_MAX.
    char a[MB_LEN_MAX + 1], b[MB_LEN_MAX + 1], x[MB_LEN_MAX + 1];
    if (lo_len > MB_LEN_MAX || hi_len > MB_LEN_MAX || n > MB_LEN_MAX)
        return false;
    std::memcpy(a, lo, lo_len);
    a[lo_len] = '\0';
    std::memcpy(b, hi, hi_len);
    b[hi_len] = '\0';
    std::memcpy(x, c, n);
    x[n] = '\0';
    return std::strcoll(a, x) <= 0 && std::strcoll(x, b) <= 0;
}

// Moves `t` to the next text position at which its rest is to be tried;
// false when the last one has been tried. A star tries every character
// position up to the end, in path-name mode up to its first slash; `...`
// tries the start of every later component and the end.
template <bool Single>
bool Matcher<Single>::next_try(Try &t) const
{
    const char *s = t.at;
    if (*s == '\0')
        return false;
    if (t.dots) {
        while (*s != '\0' && *s != '/')
            s += step(s);
        t.at = *s == '/' ? s + 1 : s;
        return true;
    }
    if (pathname_ && *s == '/')
        return false;
    s += step(s);
    // A rest that begins with a one-byte literal can only match where the
    // text has that character: the positions between are passed over
    // without a try. The end is still tried (in path-name mode a rest of
    // slashes matches there), and so is a slash where the star stops.
    char first = t.rest[0];
    if (first != kOp && first != '\0' && static_cast<unsigned char>(first) < 0x80) {
        if (Single || cs_.utf8) {
            // A byte below 0x80 is a character of its own here wherever it
            // stands.
            if (!pathname_) {
                const char *q = std::strchr(s, first);
                s = q != nullptr ? q : s + std::strlen(s);
            } else {
                while (*s != first && *s != '\0' && *s != '/')
                    s++;
            }
        } else {
            while (*s != first && *s != '\0' && !(pathname_ && *s == '/'))
                s += step(s);
        }
    }
    t.at = s;
    return true;
}

// The stars and `...` of the compiled pattern from `p` on where a choice
// begins: not the stars that walk passes over (a star that a slash follows
// in path-name mode).
template <bool Single>
size_t Matcher<Single>::count_branches(const char *p) const
{
    size_t n = 0;
    while (*p != '\0') {
        if (*p != kOp) {
            p++;
            continue;
        }
        char code = p[1];
        if (code == '\0')
            break;
        p += 2;
        if (code == kDots || (code == kStar && !(pathname_ && *p == '/'))) {
            n++;
        } else if (code == kSet) {
            while (*p != kOp && *p != '\0')
                p++;
            if (*p == kOp)
                p++;
        }
    }
    return n;
}

// The match from the star at `star`, tried at text position `s`, where
// characters are bytes and a star takes any of them (not path-name mode).
// Then only the last star reached ever needs another position: when the
// pattern up to the next star matches from the first position that the
// star before allows, a later position of that star cannot lead to a match
// that the next star does not reach too (it takes up the difference). For
// `a*b*c` against `aXbYbc`, the first star stays at the first `b` and only
// the second moves on. No table: each position of each star is tried at
// most once. A `...` takes only whole components, so its stars are left
// to run: -1 when one is reached (the walk until then holds no verdict).
template <bool Single>
int Matcher<Single>::run_last_star(const char *star, const char *s) const
{
    Try last{star + 2, s, s, 0, false};
    for (;;) {
        const char *rest = last.rest;
        const char *at = last.at;
        Walk w = walk(rest, at);
        if (w == Walk::match)
            return 1;
        if (w == Walk::branch) {
            if (rest[1] == kDots)
                return -1;
            last = Try{rest + 2, at, at, 0, false};
        } else if (!next_try(last)) {
            return 0;
        }
    }
}

// The match of a last star whose rest is `rest`, `n` bytes without an
// operator (nor a slash in path-name mode), tried at text position `s`,
// where characters are bytes: the text must end with those bytes, after no
// slash in path-name mode (where the star stops at one: `*.c` does not
// match `lib/x.c`), which is where the star's tries would find them.
template <bool Single>
int Matcher<Single>::star_then_bytes(const char *rest, size_t n, const char *s) const
{
    const char *end;
    if (pathname_) {
        end = component_end(s);
        if (!only_slashes(end))
            return 0;
    } else {
        end = s + std::strlen(s);
    }
    return static_cast<size_t>(end - s) >= n && std::memcmp(end - n, rest, n) == 0 ? 1 : 0;
}

// The length of the bytes from `p` when they hold no operator, nor a slash
// in path-name mode; 0 otherwise.
template <bool Single>
size_t Matcher<Single>::plain_bytes(const char *p) const
{
    const char *q = p;
    for (; *q != '\0'; q++)
        if (*q == kOp || (pathname_ && *q == '/'))
            return 0;
    return static_cast<size_t>(q - p);
}

template <bool Single>
int Matcher<Single>::run(const char *compiled)
{
    const char *p = compiled;
    const char *s = text_;
    Walk w = walk(p, s);
    if (w != Walk::branch)
        return w == Walk::match ? 1 : 0;
    // The most frequent pattern of all, `*.c`: a last star, then bytes.
    if (p[1] == kStar && Single) {
        if (size_t n = plain_bytes(p + 2); n != 0)
            return star_then_bytes(p + 2, n, s);
    }

    // The tries on a stack of at most one entry per star, each deeper entry
    // for a later star; the table of failed stars for every star but the
    // first (whose entry is the bottom of the stack, and never made twice).
    const size_t branches = count_branches(p);
    if (branches == 1) {
        // One star: its positions are tried once each, with no table.
        Try t{p + 2, s, s, 0, p[1] == kDots};
        if (t.dots)
            while (*t.rest == '/')
                t.rest++;
        do {
            const char *rest = t.rest;
            const char *at = t.at;
            if (walk(rest, at) == Walk::match)
                return 1;
        } while (next_try(t));
        return 0;
    }
    const size_t positions = branches > 1 ? std::strlen(s) + 1 : 0;
    const char *const origin = s;
    if (branches > 1 && positions > (SIZE_MAX / 2 / sizeof(Try)) / (branches - 1))
        return 0;  // more than the address space holds: texts cannot be so long
    const size_t stack_bytes = branches * sizeof(Try);
    const size_t table_bytes = ((branches - 1) * positions + 7) / 8;
    alignas(Try) unsigned char local[2048];
    // Where no table is needed; but one that the stack cannot hold is still
    // asked of the heap, whose failure stays the result (0, with its message).
    if (Single && !pathname_ && p[1] == kStar && stack_bytes + table_bytes <= sizeof local) {
        int result = run_last_star(p, s);
        if (result >= 0)
            return result;
    }
    unsigned char *memory = local;
    void *heap = nullptr;
    if (stack_bytes + table_bytes > sizeof local) {
        heap = stg_malloc(stack_bytes + table_bytes);
        if (heap == nullptr)
            return 0;  // the heap has printed its message
        memory = static_cast<unsigned char *>(heap);
    }
    auto *tries = reinterpret_cast<Try *>(memory);
    Failed failed;
    failed.init(memory + stack_bytes, positions, table_bytes);
    auto known_to_fail = [&](size_t id, const char *at) {
        return id != 0 && failed.test(id, static_cast<size_t>(at - origin));
    };

    auto push = [&](size_t depth, const char *op, const char *at, size_t id) {
        Try &t = tries[depth];
        t.dots = op[1] == kDots;
        t.rest = op + 2;
        if (t.dots)
            while (*t.rest == '/')
                t.rest++;
        t.at = at;
        t.start = at;
        t.id = id;
    };
    size_t depth = 0;
    push(depth++, p, s, 0);
    int result = 0;
    for (;;) {
        Try &t = tries[depth - 1];
        const char *rest = t.rest;
        const char *at = t.at;
        w = walk(rest, at);
        if (w == Walk::match) {
            result = 1;
            break;
        }
        if (w == Walk::branch && depth < branches && !known_to_fail(t.id + 1, at)) {
            push(depth, rest, at, t.id + 1);
            depth++;
            continue;
        }
        // The try failed: the deepest star with a position left that is not
        // known to fail tries that one. A star that runs out of positions
        // fails from each position it tried, which the table records.
        for (;;) {
            Try &u = tries[depth - 1];
            const char *last = u.at;
            if (next_try(u) && !known_to_fail(u.id, u.at))
                break;
            if (u.id != 0) {
                Try v = u;
                for (v.at = u.start;; next_try(v)) {
                    failed.set(v.id, static_cast<size_t>(v.at - origin));
                    if (v.at == last)
                        break;
                }
            }
            if (--depth == 0)
                break;
        }
        if (depth == 0)
            break;
    }
    if (heap != nullptr)
        stg_free(heap);
    return result;
}

}  // namespace

extern "C" int wild_compile_pattern(const char *pattern, int size, char *buf, int *is_wild)
{
    if (size < 4)
        return kTooSmall;
    Output out(buf, size);
    return compile(pattern, out, is_wild);
}

extern "C" int wild_match(const char *compiled, const char *text, int pathname)
{
    const Charset cs = ks_strutl::charset();
    if (cs.single())
        return Matcher<true>(text, cs, pathname != 0).run(compiled);
    return Matcher<false>(text, cs, pathname != 0).run(compiled);
}

extern "C" int wild_is_any_pat(const char *compiled)
{
    return compiled[0] == kOp && compiled[1] == kStar && compiled[2] == '\0' ? 1 : 0;
}

extern "C" int wild_contains_wildcard_symbols(const char *text)
{
    if (text == nullptr)
        return 0;
    const Charset cs = ks_strutl::charset();
    for (const char *p = text; *p != '\0'; p += ks_strutl::step(p, cs)) {
        char c = *p;
        if (c == '[' || c == '?' || c == '*' || c == '~' ||
            (c == '.' && p[1] == '.' && p[2] == '.'))
            return 1;
    }
    return 0;
}

namespace ks_wild {

void ascii_spaces(bool table[128])
{
    for (int c = 0; c < 128; c++) {
        char ch = static_cast<char>(c);
        table[c] = c != 0 && strutl_test_char(&ch, 1, STRUTL_CHAR_SPACE, nullptr) != 0;
    }
}

size_t quote_into(char *out, const char *text, const bool *ascii_space)
{
    const Charset cs = ks_strutl::charset();
    bool blank = false;
    for (const char *p = text; *p != '\0' && !blank;) {
        size_t n = ks_strutl::step(p, cs);
        auto c = static_cast<unsigned char>(*p);
        if (ascii_space != nullptr && c < 128)
            blank = ascii_space[c];
        else
            blank = strutl_test_char(p, n, STRUTL_CHAR_SPACE, nullptr) != 0;
        p += n;
    }
    char *o = out;
    if (blank)
        *o++ = '"';
    for (const char *p = text; *p != '\0';) {
        size_t n = ks_strutl::step(p, cs);
        if (n == 1 && (*p == '"' || *p == '\\'))
            *o++ = '\\';
        std::memcpy(o, p, n);
        o += n;
        p += n;
    }
    if (blank)
        *o++ = '"';
    *o = '\0';
    return static_cast<size_t>(o - out);
}

char *transform_string(const char *text)
{
    const size_t len = std::strlen(text);
    if (len > (SIZE_MAX - 5) / 2) {
        errno = ENOMEM;
        return nullptr;
    }
    auto *out = static_cast<char *>(stg_malloc(quoted_size(len)));
    if (out == nullptr)
        return nullptr;
    quote_into(out, text, nullptr);
    return out;
}

}  // namespace ks_wild
