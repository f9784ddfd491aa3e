// The .Z codec: reading and writing the data of the classic Unix compress
// command on a file descriptor, with unbuffered reads and writes.
#ifndef VXGZ_LZW_H
#define VXGZ_LZW_H

#include <cstdint>

namespace vxgz {

// An open .Z stream: a reader or a writer, from z_open to z_close.
struct lzw_stream;

// Filled by z_close when the caller passes one.
struct lzw_summary {
    uint32_t time;        // always 0: the format stores no time
    uint32_t crc;         // always 0xFFFFFFFF: the format stores no CRC
    uint32_t header_len;  // always 0
    uint64_t bytes_in;    // reader: stream bytes read; writer: input bytes taken
    uint64_t bytes_out;   // reader: bytes delivered; writer: stream bytes written
};

// Opens a stream on fd. mode is exactly "r" or "w"; bits is the writer's
// largest code width (9..16, 0 for 16); name and time are not used.
// magic_consumed: the caller already read the two magic bytes (reader), or
// the stream refuses writes (writer).
// Returns a heap record that z_close releases; null with errno EINVAL for a
// bad mode or width, or the allocator's errno.
lzw_stream *z_open(int fd, const char *mode, const char *name, int bits, long time,
                   int magic_consumed);

// Delivers up to count decoded bytes into buf. Returns the number delivered,
// 0 at the end of the data, -1 with errno EINVAL for a bad header or corrupt
// codes, or -1 with the read's errno when the descriptor fails.
int zread(lzw_stream *s, void *buf, int count);

// Encodes count bytes. Returns count (0 for a count of 0 or at the end);
// -1 when a write to the descriptor fails (errno from the write) or the
// stream was opened with magic_consumed.
int zwrite(lzw_stream *s, const void *buf, int count);

// Finishes a writer's data, fills *summary when it is not null, closes the
// descriptor and frees the record, in every case. Returns the close's
// result (0, or -1 with errno), or -1 when the writer's final output fails.
int z_close(lzw_stream *s, lzw_summary *summary);

}  // namespace vxgz

#endif
