// A gzip write stream that deflates on several threads and still writes one
// ordinary gzip member, with the header that gzdopen_as writes.
//
// The data is cut into blocks of kGzpBlockSize bytes. Each block is
// deflated on its own, primed with the 32 KiB of data before it as the
// dictionary and ended with a sync flush (the last one with the finishing
// flush), so the blocks' outputs join into one deflate stream; their CRC-32s
// are combined in order. The bytes written depend on the level and the
// block size only, never on the number of threads or on timing.
//
// The writing thread (the caller) reads, hands full blocks to the pool and
// writes the finished ones in order; at most 2 * threads + 2 blocks are in
// flight, so memory stays bounded whatever the input's size. The pool's
// threads block every signal: signals reach the caller's thread as before.
// A stream is used by one calling thread at a time.
#ifndef VXGZ_GZPARALLEL_H
#define VXGZ_GZPARALLEL_H

#include <cstddef>
#include <zlib.h>  // the result codes are zlib's

namespace vxgz {

inline constexpr size_t kGzpBlockSize = 128 * 1024;
inline constexpr int kGzpMaxThreads = 1024;

struct gzp_stream;
using gzpFile = gzp_stream *;

// Opens a stream that writes to fd at level (1 to 9) on `threads` threads
// (1 to kGzpMaxThreads). name is stored in the header as gzdopen_as stores
// it, and begins the error texts. Nothing is written before the first block
// is done. Returns a heap record that gzp_close or gzp_abort releases, or
// null (errno EINVAL for a bad level or thread count, ENOMEM); the stream
// owns fd from a successful open on and closes it.
gzpFile gzp_open(int fd, const char *name, int level, int threads);

// Takes len bytes into the stream. Returns the bytes accepted: len, or
// fewer after an error (a failed write of an earlier block, a deflate or
// memory failure), which stays in the stream and stops its threads.
int gzp_write(gzpFile file, const void *buf, unsigned len);

// The end of the data: writes every block but the last, which (with the
// trailer) is left to gzp_close. Returns Z_OK or the stream's error.
int gzp_end_data(gzpFile file);

// Ends the data if gzp_end_data was not called, writes the last block and
// the trailer, closes fd and frees the record. Returns Z_OK, the stream's
// error, or Z_ERRNO when a write or the close of fd fails.
int gzp_close(gzpFile file);

// Stops the threads, closes fd and frees the record, writing nothing more:
// for a run that ends on an error of its own. Keeps errno.
void gzp_abort(gzpFile file);

// The stream's error text, "<name>: <reason>", owned by the stream and valid
// until the next gzp_error or the stream's release; "" when there is none.
// Stores the status code in *errnum when errnum is not null.
const char *gzp_error(gzpFile file, int *errnum);

}  // namespace vxgz

#endif
