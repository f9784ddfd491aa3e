// libFuzzer target for the .Z reader: arbitrary bytes read as a stream from
// a real descriptor, with and without the magic already consumed, in reads
// of varying sizes. Also a round trip: the same bytes through our writer
// must come back exactly.
//
// Input: one control byte, then the data.
//   bit 7     0: read the data as a stream; 1: round trip of the data
//   bit 0     reading: the magic is consumed, the data start at the flags
//   bits 1-2  reading: the read size, 1, 7, 64 or 4096 bytes
//   bits 3-5  round trip: the writer's largest width, 9 + that value
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "lzw.h"

namespace {

// A descriptor holding data, positioned at its start; -1 on failure.
int memory_file(const uint8_t *data, size_t size)
{
    int fd = memfd_create("lzw-fuzz", 0);
    if (fd < 0)
        return -1;
    size_t at = 0;
    while (at < size) {
        ssize_t n = write(fd, data + at, size - at);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        at += static_cast<size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Reads the stream on fd to its end or first error; z_close closes fd.
std::string read_all(int fd, bool magic_consumed, size_t bufsize, int *result)
{
    std::string out;
    vxgz::lzw_stream *z = vxgz::z_open(fd, "r", nullptr, 0, 0, magic_consumed);
    if (z == nullptr) {
        close(fd);
        *result = -1;
        return out;
    }
    static char buf[4096];
    int n;
    while ((n = vxgz::zread(z, buf, static_cast<int>(bufsize))) > 0) {
        if (static_cast<size_t>(n) > bufsize)
            __builtin_trap();
        out.append(buf, static_cast<size_t>(n));
    }
    *result = n;
    // After the end or an error, the stream stays there.
    if (vxgz::zread(z, buf, static_cast<int>(bufsize)) != n)
        __builtin_trap();
    vxgz::z_close(z, nullptr);
    return out;
}

void round_trip(const uint8_t *data, size_t size, int bits)
{
    if (size == 0)
        return;  // a writer never written to writes nothing, not even a header
    int fd = memfd_create("lzw-fuzz-out", 0);
    if (fd < 0)
        return;
    vxgz::lzw_stream *w = vxgz::z_open(dup(fd), "w", nullptr, bits, 0, 0);
    if (w == nullptr) {
        close(fd);
        return;
    }
    // In two writes, so that a write's end falls inside a string.
    int first = static_cast<int>(size / 3);
    if (vxgz::zwrite(w, data, first) != first ||
        vxgz::zwrite(w, data + first, static_cast<int>(size) - first) !=
            static_cast<int>(size) - first ||
        vxgz::z_close(w, nullptr) != 0)
        __builtin_trap();
    lseek(fd, 0, SEEK_SET);
    int result = 0;
    std::string back = read_all(fd, false, 4096, &result);
    if (result != 0 || back.size() != size || std::memcmp(back.data(), data, size) != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t control = data[0];
    data++;
    size--;
    if (control & 0x80) {
        round_trip(data, size, 9 + (control >> 3 & 7));
        return 0;
    }
    static const size_t kReadSizes[] = {1, 7, 64, 4096};
    int fd = memory_file(data, size);
    if (fd < 0)
        return 0;
    int result = 0;
    read_all(fd, control & 1, kReadSizes[control >> 1 & 3], &result);
    return 0;
}
