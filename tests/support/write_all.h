// One write of a whole buffer to a descriptor for the test support and the
// suites, without stdio: async-signal-safe, so that signal handlers, exit
// handlers and fork children use it as well. It is the command's own
// (tool/fdio.h): the suites of the library share it rather than keep a
// third copy.
#ifndef TEST_SUPPORT_WRITE_ALL_H
#define TEST_SUPPORT_WRITE_ALL_H

#include "fdio.h"

namespace testsupport {

// Writes the `n` bytes at `p` to `fd`, again after an interruption and on
// after a short write. False when a write fails or writes nothing (errno
// is then the failing write's, or EIO).
using vxgz::write_all;

}  // namespace testsupport

#endif
