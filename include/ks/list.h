/* Layer 3: above the message core. */
/* list: singly linked lists whose elements carry one data word and an
 * attribute block of a size fixed per list. The list record and its
 * elements are allocated from a storage area, or from the heap when the
 * list is made with STG_AREA_HEAP (then elements are freed one by one).
 *
 * Links are changed with signals inhibited (ks/pfm.h), so that a handler of
 * the process framework that walks a list always finds it whole. The lists
 * take no locks: one thread at a time.
 *
 * Running out of memory is fatal here: "Unable to allocate storage\n" is
 * printed and the process aborts (pfm_panic); no operation returns null for
 * want of memory.
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_LIST_H
#define KS_LIST_H

#include <stddef.h>

#include "ks/imsg.h"
#include "ks/ks_api.h"
#include "ks/stg_area.h"

KS_BEGIN_DECLS

KS_API extern const ks_msg_table_t _list_ks_msg_table; /* "ks/list", set 7 */

typedef struct list list_t;
typedef struct list_elem list_elem_t;

/* A new empty list whose elements carry `attr_size` attribute bytes,
 * allocated in `area` (STG_AREA_HEAP: the heap). Lives as long as the area,
 * or until list_destroy for a heap list. Never null: out of memory panics. */
KS_API list_t *list_create(stg_area_t *area, size_t attr_size);
/* A heap list: frees its elements and the record. A list in an area: does
 * nothing (the area's memory goes with the area). Null does nothing. */
KS_API void list_destroy(list_t *list);

/* 1 when `list` is null or empty, else 0. */
KS_API int list_is_empty(const list_t *list);
/* The number of elements; 0 for a null list. */
KS_API size_t list_length(const list_t *list);

/* A new last element holding `data`; its attributes are not initialised.
 * Owned by the list. Never null. */
KS_API list_elem_t *list_append(list_t *list, void *data);
/* A new element holding `data` after `after` (null: at the front). Owned by
 * the list. Never null. */
KS_API list_elem_t *list_insert(list_t *list, list_elem_t *after, void *data);
/* Unlinks `elem`, and frees it in a heap list. An element that is not in
 * the list leaves the list unchanged. */
KS_API void list_remove(list_t *list, list_elem_t *elem);

/* The element after `elem` (the first one for null), or null at the end;
 * its data, or null, is stored in *data when `data` is not null. Owned by
 * the list. */
KS_API list_elem_t *list_next(const list_t *list, const list_elem_t *elem, void **data);
/* The last element or null; its data (or null) stored as by list_next. */
KS_API list_elem_t *list_final(const list_t *list, void **data);

/* Appends to `dest` a copy of each element of `src` in order, as it is when
 * the call starts (a list concatenated to itself doubles once): the data
 * and the first min(source, destination attribute size) attribute bytes. */
KS_API void list_concat(list_t *dest, const list_t *src);

/* Copies `count` bytes from `src` into the attribute block of `elem`. More
 * bytes than the list's attribute size print "Attempt to store %d attribute
 * bytes in list providing %d bytes.\n" and panic. */
KS_API void list_set_attrs(list_t *list, list_elem_t *elem, size_t count, const void *src);
/* The attribute block of `elem` (owned by the list, aligned for any
 * pointer-sized field); the list's attribute size is stored in *size when
 * `size` is not null. */
KS_API void *list_get_attrs(const list_t *list, list_elem_t *elem, size_t *size);

KS_API void list_set_data(list_t *list, list_elem_t *elem, void *data);
KS_API void *list_get_data(const list_t *list, const list_elem_t *elem);

KS_END_DECLS

#endif
