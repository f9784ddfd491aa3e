// Layer 0 (base): needs only the C library.
//
// Scrambled text: a reversible encoding of short texts into a 64-character
// alphabet, four characters for every three bytes, each 6-bit value masked
// by a key that moves on from character to character, plus a closing
// character. The start key is the time of day and travels in the text (the
// XOR of all the values is the start key), so the text carries everything
// needed to undo it: this hides a text from a casual glance and nothing
// more. It must never protect a password or a credential, and nothing in
// the library uses it.
#include <cstdint>
#include <cstring>
#include <ctime>

#include "ks/date.h"
#include "ks/strutl.h"

namespace {

constexpr char encode_keys[65] = "pkceEK-8jbCiYudR9ISqnNoZ42g0fGl6hyPAUM1vLF5xWaDHmT_sOBV73wtXJzQr";

constexpr unsigned char xor_keys[64] = {
    0x34, 0x1E, 0x36, 0x2E, 0x28, 0x0C, 0x09, 0x3E, 0x2F, 0x3F, 0x16, 0x06, 0x33, 0x10, 0x05, 0x0A,
    0x37, 0x20, 0x3C, 0x1A, 0x0E, 0x13, 0x29, 0x19, 0x1D, 0x08, 0x27, 0x1F, 0x04, 0x18, 0x11, 0x02,
    0x1B, 0x30, 0x23, 0x17, 0x25, 0x0F, 0x01, 0x22, 0x3B, 0x00, 0x21, 0x0D, 0x2C, 0x14, 0x3D, 0x12,
    0x31, 0x2A, 0x39, 0x2B, 0x0B, 0x26, 0x24, 0x07, 0x03, 0x38, 0x32, 0x15, 0x1C, 0x2D, 0x3A, 0x35};

// The position of each 7-bit character in encode_keys, 0xFF outside the
// alphabet.
constexpr auto decode_keys = [] {
    struct Table {
        uint32_t pos[128];
    } t{};
    for (uint32_t &p : t.pos)
        p = 0xFF;
    for (uint32_t i = 0; i < 64; i++)
        t.pos[static_cast<unsigned char>(encode_keys[i])] = i;
    return t;
}();

// Byte j of a 3-byte group: its bits in store_masks[j], moved left by
// store_shifts[j], make value j together with the bits carried from byte
// j - 1; its bits in carry_masks[j], moved right by carry_shifts[j], are
// carried into value j + 1. Value 3 holds what byte 2 carries.
constexpr uint32_t store_masks[3] = {0x3F, 0x0F, 0x03};
constexpr uint32_t store_shifts[3] = {0, 2, 4};
constexpr uint32_t carry_masks[3] = {0xC0, 0xF0, 0xFC};
constexpr uint32_t carry_shifts[3] = {6, 4, 2};

}  // namespace

extern "C" int strutl_extract_head(const char *text, char *out, size_t out_size)
{
    size_t len = std::strlen(text);
    size_t rest = len % 3;
    size_t chars = len == 0 ? 0 : len / 3 * 4 + (rest != 0 ? rest + 1 : 0) + 1;
    if (out_size < chars + 1) {
        if (out_size > 0)
            out[0] = '\0';
        return 1;
    }
    timeval tv;
    date_get_timeval(&tv);
    auto now = static_cast<uint64_t>(tv.tv_sec);
    const uint32_t k0 = static_cast<uint32_t>(now % 64);
    uint32_t k = k0;
    uint32_t check = 0;
    size_t o = 0;
    auto put = [&](uint32_t value) {
        uint32_t c = (value ^ xor_keys[k]) & 0x3F;
        out[o++] = encode_keys[c];
        check ^= c;
        k = (k + 1) % 64;
    };
    uint32_t carry = 0;
    for (size_t i = 0; i < len; i++) {
        size_t j = i % 3;
        uint32_t b = static_cast<unsigned char>(text[i]);
        put(((b & store_masks[j]) << store_shifts[j]) | carry);
        carry = (b & carry_masks[j]) >> carry_shifts[j];
        if (j == 2) {
            put(carry);
            carry = 0;
        }
    }
    if (rest != 0) {
        // The filler completes the last byte's carried bits; its own bits
        // come from the clock and are dropped when read back.
        uint32_t filler = static_cast<uint32_t>(now >> 6) & 0xFF;
        put(((filler & store_masks[rest]) << store_shifts[rest]) | carry);
    }
    if (len > 0)
        out[o++] = encode_keys[check ^ k0];
    out[o] = '\0';
    return 0;
}

extern "C" int strutl_extract_tail(const char *scrambled, char *out, size_t out_size)
{
    if (out_size > 0)
        out[0] = '\0';
    size_t n = std::strlen(scrambled);
    if (n == 0)
        return 1;
    uint32_t k0 = 0;
    for (size_t i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(scrambled[i]);
        if (c >= 128 || decode_keys.pos[c] > 63)
            return 1;
        k0 ^= decode_keys.pos[c];
    }
    size_t values = n - 1;  // the closing character carries no data
    size_t bytes = values / 4 * 3 + (values % 4 != 0 ? values % 4 - 1 : 0);
    if (out_size < bytes + 1)
        return 1;
    uint32_t k = k0;
    uint32_t prev = 0;
    size_t o = 0;
    for (size_t i = 0; i < values; i++) {
        uint32_t v = (decode_keys.pos[static_cast<unsigned char>(scrambled[i])] ^ xor_keys[k]) & 0x3F;
        k = (k + 1) % 64;
        size_t p = i % 4;
        if (p > 0) {
            size_t j = p - 1;
            uint32_t b = ((prev >> store_shifts[j]) & store_masks[j]) |
                         ((v & (carry_masks[j] >> carry_shifts[j])) << carry_shifts[j]);
            out[o++] = static_cast<char>(b);
        }
        prev = v;
    }
    out[o] = '\0';
    return 0;
}
