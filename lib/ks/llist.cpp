// Layer 3: above the message core.
//
// Intrusive circular doubly linked lists: the caller owns nodes and heads.
#include "ks/llist.h"
#include "ks/pfm.h"
#include "ks_assert.h"

namespace {

// A head that was never used (both links null) becomes an empty circle.
void init_head(llist_d_node_t *head)
{
    if (head->next == nullptr && head->prev == nullptr)
        head->next = head->prev = head;
}

// When `before` is the head, the node becomes the tail, since the circle's last node is the head's
// `prev`.
void link_before(llist_d_node_t *node, llist_d_node_t *before)
{
    node->next = before;
    node->prev = before->prev;
    // Must precede the next line, which overwrites the only link to the old predecessor.
    before->prev->next = node;
    before->prev = node;
}

}  // namespace

extern "C" void llist_d_insert(llist_d_node_t *head, void *data, llist_d_node_t *node,
                               llist_d_cmp_t placement)
{
    init_head(head);
    node->data = data;
    llist_d_node_t *before = head;  // at the tail
    if (placement == LLIST_D_AT_FRONT) {
        before = head->next;
    } else if (placement != LLIST_D_AT_TAIL) {
        before = head->next;
        // Stops at the first element that compares below 1: with a comparator returning the
        // difference, 5 put into 3, 5, 8 passes 3 (2) and stops at 5 (0), so it lands ahead of its
        // equal.
        while (before != head && placement(data, before->data) >= 1)
            before = before->next;
    }
    link_before(node, before);
}

extern "C" void llist_d_insert_before(llist_d_node_t *head, void *data, llist_d_node_t *node,
                                      llist_d_node_t *before)
{
    init_head(head);
    node->data = data;
    link_before(node, before);
}

extern "C" void *llist_d_remove(llist_d_node_t *node)
{
    KS_ASSERT(node->next != nullptr && node->prev != nullptr,
              "elem->next != NULL && elem->prev != NULL");
    node->prev->next = node->next;
    node->next->prev = node->prev;
    void *data = node->data;
    // Null links mark the node as unlinked, so removing it twice fails the assertion above.
    node->next = node->prev = nullptr;
    node->data = nullptr;
    return data;
}

extern "C" void llist_d_remove_list(llist_d_node_t *head)
{
    // A never-used head has a null `next`, which the loop below would pass on as a node.
    if (head->next == nullptr && head->prev == nullptr)
        return;
    while (head->next != head)
        llist_d_remove(head->next);
}
