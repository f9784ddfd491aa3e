// The .Z codec. Not built yet: every open fails with ENOSYS.
#include "lzw.h"

#include <cerrno>
#include <unistd.h>

namespace vxgz {

lzw_stream *z_open(int, const char *, const char *, int, long, int)
{
    errno = ENOSYS;
    return nullptr;
}

int zread(lzw_stream *, void *, int)
{
    errno = ENOSYS;
    return -1;
}

int zwrite(lzw_stream *, const void *, int)
{
    errno = ENOSYS;
    return -1;
}

int z_close(lzw_stream *, lzw_summary *)
{
    errno = ENOSYS;
    return -1;
}

}  // namespace vxgz
