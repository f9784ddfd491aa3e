/* Layer 1: the storage. */
/* stg areas: storage areas, pools from which a caller takes many small
 * blocks and which it frees all at once. Blocks are carved one after the
 * other out of chunks taken from the heap (ks/stg_heap.h); there is no free
 * of a single block. Chunk sizes grow by a settable factor or a fixed
 * increment and are capped at 102400 bytes (a larger request gets a chunk of
 * its own size on top). Every area in existence is registered, so that
 * stg_dump can list them.
 *
 *     stg_area_t *area = stg_create_area(1000);
 *     char *name = stg_area_strdup(area, "x");    valid until the area goes
 *     ...
 *     stg_delete_area(&area);                      area is now STG_AREA_NULL
 *
 * An area is used by one thread at a time; areas are created and deleted by
 * one thread at a time.
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_STG_AREA_H
#define KS_STG_AREA_H

#include <stddef.h>
#include <stdint.h>

#include "ks/ks_api.h"
#include "ks/stg_heap.h"

KS_BEGIN_DECLS

/* An area handle. Two values are not areas: STG_AREA_NULL (no area), and
 * STG_AREA_HEAP, with which stg_alloc is stg_malloc (such blocks are freed
 * one by one with stg_free). */
typedef struct stg_area stg_area_t;
#define STG_AREA_NULL ((stg_area_t *)0)
#define STG_AREA_HEAP ((stg_area_t *)1)

/* A new, empty area whose first chunk will have `first_size` bytes (later
 * chunks too, until stg_set_incr or stg_set_growth says otherwise). Released
 * with stg_delete_area. STG_AREA_NULL when memory is short (message printed,
 * errno ENOMEM). */
KS_API stg_area_t *stg_create_area(size_t first_size);

/* A block of `size` bytes, 8-byte aligned, from `area` (STG_AREA_HEAP: from
 * the heap, as stg_malloc). Lives until the area is freed or deleted; a
 * request of 0 bytes takes no space. Its bytes read 0xFF until written (0 in
 * an area of stg_set_zero), never what the heap held before; in the heap's
 * checked mode a byte found changed when it is handed out is reported as
 * corruption. Null when memory is short or `size` cannot be represented
 * (message printed, errno ENOMEM); the area stays usable. STG_AREA_NULL is a
 * failed assertion. */
KS_API void *stg_alloc(stg_area_t *area, size_t size);

/* Not for direct use: what stg_alloc's inline path reads. Every area record
 * begins with its cursor, the free part of its most recent chunk; an area
 * whose every allocation must go through the library (checked mode, no
 * chunk yet) keeps it empty. */
struct stg_area_cursor {
    unsigned char *cur;
    unsigned char *end;
};

/* The common case of stg_alloc without a call into the library (a call
 * through the PLT costs as much as the allocation itself): a block that fits
 * the cursor, allocations not traced. Anything else, a request of 0 bytes
 * and a size whose rounding wraps included, goes to the exported function. */
static inline void *stg_alloc_inline(stg_area_t *area, size_t size)
{
    if ((uintptr_t)area > (uintptr_t)STG_AREA_HEAP && imsg_get_desired_verbosity() < 5) {
        struct stg_area_cursor *c = (struct stg_area_cursor *)(void *)area;
        size_t rounded = (size + 7) & ~(size_t)7;
        if (rounded - 1 < (size_t)(c->end - c->cur)) {
            void *block = c->cur;
            c->cur += rounded;
            return block;
        }
    }
    return (stg_alloc)(area, size);
}
/* Each argument is evaluated once; (stg_alloc)(...) and &stg_alloc name the
 * exported function. */
#define stg_alloc(area, size) stg_alloc_inline((area), (size))

/* A copy of `s` in `area`, owned as a block of stg_alloc. Null for a null
 * `s` (nothing printed) or when memory is short (as stg_alloc). */
KS_API char *stg_area_strdup(stg_area_t *area, const char *s);

/* Settings of an area. For all three, STG_AREA_NULL is a failed assertion
 * and STG_AREA_HEAP changes nothing.
 * stg_set_incr: every chunk after the first gets `increment` bytes (before
 * the cap).
 * stg_set_growth: each new chunk gets `factor` times the size of the
 * previous one (before the cap); a factor of 1.0 or less, or not a number,
 * changes nothing. The growth factor wins over the increment, except for the
 * second chunk of an area with an increment.
 * stg_set_zero: chunks made from now on (and a chunk kept by stg_free_area)
 * are cleared to 0. */
KS_API void stg_set_incr(stg_area_t *area, size_t increment);
KS_API void stg_set_growth(stg_area_t *area, double factor);
KS_API void stg_set_zero(stg_area_t *area);

/* Frees every block of `area`. With `keep_one` the oldest chunk is kept
 * (emptied) for the next allocations; otherwise all chunks go back to the
 * heap. The area stays. STG_AREA_NULL and STG_AREA_HEAP do nothing. */
KS_API void stg_free_area(stg_area_t *area, int keep_one);
/* Frees the area `*area` with all its blocks and sets `*area` to
 * STG_AREA_NULL. A null `area`, STG_AREA_NULL and STG_AREA_HEAP do nothing. */
KS_API void stg_delete_area(stg_area_t **area);

/* Prints a summary line of `area` and a line per chunk, most recent first,
 * as ordinary messages (IMSG_OK). STG_AREA_NULL and STG_AREA_HEAP print
 * nothing. */
KS_API void stg_dump_area(stg_area_t *area);
/* stg_dump_area of every area in existence, in the order of their slots. */
KS_API void stg_dump(void);

KS_END_DECLS

#endif
