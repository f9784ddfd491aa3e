// zlib driven directly, with the buffers the command uses (16384 bytes in
// and out): the floor that vxgzip's stream layer and driver are measured
// against. Writes and reads the same gzip member layout as vxgzip.
//
//   zlib_driver -c LEVEL < in > out.gz
//   zlib_driver -d < in.gz > out      (one member with at most FNAME)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <zlib.h>

namespace {

// Compresses or decompresses one gzip member from standard input to standard output, both ways
// sharing the two static buffers below. zlib runs on raw deflate data (negative window bits), so
// the gzip header and trailer are handled here by hand. Each direction loops over read_block, a
// zlib call and write_all, which exits the program itself on an I/O error; other failures come
// back as exit status 1.
constexpr size_t kBuf = 16384;
unsigned char in_buf[kBuf];
unsigned char out_buf[kBuf];

void write_all(const unsigned char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(1, p, n);
        if (w <= 0) {
            std::perror("write");
            std::exit(1);
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Keeps reading until the buffer is full or input ends, since a pipe may deliver less than asked.
// A short count therefore means end of input, and 0 means nothing was left.
ssize_t read_block(unsigned char *buf, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t r = read(0, buf + got, size - got);
        if (r < 0) {
            std::perror("read");
            std::exit(1);
        }
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

int compress(int level)
{
    // Flag byte 8 announces a file name, here "-" with its terminating zero; the time is zero and
    // 3 means Unix.
    const unsigned char header[] = {0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 3, '-', 0};
    write_all(header, sizeof header);
    z_stream zs = {};
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 1;
    uLong crc = crc32(0, Z_NULL, 0);
    uLong total = 0;
    int flush = Z_NO_FLUSH;
    do {
        ssize_t n = read_block(in_buf, kBuf);
        crc = crc32(crc, in_buf, static_cast<uInt>(n));
        total += static_cast<uLong>(n);
        // Only an empty read finishes the stream, so a short last block still takes one more
        // round, and empty input also gets a complete stream.
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = in_buf;
        zs.avail_in = static_cast<uInt>(n);
        // A full output buffer may leave more pending, so deflate runs again before in_buf is
        // refilled.
        do {
            zs.next_out = out_buf;
            zs.avail_out = kBuf;
            deflate(&zs, flush);
            write_all(out_buf, kBuf - zs.avail_out);
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    unsigned char trailer[8];
    // Both values go out lowest byte first, the length modulo 2^32: 0x11223344 becomes 44 33 22
    // 11.
    for (int i = 0; i < 4; i++) {
        trailer[i] = static_cast<unsigned char>(crc >> (8 * i));
        trailer[4 + i] = static_cast<unsigned char>(total >> (8 * i));
    }
    write_all(trailer, sizeof trailer);
    return 0;
}

int decompress()
{
    z_stream zs = {};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return 1;
    ssize_t n = read_block(in_buf, kBuf);
    if (n < 10 || in_buf[0] != 0x1f || in_buf[1] != 0x8b)
        return 1;
    // The fixed header takes 10 bytes. With the name "-" the loop steps past its zero byte and
    // leaves pos at 12.
    size_t pos = 10;
    if (in_buf[3] & 8)
        while (pos < static_cast<size_t>(n) && in_buf[pos++] != 0) {
        }
    zs.next_in = in_buf + pos;
    zs.avail_in = static_cast<uInt>(n - static_cast<ssize_t>(pos));
    uLong crc = crc32(0, Z_NULL, 0);
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
        if (zs.avail_in == 0) {
            n = read_block(in_buf, kBuf);
            if (n == 0)
                return 1;
            zs.next_in = in_buf;
            zs.avail_in = static_cast<uInt>(n);
        }
        zs.next_out = out_buf;
        zs.avail_out = kBuf;
        ret = inflate(&zs, Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END)
            return 1;
        size_t have = kBuf - zs.avail_out;
        crc = crc32(crc, out_buf, static_cast<uInt>(have));
        write_all(out_buf, have);
    }
    inflateEnd(&zs);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "-c") == 0)
        return compress(std::atoi(argv[2]));
    if (argc == 2 && std::strcmp(argv[1], "-d") == 0)
        return decompress();
    std::fprintf(stderr, "usage: zlib_driver -c LEVEL | -d\n");
    return 2;
}
