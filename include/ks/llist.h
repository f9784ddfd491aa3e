/* Layer 3: above the message core. */
/* llist: intrusive circular doubly linked lists. The caller owns the nodes
 * (usually embedded in its own records) and the head, a node of which only
 * the links are used. A head whose links are both null is an empty list
 * that has never been used; the first insertion makes it point to itself.
 * A node that is in no list has both links null: set them so before its
 * first insertion.
 *
 * Misuse (removing a node that is not linked) is a failed assertion. The
 * lists take no locks; callers lock around them.
 *
 * Threads: the module has no state of its own. A list that several threads
 * use is locked around every call by its users (with a vxthread recursive
 * mutex, ks/vxthread.h, or inside the library critical section).
 */
#ifndef KS_LLIST_H
#define KS_LLIST_H

#include "ks/ks_api.h"

KS_BEGIN_DECLS

typedef struct llist_d_node {
    struct llist_d_node *next;
    struct llist_d_node *prev;
    void *data;
} llist_d_node_t;

/* Placement of llist_d_insert: a comparison of the new data with a node's
 * data; a result of 1 or more means "after this node". */
typedef int (*llist_d_cmp_t)(void *new_data, void *node_data);
#define LLIST_D_AT_TAIL ((llist_d_cmp_t)0)
#define LLIST_D_AT_FRONT ((llist_d_cmp_t)1)

/* Links `node`, holding `data`, into the list of `head`: at the tail
 * (LLIST_D_AT_TAIL), at the front (LLIST_D_AT_FRONT), or before the first
 * node for which `placement` gives less than 1, so that a list kept this
 * way stays in ascending order and a new item goes before equal ones. */
KS_API void llist_d_insert(llist_d_node_t *head, void *data, llist_d_node_t *node,
                           llist_d_cmp_t placement);
/* Links `node`, holding `data`, just before `before` (a node of the list or
 * the head itself, which means at the tail). */
KS_API void llist_d_insert_before(llist_d_node_t *head, void *data, llist_d_node_t *node,
                                  llist_d_node_t *before);
/* Unlinks `node` and returns its data; its links and data become null. A
 * node that is not linked is a failed assertion. */
KS_API void *llist_d_remove(llist_d_node_t *node);
/* Unlinks every node of the list of `head`. */
KS_API void llist_d_remove_list(llist_d_node_t *head);

KS_END_DECLS

#endif
