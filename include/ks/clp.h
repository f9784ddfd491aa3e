/* Layer 3: above the message core. */
/* clp: command-line parsing, the command stack and command history. */
#ifndef KS_CLP_H
#define KS_CLP_H

#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* Makes `command` and the first `argc` arguments of `argv` (each quoted) the
 * current command, cut to 256 characters. */
KS_API void clp_log_cl_args(const char *command, int argc, char **argv);

/* The current command ("No command" at start); the module's buffer, changed
 * by the next clp_log_cl_args. Never null. */
KS_API const char *clp_get_command(void);

KS_END_DECLS

#endif
