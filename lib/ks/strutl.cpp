// The character layer of the string module: the length of one character,
// extraction and counting of characters, case conversion, case-insensitive
// collation and classification, all by the current locale.
#include <cerrno>
#include <cctype>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <langinfo.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ks/pfm.h"
#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "strutl_internal.h"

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

bool converts(size_t n)
{
    return n != static_cast<size_t>(-1) && n != static_cast<size_t>(-2);
}

// In UTF-8 a byte below 0x80 is the character of the same code, so case
// mapping of ASCII text needs no conversion into wide form.
bool codeset_is_utf8()
{
    const char *codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

wint_t map_wide(wint_t wc, bool upper)
{
    return upper ? std::towupper(wc) : std::towlower(wc);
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
    std::mbstate_t out{};
    size_t k = std::wcrtomb(dst, static_cast<wchar_t>(map_wide(static_cast<wint_t>(wc), upper)),
                            &out);
    return k == static_cast<size_t>(-1) ? kNoChar : k;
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

// The ASCII scans read whole aligned blocks, which may extend past the
// string's end but never into the next page (as the C library's own string
// functions do). The sanitizer would take those bytes for an overflow of
// the string's object, so these functions are not instrumented; they only
// compare bytes.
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

__attribute__((target("avx2"), no_sanitize("address"))) size_t scan_ascii_avx2(const char *s,
                                                                                size_t i)
{
    const __m256i one = _mm256_set1_epi8(1);
    auto stops32 = [one](__m256i v) __attribute__((target("avx2"))) {
        return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(one, v)));
    };
    auto at = reinterpret_cast<uintptr_t>(s + i);
    auto block = reinterpret_cast<const __m256i *>(at & ~uintptr_t{31});
    unsigned mask = stops32(_mm256_load_si256(block)) >> (at & 31);
    if (mask != 0)
        return i + static_cast<size_t>(__builtin_ctz(mask));
    // Single blocks up to a 128-byte boundary, then four at a time (a
    // 128-byte aligned stretch never crosses a page): the smallest of the
    // four, as signed bytes, is below 1 when any of them stops the scan.
    for (block++; (reinterpret_cast<uintptr_t>(block) & 127) != 0; block++)
        if ((mask = stops32(_mm256_load_si256(block))) != 0)
            goto found;
    for (;; block += 4) {
        __m256i a = _mm256_load_si256(block), b = _mm256_load_si256(block + 1);
        __m256i c = _mm256_load_si256(block + 2), d = _mm256_load_si256(block + 3);
        __m256i least = _mm256_min_epi8(_mm256_min_epi8(a, b), _mm256_min_epi8(c, d));
        if (stops32(least) != 0) {
            while ((mask = stops32(_mm256_load_si256(block))) == 0)
                block++;
            break;
        }
    }
found:
    return static_cast<size_t>(reinterpret_cast<const char *>(block) - s) +
           static_cast<size_t>(__builtin_ctz(mask));
}

}  // namespace

size_t scan_ascii(const char *s, size_t i)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? scan_ascii_avx2(s, i) : scan_ascii_sse2(s, i);
}

#else

size_t scan_ascii(const char *s, size_t i)
{
    auto p = reinterpret_cast<const unsigned char *>(s);
    while (p[i] != 0 && p[i] < 0x80)
        i++;
    return i;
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

// Number of characters in `s` in a locale whose MB_CUR_MAX is `max`. ASCII
// runs are skipped a block at a time and each other character is stepped
// over by itself; the codeset is asked for only when such a character
// comes, so that ASCII text costs one pass.
size_t count_chars(const char *s, size_t max)
{
    if (max < 2)
        return std::strlen(s);
    size_t count = 0;
    Charset cs{max, false};
    bool asked = false;
    for (size_t i = 0;;) {
        size_t j = scan_ascii(s, i);
        count += j - i;
        if (s[j] == '\0')
            return count;
        if (!asked) {
            cs = charset();
            asked = true;
        }
        count++;
        i = j + step(s + j, cs);
        // In a script other than Latin such characters follow one another:
        // they are stepped over without a scan of ASCII between each.
        while (static_cast<unsigned char>(s[i]) >= 0x80) {
            count++;
            i += step(s + i, cs);
        }
    }
}

}  // namespace

extern "C" int strutl_mblen(const char *s, size_t n)
{
    if (n == 0)
        return 0;
    Charset cs = charset();
    if (n < cs.max)
        cs.max = n;  // an incomplete character within the limit counts 1
    return static_cast<int>(step(s, cs));
}

extern "C" char *strutl_mb_char_from_str(const char *s, const char **s_tail)
{
    if (s_tail == nullptr)
        pfm_assert_fail("s_tail != NULL", __FILE__, __LINE__);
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
    if (s == nullptr)
        pfm_assert_fail("s != NULL", __FILE__, __LINE__);
    return clamp_int(count_chars(s, MB_CUR_MAX));
}

extern "C" wchar_t strutl_wide_char_from_str(const char *s, const char **s_tail)
{
    const char *c = strutl_mb_char_from_str(s, s_tail);
    if (*c == '\0')
        return 0;
    wchar_t wc;
    std::mbstate_t state{};
    if (!converts(std::mbrtowc(&wc, c, std::strlen(c), &state))) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgInvalidChar, c);
        return 0;
    }
    return wc;
}

extern "C" int strutl_wide_strlen(const wchar_t *ws)
{
    if (ws == nullptr)
        pfm_assert_fail("ws != NULL", __FILE__, __LINE__);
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
                std::mbstate_t state{};
                len = std::mbrlen(src + i, rest - i, &state);
                if (!converts(len) || len == 0) {
                    len = 1;
                    out[0] = src[i];  // an invalid byte is copied unchanged
                } else {
                    k = static_cast<size_t>(strutl_cvt_case_char(src + i, len, to_upper, out));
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

extern "C" int strutl_stricoll(const char *s1, const char *s2)
{
    // A lower-case form may be longer than the character given (Turkish
    // "I" is the two bytes of U+0131 in UTF-8), never longer than
    // MB_CUR_MAX bytes: so sized, the copies are never cut.
    size_t max = MB_CUR_MAX;
    size_t len1 = std::strlen(s1);
    size_t len2 = std::strlen(s2);
    if (len1 > (SIZE_MAX - 1) / max || len2 > (SIZE_MAX - 1) / max)
        return std::strcoll(s1, s2);
    size_t size1 = len1 * max + 1;
    size_t size2 = len2 * max + 1;
    auto a = static_cast<char *>(stg_malloc(size1));
    if (a == nullptr)
        return std::strcoll(s1, s2);
    auto b = static_cast<char *>(stg_malloc(size2));
    if (b == nullptr) {
        stg_free(a);
        return std::strcoll(s1, s2);
    }
    bool complete = strutl_cvt_case_string(s1, 0, size1, a) && strutl_cvt_case_string(s2, 0, size2, b);
    int result = complete ? std::strcoll(a, b) : std::strcoll(s1, s2);
    stg_free(a);
    stg_free(b);
    return result;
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
extern "C" wchar_t *strutl_cvt_str_to_wide_str(const char *s, stg_area_t *area)
{
    if (area == STG_AREA_NULL)
        pfm_assert_fail("area != STG_AREA_NULL", __FILE__, __LINE__);
    if (s == nullptr) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgNullString);
        return nullptr;
    }
    size_t count = count_chars(s, MB_CUR_MAX);
    wchar_t *ws = count < SIZE_MAX / sizeof(wchar_t) - 1
                      ? static_cast<wchar_t *>(stg_alloc(area, (count + 1) * sizeof(wchar_t)))
                      : nullptr;
    if (ws == nullptr) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgNoMemory);
        errno = ENOMEM;
        return nullptr;
    }
    std::mbstate_t state{};
    const char *src = s;
    // An invalid byte counts as a character but does not convert: then
    // the numbers differ.
    if (std::mbsrtowcs(ws, &src, count, &state) != count) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgToWide, s);
        ws[0] = 0;
        return ws;
    }
    ws[count] = 0;
    return ws;
}

extern "C" char *strutl_cvt_wide_str_to_str(const wchar_t *ws, stg_area_t *area)
{
    if (area == STG_AREA_NULL)
        pfm_assert_fail("area != STG_AREA_NULL", __FILE__, __LINE__);
    if (ws == nullptr) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgNullString);
        return nullptr;
    }
    std::mbstate_t state{};
    const wchar_t *src = ws;
    size_t len = std::wcsrtombs(nullptr, &src, 0, &state);
    // A failed length query is (size_t)-1: "that length plus one" would be
    // no room at all for the terminator written below.
    bool convertible = len != static_cast<size_t>(-1);
    auto s = static_cast<char *>(stg_alloc(area, convertible ? len + 1 : 1));
    if (s == nullptr) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgNoMemory);
        errno = ENOMEM;
        return nullptr;
    }
    if (convertible && len > 0) {
        state = {};
        src = ws;
        convertible = std::wcsrtombs(s, &src, len + 1, &state) == len;
    }
    if (!convertible) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgFromWide);
        s[0] = '\0';
        return s;
    }
    s[len] = '\0';
    return s;
}
