/* Layer 0 (base): needs only the C library. */
/* strutl_utf: conversions between UTF-8 and UTF-16, and from Shift-JIS to
 * EUC-JP.
 * Part of ks/strutl.h, which users include and which states the
 * conventions of the string module (characters of the current locale,
 * buffer sizes, results in areas).
 *
 * UTF-16 code units are kept one per 32-bit cell. The target sizes count
 * the converted text only: the terminating zero (byte or cell) is written
 * behind the last converted character and may land at target[target_size]
 * or target[target_units], so the caller's buffer holds one element more
 * than the size passed. The conversions print nothing.
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_STRUTL_UTF_H
#define KS_STRUTL_UTF_H

#include <stddef.h>
#include <stdint.h>

#include "ks/ks_api.h"

KS_BEGIN_DECLS

#define STRUTL_UTF_OK 0               /* all input converted */
#define STRUTL_UTF_SOURCE_EXHAUSTED 1 /* the input ends inside a UTF-8 sequence */
#define STRUTL_UTF_TARGET_EXHAUSTED 3 /* the output space ran out */

/* Converts `source_units` UTF-16 units to UTF-8 in `target`. A surrogate
 * pair becomes one four-byte sequence; an unpaired surrogate is encoded
 * like any other value; a value above 0x1FFFFF becomes U+FFFD. When a
 * sequence does not fit, a zero byte is written where it would have begun.
 * Returns a STRUTL_UTF_ result. */
KS_API int strutl_utf16to8(char *target, const uint32_t *source, size_t source_units,
                           size_t target_size);

/* Converts `source_len` bytes of UTF-8 to UTF-16 units in `target`.
 * Continuation bytes are not checked and over-long forms are accepted; a
 * value above 0x10FFFF becomes U+FFFD. *consumed receives the number of
 * source bytes of the characters stored, so that a caller that resumes
 * after STRUTL_UTF_TARGET_EXHAUSTED or STRUTL_UTF_SOURCE_EXHAUSTED starts
 * at the first character not converted. Returns a STRUTL_UTF_ result. */
KS_API int strutl_utf8to16(uint32_t *target, const char *source, size_t source_len,
                           size_t target_units, size_t *consumed);

/* The EUC-JP code of the Shift-JIS double-byte character `c1` `c2` (only
 * their low 8 bits count; no range check); its high and low bytes are
 * stored where `euc_hi` and `euc_lo` are not null. */
KS_API unsigned strutl_cvt_sjis_to_euc(int c1, int c2, unsigned char *euc_hi,
                                       unsigned char *euc_lo);

KS_END_DECLS

#endif
