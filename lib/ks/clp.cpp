// Layer 3: above the message core.
//
// Command-line parsing and the command history: the current command.
#include <cstdio>
#include <cstring>

#include "imsg_internal.h"
#include "ks/clp.h"
#include "ks/strutl.h"

namespace {

constexpr size_t kCommandSize = 256;
char current_command[kCommandSize + 1] = "No command";

}  // namespace

extern "C" void clp_log_cl_args(const char *command, int argc, char **argv)
{
    strutl_cpy_buf(current_command, command != nullptr ? command : "", sizeof current_command);
    size_t len = std::strlen(current_command);
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; i++) {
        size_t arg = std::strlen(argv[i]);
        // Later, shorter arguments are not tried: the line stays in order.
        if (len + arg + 3 > kCommandSize)
            break;
        std::snprintf(current_command + len, sizeof current_command - len, " '%s'", argv[i]);
        len += arg + 3;
    }
}

extern "C" const char *clp_get_command(void)
{
    return current_command;
}

namespace {

// The message core records the command when the application's name is set
// under tracing.
[[gnu::constructor]] void install_command_recorder()
{
    ks_imsg::record_command = clp_log_cl_args;
}

}  // namespace
