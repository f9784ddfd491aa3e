// Layer 2: the message core, above the framework and the storage.
//
// Log files and daemon logging: the state that the print pipeline routes by.
// The operations that open logs and set up daemons need the file, date and
// identity modules above this layer; they are in imsg_logfile.cpp, which
// installs the hook below when it is loaded. A program that does not link
// them never opens a log nor becomes a daemon, and the hook stays null.
#include "imsg_internal.h"

namespace ks_imsg {

constinit LogState lg;
constinit log_hook_fn log_before_print_hook = nullptr;

bool daemon_active()
{
    return lg.daemon_name != nullptr &&
           !(lg.suspended_err != nullptr && lg.suspended_out != nullptr);
}

void log_before_print()
{
    if (log_before_print_hook != nullptr)
        log_before_print_hook();
}

}  // namespace ks_imsg

using namespace ks_imsg;

extern "C" int imsg_log_ref_count(void)
{
    ensure_init();
    return lg.nesting;
}

extern "C" int imsg_am_daemon(void)
{
    ensure_init();
    return lg.daemon_name != nullptr;
}
