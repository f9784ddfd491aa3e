// Running a piece of the test program in a child whose standard input,
// output and error are a real pseudo-terminal, and collecting what it
// wrote to the terminal. The terminal does no output processing (a newline
// stays a newline) and does not echo.
#ifndef TEST_SUPPORT_ON_PTY_H
#define TEST_SUPPORT_ON_PTY_H

#include <functional>

#include "child.h"

namespace testsupport {

// As run_in_child, but descriptors 0, 1 and 2 are the terminal; the output
// of both descriptors arrives in `out` (`err` stays empty).
ChildResult run_on_pty(const std::function<int()> &body, const ChildOptions &options = {});

}  // namespace testsupport

#endif
