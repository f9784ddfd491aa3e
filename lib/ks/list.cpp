// Layer 3: above the message core.
//
// Attribute lists: singly linked, elements allocated from the list's area
// (or the heap), links changed with signals inhibited so that a handler of
// the process framework never sees a half-linked list.
#include <climits>
#include <cstdint>
#include <cstring>

#include "ks/imsg.h"
#include "ks/list.h"
#include "ks/pfm.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "list_msg.h"

namespace {

constexpr const char *kSubsys = "ks/list";

using namespace list_msg;

}  // namespace

struct list {
    list_elem_t *first;
    list_elem_t *last;  // null exactly when the list is empty
    stg_area_t *area;   // STG_AREA_HEAP: the heap
    size_t attr_size;
};

// The attribute block follows the two words, aligned as they are.
struct list_elem {
    list_elem_t *next;
    void *data;
};

namespace {

unsigned char *attrs_of(list_elem_t *elem)
{
    return reinterpret_cast<unsigned char *>(elem + 1);
}

// A %d argument of the catalogued texts.
int as_int(size_t n)
{
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// Allocation failure is fatal for these lists: the message, then a panic.
void *allocate(stg_area_t *area, size_t size, int line)
{
    void *p = stg_alloc(area, size);
    if (p == nullptr) {
        imsg_print_shared(IMSG_ERROR, kSubsys, &_list_ks_msg_table, kMsgNoStorage);
        pfm_panic(__FILE__, line);
    }
    return p;
}

list_elem_t *new_elem(const list_t *list, void *data)
{
    size_t size = list->attr_size > SIZE_MAX - sizeof(list_elem_t)
                      ? SIZE_MAX  // fails in the heap as in an area
                      : sizeof(list_elem_t) + list->attr_size;
    auto elem = static_cast<list_elem_t *>(allocate(list->area, size, __LINE__));
    elem->next = nullptr;
    elem->data = data;
    return elem;
}

// Links a fresh element after the last one.
void link_last(list_t *list, list_elem_t *elem)
{
    pfm_inhibit();
    if (list->last != nullptr)
        list->last->next = elem;
    else
        list->first = elem;
    list->last = elem;
    pfm_enable();
}

}  // namespace

extern "C" list_t *list_create(stg_area_t *area, size_t attr_size)
{
    auto list = static_cast<list_t *>(allocate(area, sizeof(list_t), __LINE__));
    *list = {nullptr, nullptr, area, attr_size};
    return list;
}

extern "C" void list_destroy(list_t *list)
{
    if (list == nullptr || list->area != STG_AREA_HEAP)
        return;
    for (list_elem_t *e = list->first, *next; e != nullptr; e = next) {
        next = e->next;
        stg_free(e);
    }
    stg_free(list);
}

extern "C" int list_is_empty(const list_t *list)
{
    return list == nullptr || list->last == nullptr;
}

extern "C" size_t list_length(const list_t *list)
{
    size_t n = 0;
    for (const list_elem_t *e = list != nullptr ? list->first : nullptr; e != nullptr; e = e->next)
        n++;
    return n;
}

extern "C" list_elem_t *list_append(list_t *list, void *data)
{
    list_elem_t *elem = new_elem(list, data);
    link_last(list, elem);
    return elem;
}

extern "C" list_elem_t *list_insert(list_t *list, list_elem_t *after, void *data)
{
    list_elem_t *elem = new_elem(list, data);
    pfm_inhibit();
    if (after != nullptr) {
        elem->next = after->next;
        after->next = elem;
    } else {
        elem->next = list->first;
        list->first = elem;
    }
    if (elem->next == nullptr)
        list->last = elem;
    pfm_enable();
    return elem;
}

extern "C" void list_remove(list_t *list, list_elem_t *elem)
{
    if (elem == nullptr)
        return;
    pfm_inhibit();
    bool found = true;
    if (list->first == elem) {
        list->first = elem->next;
        if (list->last == elem)
            list->last = nullptr;
    } else {
        list_elem_t *pred = list->first;
        while (pred != nullptr && pred->next != elem)
            pred = pred->next;
        if (pred != nullptr) {
            pred->next = elem->next;
            if (list->last == elem)
                list->last = pred;
        } else {
            found = false;  // not in this list: nothing changes
        }
    }
    pfm_enable();
    if (found && list->area == STG_AREA_HEAP)
        stg_free(elem);
}

extern "C" list_elem_t *list_next(const list_t *list, const list_elem_t *elem, void **data)
{
    list_elem_t *next = elem != nullptr ? elem->next : list != nullptr ? list->first : nullptr;
    if (data != nullptr)
        *data = next != nullptr ? next->data : nullptr;
    return next;
}

extern "C" list_elem_t *list_final(const list_t *list, void **data)
{
    list_elem_t *last = list != nullptr ? list->last : nullptr;
    if (data != nullptr)
        *data = last != nullptr ? last->data : nullptr;
    return last;
}

extern "C" void list_concat(list_t *dest, const list_t *src)
{
    // The source's end as the call found it: when the source is the
    // destination, the copies appended here are not copied again.
    const list_elem_t *end = src->last;
    if (end == nullptr)
        return;
    size_t count = src->attr_size < dest->attr_size ? src->attr_size : dest->attr_size;
    for (list_elem_t *e = src->first;; e = e->next) {
        list_elem_t *copy = new_elem(dest, e->data);
        std::memcpy(attrs_of(copy), attrs_of(e), count);
        link_last(dest, copy);
        if (e == end)
            break;
    }
}

extern "C" void list_set_attrs(list_t *list, list_elem_t *elem, size_t count, const void *src)
{
    if (count > list->attr_size) {
        imsg_print_shared(IMSG_ERROR, kSubsys, &_list_ks_msg_table, kMsgAttrsTooLarge,
                          as_int(count), as_int(list->attr_size));
        pfm_panic(__FILE__, __LINE__);
    }
    std::memcpy(attrs_of(elem), src, count);
}

extern "C" void *list_get_attrs(const list_t *list, list_elem_t *elem, size_t *size)
{
    if (size != nullptr)
        *size = list->attr_size;
    return attrs_of(elem);
}

extern "C" void list_set_data(list_t *, list_elem_t *elem, void *data)
{
    elem->data = data;
}

extern "C" void *list_get_data(const list_t *, const list_elem_t *elem)
{
    return elem->data;
}
