// The gzip stream layer: gzip members (RFC 1952) over a stdio file, on top
// of zlib's raw deflate and inflate.
//
// The operations carry the names of zlib's own gzip file functions but live
// in namespace vxgz, so neither the declarations nor the link symbols meet
// zlib's. They differ from zlib's in three ways: the *_gotmagic opens take a
// file whose two magic bytes the caller already consumed; a write stream
// stores the file name (FNAME) in the member header; a read stream passes
// data that is not gzip through unchanged.
#ifndef VXGZ_GZSTREAM_H
#define VXGZ_GZSTREAM_H

#include <cstddef>
#include <zlib.h>  // Z_OK, Z_FINISH, Z_FILTERED, ...: the codes are zlib's

// zlib.h turns some of its gzip names into macros (gzgetc always, gzopen and
// friends with 64-bit offsets); they must not rewrite ours.
#undef gzgetc
#undef gzopen
#undef gzseek
#undef gztell

namespace vxgz {

struct gz_stream;
using gzFile = gz_stream *;

// Opening. Each returns a heap record that gzclose releases, or null on any
// failure, leaving nothing behind (a descriptor given to it stays open).
// errno then holds the file open's error, or 0.
//
// mode: 'r' reads; 'w' writes a new member, 'a' appends one; a digit sets
// the level, 'f' filtered, 'h' Huffman-only, 'R' run-length coding; other
// characters go to fopen ("wb6", "rb", "ab9h").
gzFile gzopen(const char *path, const char *mode);
gzFile gzopen_gotmagic(const char *path, const char *mode);
// A stream on a descriptor is named "<fd:N>": that is its stored file name
// and the prefix of its error texts.
gzFile gzdopen(int fd, const char *mode);
gzFile gzdopen_gotmagic(int fd, const char *mode);
// As gzdopen, but the stream is named name: the command opens its output
// descriptors itself (exclusive creation, chosen permissions) and still
// stores the file's name.
gzFile gzdopen_as(int fd, const char *name, const char *mode);

// The member header that a write stream named path writes: the fixed part,
// the stored name and its terminator. Stores it in buf when it fits in size
// bytes; returns its length either way (as snprintf does, without a
// terminator of its own).
size_t gz_header(const char *path, unsigned char *buf, size_t size);

// Writing. gzwrite returns the bytes accepted (fewer than len after a write
// error, which stays in the status), Z_STREAM_ERROR for a null handle or a
// read stream.
int gzwrite(gzFile file, const void *buf, unsigned len);
// Returns the byte written (0..255), or -1.
int gzputc(gzFile file, int c);
// gzwrite of the text without its terminator.
int gzputs(gzFile file, const char *s);
// Formats at most 4095 bytes and writes them; returns the bytes written, or
// 0 when the text is empty, too long or the format fails (nothing written).
int gzprintf(gzFile file, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Returns deflateParams' result; Z_STREAM_ERROR for a null handle or a read
// stream.
int gzsetparams(gzFile file, int level, int strategy);
// Writes out everything deflate holds for the flush value and flushes the
// file. Returns Z_OK, or the error code (Z_ERRNO for a failed write).
int gzflush(gzFile file, int flush);

// Reading. gzread returns the bytes delivered, 0 at the end of the data, -1
// after a data or file error (the read that meets an error still returns
// what it decoded before it, when that is anything), Z_STREAM_ERROR for a
// null handle or a write stream.
int gzread(gzFile file, void *buf, unsigned len);
// gzread without a copy: points *data at the next decoded bytes, at most
// max of them (max > 0), and returns their count, with gzread's results
// otherwise. The bytes are the stream's own (for the fast engine, a slice of
// its output ring; else a buffer of the stream) and stay valid until the
// next call on the stream or gzclose; *data is set only when the count is
// positive. A slice may be short of max while more follows.
int gzread_direct(gzFile file, const void **data, unsigned max);
// Returns the next byte (0..255), or -1.
int gzgetc(gzFile file);
// Pushes one byte back; returns it, or -1 when one is already waiting.
int gzungetc(int c, gzFile file);
// Reads a line of at most len - 1 bytes into buf and terminates it. Returns
// buf (caller's buffer), or null at the end of the data or on an error with
// no byte stored.
char *gzgets(gzFile file, char *buf, int len);
// 1 at the end of the data, else 0.
int gzeof(gzFile file);
// Position in uncompressed bytes. Reading: SEEK_SET or SEEK_CUR, backward
// seeks rewind and decode again. Writing: forward only, by writing zero
// bytes. SEEK_END is refused. Returns the new position, or -1.
long gzseek(gzFile file, long offset, int whence);
// Back to the data after the first member's header. Returns 0, or -1 (a
// write stream, or a file that can't seek).
int gzrewind(gzFile file);
long gztell(gzFile file);

// The stream's error text, "<path>: <reason>", owned by the stream and valid
// until the next gzerror or gzclose; "" when there is no error. Stores the
// status code in *errnum when errnum is not null.
const char *gzerror(gzFile file, int *errnum);
void gzclearerr(gzFile file);

// The raw-deflate decoder of read streams. GZ_INFLATE_ISAL is isa-l's
// inflate, the faster one, where the build has it; zlib's inflate is always
// there. Both give the same bytes, results and error texts: where the fast
// decoder fails on a member, or finds its CRC wrong, zlib decodes that
// member again from its start and has the last word.
enum { GZ_INFLATE_ZLIB = 0, GZ_INFLATE_ISAL = 1 };
// The decoder of read streams opened (or rewound) from now on.
int gz_inflate_engine();
// Chooses it for the whole process. Returns 0, or -1 for an engine that
// the build lacks.
int gz_set_inflate_engine(int engine);

// Writes the trailer (write stream), closes the file and frees the record.
// Returns Z_OK, Z_STREAM_ERROR for a null handle, or the stream's error
// (an earlier one, or Z_ERRNO when the final write-out fails).
int gzclose(gzFile file);

}  // namespace vxgz

#endif
