// The gzip stream layer. A stream is a write stream (one member: header,
// raw deflate data, trailer) or a read stream (any number of members, or
// plain data passed through) over a stdio file, for its whole life.
#include "gzstream.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

}  // namespace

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
};

namespace {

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
    std::free(s->inbuf);
    std::free(s->outbuf);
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
        s->inbuf = static_cast<Byte *>(std::malloc(kBufSize));
        s->strm.next_in = s->inbuf;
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

int gzread(gzFile s, void *buf, unsigned len)
{
    if (s == nullptr || s->mode != 'r')
        return Z_STREAM_ERROR;
    if (s->status == Z_DATA_ERROR || s->status == Z_ERRNO)
        return -1;
    if (s->status == Z_STREAM_END)
        return 0;

    Bytef *out = static_cast<Bytef *>(buf);
    Bytef *crc_start = out;  // output not yet counted into the CRC
    s->strm.next_out = out;
    s->strm.avail_out = len;

    if (len != 0 && s->back != EOF) {
        // Counted into the CRC when it was first read.
        *s->strm.next_out++ = static_cast<Bytef>(s->back);
        s->strm.avail_out--;
        crc_start++;
        s->bytes_out++;
        s->back = EOF;
        if (s->last) {
            s->status = Z_STREAM_END;
            return 1;
        }
    }

    while (s->strm.avail_out != 0) {
        if (s->transparent) {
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

    int total = static_cast<int>(len - s->strm.avail_out);
    // An error met before any byte came out must not read as the end of data.
    if (total == 0 && len != 0 && (s->status == Z_DATA_ERROR || s->status == Z_ERRNO))
        return -1;
    return total;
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
    return std::fseek(s->file, s->start, SEEK_SET) == 0 ? 0 : -1;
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
    if (s->status != Z_STREAM_END) {
        s->status = Z_OK;
        s->reason = nullptr;
    }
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
