// Linked into the test twins of the command and the tool suites: their
// gzip reads decode with zlib's inflate instead of the build's fast engine,
// so that every tool test runs on both engines.
#include <cstdlib>

#include "gzstream.h"

namespace {

[[gnu::constructor]] void use_zlib_inflate()
{
    if (vxgz::gz_set_inflate_engine(vxgz::GZ_INFLATE_ZLIB) != 0)
        std::abort();
}

}  // namespace
