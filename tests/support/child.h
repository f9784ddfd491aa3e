// Running a piece of the test program in a fresh child process: its own
// environment (the library reads most settings once per process), its
// descriptors 1 and 2 captured, and a report channel for what the child
// wants to tell the test besides its output. Every wait has a time-out.
#ifndef TEST_SUPPORT_CHILD_H
#define TEST_SUPPORT_CHILD_H

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace testsupport {

struct ChildOptions {
    std::vector<std::string> env;    // NAME=value, set in the child before the body runs
    std::vector<std::string> unset;  // names removed from the child's environment
    int timeout_seconds = 60;        // then the child is killed
};

struct ChildResult {
    int exit_code = -1;  // -1 when it did not exit normally
    int signal = 0;      // the signal that ended it, or 0
    bool timed_out = false;
    std::string out;     // what it wrote to descriptor 1
    std::string err;     // ... and to descriptor 2
    std::string report;  // what it passed to report()
};

// Forks; the child's standard input is /dev/null, descriptors 1 and 2 are
// pipes to the test. The child runs `body`, flushes its streams and ends
// with _exit of the body's result (126 if it threw). A body may end the
// process itself (exit, abort, a signal).
ChildResult run_in_child(const std::function<int()> &body, const ChildOptions &options = {});

// In a child of run_in_child or run_on_pty: appends `text` to the report.
void report(const std::string &text);

// The text of a result for a failure message.
std::string describe(const ChildResult &result);

namespace detail {
// Shared by the two runners. In the child: takes `report_fd` as the report
// channel, applies the environment of `options`, runs `body`, flushes the
// streams and ends with _exit of the body's result (126 if it threw).
[[noreturn]] void run_body(int report_fd, const std::function<int()> &body,
                           const ChildOptions &options);
// In the test: reads each of `fds` into its sink until every one has ended
// (end of file or an error), then reaps the child `pid` into `result`; past
// the options' time-out the child is killed and `result.timed_out` set.
// Closes the descriptors.
void await(int pid, std::span<int> fds, std::span<std::string *const> sinks,
           const ChildOptions &options, ChildResult &result);
// The child's end of the report channel.
extern int report_fd;
}  // namespace detail

}  // namespace testsupport

#endif
