/* Layer 0 (base): needs only the C library. */
/* strutl_scramble: scrambling of short texts (obfuscation, not secrecy).
 * Part of ks/strutl.h, which users include and which states the
 * conventions of the string module (characters of the current locale,
 * buffer sizes, results in areas).
 *
 * A reversible scrambling of short texts into a 64-character alphabet,
 * different from one second to the next. It is obfuscation, NOT secrecy:
 * the key is carried in the scrambled text itself and anybody can undo it.
 * Never use it for passwords, credentials or anything else that must stay
 * secret; nothing in the library uses it.
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_STRUTL_SCRAMBLE_H
#define KS_STRUTL_SCRAMBLE_H

#include <stddef.h>

#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* Writes the scrambled form of `text` into `out` of `out_size` bytes:
 * 4 characters per 3 bytes, a filler for a last short group, and a closing
 * character. Returns 0, or 1 when `out_size` is too small. */
KS_API int strutl_extract_head(const char *text, char *out, size_t out_size);
/* Writes the text of `scrambled` back into `out` of `out_size` bytes.
 * Returns 0, or 1 for an empty input, a character outside the alphabet, or
 * an `out_size` too small. */
KS_API int strutl_extract_tail(const char *scrambled, char *out, size_t out_size);

KS_END_DECLS

#endif
