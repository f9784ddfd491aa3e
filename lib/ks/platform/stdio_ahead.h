// Layer 0 (base): needs only the C library.
//
// How many bytes of input wait in a stream's buffer: what musl and the BSDs
// offer as __freadahead and the GNU C library does not, read here from the
// GNU stream record. Not installed.
#ifndef KS_PLATFORM_STDIO_AHEAD_H
#define KS_PLATFORM_STDIO_AHEAD_H

#include <cstddef>
#include <cstdio>

namespace ks_platform {

// Bytes of input buffered in `fp` (data read from its descriptor that no
// read of the stream has taken yet, pushed-back bytes included).
inline size_t stdio_ahead(FILE *fp)
{
#if defined(__GLIBC__)
    if (fp->_IO_write_ptr > fp->_IO_write_base)
        return 0;  // writing: nothing is buffered for reading
    size_t n = static_cast<size_t>(fp->_IO_read_end - fp->_IO_read_ptr);
    // A byte pushed back with ungetc moves the stream to its backup area,
    // whose rest of the main buffer waits behind it.
    if ((fp->_flags & 0x0100) != 0)  // _IO_IN_BACKUP
        n += static_cast<size_t>(fp->_IO_save_end - fp->_IO_save_base);
    return n;
#else
    return __freadahead(fp);
#endif
}

}  // namespace ks_platform

#endif
