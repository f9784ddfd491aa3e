// The .Z codec: LZW codes of growing width, packed least significant bit
// first, as the classic Unix compress command writes them.
//
// Layout of the codes. The width starts at 9 bits and grows by one each time
// the next code to assign no longer fits, up to the stream's largest width
// (at most 16). Codes come in groups of eight, so a full group is exactly
// as many bytes as the width. Whenever the width changes (growth, or the
// reset to 9 bits after a CLEAR code) the rest of the current group is
// skipped: both sides move on to the next group, counted in the old width.
#include "lzw.h"

#include "fdio.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vxgz {

namespace {

constexpr unsigned char z_magic[2] = {0x1f, 0x9d};
constexpr int kFlagsBits = 0x1f;       // flags byte: the largest code width
constexpr int kFlagsBlockMode = 0x80;  // flags byte: CLEAR is in use
constexpr int kMaxBits = 16;           // widest code either side handles
constexpr int kInitBits = 9;
constexpr long kInitMaxCode = (1L << kInitBits) - 1;
constexpr long kClear = 256;
constexpr long kFirstBlockCode = 257;  // first code assigned in block mode
constexpr long kFirstPlainCode = 256;  // ... and without it
constexpr long kLiterals = 256;        // codes 0..255 stand for their byte

constexpr size_t kBufSize = 8192;
// The reader takes every code from three consecutive bytes, of which the
// last one or two may lie past the valid data; these spare bytes keep that
// load inside the buffer when the data end at its very end.
constexpr size_t kBufSlack = 2;

constexpr size_t kCodes = size_t{1} << kMaxBits;

// Writer: an open-addressing hash of 69001 slots (a prime) stays under 95 %
// full with at most 65536 codes, and one XOR of the byte, shifted, with the
// prefix code addresses a slot.
constexpr long kHashSize = 69001;
constexpr int hash_shift_for(long size)
{
    int doublings = 0;
    for (long n = size; n < 65536; n *= 2)
        doublings++;
    return 8 - doublings;
}
constexpr int kHashShift = hash_shift_for(kHashSize);
static_assert(((255L << kHashShift) ^ 65535L) < kHashSize, "first probe slot out of the table");

constexpr long kCheckGap = 10000;  // input bytes between two ratio checks
constexpr long kExactRatioMax = 0x7FFFFF;

// lmask[i]: the bits of a byte from bit i upward; rmask[i]: the bits below i.
constexpr unsigned char lmask[9] = {0xff, 0xfe, 0xfc, 0xf8, 0xf0, 0xe0, 0xc0, 0x80, 0x00};
constexpr unsigned char rmask[9] = {0x00, 0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f, 0x7f, 0xff};

// Results of getcode besides a code.
constexpr long kEndOfData = -1;
constexpr long kFailed = -2;  // errno says why

// Progress of a stream. failed: a call failed, and every later call
// reports the same error.
enum class zstate : unsigned char { start, magic, middle, end, failed };

// The writer's string table. A string of one byte followed by a byte, the
// most frequent look-up on data that compresses badly, is found in a direct
// table; longer strings in the hash, which so stays far below its 95 % load
// and needs few probes.
//
// A slot of the hash is 6 bytes, key and code side by side: a look-up that
// finds its string reads both from one cache line, and the table is no
// larger than two separate arrays would be.
struct __attribute__((packed)) hash_slot {
    int32_t key;    // (byte << kKeyShift) | prefix code; -1: empty slot
    uint16_t code;  // the code of the string keyed here
};
static_assert(sizeof(hash_slot) == 6);
// Codes are below 2^16 whatever the stream's width, so a key of byte and
// prefix needs no more than 24 bits.
constexpr int kKeyShift = kMaxBits;

struct writer_tables {
    hash_slot hash[kHashSize];
    uint16_t pairs[kLiterals * 256];  // [first << 8 | byte]: its code, 0 for none
};

// A string of the reader's table, kept so that copying it out takes one
// table look-up per kTail bytes rather than one per byte: its last bytes, up
// to kTail of them (tail_length), and the code of the string before them,
// whose own length is then a multiple of kTail. A code below 256 has the
// entry of its one byte.
constexpr size_t kTail = 4;
struct reader_entry {
    uint16_t jump;  // the string without its tail; meaningless when len <= kTail
    uint16_t len;   // 0: no string is defined for the code
    // tail[0 .. tail_length(len)) are the string's last bytes, in order;
    // the rest is not part of it.
    unsigned char tail[kTail];
};
// Each entry is one byte longer than an earlier one, so no string of a
// well-formed stream comes near this.
constexpr size_t kMaxLen = UINT16_MAX;

constexpr size_t tail_length(size_t len)
{
    return (len - 1) % kTail + 1;
}

// Copying a string writes whole tails, so up to kTail - 1 bytes after its
// end are overwritten too.
constexpr size_t kCopySlack = kTail - 1;

// The decoding stack: a string that does not fit the caller's buffer waits
// at its end, stack[stack_top .. kStackSize) being the bytes to deliver.
constexpr size_t kStackSize = kMaxLen + 1;

struct reader_tables {
    reader_entry entries[kCodes];
    unsigned char stack[kStackSize + kCopySlack];
};

// Where the codes stand. The loops over bytes and codes keep what they touch
// most in local variables: each byte they store might otherwise alias these
// fields and send them back to memory.
struct code_cursor {
    int code_bits;   // current code width
    long max_code;   // largest code of the current width
    long next_code;  // the next code to assign
    bool clear_pending;
    size_t group;  // offset in iobuf of the current group
    int bit_offset;
    long prefix;  // writer: code of the string matched so far, not yet output
    // Reader.
    size_t buf_end;  // end of the valid bytes in iobuf
    int group_bits;  // bit positions of the group at which a whole code fits
    long prev_code;
    int last_char;  // first byte of the string last decoded
};

}  // namespace

// One open stream. A stream uses one kind of table for its whole life, so
// the two kinds share their storage, and the record is the one allocation
// made at open.
struct lzw_stream {
    int fd;
    char mode;  // 'r' or 'w'
    zstate state;
    int saved_errno;  // state failed: the error of the failed call
    int max_bits;     // largest width: from the open (writer) or the header (reader)
    long code_limit;  // 2^max_bits: no code is assigned at or above it
    int block_mode;   // kFlagsBlockMode when CLEAR is in use, else 0
    code_cursor cur;
    long ratio;       // writer: last compression ratio measured (8 fraction bits)
    long checkpoint;  // writer: bytes_in at which the ratio may next be measured
    long bytes_in;    // writer: input bytes taken; reader: stream bytes read
    long bytes_out;   // writer: stream bytes written; reader: bytes delivered
    size_t stack_top;  // reader
    bool input_ended;  // reader: a read of the descriptor returned 0
    unsigned char iobuf[kBufSize + kBufSlack];
    union {
        writer_tables w;
        reader_tables r;
    } tables;
};

namespace {

ssize_t read_fd(int fd, void *buf, size_t len)
{
    ssize_t n;
    do {
        n = read(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Reads until len bytes are held or the input ends. Returns the bytes read,
// or -1 with errno.
ssize_t read_full(int fd, unsigned char *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = read_fd(fd, buf + got, len - got);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Puts the stream into the failed state with err as its error. Returns -1
// for the caller to pass on.
int fail(lzw_stream *s, int err)
{
    s->state = zstate::failed;
    s->saved_errno = err;
    errno = err;
    return -1;
}

// The width after c.code_bits, and its largest code.
void grow_width(const lzw_stream *s, code_cursor &c)
{
    c.code_bits++;
    c.max_code = c.code_bits == s->max_bits ? s->code_limit : (1L << c.code_bits) - 1;
}

void reset_width(code_cursor &c)
{
    c.code_bits = kInitBits;
    c.max_code = kInitMaxCode;
    c.clear_pending = false;
}

// --- Reader ---------------------------------------------------------------

// Moves to the next group, reading more input when the buffer holds less
// than a whole group. Returns 0, kEndOfData, or kFailed with errno.
long next_group(lzw_stream *s, code_cursor &c)
{
    // Whatever is left of the current group is filler.
    c.group += static_cast<size_t>(c.code_bits);
    if (c.next_code > c.max_code)
        grow_width(s, c);
    if (c.clear_pending)
        reset_width(c);
    const size_t width = static_cast<size_t>(c.code_bits);
    size_t held = c.group < c.buf_end ? c.buf_end - c.group : 0;
    if (held < width && !s->input_ended) {
        // A pipe may deliver a few bytes at a time: only a read of 0 bytes
        // ends the data, and only then may the last group be cut short.
        if (held > 0)
            std::memmove(s->iobuf, s->iobuf + c.group, held);
        c.group = 0;
        c.buf_end = held;
        while (c.buf_end < width) {
            ssize_t n = read_fd(s->fd, s->iobuf + c.buf_end, kBufSize - c.buf_end);
            if (n < 0)
                return kFailed;
            if (n == 0) {
                s->input_ended = true;
                break;
            }
            c.buf_end += static_cast<size_t>(n);
            s->bytes_in += n;
        }
        held = c.buf_end;
    }
    c.bit_offset = 0;
    // A code fits at the positions from which width bits remain; a last
    // group too short for one whole code ends the data.
    c.group_bits = static_cast<int>(8 * std::min(width, held)) - (c.code_bits - 1);
    return c.group_bits > 0 ? 0 : kEndOfData;
}

// Returns the next code, kEndOfData, or kFailed with errno.
inline long getcode(lzw_stream *s, code_cursor &c)
{
    if (c.clear_pending || c.bit_offset >= c.group_bits || c.next_code > c.max_code) {
        long r = next_group(s, c);
        if (r < 0)
            return r;
    }
    // The code lies within the held bytes of the group; the three-byte
    // load may touch up to two bytes after them (kBufSlack).
    const unsigned char *p = s->iobuf + c.group + static_cast<size_t>(c.bit_offset >> 3);
    uint32_t bits = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    long code = static_cast<long>((bits >> (c.bit_offset & 7)) & ((1u << c.code_bits) - 1));
    c.bit_offset += c.code_bits;
    return code;
}

// Reads and checks the header and sets up the table. Returns 0, or -1 with
// errno (EINVAL for a header that is not .Z, or a width over 16).
int read_header(lzw_stream *s)
{
    unsigned char header[3] = {0, 0, 0};
    ssize_t n;
    if (s->state == zstate::start) {
        n = read_full(s->fd, header, sizeof header);
    } else {
        header[0] = z_magic[0];
        header[1] = z_magic[1];
        n = read_full(s->fd, header + 2, 1);
    }
    s->state = zstate::middle;
    if (n < 0)
        return fail(s, errno);
    if (header[0] != z_magic[0] || header[1] != z_magic[1])
        return fail(s, EINVAL);
    s->max_bits = header[2] & kFlagsBits;
    s->block_mode = header[2] & kFlagsBlockMode;
    s->bytes_in += 3;
    if (s->max_bits > kMaxBits)
        return fail(s, EINVAL);
    s->code_limit = 1L << s->max_bits;

    reset_width(s->cur);
    s->cur.next_code = s->block_mode ? kFirstBlockCode : kFirstPlainCode;
    for (long code = 0; code < kLiterals; code++) {
        reader_entry &e = s->tables.r.entries[code];
        e.len = 1;
        e.tail[0] = static_cast<unsigned char>(code);
    }
    return 0;
}

// The next code to decode: a CLEAR is handled here, and a code that can't
// stand for a string yet is corrupt. Returns the code, kEndOfData, or
// kFailed with errno.
inline long next_data_code(lzw_stream *s, code_cursor &c)
{
    long code = getcode(s, c);
    if (code == kClear && s->block_mode) {
        // Entries are forgotten. The entry made after the next code lands
        // on 256 (never referred to: 256 is CLEAR) and brings the count
        // back to the first assignable code.
        c.clear_pending = true;
        c.next_code = kLiterals;
        code = getcode(s, c);
        // The first code of an empty table has no previous string.
        if (code >= kLiterals) {
            errno = EINVAL;
            return kFailed;
        }
    }
    // A code may be the one being defined, when one is.
    if (code > c.next_code || (code == c.next_code && c.next_code >= s->code_limit)) {
        errno = EINVAL;
        return kFailed;
    }
    return code;
}

// Stores the string of code, len bytes long, at dst, and up to kCopySlack
// bytes of no meaning after it.
inline void put_string(const reader_entry *entries, long code, unsigned char *dst, size_t len)
{
    const reader_entry *e = &entries[code];
    size_t pos = len - tail_length(len);
    std::memcpy(dst + pos, e->tail, kTail);
    // Every string jumped to has a whole tail.
    while (pos > 0) {
        e = &entries[e->jump];
        pos -= kTail;
        std::memcpy(dst + pos, e->tail, kTail);
    }
}

// Defines c.next_code as the string of prefix followed by byte. Returns
// false when that string would be longer than any string can be (corrupt).
inline bool add_entry(reader_entry *entries, code_cursor &c, long prefix, unsigned char byte)
{
    const reader_entry p = entries[prefix];  // a copy: e might be the same slot
    if (p.len >= kMaxLen)
        return false;
    const size_t held = tail_length(p.len);
    reader_entry &e = entries[c.next_code];
    e.len = static_cast<uint16_t>(p.len + 1);
    // A whole tail starts a new one, and the prefix becomes the jump.
    e.jump = held == kTail ? static_cast<uint16_t>(prefix) : p.jump;
    std::memcpy(e.tail, p.tail, kTail);
    e.tail[held % kTail] = byte;
    c.next_code++;
    return true;
}

// Decodes one code into out when its string fits there, else onto the
// stack. Returns the bytes stored in out (0: all on the stack), or -1 for
// corrupt data.
inline long decode_code(lzw_stream *s, code_cursor &c, long code, unsigned char *out,
                        size_t room)
{
    reader_entry *entries = s->tables.r.entries;
    // The code being defined: the previous string and its own first byte.
    const bool defining = code == c.next_code;
    const long known = defining ? c.prev_code : code;
    const size_t known_len = entries[known].len;
    // Every code below next_code has a string; should that ever not hold,
    // this keeps the copy inside its destination.
    if (known_len == 0)
        return -1;
    const size_t len = known_len + defining;
    unsigned char *dst = len + kCopySlack <= room ? out : s->tables.r.stack + kStackSize - len;
    put_string(entries, known, dst, known_len);
    if (defining)
        dst[known_len] = static_cast<unsigned char>(c.last_char);
    c.last_char = dst[0];
    if (c.next_code < s->code_limit && !add_entry(entries, c, c.prev_code, dst[0]))
        return -1;
    c.prev_code = code;
    if (dst == out)
        return static_cast<long>(len);
    s->stack_top = kStackSize - len;
    return 0;
}

// Copies waiting bytes of the stack into out. Returns the number copied.
inline size_t deliver(lzw_stream *s, unsigned char *out, size_t room)
{
    size_t n = std::min(room, kStackSize - s->stack_top);
    std::memcpy(out, s->tables.r.stack + s->stack_top, n);
    s->stack_top += n;
    return n;
}

// Decodes into out, which holds room > 0 bytes. Returns the bytes stored, 0
// at the end of the data, or -1 with errno. An error after some bytes is
// reported by the next call: the bytes decoded before it are good data.
int decode(lzw_stream *s, unsigned char *out, size_t room)
{
    size_t done = 0;
    if (s->state != zstate::middle) {
        if (read_header(s) < 0)
            return -1;
        long code = getcode(s, s->cur);
        if (code == kEndOfData) {
            s->state = zstate::end;
            return 0;
        }
        if (code == kFailed)
            return fail(s, errno);
        // Nothing is defined yet: the first code must be a single byte.
        if (code >= kLiterals)
            return fail(s, EINVAL);
        s->cur.prev_code = code;
        s->cur.last_char = static_cast<int>(code);
        out[done++] = static_cast<unsigned char>(code);
    }

    done += deliver(s, out + done, room - done);
    code_cursor c = s->cur;
    while (done < room) {
        long code = next_data_code(s, c);
        if (code == kEndOfData) {
            s->state = zstate::end;
            break;
        }
        if (code == kFailed) {
            fail(s, errno);
            break;
        }
        long stored = decode_code(s, c, code, out + done, room - done);
        if (stored < 0) {
            fail(s, EINVAL);
            break;
        }
        if (stored > 0)
            done += static_cast<size_t>(stored);
        else
            done += deliver(s, out + done, room - done);
    }
    s->cur = c;
    s->bytes_out += static_cast<long>(done);
    if (done == 0 && s->state == zstate::failed) {
        errno = s->saved_errno;
        return -1;
    }
    return static_cast<int>(done);
}

// --- Writer ---------------------------------------------------------------

// Empties the first slots of the hash table, and the table of pairs.
void cl_hash(lzw_stream *s, long slots)
{
    for (long i = 0; i < slots; i++)
        s->tables.w.hash[i].key = -1;
    std::fill_n(s->tables.w.pairs, kLiterals * 256, 0);
}

// Writes iobuf up to end and starts it afresh. Returns 0, or -1 with errno
// (the stream has failed).
int flush_buffer(lzw_stream *s, code_cursor &c, size_t end)
{
    if (!write_all(s->fd, s->iobuf, end))
        return fail(s, errno);
    s->bytes_out += static_cast<long>(end);
    c.group = 0;
    return 0;
}

// Writes out the last, partial group. Returns 0, or -1 with errno.
int finish_output(lzw_stream *s, code_cursor &c)
{
    size_t end = c.group + static_cast<size_t>((c.bit_offset + 7) / 8);
    c.bit_offset = 0;
    c.group = 0;
    return end > 0 ? flush_buffer(s, c, end) : 0;
}

// After a code that changes the width or leaves too little room in the
// buffer for the next group. Returns 0, or -1 with errno.
int end_group(lzw_stream *s, code_cursor &c)
{
    if (c.next_code > c.max_code || c.clear_pending) {
        // The rest of the group is filler, which the reader skips. It is
        // zero, as compress writes it, rather than what the buffer held.
        if (c.bit_offset != 0) {
            size_t used = static_cast<size_t>((c.bit_offset + 7) / 8);
            std::memset(s->iobuf + c.group + used, 0, static_cast<size_t>(c.code_bits) - used);
            c.group += static_cast<size_t>(c.code_bits);
            c.bit_offset = 0;
        }
        if (c.clear_pending)
            reset_width(c);
        else
            grow_width(s, c);
    }
    // Written out only at a group boundary, so that no group straddles two
    // buffers.
    if (kBufSize - c.group < static_cast<size_t>(c.code_bits))
        return flush_buffer(s, c, c.group);
    return 0;
}

// Packs one code into the current group, or with a negative code writes
// out the last, partial group. Returns 0, or -1 with errno.
inline int output(lzw_stream *s, code_cursor &c, long code)
{
    if (code < 0)
        return finish_output(s, c);

    unsigned char *p = s->iobuf + c.group + static_cast<size_t>(c.bit_offset >> 3);
    int r = c.bit_offset & 7;
    *p = static_cast<unsigned char>((*p & rmask[r]) | ((code << r) & lmask[r]));
    code >>= 8 - r;
    int bits = c.code_bits - (8 - r);
    if (bits >= 8) {
        *++p = static_cast<unsigned char>(code);
        code >>= 8;
        bits -= 8;
    }
    if (bits > 0)
        *++p = static_cast<unsigned char>(code);

    c.bit_offset += c.code_bits;
    if (c.bit_offset == 8 * c.code_bits) {
        c.group += static_cast<size_t>(c.code_bits);
        c.bit_offset = 0;
    }
    if (c.next_code > c.max_code || c.clear_pending ||
        kBufSize - c.group < static_cast<size_t>(c.code_bits))
        return end_group(s, c);
    return 0;
}

// With a full table, every kCheckGap input bytes: while the ratio improves
// the table is kept, else it is thrown away and CLEAR is output.
int check_ratio(lzw_stream *s, code_cursor &c)
{
    s->checkpoint = s->bytes_in + kCheckGap;
    long r;
    if (s->bytes_in > kExactRatioMax) {
        r = s->bytes_out / 256;
        r = r == 0 ? 0x7FFFFFFF : s->bytes_in / r;
    } else {
        r = s->bytes_in * 256 / s->bytes_out;
    }
    if (r > s->ratio) {
        s->ratio = r;
        return 0;
    }
    s->ratio = 0;
    cl_hash(s, kHashSize);
    c.next_code = kFirstBlockCode;
    c.clear_pending = true;
    return output(s, c, kClear);
}

// The first write: the header, and the first byte as the pending string.
// Returns 0, or -1 with errno.
int start_writing(lzw_stream *s, unsigned char first)
{
    s->state = zstate::middle;
    s->code_limit = 1L << s->max_bits;
    const unsigned char header[3] = {z_magic[0], z_magic[1],
                                     static_cast<unsigned char>(s->max_bits | s->block_mode)};
    if (!write_all(s->fd, header, sizeof header))
        return fail(s, errno);
    s->bytes_out = 3;
    s->ratio = 0;
    s->bytes_in = 1;
    s->checkpoint = kCheckGap;
    code_cursor &c = s->cur;
    c.group = 0;
    c.bit_offset = 0;
    reset_width(c);
    c.next_code = s->block_mode ? kFirstBlockCode : kFirstPlainCode;
    c.prefix = first;
    cl_hash(s, kHashSize);
    return 0;
}

// Encodes the bytes [in, end). Returns 0, or -1 with errno.
int encode(lzw_stream *s, const unsigned char *in, const unsigned char *end)
{
    hash_slot *hash = s->tables.w.hash;
    uint16_t *pairs = s->tables.w.pairs;
    code_cursor c = s->cur;  // see code_cursor
    long prefix = c.prefix;
    long bytes_in = s->bytes_in;
    int result = 0;

    for (; in < end; in++) {
        const long byte = *in;
        bytes_in++;
        // Where a miss records the new string: in the pairs or in the hash.
        uint16_t *pair = nullptr;
        hash_slot *slot = nullptr;
        int32_t key = 0;
        if (prefix < kLiterals) {
            pair = &pairs[prefix << 8 | byte];
            if (*pair != 0) {  // assigned codes are never below 256
                prefix = *pair;
                continue;
            }
        } else {
            key = static_cast<int32_t>((byte << kKeyShift) | prefix);
            long i = (byte << kHashShift) ^ prefix;
            if (hash[i].key != key && hash[i].key >= 0) {
                // Secondary probe. The table is never full and its size is
                // prime, so an empty slot comes within kHashSize probes.
                const long step = i == 0 ? 1 : kHashSize - i;
                for (long probes = 0; probes < kHashSize; probes++) {
                    i -= step;
                    if (i < 0)
                        i += kHashSize;
                    if (hash[i].key == key || hash[i].key < 0)
                        break;
                }
            }
            slot = &hash[i];
            if (slot->key == key) {
                prefix = slot->code;
                continue;
            }
        }
        // A miss: out goes the string matched so far, and this byte starts
        // the next one.
        if (output(s, c, prefix) < 0) {
            result = -1;
            break;
        }
        prefix = byte;
        if (c.next_code < s->code_limit) {
            const auto code = static_cast<uint16_t>(c.next_code++);
            if (pair != nullptr) {
                *pair = code;
            } else {
                slot->key = key;
                slot->code = code;
            }
        } else if (s->block_mode && bytes_in >= s->checkpoint) {
            s->bytes_in = bytes_in;
            if (check_ratio(s, c) < 0) {
                result = -1;
                break;
            }
        }
    }
    c.prefix = prefix;
    s->cur = c;
    s->bytes_in = bytes_in;
    return result;
}

}  // namespace

lzw_stream *z_open(int fd, const char *mode, const char *, int bits, long, int magic_consumed)
{
    if (mode == nullptr || (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "w") != 0) ||
        bits < 0 || bits > kMaxBits) {
        errno = EINVAL;
        return nullptr;
    }
    auto *s = static_cast<lzw_stream *>(std::calloc(1, sizeof(lzw_stream)));
    if (s == nullptr)
        return nullptr;
    s->fd = fd;
    s->mode = mode[0];
    s->state = magic_consumed ? zstate::magic : zstate::start;
    s->max_bits = bits != 0 ? bits : kMaxBits;
    s->code_limit = 1L << s->max_bits;
    s->block_mode = kFlagsBlockMode;
    s->checkpoint = kCheckGap;
    s->stack_top = kStackSize;  // nothing waiting
    return s;
}

namespace {

// What zread and zwrite check first: -1 with EINVAL for a null stream or a
// negative count, EBADF for a stream of the other direction; else 0.
int check_call(const lzw_stream *s, int count, char mode)
{
    if (s == nullptr || count < 0) {
        errno = EINVAL;
        return -1;
    }
    if (s->mode != mode) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

}  // namespace

int zread(lzw_stream *s, void *buf, int count)
{
    if (check_call(s, count, 'r') < 0)
        return -1;
    if (count == 0)
        return 0;
    switch (s->state) {
    case zstate::end:
        return 0;
    case zstate::failed:
        errno = s->saved_errno;
        return -1;
    case zstate::start:
    case zstate::magic:
    case zstate::middle:
        break;
    }
    return decode(s, static_cast<unsigned char *>(buf), static_cast<size_t>(count));
}

int zwrite(lzw_stream *s, const void *buf, int count)
{
    if (check_call(s, count, 'w') < 0)
        return -1;
    if (count == 0)
        return 0;
    const auto *in = static_cast<const unsigned char *>(buf);
    switch (s->state) {
    case zstate::magic:
        errno = EBADF;
        return -1;
    case zstate::end:
        return 0;
    case zstate::failed:
        errno = s->saved_errno;
        return -1;
    case zstate::start:
        if (start_writing(s, in[0]) < 0)
            return -1;
        in++;
        break;
    case zstate::middle:
        break;
    }
    if (encode(s, in, static_cast<const unsigned char *>(buf) + count) < 0)
        return -1;
    return count;
}

int z_close(lzw_stream *s, lzw_summary *summary)
{
    if (s == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int result = 0;
    int err = 0;
    if (s->mode == 'w' && s->state == zstate::middle) {
        if (output(s, s->cur, s->cur.prefix) < 0 || output(s, s->cur, -1) < 0) {
            result = -1;
            err = errno;
        }
    } else if (s->mode == 'w' && s->state == zstate::failed) {
        // The output is incomplete already: nothing more is written.
        result = -1;
        err = s->saved_errno;
    }
    if (result == 0 && summary != nullptr) {
        summary->time = 0;
        summary->crc = 0xFFFFFFFF;
        summary->header_len = 0;
        summary->bytes_in = static_cast<uint64_t>(s->bytes_in);
        summary->bytes_out = static_cast<uint64_t>(s->bytes_out);
    }
    // Not retried on EINTR: on Linux the descriptor is released even then.
    int closed = close(s->fd);
    if (result == 0) {
        result = closed;
        err = errno;
    }
    std::free(s);
    if (result != 0)
        errno = err;
    return result;
}

}  // namespace vxgz
