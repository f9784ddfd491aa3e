/* Layer 0 (base): needs only the C library. */
/* ks product: where the product lives and how its interface behaves.
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_KS_PRODUCT_H
#define KS_KS_PRODUCT_H

#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* Interface switches from NORVA_FORCE_GUI, NORVA_WEB_GUI, NORVA_PTX_DYNAMIC,
 * NORVA_WEB_QPROMPT and NORVA_NO_BOLD, decided once per process: unset is
 * off; a value starting with a digit whose number is 0 is off; an empty value
 * is off, except for ks_no_bold where it is on; anything else is on.
 * Return 0 or 1. */
KS_API int ks_force_gui(void);
KS_API int ks_web_gui(void);
KS_API int ks_ptx_dynamic(void);
KS_API int ks_web_qprompt(void);
KS_API int ks_no_bold(void);

KS_END_DECLS

#endif
