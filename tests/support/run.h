// Running a real program in a child process: given arguments, working
// directory and standard input; standard output and error captured.
#ifndef TEST_SUPPORT_RUN_H
#define TEST_SUPPORT_RUN_H

#include <string>
#include <vector>

namespace testsupport {

struct RunOptions {
    std::string cwd;                   // empty: the test's own
    std::string input;                 // written to the child's standard input
    std::string stdin_path;            // instead of input: this file is standard input
    std::string stdout_path;           // instead of capturing: standard output goes here
    std::vector<std::string> env;      // extra NAME=value settings
    int timeout_seconds = 120;         // then the child is killed
    // With both set (the test running as root), the child runs as this user
    // and group, in no other group; its descriptors are set up before.
    int uid = -1;
    int gid = -1;
    int umask = -1;                    // the child's file creation mask; -1: the test's
};

struct RunResult {
    int exit_code = -1;   // -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, or 0
    bool timed_out = false;
    std::string out;
    std::string err;
};

RunResult run(const std::vector<std::string> &argv, const RunOptions &options = {});

// A child started without waiting for it, for tests that act on it while
// it runs (signals). Its standard input is /dev/null unless stdin_path is
// set; standard output and error go to the given files (or /dev/null).
struct Spawned {
    int pid = -1;
};
Spawned spawn(const std::vector<std::string> &argv, const RunOptions &options,
              const std::string &stderr_path = "");

// Waits for the child to end, at most timeout_seconds (then kills it and
// reports timed_out). Only exit_code, signal and timed_out are filled.
RunResult wait_for(Spawned child, int timeout_seconds = 120);

}  // namespace testsupport

#endif
