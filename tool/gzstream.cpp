// The gzip stream layer. A stream is a write stream (one member: header,
// raw deflate data, trailer) or a read stream (any number of members, or
// plain data passed through) over a stdio file, for its whole life.
#include "gzstream.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#ifdef VXGZ_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace vxgz {

namespace {

constexpr unsigned kBufSize = 16384;  // inbuf, outbuf, and every block write
constexpr int kFileModeMax = 80;      // fopen mode buffer, terminator included
constexpr int kPrintfMax = 4096;
constexpr int kOsUnix = 3;
constexpr unsigned char kMagic[2] = {0x1f, 0x8b};

// Header flag bits.
constexpr int kHeadCrc = 0x02;
constexpr int kExtraField = 0x04;
constexpr int kOrigName = 0x08;
constexpr int kComment = 0x10;
constexpr int kReserved = 0xE0;

// The reason given for a member that the end of the file cuts short.
constexpr const char *kTruncated = "unexpected end of file";

// Room before the compressed input for the bytes that the fast decoder had
// taken into its bit buffer beyond the end of a member's deflate data: they
// go back in front of the waiting input (at most 8, the buffer's width).
constexpr unsigned kHandBack = 16;
// The fast engine reads its input in larger blocks: fewer calls, each
// decoding longer runs. inbuf is this large for a read stream.
constexpr unsigned kFastIn = 65536;

// The fast engine's output is held back in a ring until its member has
// been checked whole, up to kHoldKeep bytes: the fast decoder accepts some
// damaged streams that zlib rejects (incomplete Huffman codes, distances
// too far back) and decodes on past the point where zlib stops, and what
// it decoded there must not reach the caller. A member whose damage shows
// within kHoldKeep bytes of output after zlib's verdict gives the caller
// exactly zlib's bytes. (A bad Huffman header of igzip -0 showed only at
// the end of its 700 KB block.) The ring is small enough to stay in the
// caches: 4 MiB cost 5% of the speed, 2 MiB 1%.
constexpr size_t kHoldRing = size_t{2} << 20;
constexpr size_t kHoldKeep = size_t{1536} << 10;
// A non-seekable input keeps the current member's compressed bytes, up to
// this many, for zlib to decode the member again after a failure.
constexpr size_t kRetainMax = size_t{64} << 20;
// A member whose deflate data is this short is also decoded by zlib once
// the fast decoder has found it good, and zlib's verdict stands: on a
// crafted member whose CRC matches, the fast decoder may accept Huffman
// codes that zlib rejects. It costs little on short members; a long one is
// damaged in practice, and then its CRC differs and zlib decides anyway.
constexpr size_t kConfirmMax = 32768;

#ifdef VXGZ_DEFAULT_INFLATE_ISAL
int default_engine = GZ_INFLATE_ISAL;
#else
int default_engine = GZ_INFLATE_ZLIB;
#endif

}  // namespace

// The fast engine: isa-l's inflate.
//
// Its output goes into a ring and reaches the caller only once its member
// is known good (decoded to its end with the stored CRC matching), or once
// it lies more than kHoldKeep bytes behind the newest output. Whenever the
// fast decoder fails, meets the end of the file inside a member, or finds
// the CRC wrong, zlib decodes that member again from the start of its
// deflate data: it skips the bytes the caller already has and goes on from
// there, so that the caller gets zlib's bytes, verdict and reason. The rest
// of the stream then stays with zlib. Positions in the ring count bytes of
// output since the open or the last rewind.
struct fast_state {
#ifdef VXGZ_HAVE_ISAL
    inflate_state isal;
#endif
    Byte *ring;             // kHoldRing bytes
    uint64_t head;          // delivered to the caller
    uint64_t tail;          // decoded
    uint64_t verified;      // the end of the last member found good
    uint64_t member_start;  // tail when the current member began
    bool ended;             // no further member: the stream takes pending once drained
    int pending;
    long member_at;  // file offset of the member's deflate data; -1: the file can't seek
    // The member's compressed bytes from its deflate data on, while
    // retaining is set and they fit: kRetainMax for a file that can't seek,
    // kConfirmMax for one that can.
    bool retaining;
    bool retain_lost;
    Byte *retained;
    size_t retained_len;
    size_t retained_cap;
    z_stream confirm;  // zlib's inflate for confirming short members
    bool confirm_ready;
    bool after_member;  // ended after a member found good, not inside one
    uLong member_crc;   // that member's CRC
};

struct gz_stream {
    z_stream strm;
    int status;        // last zlib result, or the stream's error code
    int input_ended;   // read: a read of the file gave no data
    FILE *file;
    char *iobuf;       // the file's stdio buffer, one block
    Byte *inbuf;       // read: compressed input; write: zeros for seeking
    Byte *outbuf;      // write: compressed output; read: scratch for seeking
    uLong crc;         // CRC-32 of the current member's uncompressed data
    char *msg;         // last text composed by gzerror
    char *path;
    int transparent;   // read: the file is not gzip and is passed through
    char mode;         // 'r' or 'w'
    long start;        // read: offset after the first header; write: header length
    long bytes_in;
    long bytes_out;
    int back;          // one pushed-back byte, or EOF
    int last;          // the pushed-back byte was the last of the data
    // Read: the file held no byte at all where the first header belongs, so
    // its end is the end of the data rather than a member cut short.
    int no_member;
    // A data error's reason when zlib has none of its own (truncation).
    const char *reason;
    Byte *inbuf_mem;   // read: inbuf's allocation, kHandBack bytes before it
    int engine;        // read: the raw-deflate decoder now in use
    fast_state *fast;  // read: the fast engine's decoder and output ring, or null
    Byte *direct_buf;  // read: gzread_direct's output, where not a slice of the ring
};

namespace {

// Defined with the read side below. fast_new returns the fast engine's
// state, which the caller frees with fast_free; null without memory for it
// or without the engine in the build.
fast_state *fast_new();
void fast_free(fast_state *f);
void fast_start(gz_stream *s);
bool read_error(int status);

// Frees everything the stream holds. Returns Z_OK, the zlib end's error,
// Z_ERRNO when the file's close (or an earlier write to it) failed, or the
// stream's own negative status.
int destroy(gz_stream *s)
{
    if (s == nullptr)
        return Z_STREAM_ERROR;
    int err = Z_OK;
    std::free(s->msg);
    if (s->strm.state != Z_NULL)
        err = s->mode == 'w' ? deflateEnd(&s->strm) : inflateEnd(&s->strm);
    if (s->file != nullptr) {
        // A write that failed inside stdio (its error indicator) lost data
        // even when the close itself succeeds.
        if (s->mode == 'w' && std::ferror(s->file))
            err = Z_ERRNO;
        // A read stream on a pipe fails its close's seek with ESPIPE: harmless.
        if (std::fclose(s->file) != 0 && errno != ESPIPE)
            err = Z_ERRNO;
    }
    if (s->status < 0)
        err = s->status;
    std::free(s->iobuf);  // after the close: stdio uses it until then
    std::free(s->inbuf_mem != nullptr ? s->inbuf_mem : s->inbuf);
    fast_free(s->fast);
    std::free(s->outbuf);
    std::free(s->direct_buf);
    std::free(s->path);
    std::free(s);
    return err;
}

// A failed open: frees the stream but keeps the errno of the failure.
gz_stream *fail_open(gz_stream *s)
{
    int saved = errno;
    destroy(s);
    errno = saved;
    return nullptr;
}

// The name stored in the header: the last path component, less a ".gz"
// that is not the whole of it.
void stored_name(const char *path, const char **name, size_t *len)
{
    const char *base = std::strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    size_t n = std::strlen(base);
    if (n > 3 && std::strcmp(base + n - 3, ".gz") == 0)
        n -= 3;
    *name = base;
    *len = n;
}

// Keeps a copy of compressed input just read, where the fast engine may
// need to decode its member again and the file can't seek back.
void retain(gz_stream *s, const Byte *p, size_t n);

// Next byte of the compressed input, or EOF when the file has ended.
int get_byte(gz_stream *s)
{
    if (s->input_ended)
        return EOF;
    if (s->strm.avail_in == 0) {
        errno = 0;
        s->strm.avail_in = static_cast<uInt>(std::fread(s->inbuf, 1, kBufSize, s->file));
        if (s->strm.avail_in == 0) {
            s->input_ended = 1;
            if (std::ferror(s->file))
                s->status = Z_ERRNO;
            return EOF;
        }
        s->strm.next_in = s->inbuf;
        retain(s, s->inbuf, s->strm.avail_in);
    }
    s->strm.avail_in--;
    return *s->strm.next_in++;
}

void set_truncated(gz_stream *s)
{
    if (s->status != Z_ERRNO) {
        s->status = Z_DATA_ERROR;
        s->reason = kTruncated;
    }
}

// A 32-bit value stored least significant byte first.
uLong getLong(gz_stream *s)
{
    uLong x = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int c = get_byte(s);
        if (c == EOF) {
            set_truncated(s);
            return x;
        }
        x |= static_cast<uLong>(c) << shift;
    }
    return x;
}

// Reads a member header. At the open (at_open), a file of fewer than two
// bytes, or one not starting with the magic, is passed through; between
// members the same finds no further member and leaves the status alone.
// Once the caller has consumed the magic, a short header is a cut member.
void check_header(gz_stream *s, bool magic_consumed, bool at_open)
{
    uInt len = s->strm.avail_in;
    if (len < 2) {
        if (len != 0)
            s->inbuf[0] = s->strm.next_in[0];
        errno = 0;
        size_t got = std::fread(s->inbuf + len, 1, kBufSize >> len, s->file);
        if (got == 0 && std::ferror(s->file))
            s->status = Z_ERRNO;
        s->strm.avail_in += static_cast<uInt>(got);
        s->strm.next_in = s->inbuf;
        if (s->strm.avail_in < 2) {
            if (magic_consumed) {
                // The caller has read the magic: a member has begun, and
                // its header is cut.
                set_truncated(s);
                return;
            }
            if (at_open) {
                s->transparent = static_cast<int>(s->strm.avail_in);
                s->no_member = s->strm.avail_in == 0;
            }
            return;
        }
    }

    if (!magic_consumed) {
        if (s->strm.next_in[0] != kMagic[0] || s->strm.next_in[1] != kMagic[1]) {
            if (at_open)
                s->transparent = 1;
            return;
        }
        s->strm.avail_in -= 2;
        s->strm.next_in += 2;
    }

    int method = get_byte(s);
    int flags = get_byte(s);
    if (method != Z_DEFLATED || (flags & kReserved) != 0) {
        if (flags == EOF)
            set_truncated(s);
        else
            s->status = Z_DATA_ERROR;
        return;
    }
    for (int i = 0; i < 6; i++)  // MTIME, XFL, OS
        get_byte(s);
    if (flags & kExtraField) {
        int lo = get_byte(s);
        int hi = get_byte(s);
        long xlen = (hi == EOF) ? 0 : lo + 256L * hi;
        while (xlen-- > 0 && get_byte(s) != EOF) {
        }
    }
    for (int field : {kOrigName, kComment}) {
        if (flags & field) {
            int c;
            while ((c = get_byte(s)) != 0 && c != EOF) {
            }
        }
    }
    if (flags & kHeadCrc) {
        get_byte(s);
        get_byte(s);
    }
    if (s->input_ended)
        set_truncated(s);
    else
        s->status = Z_OK;
}

gz_stream *gz_open(const char *path, const char *mode, int fd, bool magic_consumed)
{
    if (path == nullptr || mode == nullptr)
        return nullptr;

    auto *s = static_cast<gz_stream *>(std::calloc(1, sizeof(gz_stream)));
    if (s == nullptr)
        return nullptr;
    s->status = Z_OK;
    s->crc = crc32(0L, Z_NULL, 0);
    s->back = EOF;
    s->path = static_cast<char *>(std::malloc(std::strlen(path) + 1));
    if (s->path == nullptr)
        return fail_open(s);
    std::strcpy(s->path, path);

    // The mode string, up to and including its terminator.
    char fmode[kFileModeMax];
    int fmode_len = 0;
    int level = Z_DEFAULT_COMPRESSION;
    int strategy = Z_DEFAULT_STRATEGY;
    const char *p = mode;
    for (;;) {
        char c = *p;
        if (c == 'r')
            s->mode = 'r';
        if (c == 'w' || c == 'a')
            s->mode = 'w';
        if (c >= '0' && c <= '9') {
            level = c - '0';
        } else if (c == 'f') {
            strategy = Z_FILTERED;
        } else if (c == 'h') {
            strategy = Z_HUFFMAN_ONLY;
        } else if (c == 'R') {
            strategy = Z_RLE;
        } else {
            if (fmode_len == kFileModeMax) {  // no room left for the terminator
                errno = EINVAL;
                return fail_open(s);
            }
            fmode[fmode_len++] = c;
        }
        if (c == '\0')
            break;
        p++;
    }
    if (s->mode == '\0') {
        errno = EINVAL;
        return fail_open(s);
    }

    if (s->mode == 'w') {
        int err = deflateInit2(&s->strm, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
        s->outbuf = static_cast<Byte *>(std::malloc(kBufSize));
        s->strm.next_out = s->outbuf;
        if (err != Z_OK || s->outbuf == nullptr) {
            errno = err == Z_MEM_ERROR || s->outbuf == nullptr ? ENOMEM : EINVAL;
            return fail_open(s);
        }
    } else {
        s->inbuf_mem = static_cast<Byte *>(std::malloc(kHandBack + kFastIn));
        s->inbuf = s->inbuf_mem != nullptr ? s->inbuf_mem + kHandBack : nullptr;
        s->strm.next_in = s->inbuf;
        // Without memory for the fast engine, zlib decodes.
        s->fast = fast_new();
        int err = inflateInit2(&s->strm, -MAX_WBITS);
        if (err != Z_OK || s->inbuf == nullptr) {
            errno = ENOMEM;
            return fail_open(s);
        }
    }
    s->strm.avail_out = kBufSize;

    errno = 0;
    s->file = fd >= 0 ? fdopen(fd, fmode) : std::fopen(path, fmode);
    if (s->file == nullptr)
        return fail_open(s);
    // A stdio buffer of a block: each block goes to the system in one call,
    // not as stdio's own smaller pieces. (Without a buffer of its own, the
    // C library would keep to its default size.) Without memory for it the
    // default buffer serves.
    s->iobuf = static_cast<char *>(std::malloc(kBufSize));
    if (s->iobuf != nullptr)
        std::setvbuf(s->file, s->iobuf, _IOFBF, kBufSize);

    if (s->mode == 'w') {
        const char *name;
        size_t name_len;
        stored_name(path, &name, &name_len);
        const unsigned char header[10] = {kMagic[0], kMagic[1], Z_DEFLATED, kOrigName,
                                          0, 0, 0, 0, 0, kOsUnix};
        std::fwrite(header, 1, sizeof header, s->file);
        std::fwrite(name, 1, name_len, s->file);
        std::fputc(0, s->file);
        s->start = static_cast<long>(name_len) + 11;
    } else {
        check_header(s, magic_consumed, true);
        s->start = std::ftell(s->file) - static_cast<long>(s->strm.avail_in);
        fast_start(s);
    }
    return s;
}

// Writes out the bytes waiting in outbuf. Returns false after a short write,
// which is recorded as Z_ERRNO.
bool write_out(gz_stream *s, unsigned len)
{
    bool ok = std::fwrite(s->outbuf, 1, len, s->file) == len;
    if (!ok)
        s->status = Z_ERRNO;
    return ok;
}

int do_flush(gz_stream *s, int flush)
{
    if (s == nullptr || s->mode != 'w')
        return Z_STREAM_ERROR;
    s->strm.avail_in = 0;
    bool done = false;
    for (;;) {
        unsigned len = kBufSize - s->strm.avail_out;
        if (len != 0) {
            if (!write_out(s, len))
                return Z_ERRNO;
            s->strm.next_out = s->outbuf;
            s->strm.avail_out = kBufSize;
        }
        if (done)
            break;
        s->bytes_out += s->strm.avail_out;
        s->status = deflate(&s->strm, flush);
        s->bytes_out -= s->strm.avail_out;
        // A second flush in a row has nothing to do: no error.
        if (len == 0 && s->status == Z_BUF_ERROR)
            s->status = Z_OK;
        done = s->strm.avail_out != 0 || s->status == Z_STREAM_END;
        if (s->status != Z_OK && s->status != Z_STREAM_END)
            break;
    }
    return s->status == Z_STREAM_END ? Z_OK : s->status;
}

void putLong(FILE *file, uLong x)
{
    for (int n = 0; n < 4; n++) {
        std::fputc(static_cast<int>(x & 0xff), file);
        x >>= 8;
    }
}

}  // namespace

gzFile gzopen(const char *path, const char *mode)
{
    return gz_open(path, mode, -1, false);
}

gzFile gzopen_gotmagic(const char *path, const char *mode)
{
    return gz_open(path, mode, -1, true);
}

namespace {

gzFile fd_open(int fd, const char *mode, bool magic_consumed)
{
    if (fd < 0)
        return nullptr;
    char name[32];
    std::snprintf(name, sizeof name, "<fd:%d>", fd);
    return gz_open(name, mode, fd, magic_consumed);
}

}  // namespace

gzFile gzdopen(int fd, const char *mode)
{
    return fd_open(fd, mode, false);
}

gzFile gzdopen_gotmagic(int fd, const char *mode)
{
    return fd_open(fd, mode, true);
}

gzFile gzdopen_as(int fd, const char *name, const char *mode)
{
    if (fd < 0)
        return nullptr;
    return gz_open(name, mode, fd, false);
}

size_t gz_header(const char *path, unsigned char *buf, size_t size)
{
    const char *name;
    size_t name_len;
    stored_name(path, &name, &name_len);
    const unsigned char fixed[10] = {kMagic[0], kMagic[1], Z_DEFLATED, kOrigName,
                                     0, 0, 0, 0, 0, kOsUnix};
    size_t len = sizeof fixed + name_len + 1;
    if (len <= size) {
        std::memcpy(buf, fixed, sizeof fixed);
        std::memcpy(buf + sizeof fixed, name, name_len);
        buf[len - 1] = 0;
    }
    return len;
}

int gzwrite(gzFile s, const void *buf, unsigned len)
{
    if (s == nullptr || s->mode != 'w')
        return Z_STREAM_ERROR;
    // deflate reads the caller's bytes in place.
    s->strm.next_in = static_cast<Bytef *>(const_cast<void *>(buf));
    s->strm.avail_in = len;
    while (s->strm.avail_in != 0) {
        if (s->strm.avail_out == 0) {
            s->strm.next_out = s->outbuf;
            if (!write_out(s, kBufSize))
                break;
            s->strm.avail_out = kBufSize;
        }
        s->bytes_in += s->strm.avail_in;
        s->bytes_out += s->strm.avail_out;
        s->status = deflate(&s->strm, Z_NO_FLUSH);
        s->bytes_in -= s->strm.avail_in;
        s->bytes_out -= s->strm.avail_out;
        if (s->status != Z_OK)
            break;
    }
    // Only what deflate took belongs to the member (none of it after a
    // finishing flush): a checksum of more would not match the data.
    unsigned taken = len - s->strm.avail_in;
    if (taken != 0)
        s->crc = crc32(s->crc, static_cast<const Bytef *>(buf), taken);
    return static_cast<int>(taken);
}

int gzputc(gzFile s, int c)
{
    unsigned char cc = static_cast<unsigned char>(c);
    return gzwrite(s, &cc, 1) == 1 ? cc : -1;
}

int gzputs(gzFile s, const char *str)
{
    if (str == nullptr)
        return Z_STREAM_ERROR;
    return gzwrite(s, str, static_cast<unsigned>(std::strlen(str)));
}

int gzprintf(gzFile s, const char *format, ...)
{
    char buf[kPrintfMax];
    buf[sizeof buf - 1] = 0;
    va_list va;
    va_start(va, format);
    int len = std::vsnprintf(buf, sizeof buf, format, va);
    va_end(va);
    if (len <= 0 || len >= kPrintfMax || buf[sizeof buf - 1] != 0)
        return 0;
    return gzwrite(s, buf, static_cast<unsigned>(len));
}

int gzsetparams(gzFile s, int level, int strategy)
{
    if (s == nullptr || s->mode != 'w')
        return Z_STREAM_ERROR;
    if (s->strm.avail_out == 0) {
        s->strm.next_out = s->outbuf;
        write_out(s, kBufSize);
        s->strm.avail_out = kBufSize;
    }
    s->bytes_out += s->strm.avail_out;
    int err = deflateParams(&s->strm, level, strategy);
    s->bytes_out -= s->strm.avail_out;
    return err;
}

int gzflush(gzFile s, int flush)
{
    int err = do_flush(s, flush);
    if (err != Z_OK)
        return err;
    if (std::fflush(s->file) != 0) {
        s->status = Z_ERRNO;
        return Z_ERRNO;
    }
    return s->status == Z_STREAM_END ? Z_OK : s->status;
}

namespace {

// Transparent reading: the waiting input first, then one read of the file
// straight into the caller's buffer. Returns everything the call delivered
// (len less the space left, a pushed-back byte included).
int read_transparent(gz_stream *s, unsigned len)
{
    uInt before = s->strm.avail_out;
    uInt n = s->strm.avail_in < s->strm.avail_out ? s->strm.avail_in : s->strm.avail_out;
    if (n != 0) {
        std::memcpy(s->strm.next_out, s->strm.next_in, n);
        s->strm.next_out += n;
        s->strm.next_in += n;
        s->strm.avail_out -= n;
        s->strm.avail_in -= n;
    }
    if (s->strm.avail_out != 0) {
        size_t got = std::fread(s->strm.next_out, 1, s->strm.avail_out, s->file);
        s->strm.next_out += got;
        s->strm.avail_out -= static_cast<uInt>(got);
        // A read error is not the end of the data.
        if (s->strm.avail_out != 0 && std::ferror(s->file))
            s->status = Z_ERRNO;
    }
    long delivered = before - s->strm.avail_out;
    s->bytes_in += delivered;
    s->bytes_out += delivered;
    int total = static_cast<int>(len - s->strm.avail_out);
    if (total == 0) {
        s->input_ended = 1;
        if (s->status == Z_ERRNO)
            return -1;
    }
    return total;
}

// Decodes with zlib's inflate into the stream's output window (next_out,
// avail_out), across member ends, until the window is full, the data ends
// or an error is met; the status says which. Every byte it writes goes
// into the member's CRC.
void zlib_read(gz_stream *s)
{
    Bytef *crc_start = s->strm.next_out;  // output not yet counted into the CRC
    while (s->strm.avail_out != 0) {
        if (s->strm.avail_in == 0 && !s->input_ended) {
            errno = 0;
            s->strm.avail_in = static_cast<uInt>(std::fread(s->inbuf, 1, kBufSize, s->file));
            if (s->strm.avail_in == 0) {
                s->input_ended = 1;
                if (std::ferror(s->file)) {
                    s->status = Z_ERRNO;
                    break;
                }
                if (std::feof(s->file)) {
                    // Before any member, the end of the file is the end of
                    // the data; inside one, the member was cut short.
                    if (s->no_member)
                        s->status = Z_STREAM_END;
                    else
                        set_truncated(s);
                    break;
                }
            }
            s->strm.next_in = s->inbuf;
        }

        s->bytes_in += s->strm.avail_in;
        s->bytes_out += s->strm.avail_out;
        s->status = inflate(&s->strm, Z_NO_FLUSH);
        s->bytes_in -= s->strm.avail_in;
        s->bytes_out -= s->strm.avail_out;

        if (s->status == Z_STREAM_END) {
            // End of a member's deflate data: check its trailer, then look
            // for a further member.
            s->crc = crc32(s->crc, crc_start, static_cast<uInt>(s->strm.next_out - crc_start));
            crc_start = s->strm.next_out;
            uLong stored_crc = getLong(s);
            if (s->status != Z_STREAM_END)
                break;  // the trailer was cut short
            if (stored_crc != s->crc) {
                s->status = Z_DATA_ERROR;
                break;
            }
            getLong(s);  // the length is not compared
            if (s->status != Z_STREAM_END)
                break;
            check_header(s, false, false);
            if (s->status == Z_OK) {
                inflateReset(&s->strm);
                s->crc = crc32(0L, Z_NULL, 0);
            }
        }
        if (s->status != Z_OK || s->input_ended)
            break;
    }
    s->crc = crc32(s->crc, crc_start, static_cast<uInt>(s->strm.next_out - crc_start));
}

bool read_error(int status)
{
    return status == Z_DATA_ERROR || status == Z_ERRNO;
}

#ifdef VXGZ_HAVE_ISAL

bool fast_on(const gz_stream *s)
{
    return s->fast != nullptr && s->engine == GZ_INFLATE_ISAL;
}

void retain(gz_stream *s, const Byte *p, size_t n)
{
    fast_state *f = s->fast;
    if (f == nullptr || !f->retaining || f->retain_lost || n == 0)
        return;
    if (f->retained_len + n > (f->member_at < 0 ? kRetainMax : kConfirmMax)) {
        f->retain_lost = true;
        return;
    }
    if (f->retained_len + n > f->retained_cap) {
        size_t cap = f->retained_cap != 0 ? f->retained_cap : kBufSize * 4;
        while (cap < f->retained_len + n)
            cap *= 2;
        auto *grown = static_cast<Byte *>(std::realloc(f->retained, cap));
        if (grown == nullptr) {
            f->retain_lost = true;
            return;
        }
        f->retained = grown;
        f->retained_cap = cap;
    }
    std::memcpy(f->retained + f->retained_len, p, n);
    f->retained_len += n;
}

// A member's header has been read: its deflate data begins at next_in.
void fast_begin_member(gz_stream *s)
{
    fast_state *f = s->fast;
    isal_inflate_reset(&f->isal);
    f->isal.crc_flag = ISAL_GZIP_NO_HDR;  // the CRC-32 of the output, in f->isal.crc
    f->member_start = f->tail;
    long at = std::ftell(s->file);
    f->member_at = at < 0 ? -1 : at - static_cast<long>(s->strm.avail_in);
    f->retaining = true;
    f->retain_lost = false;
    f->retained_len = 0;
    retain(s, s->strm.next_in, s->strm.avail_in);
}

// The fast decoder can't finish the member: zlib decodes it again from its
// start. Output of the member not yet delivered is dropped (zlib delivers
// it again, or not, as it decides); what the caller has is skipped.
void fast_fall_back(gz_stream *s, const char *reason)
{
    fast_state *f = s->fast;
    uint64_t skip = f->head > f->member_start ? f->head - f->member_start : 0;
    s->engine = GZ_INFLATE_ZLIB;
    s->status = Z_OK;
    s->reason = nullptr;
    s->input_ended = 0;

    bool restarted = false;
    if (f->member_at >= 0) {
        std::clearerr(s->file);
        restarted = std::fseek(s->file, f->member_at, SEEK_SET) == 0;
        s->strm.next_in = s->inbuf;
        s->strm.avail_in = 0;
    } else if (f->retaining && !f->retain_lost) {
        // The retained bytes end where the file now stands.
        std::clearerr(s->file);
        s->strm.next_in = f->retained;
        s->strm.avail_in = static_cast<uInt>(f->retained_len);
        restarted = true;
    }
    f->retaining = false;
    if (!restarted) {
        // The member's start is gone (a pipe, past kRetainMax): the fast
        // decoder's verdict stands, in zlib's words, after what it decoded
        // (all of it that the file held, for a member cut short).
        s->status = Z_DATA_ERROR;
        s->reason = reason;
    } else {
        // zlib decides what comes after what the caller has.
        if (f->tail > f->head)
            f->tail = f->head > f->member_start ? f->head : f->member_start;
        inflateReset(&s->strm);
        s->crc = crc32(0L, Z_NULL, 0);
        // The member's first bytes come out alike from both decoders: zlib
        // decodes them again, into the CRC, and they are not delivered twice.
        Bytef *next_out = s->strm.next_out;
        uInt avail_out = s->strm.avail_out;
        long bytes_out = s->bytes_out;
        if (s->outbuf == nullptr)
            s->outbuf = static_cast<Byte *>(std::malloc(kBufSize));
        if (s->outbuf == nullptr)
            s->status = Z_MEM_ERROR;
        while (skip != 0 && s->status == Z_OK) {
            s->strm.next_out = s->outbuf;
            s->strm.avail_out = skip < kBufSize ? static_cast<uInt>(skip) : kBufSize;
            uInt asked = s->strm.avail_out;
            zlib_read(s);
            uInt got = asked - s->strm.avail_out;
            if (got == 0)
                break;
            skip -= got;
        }
        s->strm.next_out = next_out;
        s->strm.avail_out = avail_out;
        s->bytes_out = bytes_out;
    }
    // Output of earlier members still waits in the ring: the stream takes
    // its new status once the caller has had it.
    if (f->head < f->tail && s->status != Z_OK) {
        f->pending = s->status;
        s->status = Z_OK;
    }
}

// Whether zlib, too, finds the member's deflate data good, where it is
// short (see kConfirmMax); true for a longer one.
bool zlib_agrees(gz_stream *s)
{
    fast_state *f = s->fast;
    if (!f->retaining || f->retain_lost || f->retained_len > kConfirmMax)
        return true;
    if (!f->confirm_ready) {
        if (inflateInit2(&f->confirm, -MAX_WBITS) != Z_OK)
            return true;
        f->confirm_ready = true;
    } else {
        inflateReset(&f->confirm);
    }
    if (s->outbuf == nullptr)
        s->outbuf = static_cast<Byte *>(std::malloc(kBufSize));
    if (s->outbuf == nullptr)
        return true;
    f->confirm.next_in = f->retained;
    f->confirm.avail_in = static_cast<uInt>(f->retained_len);
    int r;
    do {
        f->confirm.next_out = s->outbuf;
        f->confirm.avail_out = kBufSize;
        r = inflate(&f->confirm, Z_NO_FLUSH);
    } while (r == Z_OK && f->confirm.avail_out == 0);
    return r == Z_STREAM_END;
}

// The fast decoder has reached the end of the member's deflate data.
void fast_end_member(gz_stream *s)
{
    fast_state *f = s->fast;
    inflate_state *st = &f->isal;
    // Hand back the whole bytes that the decoder took into its bit buffer
    // beyond the deflate data: the trailer begins there. The bits of the
    // last byte it used, its padding, go first.
    if (st->read_in_length > 0) {
        unsigned bits = static_cast<unsigned>(st->read_in_length);
        unsigned whole = bits / 8;
        uint64_t rest = st->read_in >> (bits % 8);
        s->strm.next_in -= whole;
        for (unsigned j = 0; j < whole; j++)
            s->strm.next_in[j] = static_cast<Byte>(rest >> (8 * j));
        s->strm.avail_in += whole;
        s->bytes_in -= whole;
        st->read_in_length = 0;
    }
    uLong crc = st->crc;
    uLong stored_crc = getLong(s);
    if (s->status != Z_OK || stored_crc != crc) {
        fast_fall_back(s, nullptr);
        return;
    }
    getLong(s);  // the length is not compared
    if (s->status != Z_OK || !zlib_agrees(s)) {
        fast_fall_back(s, nullptr);
        return;
    }
    f->retaining = false;
    f->verified = f->tail;
    f->member_crc = crc;
    s->status = Z_STREAM_END;
    check_header(s, false, false);
    if (s->status == Z_OK) {
        fast_begin_member(s);
    } else {
        f->ended = true;
        f->after_member = true;
        f->pending = s->status;
        s->status = Z_OK;
    }
}

// gzclearerr after the fast engine ended on an error: the stream goes on as
// zlib's would. After a member, zlib's inflate is at the end of a deflate
// stream (an empty final block brings it there) and the next read looks for
// a trailer in what follows, against that member's CRC; inside a member (a
// read error), the fast decoder goes on where it stopped.
void fast_clear_error(gz_stream *s)
{
    fast_state *f = s->fast;
    if (f == nullptr || s->engine != GZ_INFLATE_ISAL || !f->ended || f->pending != Z_OK ||
        f->head != f->tail || !read_error(s->status))
        return;
    f->ended = false;
    if (!f->after_member)
        return;
    static const Bytef kEmptyFinalBlock[2] = {0x03, 0x00};
    z_stream saved = s->strm;
    Bytef scratch[1];
    inflateReset(&s->strm);
    s->strm.next_in = const_cast<Bytef *>(kEmptyFinalBlock);
    s->strm.avail_in = sizeof kEmptyFinalBlock;
    s->strm.next_out = scratch;
    s->strm.avail_out = sizeof scratch;
    inflate(&s->strm, Z_NO_FLUSH);
    s->strm.next_in = saved.next_in;
    s->strm.avail_in = saved.avail_in;
    s->strm.next_out = saved.next_out;
    s->strm.avail_out = saved.avail_out;
    s->crc = f->member_crc;
    s->engine = GZ_INFLATE_ZLIB;
}

// Decodes some more of the member into the ring (at least one byte of
// progress), or ends the member, or hands it to zlib.
void fast_fill(gz_stream *s)
{
    fast_state *f = s->fast;
    if (s->strm.avail_in == 0) {
        if (s->input_ended) {
            fast_fall_back(s, kTruncated);
            return;
        }
        errno = 0;
        s->strm.avail_in = static_cast<uInt>(std::fread(s->inbuf, 1, kFastIn, s->file));
        s->strm.next_in = s->inbuf;
        if (s->strm.avail_in == 0) {
            s->input_ended = 1;
            if (std::ferror(s->file)) {
                f->ended = true;
                f->pending = Z_ERRNO;
            } else {
                fast_fall_back(s, kTruncated);  // the member was cut short
            }
            return;
        }
        retain(s, s->inbuf, s->strm.avail_in);
    }

    inflate_state *st = &f->isal;
    size_t at = f->tail % kHoldRing;
    size_t room = kHoldRing - (f->tail - f->head);
    if (room > kHoldRing - at)
        room = kHoldRing - at;
    st->next_in = s->strm.next_in;
    st->avail_in = s->strm.avail_in;
    st->next_out = f->ring + at;
    st->avail_out = static_cast<uint32_t>(room);
    int r = isal_inflate(st);
    uInt used = s->strm.avail_in - st->avail_in;
    size_t made = room - st->avail_out;
    s->strm.next_in = st->next_in;
    s->strm.avail_in = st->avail_in;
    s->bytes_in += used;
    f->tail += made;

    if (r < 0) {
        fast_fall_back(s, r == ISAL_INVALID_LOOKBACK ? "invalid distance too far back"
                          : r == ISAL_INVALID_SYMBOL ? "invalid literal/length code"
                                                     : "invalid block type");
    } else if (st->block_state == ISAL_BLOCK_FINISH) {
        fast_end_member(s);
    } else if (used == 0 && made == 0 && s->strm.avail_in != 0) {
        fast_fall_back(s, "invalid block type");  // no progress: never loop on it
    }
}

// The end of what may reach the caller now.
uint64_t fast_ready(const gz_stream *s)
{
    const fast_state *f = s->fast;
    if (f->ended || s->engine != GZ_INFLATE_ISAL)
        return f->tail;
    uint64_t ready = f->tail > kHoldKeep ? f->tail - kHoldKeep : 0;
    return ready > f->verified ? ready : f->verified;
}

// The next slice of the ring that may reach the caller, decoding as needed:
// sets *data to it, at most max bytes, counts it delivered and returns its
// length; 0 when the fast engine has no more output now (the data ended, a
// status waits, or zlib goes on). The slice stays as it is until the next
// fill: the ring's room only grows by what has been delivered.
int fast_slice(gz_stream *s, const void **data, unsigned max)
{
    fast_state *f = s->fast;
    for (;;) {
        uint64_t ready = fast_ready(s);
        if (f->head < ready) {
            size_t at = f->head % kHoldRing;
            uint64_t n = ready - f->head;
            if (n > kHoldRing - at)
                n = kHoldRing - at;
            if (n > max)
                n = max;
            if (n > INT_MAX)
                n = INT_MAX;
            *data = f->ring + at;
            s->bytes_out += static_cast<long>(n);
            f->head += n;
            return static_cast<int>(n);
        }
        if (f->pending != Z_OK || f->ended || !fast_on(s))
            return 0;
        fast_fill(s);
    }
}

// Fills the output window from the ring, decoding as needed.
void fast_read(gz_stream *s)
{
    fast_state *f = s->fast;
    while (s->strm.avail_out != 0) {
        const void *slice;
        int n = fast_slice(s, &slice, s->strm.avail_out);
        if (n == 0) {
            if (f->pending != Z_OK) {
                s->status = f->pending;
                f->pending = Z_OK;
            }
            break;
        }
        std::memcpy(s->strm.next_out, slice, static_cast<size_t>(n));
        s->strm.next_out += n;
        s->strm.avail_out -= static_cast<uInt>(n);
    }
}

// Makes the fast engine the stream's decoder for the member whose header
// was just read, where it can be; else zlib decodes.
void fast_start(gz_stream *s)
{
    fast_state *f = s->fast;
    s->engine = GZ_INFLATE_ZLIB;
    if (f == nullptr)
        return;
    f->head = f->tail = f->verified = f->member_start = 0;
    f->ended = false;
    f->after_member = false;
    f->pending = Z_OK;
    f->retaining = false;
    f->retained_len = 0;
    if (default_engine != GZ_INFLATE_ISAL || s->transparent || s->no_member || s->status != Z_OK)
        return;
    s->engine = GZ_INFLATE_ISAL;
    fast_begin_member(s);
}

fast_state *fast_new()
{
    auto *f = static_cast<fast_state *>(std::calloc(1, sizeof(fast_state)));
    if (f == nullptr)
        return nullptr;
    f->ring = static_cast<Byte *>(std::malloc(kHoldRing));
    if (f->ring == nullptr) {
        std::free(f);
        return nullptr;
    }
    isal_inflate_init(&f->isal);
    return f;
}

#else  // zlib alone

void retain(gz_stream *, const Byte *, size_t) {}
void fast_clear_error(gz_stream *) {}
void fast_read(gz_stream *) {}
int fast_slice(gz_stream *, const void **, unsigned)
{
    return 0;
}
void fast_start(gz_stream *s)
{
    s->engine = GZ_INFLATE_ZLIB;
}
fast_state *fast_new()
{
    return nullptr;
}

#endif

void fast_free(fast_state *f)
{
    if (f == nullptr)
        return;
    if (f->confirm_ready)
        inflateEnd(&f->confirm);
    std::free(f->ring);
    std::free(f->retained);
    std::free(f);
}

// The fast engine still has something for the caller: output, or a status.
bool fast_busy(const gz_stream *s)
{
    return s->fast != nullptr && (s->engine == GZ_INFLATE_ISAL || s->fast->head < s->fast->tail ||
                                  s->fast->pending != Z_OK);
}

}  // namespace

int gz_inflate_engine()
{
    return default_engine;
}

int gz_set_inflate_engine(int engine)
{
#ifdef VXGZ_HAVE_ISAL
    if (engine != GZ_INFLATE_ZLIB && engine != GZ_INFLATE_ISAL)
        return -1;
#else
    if (engine != GZ_INFLATE_ZLIB)
        return -1;
#endif
    default_engine = engine;
    return 0;
}

int gzread(gzFile s, void *buf, unsigned len)
{
    if (s == nullptr || s->mode != 'r')
        return Z_STREAM_ERROR;
    if (read_error(s->status))
        return -1;
    if (s->status == Z_STREAM_END)
        return 0;

    s->strm.next_out = static_cast<Bytef *>(buf);
    s->strm.avail_out = len;

    if (len != 0 && s->back != EOF) {
        // Counted into the CRC when it was first read (so zlib_read's CRC
        // region starts after it).
        *s->strm.next_out++ = static_cast<Bytef>(s->back);
        s->strm.avail_out--;
        s->bytes_out++;
        s->back = EOF;
        if (s->last) {
            s->status = Z_STREAM_END;
            return 1;
        }
    }

    if (s->strm.avail_out != 0) {
        if (s->transparent)
            return read_transparent(s, len);
        if (fast_busy(s))
            fast_read(s);
        if (s->strm.avail_out != 0 && !fast_busy(s) && !read_error(s->status) &&
            s->status != Z_STREAM_END)
            zlib_read(s);
    }

    int total = static_cast<int>(len - s->strm.avail_out);
    // An error met before any byte came out must not read as the end of data.
    if (total == 0 && len != 0 && read_error(s->status))
        return -1;
    return total;
}

int gzread_direct(gzFile s, const void **data, unsigned max)
{
    if (s == nullptr || s->mode != 'r' || max == 0)
        return Z_STREAM_ERROR;
    if (fast_busy(s) && s->back == EOF && !read_error(s->status) && s->status != Z_STREAM_END) {
        int n = fast_slice(s, data, max);
        if (n > 0)
            return n;
    }
    // Everything else (zlib's engine, data passed through, a pushed-back
    // byte, a status to take) is gzread's, into a buffer of the stream.
    if (s->direct_buf == nullptr) {
        s->direct_buf = static_cast<Byte *>(std::malloc(kFastIn));
        if (s->direct_buf == nullptr) {
            s->status = Z_MEM_ERROR;
            return -1;
        }
    }
    int n = gzread(s, s->direct_buf, max < kFastIn ? max : kFastIn);
    if (n > 0)
        *data = s->direct_buf;
    return n;
}

int gzgetc(gzFile s)
{
    unsigned char c;
    return gzread(s, &c, 1) == 1 ? c : -1;
}

int gzungetc(int c, gzFile s)
{
    if (s == nullptr || s->mode != 'r' || c == EOF || s->back != EOF)
        return EOF;
    s->back = c & 0xff;
    s->bytes_out--;
    s->last = s->status == Z_STREAM_END;
    if (s->last)
        s->status = Z_OK;
    s->input_ended = 0;
    return s->back;
}

char *gzgets(gzFile s, char *buf, int len)
{
    if (buf == nullptr || len < 1)
        return nullptr;
    char *p = buf;
    while (--len > 0 && gzread(s, p, 1) == 1 && *p++ != '\n') {
    }
    *p = '\0';
    return p == buf && len > 0 ? nullptr : buf;
}

int gzeof(gzFile s)
{
    if (s == nullptr || s->mode != 'r')
        return 0;
    if (s->fast != nullptr && s->fast->head < s->fast->tail)
        return 0;  // output that the fast engine holds
    if (s->input_ended)
        return 1;
    return s->status == Z_STREAM_END;
}

int gzrewind(gzFile s)
{
    if (s == nullptr || s->mode != 'r')
        return -1;
    s->status = Z_OK;
    s->reason = nullptr;
    s->input_ended = 0;
    s->back = EOF;
    s->last = 0;
    s->strm.avail_in = 0;
    s->strm.next_in = s->inbuf;
    s->crc = crc32(0L, Z_NULL, 0);
    if (!s->transparent)
        inflateReset(&s->strm);
    s->bytes_in = 0;
    s->bytes_out = 0;
    int err = std::fseek(s->file, s->start, SEEK_SET) == 0 ? 0 : -1;
    fast_start(s);
    return err;
}

long gzseek(gzFile s, long offset, int whence)
{
    if (s == nullptr || (whence != SEEK_SET && whence != SEEK_CUR) ||
        s->status == Z_ERRNO || s->status == Z_DATA_ERROR)
        return -1;

    if (s->mode == 'w') {
        if (offset < 0)
            return -1;
        if (whence == SEEK_SET)
            offset -= s->bytes_in;
        if (offset < 0)
            return -1;
        if (s->inbuf == nullptr) {
            s->inbuf = static_cast<Byte *>(std::calloc(1, kBufSize));
            if (s->inbuf == nullptr)
                return -1;
        }
        while (offset > 0) {
            unsigned size = offset < static_cast<long>(kBufSize) ? static_cast<unsigned>(offset)
                                                                  : kBufSize;
            int written = gzwrite(s, s->inbuf, size);
            if (written <= 0)
                return -1;
            offset -= written;
        }
        return s->bytes_in;
    }

    if (whence == SEEK_CUR) {
        if (s->bytes_out > 0 && offset > LONG_MAX - s->bytes_out)
            return -1;
        offset += s->bytes_out;
    }
    if (offset < 0)
        return -1;

    if (s->transparent) {
        s->back = EOF;
        s->strm.avail_in = 0;
        s->strm.next_in = s->inbuf;
        if (std::fseek(s->file, offset, SEEK_SET) < 0)
            return -1;
        s->bytes_in = offset;
        s->bytes_out = offset;
        return offset;
    }

    if (offset >= s->bytes_out) {
        offset -= s->bytes_out;
    } else if (gzrewind(s) < 0) {
        return -1;
    }

    if (offset != 0) {
        if (s->outbuf == nullptr) {
            s->outbuf = static_cast<Byte *>(std::malloc(kBufSize));
            if (s->outbuf == nullptr)
                return -1;
        }
        if (s->back != EOF) {
            s->back = EOF;
            s->bytes_out++;
            offset--;
            if (s->last)
                s->status = Z_STREAM_END;
        }
    }
    while (offset > 0) {
        unsigned size = offset < static_cast<long>(kBufSize) ? static_cast<unsigned>(offset)
                                                              : kBufSize;
        int got = gzread(s, s->outbuf, size);
        if (got <= 0)
            return -1;
        offset -= got;
    }
    return s->bytes_out;
}

long gztell(gzFile s)
{
    return gzseek(s, 0L, SEEK_CUR);
}

const char *gzerror(gzFile s, int *errnum)
{
    if (s == nullptr) {
        if (errnum != nullptr)
            *errnum = Z_STREAM_ERROR;
        return zError(Z_STREAM_ERROR);
    }
    if (errnum != nullptr)
        *errnum = s->status;
    if (s->status == Z_OK)
        return "";

    const char *reason = "";
    if (s->status != Z_ERRNO) {
        if (s->status == Z_DATA_ERROR && s->reason != nullptr)
            reason = s->reason;
        else if (s->strm.msg != nullptr)
            reason = s->strm.msg;
    }
    if (*reason == '\0')
        reason = zError(s->status);

    std::free(s->msg);
    size_t size = std::strlen(s->path) + std::strlen(reason) + 3;
    s->msg = static_cast<char *>(std::malloc(size));
    if (s->msg == nullptr)
        return zError(Z_MEM_ERROR);
    std::snprintf(s->msg, size, "%s: %s", s->path, reason);
    return s->msg;
}

void gzclearerr(gzFile s)
{
    if (s == nullptr)
        return;
    fast_clear_error(s);
    if (s->status != Z_STREAM_END) {
        s->status = Z_OK;
        s->reason = nullptr;
    }
    if (s->fast != nullptr && read_error(s->fast->pending))
        s->fast->pending = Z_OK;
    s->input_ended = 0;
    std::clearerr(s->file);
}

int gzclose(gzFile s)
{
    if (s == nullptr)
        return Z_STREAM_ERROR;
    if (s->mode == 'w') {
        if (do_flush(s, Z_FINISH) != Z_OK)
            return destroy(s);
        putLong(s->file, s->crc);
        putLong(s->file, static_cast<uLong>(s->bytes_in) & 0xffffffffUL);
    }
    return destroy(s);
}

}  // namespace vxgz
