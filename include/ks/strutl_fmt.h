/* Layer 0 (base): needs only the C library. */
/* strutl_fmt: the scanner of printf conversion directives.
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
#ifndef KS_STRUTL_FMT_H
#define KS_STRUTL_FMT_H

#include <stddef.h>

#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* Kinds of printf conversion directives; valid kinds lie strictly between
 * strutl_printf_kind_null and strutl_printf_kind_end_marker. */
enum strutl_printf_kind {
    strutl_printf_kind_null = 1,
    strutl_printf_kind_percent = 2,   /* "%%", takes no argument */
    strutl_printf_kind_pointer = 3,   /* p */
    strutl_printf_kind_string = 4,    /* s */
    strutl_printf_kind_double = 5,    /* e f g E G */
    strutl_printf_kind_int = 6,       /* d i; no length or h */
    strutl_printf_kind_uint = 7,      /* c o u x X; no length or h; also lc (a wint_t) */
    strutl_printf_kind_long = 8,      /* d i with l */
    strutl_printf_kind_ulong = 9,     /* o u x X with l */
    strutl_printf_kind_longlong = 10, /* d i with ll */
    strutl_printf_kind_ulonglong = 11, /* c o u x X with ll */
    strutl_printf_kind_end_marker = 12
};

/* Finds the first conversion directive of `fmt` at or after byte `start`:
 * "%", any run of the flags " #'+-0", a width ("*" or digits), a precision
 * ("." and "*" or digits), a length (hh is not one), a conversion. Returns 1
 * when found: `dst` (of `dst_size` bytes; 0 writes nothing) holds the
 * directive from its '%' to its conversion character, cut to fit and
 * terminated; *next the index after it, *kind its kind, *star_width /
 * *star_precision 1 for a '*' width / precision. Returns 0 when none was
 * found: *next is the index of the terminating zero, or of the '%' of an
 * incomplete or unknown directive (n, F, a, L, ...), and *kind is
 * strutl_printf_kind_null or the long kind of an "l" / "ll" read before the
 * directive broke off. */
KS_API int strutl_find_printf_directive(const char *fmt, int start, size_t dst_size, char *dst,
                                        int *next, int *kind, int *star_width,
                                        int *star_precision);

KS_END_DECLS

#endif
