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

// Opens a stream on fd, which the stream owns from then on (z_close closes
// it). mode is exactly "r" or "w"; bits is the writer's largest code width,
// 9..16 or 0 for 16 (1..8 are taken too, and then no string ever gets a code
// of its own); the reader takes it from the header. name and time are not
// used. magic_consumed: for a reader, the caller already read the two magic
// bytes; a writer opened so refuses every write.
// Returns a heap record that z_close releases; null, leaving fd open, with
// errno EINVAL for a bad mode or bits outside 0..16, or the allocator's
// errno.
lzw_stream *z_open(int fd, const char *mode, const char *name, int bits, long time,
                   int magic_consumed);

// Delivers up to count decoded bytes into buf. A string that does not fit
// waits for the next call. Returns the number delivered, 0 at the end of
// the data (a read of 0 bytes; a short read is not the end), or -1: EINVAL
// for a bad header or corrupt codes, the read's errno when the descriptor
// fails, EBADF on a writer. The call that meets an error after decoding
// some bytes returns those; the next call returns -1, and so does every
// call after a failure.
int zread(lzw_stream *s, void *buf, int count);

// Encodes count bytes; the first non-empty write writes the header.
// Returns count (0 for a count of 0); -1 with the write's errno when the
// descriptor fails (the stream then refuses further writes), or EBADF on a
// reader or a writer opened with magic_consumed.
int zwrite(lzw_stream *s, const void *buf, int count);

// Finishes a writer's data (nothing at all when it was never written to),
// fills *summary when it is not null and all went well, closes the
// descriptor and frees the record, in every case. Returns the close's
// result (0, or -1 with errno), or -1 with the write's errno when the
// writer's data could not be finished or an earlier write failed.
int z_close(lzw_stream *s, lzw_summary *summary);

}  // namespace vxgz

#endif
