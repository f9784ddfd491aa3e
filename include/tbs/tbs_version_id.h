/* Layer 3: above the message core. */
/* tbs version identification: every component carries three operations
 * named after its symbol: print its version line, format it into a buffer,
 * and hand out its notice banner.
 *
 *     vxgzip_print_verid();            "vxgzip<pad to 33> 1.0.0.0 (<date>)\n"
 *     vxgzip_sprintf_verid(buf);       the same line into buf (room for it)
 *     vxgzip_copyright_array();        9 framed lines of 73 characters, then
 *                                      a null pointer; static, never freed
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef TBS_TBS_VERSION_ID_H
#define TBS_TBS_VERSION_ID_H

#include "ks/ks_api.h"

/* Width of the name field of the version line. */
#define TBS_VER_NAME_WIDTH 33

/* Declares the three operations of the component with symbol `sym`. */
#define TBS_DECLARE_VERSION_ID(sym)                       \
    KS_API void sym##_print_verid(void);                  \
    KS_API void sym##_sprintf_verid(char *dest);          \
    KS_API const char *const *sym##_copyright_array(void);

KS_BEGIN_DECLS

TBS_DECLARE_VERSION_ID(vxgzip)

KS_END_DECLS

#endif
