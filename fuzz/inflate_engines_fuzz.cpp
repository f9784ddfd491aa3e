// The two inflate engines of the gzip read side on the same bytes: any
// difference in the bytes delivered, a read's result, the error text, the
// end-of-data flag or the close's result is a fault. The first byte picks
// the way of reading (the size of the reads, the magic consumed, a pipe,
// a rewind or gzclearerr and a second round); with its bit 0x20 the rest is a member's deflate
// data, which gets a header and the trailer of what zlib decodes from it
// (so that mutated members get past their CRC).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "gzstream.h"

namespace {

struct Outcome {
    std::string bytes;
    std::vector<int> results;
    std::string error;
    int errnum = 0;
    int eof = 0;
    int close = 0;

    bool operator==(const Outcome &) const = default;
};

std::string le32(uLong v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// A member around raw deflate data, its trailer from zlib's decoding.
std::string as_member(const uint8_t *data, size_t size)
{
    std::string m("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    m.append(reinterpret_cast<const char *>(data), size);
    z_stream zs = {};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        std::abort();
    static unsigned char out[16384];
    uLong crc = crc32(0, Z_NULL, 0);
    uLong len = 0;
    zs.next_in = const_cast<Bytef *>(data);
    zs.avail_in = static_cast<uInt>(size);
    int r;
    do {
        zs.next_out = out;
        zs.avail_out = sizeof out;
        r = inflate(&zs, Z_NO_FLUSH);
        crc = crc32(crc, out, static_cast<uInt>(sizeof out - zs.avail_out));
        len += sizeof out - zs.avail_out;
    } while (r == Z_OK && zs.avail_out == 0);
    inflateEnd(&zs);
    return m + le32(crc) + le32(len);
}

// A descriptor that reads the bytes: a memory file (it can seek), or a pipe
// already holding all of them (it can't).
int source(const std::string &bytes, bool pipe_in)
{
    if (pipe_in) {
        int fds[2];
        if (pipe(fds) != 0)
            std::abort();
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        if (!bytes.empty() &&
            write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        close(fds[1]);
        return fds[0];
    }
    int fd = memfd_create("inflate-engines-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    if (!bytes.empty() &&
        write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    lseek(fd, 0, SEEK_SET);
    return fd;
}

Outcome read_with(int engine, const std::string &bytes, unsigned how)
{
    if (vxgz::gz_set_inflate_engine(engine) != 0)
        std::abort();
    bool pipe_in = (how & 0x10) != 0;
    int fd = source(bytes, pipe_in);
    vxgz::gzFile g = (how & 8) ? vxgz::gzdopen_gotmagic(fd, "rb") : vxgz::gzdopen(fd, "rb");
    if (g == nullptr)
        std::abort();
    static const unsigned chunks[] = {1, 7, 100, 1000, 4096, 16384, 65536, 200000};
    const unsigned chunk = chunks[how & 7];
    static std::vector<char> buf(200000);
    Outcome o;
    // A second round after a rewind (0x40, a file that can seek), or after
    // clearing the error (0x80).
    int rounds = ((how & 0x40) && !pipe_in) || (how & 0x80) ? 2 : 1;
    for (int round = 0; round < rounds; round++) {
        if (round == 1 && (how & 0x40) && !pipe_in)
            o.results.push_back(vxgz::gzrewind(g));
        else if (round == 1)
            vxgz::gzclearerr(g);
        int n;
        do {
            n = vxgz::gzread(g, buf.data(), chunk);
            o.results.push_back(n);
            if (n > 0)
                o.bytes.append(buf.data(), static_cast<size_t>(n));
        } while (n > 0);
        o.results.push_back(vxgz::gzread(g, buf.data(), chunk));
    }
    o.error = vxgz::gzerror(g, &o.errnum);
    o.eof = vxgz::gzeof(g);
    o.close = vxgz::gzclose(g);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned how = data[0];
    std::string bytes = (how & 0x20)
                            ? as_member(data + 1, size - 1)
                            : std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    Outcome fast = read_with(vxgz::GZ_INFLATE_ISAL, bytes, how);
    Outcome zlib = read_with(vxgz::GZ_INFLATE_ZLIB, bytes, how);
    if (!(fast == zlib))
        std::abort();
    return 0;
}
