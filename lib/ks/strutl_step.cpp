// Layer 0 (base): needs only the C library.
//
// The character layer of the string module: the length of one character,
// extraction and counting of characters, case conversion and
// classification, all by the current locale. The other modules step through
// text with it (strutl_step.h).
#include <cerrno>
#include <cctype>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string_view>
#include <langinfo.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ks/pfm.h"
#include "ks/strutl.h"
#include "ks_assert.h"
#include "strutl_step.h"

using namespace ks_strutl;

namespace {

constexpr size_t kNoChar = static_cast<size_t>(-1);

// The one-character buffer of strutl_mb_char_from_str: a character of at
// most MB_LEN_MAX bytes of any glibc locale (6 for UTF-8) and its zero.
char one_char[8];

int clamp_int(size_t n)
{
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// In UTF-8 a byte below 0x80 is the character of the same code, so case
// mapping of ASCII text needs no conversion into wide form.
bool codeset_is_utf8()
{
    const char *codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::string_view(codeset) == "UTF-8";
}

wint_t map_wide(wint_t wc, bool upper)
{
    return upper ? std::towupper(wc) : std::towlower(wc);
}

// The case-mapped form of the decoded character `wc` into `dst` (room for
// MB_CUR_MAX bytes). Returns the bytes written, or kNoChar when the mapped
// character has no form in the locale's encoding.
size_t mapped_char(wchar_t wc, bool upper, char *dst)
{
    std::mbstate_t out{};
    size_t k = std::wcrtomb(dst, static_cast<wchar_t>(map_wide(static_cast<wint_t>(wc), upper)),
                            &out);
    return k == static_cast<size_t>(-1) ? kNoChar : k;
}

// The case-mapped form of the one character of `len` bytes at `src`,
// through its wide value, into `dst` (room for MB_CUR_MAX bytes). Returns
// the bytes written, or kNoChar when the character does not convert either
// way or is not exactly `len` bytes long.
size_t wide_case(const char *src, size_t len, bool upper, char *dst)
{
    wchar_t wc;
    std::mbstate_t in{};
    size_t n = std::mbrtowc(&wc, src, len, &in);
    if (!converts(n) || (n != len && !(n == 0 && len == 1)))
        return kNoChar;
    return mapped_char(wc, upper, dst);
}

// The case-mapped form of an ASCII byte in UTF-8, whose wide value is the
// byte itself, into `out`; the mapped character may be longer ("i" becomes
// U+0130 under the Turkish rules). Returns the bytes written.
size_t utf8_ascii_case(unsigned char c, bool upper, char *out)
{
    wint_t m = map_wide(c, upper);
    if (m < 0x80) {
        out[0] = static_cast<char>(m);
        return 1;
    }
    std::mbstate_t state{};
    size_t k = std::wcrtomb(out, static_cast<wchar_t>(m), &state);
    if (k != static_cast<size_t>(-1))
        return k;
    out[0] = static_cast<char>(c);
    return 1;
}

char map_byte(char c, bool upper)
{
    auto u = static_cast<unsigned char>(c);
    return static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
}

// The single-byte test and the wide test of each classification bit, in the
// order in which they are applied.
struct CharClass {
    unsigned bit;
    int (*byte_test)(int);
    int (*wide_test)(wint_t);
};

const CharClass char_classes[] = {
    {STRUTL_CHAR_ALPHA, [](int c) { return std::isalpha(c); }, [](wint_t c) { return std::iswalpha(c); }},
    {STRUTL_CHAR_UPPER, [](int c) { return std::isupper(c); }, [](wint_t c) { return std::iswupper(c); }},
    {STRUTL_CHAR_LOWER, [](int c) { return std::islower(c); }, [](wint_t c) { return std::iswlower(c); }},
    {STRUTL_CHAR_DIGIT, [](int c) { return std::isdigit(c); }, [](wint_t c) { return std::iswdigit(c); }},
    {STRUTL_CHAR_XDIGIT, [](int c) { return std::isxdigit(c); }, [](wint_t c) { return std::iswxdigit(c); }},
    {STRUTL_CHAR_ALNUM, [](int c) { return std::isalnum(c); }, [](wint_t c) { return std::iswalnum(c); }},
    {STRUTL_CHAR_SPACE, [](int c) { return std::isspace(c); }, [](wint_t c) { return std::iswspace(c); }},
    {STRUTL_CHAR_PUNCT, [](int c) { return std::ispunct(c); }, [](wint_t c) { return std::iswpunct(c); }},
    {STRUTL_CHAR_PRINT, [](int c) { return std::isprint(c); }, [](wint_t c) { return std::iswprint(c); }},
    {STRUTL_CHAR_GRAPH, [](int c) { return std::isgraph(c); }, [](wint_t c) { return std::iswgraph(c); }},
};

}  // namespace

namespace ks_strutl {

Charset charset()
{
    size_t max = MB_CUR_MAX;
    return {max, max > 1 && codeset_is_utf8()};
}

// The ASCII scans and the UTF-8 count read whole aligned blocks, which may
// extend past the string's end but never into the next page (as the C
// library's own string functions do). The sanitizer would take those bytes
// for an overflow of the string's object, so these functions are not
// instrumented; beyond the blocks they read only bytes of the string.
#if defined(__x86_64__)

namespace {

// Bytes of `v` that are zero or not ASCII: those below 1 as signed bytes.
inline unsigned stops(__m128i v)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(1))));
}

__attribute__((no_sanitize("address"))) size_t scan_ascii_sse2(const char *s, size_t i)
{
    auto at = reinterpret_cast<uintptr_t>(s + i);
    auto block = reinterpret_cast<const __m128i *>(at & ~uintptr_t{15});
    // The first block, without the bytes before s + i.
    unsigned mask = stops(_mm_load_si128(block)) >> (at & 15);
    if (mask != 0)
        return i + static_cast<size_t>(__builtin_ctz(mask));
    // Single blocks up to a 64-byte boundary, then four at a time: a 64-byte
    // aligned stretch never crosses a page.
    for (block++; (reinterpret_cast<uintptr_t>(block) & 63) != 0; block++)
        if ((mask = stops(_mm_load_si128(block))) != 0)
            goto found;
    for (;; block += 4) {
        __m128i a = _mm_load_si128(block), b = _mm_load_si128(block + 1);
        __m128i c = _mm_load_si128(block + 2), d = _mm_load_si128(block + 3);
        __m128i one = _mm_set1_epi8(1);
        __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(a, one), _mm_cmplt_epi8(b, one)),
                                   _mm_or_si128(_mm_cmplt_epi8(c, one), _mm_cmplt_epi8(d, one)));
        if (_mm_movemask_epi8(any) != 0) {
            while ((mask = stops(_mm_load_si128(block))) == 0)
                block++;
            break;
        }
    }
found:
    return static_cast<size_t>(reinterpret_cast<const char *>(block) - s) +
           static_cast<size_t>(__builtin_ctz(mask));
}

// The bytes of `v` that are zero or not ASCII, those below 1 as signed
// bytes: the ones whose saturated difference to 1 is negative.
__attribute__((target("avx2"))) inline uint64_t stops32(__m256i v)
{
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_subs_epi8(v, _mm256_set1_epi8(1))));
}

inline const char *align_down(const char *p, uintptr_t alignment)
{
    return reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(p) & ~(alignment - 1));
}

__attribute__((target("avx2"), no_sanitize("address"))) inline __m256i load32(const char *p)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
}

__attribute__((target("avx2"), no_sanitize("address"))) size_t scan_ascii_avx2(const char *s,
                                                                                size_t i)
{
    auto at = reinterpret_cast<uintptr_t>(s + i);
    auto block = reinterpret_cast<const char *>(at & ~uintptr_t{31});
    auto mask = stops32(load32(block)) >> (at & 31);
    if (mask != 0)
        return i + static_cast<size_t>(__builtin_ctzll(mask));
    // The next three blocks one by one, then four at a time from a 128-byte
    // boundary (a 128-byte aligned stretch never crosses a page), which
    // looks at some of them again: the smallest of the four, as signed
    // bytes, is below 1 when any of them stops the scan.
    for (int k = 0; k < 3; k++)
        if ((mask = stops32(load32(block += 32))) != 0)
            goto found;
    for (block = align_down(block + 32, 128);; block += 128) {
        __m256i a = load32(block), b = load32(block + 32), c = load32(block + 64), d = load32(block + 96);
        if (stops32(_mm256_min_epi8(_mm256_min_epi8(a, b), _mm256_min_epi8(c, d))) != 0) {
            while ((mask = stops32(load32(block))) == 0)
                block += 32;
            break;
        }
    }
found:
    return static_cast<size_t>(block - s) + static_cast<size_t>(__builtin_ctzll(mask));
}

// Counting UTF-8 text in aligned 64-byte blocks, which never cross a page.
// The count is the number of bytes before the terminator less `extra`, the
// bytes after the first of each character longer than one. A character may
// end in the next block: its bytes there are continuation bytes, each of
// which steps as a byte of its own and so adds nothing to `extra` a second
// time. So each block is counted by itself.
struct Utf8Count {
    size_t max;      // MB_CUR_MAX
    size_t extra;
    const char *at;  // the terminator, or where the count goes on after a dense stretch
};

enum class Block { next, end, resume };

// Steps over the characters of the block at `b` that begin at the bits of
// `stops`, its bytes that are zero or not ASCII (without those before where
// the count is); every other byte is a character of its own. Returns
// Block::end at the terminator (then at count.at). A block mostly of
// characters that are not ASCII (`dense`), as in a script other than Latin,
// is stepped byte by byte from its first stop, which costs less than finding
// each in the mask; that goes on past the block while the characters are not
// ASCII, up to Block::resume at the first ASCII byte after the block.
inline Block count_block(const char *b, uint64_t stops, bool dense, Utf8Count &count)
{
    // Locals, which stay in registers.
    size_t extra = count.extra;
    const size_t max = count.max;
    Block state = Block::next;
    if (dense) {
        for (const char *p = b + __builtin_ctzll(stops);;) {
            auto c = static_cast<unsigned char>(*p);
            if (c < 0x80) {
                if (c == 0 || p >= b + 64) {
                    count.at = p;
                    state = c == 0 ? Block::end : Block::resume;
                    break;
                }
                p++;
                continue;
            }
            size_t len = utf8_len(p, max);
            extra += len - 1;
            p += len;
        }
    } else {
        while (stops != 0) {
            auto k = static_cast<unsigned>(__builtin_ctzll(stops));
            const char *p = b + k;
            if (*p == '\0') {
                count.at = p;
                state = Block::end;
                break;
            }
            size_t len = utf8_len(p, max);
            extra += len - 1;
            auto after = k + static_cast<unsigned>(len);
            if (after >= 64)
                break;
            stops &= ~uint64_t{0} << after;
        }
    }
    count.extra = extra;
    return state;
}

// The mask of the bytes of the block of `p` from `p` on.
inline uint64_t from_in_block(const char *p)
{
    return ~uint64_t{0} << (reinterpret_cast<uintptr_t>(p) & 63);
}

// Without AVX2 a block is four loads, and every block is counted by its
// mask: telling a dense block would take a population count, which the
// processor may lack.
__attribute__((no_sanitize("address"))) size_t count_utf8_sse2(const char *s, size_t max)
{
    auto bits = [](const char *p) {
        return static_cast<uint64_t>(stops(_mm_load_si128(reinterpret_cast<const __m128i *>(p))));
    };
    Utf8Count count{max, 0, s};
    uint64_t from = from_in_block(s);
    for (const char *b = align_down(s, 64);; b += 64, from = ~uint64_t{0}) {
        uint64_t stops = (bits(b) | bits(b + 16) << 16 | bits(b + 32) << 32 | bits(b + 48) << 48) & from;
        if (count_block(b, stops, false, count) == Block::end)
            return static_cast<size_t>(count.at - s) - count.extra;
    }
}

// More than a quarter of the bytes of a block stop it: a dense block.
__attribute__((target("popcnt"))) inline bool dense(uint64_t stops)
{
    return __builtin_popcountll(stops) > 16;
}

// Here the blocks go in pairs from a 128-byte boundary, and a pair without a
// stop is passed over after a single test.
__attribute__((target("avx2,popcnt"), no_sanitize("address"))) size_t count_utf8_avx2(const char *s,
                                                                                       size_t max)
{
    Utf8Count count{max, 0, s};
    for (;;) {
        // Single blocks up to the next pair, from where the count is.
        const char *pair = align_down(count.at, 128) + 128;
        uint64_t from = from_in_block(count.at);
        Block state = Block::next;
        for (const char *b = align_down(count.at, 64); state == Block::next && b < pair;
             b += 64, from = ~uint64_t{0}) {
            uint64_t stops = (stops32(load32(b)) | stops32(load32(b + 32)) << 32) & from;
            state = count_block(b, stops, dense(stops), count);
        }
        for (; state == Block::next; pair += 128) {
            __m256i v0 = load32(pair), v1 = load32(pair + 32);
            __m256i v2 = load32(pair + 64), v3 = load32(pair + 96);
            // The smallest byte as signed is below 1 when any byte stops.
            if (stops32(_mm256_min_epi8(_mm256_min_epi8(v0, v1), _mm256_min_epi8(v2, v3))) == 0)
                continue;
            uint64_t stops = stops32(v0) | stops32(v1) << 32;
            state = count_block(pair, stops, dense(stops), count);
            if (state == Block::next) {
                stops = stops32(v2) | stops32(v3) << 32;
                state = count_block(pair + 64, stops, dense(stops), count);
            }
        }
        if (state == Block::end)
            return static_cast<size_t>(count.at - s) - count.extra;
    }
}

// The processor's features are read on each call: a flag of the compiler's
// runtime, set up before main (a call from an earlier constructor finds it
// still clear and takes the SSE2 code, which gives the same results).
inline bool has_avx2()
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

}  // namespace

size_t scan_ascii(const char *s, size_t i)
{
    return has_avx2() ? scan_ascii_avx2(s, i) : scan_ascii_sse2(s, i);
}

size_t count_utf8(const char *s, size_t max)
{
    // Up to 16 characters one by one first: for the rest of a short text,
    // such as a name or a message, that costs less than the blocks around it.
    size_t count = 0;
    for (; count < 16; count++) {
        auto c = static_cast<unsigned char>(*s);
        if (c == 0)
            return count;
        s += c < 0x80 ? 1 : utf8_len(s, max);
    }
    return count + (has_avx2() ? count_utf8_avx2(s, max) : count_utf8_sse2(s, max));
}

#else

size_t scan_ascii(const char *s, size_t i)
{
    auto p = reinterpret_cast<const unsigned char *>(s);
    while (p[i] != 0 && p[i] < 0x80)
        i++;
    return i;
}

size_t count_utf8(const char *s, size_t max)
{
    size_t count = 0;
    for (size_t len; (len = step(s, Charset{max, true})) != 0; s += len)
        count++;
    return count;
}

#endif

ptrdiff_t index_in_set(const char *p, size_t len, const char *set, const Charset &cs)
{
    for (const char *q = set; *q != '\0';) {
        size_t qlen = step(q, cs);
        if (same_char(p, len, q, qlen))
            return q - set;
        q += qlen;
    }
    return -1;
}

}  // namespace ks_strutl

namespace {

// Number of characters in `s`, which begins with a byte that is not ASCII,
// in the multibyte locale `cs`, by stepping: ASCII runs are skipped a block
// at a time and each other character is stepped over by itself.
size_t count_stepping(const char *s, const Charset &cs)
{
    size_t count = 0;
    for (size_t i = 0;;) {
        count++;
        i += step(s + i, cs);
        // In a script other than Latin such characters follow one another:
        // they are stepped over without a scan of ASCII between each.
        while (static_cast<unsigned char>(s[i]) >= 0x80) {
            count++;
            i += step(s + i, cs);
        }
        size_t j = scan_ascii(s, i);
        count += j - i;
        if (s[j] == '\0')
            return count;
        i = j;
    }
}

// Number of characters in `s`, which begins with a byte that is not ASCII.
// Out of line, so that the count of ASCII text stays short.
__attribute__((noinline)) size_t count_from_non_ascii(const char *s)
{
    size_t max = MB_CUR_MAX;
    if (max < 2)
        return std::strlen(s);
    Charset cs{max, codeset_is_utf8()};
    return cs.utf8 ? count_utf8(s, max) : count_stepping(s, cs);
}

}  // namespace

namespace ks_strutl {

// Up to the first byte that is zero or not ASCII each byte is a character
// of its own in every locale, so that ASCII text is counted in one pass
// without asking for the locale at all.
size_t count_chars(const char *s)
{
    size_t j = scan_ascii(s, 0);
    return s[j] == '\0' ? j : j + count_from_non_ascii(s + j);
}

}  // namespace ks_strutl

extern "C" int strutl_mblen(const char *s, size_t n)
{
    if (n == 0)
        return 0;
    // A byte below 0x80 is a character of its own in every locale (the
    // zero byte ends the string): no need to ask for the codeset.
    if (static_cast<unsigned char>(*s) < 0x80)
        return *s != '\0';
    Charset cs = charset();
    if (n < cs.max)
        cs.max = n;  // an incomplete character within the limit counts 1
    return static_cast<int>(step(s, cs));
}

extern "C" char *strutl_mb_char_from_str(const char *s, const char **s_tail)
{
    KS_ASSERT(s_tail != nullptr, "s_tail != NULL");
    one_char[0] = '\0';
    if (s == nullptr || *s == '\0')
        return one_char;
    size_t len = step(s, charset());
    if (len >= sizeof one_char)
        len = 1;  // no locale has such characters; keep to the buffer
    std::memcpy(one_char, s, len);
    one_char[len] = '\0';
    *s_tail = s + len;
    return one_char;
}

extern "C" int strutl_mb_strlen(const char *s)
{
    KS_ASSERT(s != nullptr, "s != NULL");
    return clamp_int(count_chars(s));
}

extern "C" int strutl_wide_strlen(const wchar_t *ws)
{
    KS_ASSERT(ws != nullptr, "ws != NULL");
    return clamp_int(std::wcslen(ws));
}

extern "C" int strutl_cvt_case_char(const char *src, size_t len, int to_upper, char *dst)
{
    if (len == 0)
        return 0;
    bool upper = to_upper != 0;
    if (!charset().single()) {
        size_t k = wide_case(src, len, upper, dst);
        if (k != kNoChar)
            return static_cast<int>(k);
    }
    if (len == 1) {
        dst[0] = map_byte(src[0], upper);
        return 1;
    }
    std::memmove(dst, src, len);
    return static_cast<int>(len);
}

extern "C" int strutl_cvt_case_string(const char *src, int to_upper, size_t dst_size, char *dst)
{
    size_t rest = std::strlen(src);
    if (dst_size == 0)
        return rest == 0;
    bool upper = to_upper != 0;
    const Charset cs = charset();
    size_t i = 0;
    size_t j = 0;
    if (cs.single()) {
        size_t n = rest < dst_size - 1 ? rest : dst_size - 1;
        for (; i < n; i++)
            dst[i] = map_byte(src[i], upper);
        j = i;
    } else {
        bool utf8 = cs.utf8;
        while (i < rest) {
            char out[MB_LEN_MAX];
            size_t len = 1;
            size_t k = 1;
            auto c = static_cast<unsigned char>(src[i]);
            if (c < 0x80 && utf8) {
                k = utf8_ascii_case(c, upper, out);
            } else {
                // Decoded once, mapped from the wide value, as
                // strutl_cvt_case_char does with a character of `len` bytes.
                wchar_t wc;
                std::mbstate_t state{};
                len = std::mbrtowc(&wc, src + i, rest - i, &state);
                if (!converts(len) || len == 0) {
                    len = 1;
                    out[0] = src[i];  // an invalid byte is copied unchanged
                } else if ((k = mapped_char(wc, upper, out)) == kNoChar) {
                    // No form for the mapped character: as the one
                    // character's conversion, a single byte is mapped by
                    // itself and a longer character copied unchanged.
                    k = len;
                    if (len == 1)
                        out[0] = map_byte(src[i], upper);
                    else
                        std::memcpy(out, src + i, len);
                }
            }
            // The room test comes before a character is stored, so that a
            // character is never split.
            if (j + k >= dst_size)
                break;
            std::memcpy(dst + j, out, k);
            j += k;
            i += len;
        }
    }
    dst[j] = '\0';
    return i == rest;
}

extern "C" int strutl_test_char(const char *s, size_t n, unsigned mask, int *char_len)
{
    wchar_t wc = 0;
    std::mbstate_t state{};
    size_t len = n == 0 ? 0 : std::mbrtowc(&wc, s, n, &state);
    bool wide = converts(len);
    if (!wide)
        len = 1;
    if (char_len != nullptr)
        *char_len = static_cast<int>(len);
    for (const CharClass &c : char_classes) {
        if ((mask & c.bit) == 0)
            continue;
        bool pass = wide ? c.wide_test(static_cast<wint_t>(wc)) != 0
                         : c.byte_test(static_cast<unsigned char>(*s)) != 0;
        if (!pass)
            return 0;
    }
    return 1;
}

extern "C" int strutl_get_sys_char_type(void)
{
    return charset().single() ? 1 : 0;
}

