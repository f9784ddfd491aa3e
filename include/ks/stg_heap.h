/* stg heap: the library's allocation functions. They behave like the
 * system's, except that a failure prints "No more memory available.\n" as an
 * error and returns null with errno ENOMEM. Every allocation of the library
 * goes through them or through storage areas. */
#ifndef KS_STG_HEAP_H
#define KS_STG_HEAP_H

#include <stddef.h>

#include "ks/imsg.h"
#include "ks/ks_api.h"

KS_BEGIN_DECLS

KS_API extern const ks_msg_table_t _stg_ks_msg_table; /* "ks/stg", set 6 */

/* A new block of `size` bytes (0 counts as 1); caller frees with stg_free.
 * Null on failure (message printed, errno ENOMEM). */
KS_API void *stg_malloc(size_t size);
/* `p` (from these functions, or null) resized to `size` bytes; caller frees
 * with stg_free. Null on failure (message printed, errno ENOMEM), and then
 * `p` is still valid. */
KS_API void *stg_realloc(void *p, size_t size);
/* Releases a block of these functions; null does nothing. */
KS_API void stg_free(void *p);
/* A copy of `s` in a new block; caller frees with stg_free. Null on failure
 * (message printed, errno ENOMEM). */
KS_API char *stg_strdup(const char *s);

KS_END_DECLS

#endif
