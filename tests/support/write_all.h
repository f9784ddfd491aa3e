// One write of a whole buffer to a descriptor for the test support and the
// suites, without stdio: async-signal-safe, so that signal handlers, exit
// handlers and fork children use it as well.
#ifndef TEST_SUPPORT_WRITE_ALL_H
#define TEST_SUPPORT_WRITE_ALL_H

#include <cstddef>

namespace testsupport {

// Writes the `n` bytes at `p` to `fd`, again after an interruption and on
// after a short write. False when a write fails or writes nothing (errno
// is then the failing write's, or EIO).
bool write_all(int fd, const void *p, size_t n);

}  // namespace testsupport

#endif
