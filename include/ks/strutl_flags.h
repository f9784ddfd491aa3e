/* Layer 3: above the message core. */
/* strutl_flags: flag sets named by a table: to and from text.
 * Part of ks/strutl.h, which users include and which states the
 * conventions of the string module (characters of the current locale,
 * buffer sizes, results in areas).
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_STRUTL_FLAGS_H
#define KS_STRUTL_FLAGS_H

#include <stdint.h>

#include "ks/ks_api.h"

KS_BEGIN_DECLS

typedef struct strutl_flag_name {
    const char *name;
    uint32_t value; /* flag bits, usually one */
} strutl_flag_name_t;

/* The names of the set flags of the first `count` entries of `table`,
 * joined by `sep` (null or empty: one blank); an entry is named when any of
 * its bits is set. Bits no entry covers are added as " UNKNOWN(0x%x)".
 * Static buffer of 1024 bytes (cut to fit), overwritten by the next call;
 * not for several threads. Null only when that buffer cannot be allocated
 * on the first call. */
KS_API char *strutl_flags_to_str(unsigned flags, const char *sep, const strutl_flag_name_t *table,
                                 int count);

/* The flags named in `text`, names separated by the whole string `sep`
 * (null or empty: one blank); with `case_sensitive` 0 names compare by the
 * locale after lower-casing. *bad receives null on success, or a pointer
 * into `text` at the first unknown (or empty) name, and then the result is
 * 0. An empty text gives 0 with *bad null. When memory is short: 0, *bad =
 * text, errno ENOMEM. */
KS_API unsigned strutl_flags_from_str(const char *text, int case_sensitive, const char *sep,
                                      const strutl_flag_name_t *table, unsigned count,
                                      const char **bad);

/* The names of the flags whose bits are all set, as an array of *n heap
 * strings in *names (the last one " UNKNOWN(0x%x)" when bits remain);
 * release it with strutl_free_str_list. Returns the bits no named entry
 * covered. When memory is short: *names null, *n 0, errno ENOMEM, and the
 * result is `flags`. */
KS_API unsigned strutl_flags_to_str_list(unsigned flags, const strutl_flag_name_t *table,
                                         int count, char ***names, unsigned *n);
/* Releases an array of strutl_flags_to_str_list and its strings; null does
 * nothing. */
KS_API void strutl_free_str_list(char **names, unsigned n);

KS_END_DECLS

#endif
