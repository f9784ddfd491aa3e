// Layer 2: the message core, above the framework and the storage.
//
// Log files and daemon logging: the state that the print pipeline routes by.
// The operations that open logs and set up daemons come with their own
// module work; until then no log is ever open and the process is never a
// daemon, and the hooks below do nothing.
#include "imsg_internal.h"

namespace ks_imsg {

constinit LogState lg;

bool daemon_active()
{
    return lg.daemon_name != nullptr &&
           !(lg.suspended_err != nullptr && lg.suspended_out != nullptr);
}

void log_before_print()
{
    // Re-opening a due daemon log and draining its pipes need a daemon; no
    // process becomes one yet.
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
