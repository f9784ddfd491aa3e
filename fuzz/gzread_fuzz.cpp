// Arbitrary bytes through the gzip read side: headers, deflate data,
// trailers, member boundaries, pass-through, push-back and seeking.
// The first byte picks the way of reading; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "gzstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned how = data[0];
    data++;
    size--;

    int fd = memfd_create("gzread-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    if (size != 0 && write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    lseek(fd, 0, SEEK_SET);

    vxgz::gzFile g = (how & 1) ? vxgz::gzdopen_gotmagic(fd, "rb") : vxgz::gzdopen(fd, "rb");
    if (g == nullptr)
        std::abort();

    static const unsigned chunks[] = {1, 2, 7, 64, 512, 4096, 16384, 65536};
    const unsigned chunk = chunks[(how >> 1) & 7];
    static unsigned char buf[65536];
    long total = 0;
    for (int round = 0; round < 2; round++) {
        int n;
        while ((n = vxgz::gzread(g, buf, chunk)) > 0) {
            if (static_cast<unsigned>(n) > chunk)
                std::abort();
            total += n;
            // A pushed-back byte comes back next, unless the read that
            // delivered it also met an error (reads then fail).
            int err;
            vxgz::gzerror(g, &err);
            if ((how & 0x10) && vxgz::gzungetc(buf[0], g) != buf[0])
                std::abort();
            if ((how & 0x10) && err >= 0 && vxgz::gzgetc(g) != buf[0])
                std::abort();
        }
        int err;
        const char *text = vxgz::gzerror(g, &err);
        if (text == nullptr || (n < 0 && err == Z_OK))
            std::abort();
        if (!(how & 0x20))
            break;
        // Back to the start and once more, or to the middle of what came out.
        if (how & 0x40)
            vxgz::gzseek(g, total / 2, SEEK_SET);
        else
            vxgz::gzrewind(g);
        vxgz::gzclearerr(g);
    }
    char line[80];
    if (how & 0x80)
        while (vxgz::gzgets(g, line, sizeof line) != nullptr) {
        }
    vxgz::gzeof(g);
    vxgz::gzclose(g);
    return 0;
}
