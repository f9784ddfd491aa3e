// Our .Z writer on its own: standard input to standard output, in the
// blocks the command copies with, so that the comparison script can set
// it beside compress -c.
//
//   lzw_writer [-b BITS] < in > out.Z
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "lzw.h"

namespace {

constexpr size_t kBlock = 16384;
unsigned char block[kBlock];

ssize_t read_block(int fd, unsigned char *buf, size_t len)
{
    ssize_t n;
    do {
        n = read(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

int main(int argc, char **argv)
{
    int bits = 16;
    if (argc == 3 && std::strcmp(argv[1], "-b") == 0) {
        bits = std::atoi(argv[2]);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: lzw_writer [-b BITS] < in > out.Z\n");
        return 2;
    }
    vxgz::lzw_stream *z = vxgz::z_open(1, "w", nullptr, bits, 0, 0);
    if (z == nullptr) {
        std::perror("z_open");
        return 1;
    }
    for (;;) {
        ssize_t n = read_block(0, block, kBlock);
        if (n < 0) {
            std::perror("read");
            return 1;
        }
        if (n == 0)
            break;
        if (vxgz::zwrite(z, block, static_cast<int>(n)) != n) {
            std::perror("zwrite");
            return 1;
        }
    }
    if (vxgz::z_close(z, nullptr) < 0) {
        std::perror("z_close");
        return 1;
    }
    return 0;
}
