/* Layer 1: the storage. */
/* stg heap: the library's allocation functions. They behave like the
 * system's, except that a failure prints "No more memory available.\n" as an
 * error and returns null with errno ENOMEM. Every allocation of the library
 * goes through them or through storage areas (ks/stg_area.h).
 *
 * Checked mode: when the first allocation of the process finds the storage
 * subsystem traced at level 1 (TRACE_VERBOSITY of 1 or more, TRACE_SUBSYS
 * naming "ks/stg" or "*"), every block gets a size header and a guard of
 * 8 to 15 bytes after its data; a fresh block's data reads as 0xFF bytes,
 * an overwritten guard is reported when the block is freed or resized, and a
 * freed block is overwritten with a fill pattern. The mode stays for the
 * life of the process. At level 5 every call is traced.
 *
 * Sizes are computed in size_t; a size that cannot be represented with the
 * block's bookkeeping is an allocation failure like any other.
 *
 * As thread-safe as the system allocator and the message core's tracing
 * checks.
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_STG_HEAP_H
#define KS_STG_HEAP_H

#include <stddef.h>

#include "ks/imsg.h"
#include "ks/ks_api.h"

KS_BEGIN_DECLS

KS_API extern const ks_msg_table_t _stg_ks_msg_table; /* "ks/stg", set 6 */

/* A new block of `size` bytes (0 counts as 1), aligned as malloc's; caller
 * frees with stg_free. Null on failure (message printed, errno ENOMEM). */
KS_API void *stg_malloc(size_t size);
/* `p` (from these functions, or null) resized to `size` bytes (0 counts as
 * 1); bytes beyond the old size are not set. Caller frees the result with
 * stg_free. Null on failure (message printed, errno ENOMEM), and then `p` is
 * still valid. */
KS_API void *stg_realloc(void *p, size_t size);
/* Releases a block of these functions; null does nothing. */
KS_API void stg_free(void *p);
/* A copy of `s` in a new block; caller frees with stg_free. Null on failure
 * (message printed, errno ENOMEM), or for a null `s` (errno EINVAL, nothing
 * printed). */
KS_API char *stg_strdup(const char *s);

KS_END_DECLS

#endif
