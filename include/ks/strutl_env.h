/* Layer 3: above the message core. */
/* strutl_env: expansion of environment-variable references in a text.
 * Part of ks/strutl.h, which users include and which states the
 * conventions of the string module (characters of the current locale,
 * buffer sizes, results in areas).
 *
 * References are $NAME (the longest run of letters, digits and "_" of the
 * locale) and ${NAME} (up to the next "}" or the end); a backslash takes
 * the next character as it is ("\$HOME" is "$HOME"), a "$" before anything
 * else stays. An unset variable expands to nothing. Variables are read with
 * secure_getenv: in a set-user-id or set-group-id program none is taken
 * from the environment. The results are new heap strings; the caller frees
 * them with stg_free. Null when memory is short (errno ENOMEM).
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_STRUTL_ENV_H
#define KS_STRUTL_ENV_H

#include <stddef.h>

#include "ks/ks_api.h"
#include "ks/stg_area.h"

KS_BEGIN_DECLS

/* One pass. */
KS_API char *strutl_expand_evs(const char *s);
/* One pass; *expanded (if not null) receives 1 when a reference was found,
 * expanded or not, else 0. */
KS_API char *strutl_expand_evs_status(const char *s, int *expanded);
/* Passes until one finds no reference, at most `max_passes` + 1 of them
 * (0 means 8); still finding references then (a variable that refers to
 * itself) gives null with errno EINVAL, as does a negative `max_passes`. */
KS_API char *strutl_expand_evs_iterate(const char *s, int max_passes);
/* Appends the first `n` bytes of `src` (fewer if it ends before) to
 * *result as a new block of the combined length plus one in `area` (the old
 * block stays in the area); with nothing to append it only makes sure that
 * *result exists (a new empty string). Returns the new *result; null when
 * memory is short (message printed, errno ENOMEM; *result unchanged). */
KS_API char *strutl_ev_strncat(char **result, const char *src, size_t n, stg_area_t *area);

KS_END_DECLS

#endif
