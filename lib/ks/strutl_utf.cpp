// Layer 0 (base): needs only the C library.
//
// Conversions between UTF-8 and UTF-16 (one unit per 32-bit cell), and from
// a Shift-JIS double-byte character to its EUC-JP code. They keep no state
// and print nothing.
#include <cstdint>

#include "ks/strutl.h"

// External linkage through the declarations in the header.
extern "C" {
const uint32_t UNI_REPLACEMENT_CHAR = 0xFFFD;
const uint32_t UNI_MAX_BMP = 0xFFFF;
const uint32_t UNI_MAX_UTF16 = 0x10FFFF;
const uint32_t UNU_MAX_UTF32 = 0x7FFFFFFF;
const uint32_t halfShift = 10;
const uint32_t halfBase = 0x10000;
const uint32_t halfMask = 0x3FF;
const uint32_t UNI_SUR_HIGH_START = 0xD800;
const uint32_t UNI_SUR_HIGH_END = 0xDBFF;
const uint32_t UNI_SUR_LOW_START = 0xDC00;
const uint32_t UNI_SUR_LOW_END = 0xDFFF;
}

namespace {

// What the lead bytes of each sequence length add up to, taken off after
// the bytes have been shifted together.
constexpr uint32_t offsetsFromUTF8[6] = {0x00000000, 0x00003080, 0x000E2080,
                                         0x03C82080, 0xFA082080, 0x82082080};

// The number of bytes that follow a lead byte.
constexpr auto trailingBytesForUTF8 = [] {
    struct Table {
        unsigned char n[256];
    } t{};
    for (int c = 0; c < 256; c++)
        t.n[c] = c < 0xC0 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF8 ? 3 : c < 0xFC ? 4 : 5;
    return t;
}();

// The marks of a lead byte, by the length of its sequence.
constexpr unsigned char firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

constexpr uint32_t kSurHighStart = 0xD800, kSurHighEnd = 0xDBFF;
constexpr uint32_t kSurLowStart = 0xDC00, kSurLowEnd = 0xDFFF;
constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

extern "C" int strutl_utf16to8(char *target, const uint32_t *source, size_t source_units,
                               size_t target_size)
{
    size_t t = 0;
    for (size_t i = 0; i < source_units;) {
        uint32_t ch = source[i++];
        if (ch >= kSurHighStart && ch <= kSurHighEnd && i < source_units &&
            source[i] >= kSurLowStart && source[i] <= kSurLowEnd) {
            ch = ((ch - kSurHighStart) << 10) + (source[i] - kSurLowStart) + 0x10000;
            i++;
        }
        size_t len = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : ch < 0x200000 ? 4 : 0;
        if (len == 0) {
            ch = kReplacement;
            len = 3;
        }
        if (len > target_size - t) {
            target[t] = '\0';
            return STRUTL_UTF_TARGET_EXHAUSTED;
        }
        for (size_t k = len - 1; k > 0; k--) {
            target[t + k] = static_cast<char>((ch | 0x80) & 0xBF);
            ch >>= 6;
        }
        target[t] = static_cast<char>(ch | firstByteMark[len]);
        t += len;
    }
    target[t] = '\0';
    return STRUTL_UTF_OK;
}

extern "C" int strutl_utf8to16(uint32_t *target, const char *source, size_t source_len,
                               size_t target_units, size_t *consumed)
{
    auto src = reinterpret_cast<const unsigned char *>(source);
    size_t i = 0;
    size_t t = 0;
    int result = STRUTL_UTF_OK;
    while (i < source_len) {
        if (src[i] < 0x80) {
            // The common case by itself: one byte, one unit.
            if (t == target_units) {
                result = STRUTL_UTF_TARGET_EXHAUSTED;
                break;
            }
            target[t++] = src[i++];
            continue;
        }
        size_t extra = trailingBytesForUTF8.n[src[i]];
        if (extra >= source_len - i) {
            result = STRUTL_UTF_SOURCE_EXHAUSTED;
            break;
        }
        // Continuation bytes are not checked and over-long forms pass: the
        // arithmetic is the same for every length, modulo 2^32.
        uint32_t ch = 0;
        for (size_t k = 0; k <= extra; k++) {
            ch += src[i + k];
            if (k < extra)
                ch <<= 6;
        }
        ch -= offsetsFromUTF8[extra];
        size_t units = ch <= 0xFFFF || ch > 0x10FFFF ? 1 : 2;
        // A character that does not fit is not consumed: a caller that
        // resumes at *consumed must find it there.
        if (units > target_units - t) {
            result = STRUTL_UTF_TARGET_EXHAUSTED;
            break;
        }
        if (ch <= 0xFFFF) {
            target[t++] = ch;
        } else if (ch <= 0x10FFFF) {
            ch -= 0x10000;
            target[t++] = (ch >> 10) + kSurHighStart;
            target[t++] = (ch & 0x3FF) + kSurLowStart;
        } else {
            target[t++] = kReplacement;
        }
        i += extra + 1;
    }
    target[t] = 0;
    if (consumed != nullptr)
        *consumed = i;
    return result;
}

extern "C" unsigned strutl_cvt_sjis_to_euc(int c1, int c2, unsigned char *euc_hi,
                                           unsigned char *euc_lo)
{
    unsigned b1 = static_cast<unsigned>(c1) & 0xFF;
    unsigned b2 = static_cast<unsigned>(c2) & 0xFF;
    unsigned hi, lo;
    if (b2 >= 0x9F) {
        hi = b1 <= 0x9F ? 2 * b1 - 0xE0 : 2 * b1 - 0x160;
        lo = b2 - 0x7E;
    } else {
        hi = b1 <= 0x9F ? 2 * b1 - 0xE1 : 2 * b1 - 0x161;
        lo = b2 >= 0x7F ? b2 - 0x20 : b2 - 0x1F;
    }
    unsigned code = (((hi << 8) | lo) | 0x8080) & 0xFFFF;
    if (euc_hi != nullptr)
        *euc_hi = static_cast<unsigned char>(code >> 8);
    if (euc_lo != nullptr)
        *euc_lo = static_cast<unsigned char>(code & 0xFF);
    return code;
}
