/* Layers 0 to 3: stepping, case, bounded copies in 0; collation in 1; the rest in 3. */
/* strutl: strings in the current locale's encoding.
 *
 * Every operation that walks through text steps by characters of the
 * current locale (LC_CTYPE as the process set it; the library never calls
 * setlocale): a character is what mblen finds at a position, and a byte at
 * which the platform finds no valid character counts as a character of
 * length 1, so that a scan always advances. In a single-byte locale
 * (MB_CUR_MAX below 2) characters are bytes. Locales with shift states are
 * not supported.
 *
 * Sizes of output buffers are given in bytes, the terminating zero
 * included. Positions are byte indexes from the start of a string; where a
 * position argument takes -1 for "no limit", pass (size_t)-1.
 *
 * Results "in an area" are allocated with stg_alloc from the storage area
 * given (ks/stg_area.h) and live until that area is freed or deleted; with
 * STG_AREA_HEAP they are heap blocks that the caller frees with stg_free.
 * STG_AREA_NULL is no area: passing it fails an assertion.
 *
 * The module keeps a little static state (the one-character buffer, the
 * tokenizer position, the digit and flag-text buffers): the functions that
 * use it say so and are not for use in several threads at once.
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_STRUTL_H
#define KS_STRUTL_H

#include "ks/imsg.h"
#include "ks/ks_api.h"
#include "ks/strutl_char.h"
#include "ks/strutl_utf.h"
#include "ks/strutl_search.h"
#include "ks/strutl_build.h"
#include "ks/strutl_token.h"
#include "ks/strutl_file.h"
#include "ks/strutl_cvt.h"
#include "ks/strutl_env.h"
#include "ks/strutl_flags.h"
#include "ks/strutl_fmt.h"
#include "ks/strutl_scramble.h"

KS_BEGIN_DECLS

KS_API extern const ks_msg_table_t _strutl_ks_msg_table; /* "ks/strutl", set 8 */

KS_END_DECLS

#endif
