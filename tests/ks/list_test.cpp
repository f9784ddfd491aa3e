// Attribute lists from an area and from the heap, and the intrusive doubly
// linked lists, in child processes (failures abort, and the framework
// initialises itself on first use). A real second process signals a list
// user while it changes its list; the handler walks the list. Read-only
// pages show, for every kind of list operation, that its first link write
// happens with signals inhibited.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "ks/imsg.h"
#include "ks/list.h"
#include "ks/llist.h"
#include "ks/pfm.h"
#include "ks/stg_area.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {


void *word(uintptr_t n)
{
    return reinterpret_cast<void *>(n);
}

uintptr_t num(void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// The data words of `list` from first to last, as "1,2,3", and a mark when
// the walk does not end at list_final.
std::string contents(const list_t *list)
{
    std::string text;
    void *data = nullptr;
    const list_elem_t *e = nullptr, *last = nullptr;
    while ((e = list_next(list, e, &data)) != nullptr) {
        if (!text.empty())
            text += ',';
        text += std::to_string(num(data));
        last = e;
    }
    if (data != nullptr)
        text += "|data not cleared at the end";
    if (last != list_final(list, nullptr))
        text += "|last is not the end";
    if (list_length(list) != static_cast<size_t>(std::count(text.begin(), text.end(), ',') +
                                                 (text.empty() ? 0 : 1)))
        text += "|length";
    return text;
}

// Each case runs once with a list in an area and once with a heap list.
class ListKinds : public testing::TestWithParam<bool> {
protected:
    static stg_area_t *make_area(bool heap)
    {
        return heap ? STG_AREA_HEAP : stg_create_area(256);
    }
};

TEST_P(ListKinds, AppendInsertRemoveKeepFirstAndLast)
{
    const bool heap = GetParam();
    auto r = run_in_child(
        [&] {
            stg_area_t *area = make_area(heap);
            if (list_is_empty(nullptr) != 1 || list_length(nullptr) != 0)
                report("null list|");
            list_t *l = list_create(area, 8);
            list_elem_t *a = list_append(l, word(1));
            if (list_is_empty(l) != 0)
                report("not empty after append|");
            list_remove(l, a);
            if (list_is_empty(l) != 1 || list_next(l, nullptr, nullptr) != nullptr ||
                list_final(l, nullptr) != nullptr)
                report("first and last after removing the only element|");
            list_elem_t *b = list_insert(l, nullptr, word(2));  // empty: first and last
            report(contents(l) + ";");
            list_insert(l, b, word(3));                         // after the last: last
            list_insert(l, nullptr, word(1));                   // front
            list_elem_t *d = list_append(l, word(5));
            list_insert(l, list_next(l, b, nullptr), word(4));  // middle
            report(contents(l) + ";");
            list_remove(l, d);                                  // the last
            list_remove(l, b);                                  // the middle
            report(contents(l) + ";");
            list_set_data(l, list_final(l, nullptr), word(9));
            void *data = nullptr;
            list_elem_t *last = list_final(l, &data);
            report(contents(l) + ";" + std::to_string(num(data)) + "=" +
                   std::to_string(num(list_get_data(l, last))));
            list_destroy(l);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "2;1,2,3,4,5;1,3,4;1,3,9;9=9");
}

// Elements hold two words before their attributes: attributes written in
// full never touch the data or the links of their own or other elements.
TEST_P(ListKinds, AttributesLieBesideDataAndLinks)
{
    const bool heap = GetParam();
    auto r = run_in_child(
        [&] {
            list_t *l = list_create(make_area(heap), 8);
            std::vector<list_elem_t *> elems;
            for (uintptr_t i = 1; i <= 5; i++)
                elems.push_back(list_append(l, word(i)));
            for (list_elem_t *e : elems) {
                const unsigned char ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
                list_set_attrs(l, e, sizeof ones, ones);
            }
            report(contents(l) + ";");
            size_t size = 0;
            auto attrs = static_cast<unsigned char *>(list_get_attrs(l, elems[2], &size));
            if (size != 8 || attrs[0] != 0xFF || attrs[7] != 0xFF ||
                reinterpret_cast<uintptr_t>(attrs) % alignof(void *) != 0)
                report("attributes|");
            list_destroy(l);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "1,2,3,4,5;");
}

TEST_P(ListKinds, ConcatCopiesDataAndTheCommonAttributes)
{
    const bool heap = GetParam();
    auto r = run_in_child(
        [&] {
            stg_area_t *area = make_area(heap);
            list_t *wide = list_create(area, 16);
            list_t *narrow = list_create(area, 8);
            unsigned char bytes[16];
            for (int i = 0; i < 16; i++)
                bytes[i] = static_cast<unsigned char>(i + 1);
            list_set_attrs(wide, list_append(wide, word(1)), 16, bytes);
            list_set_attrs(wide, list_append(wide, word(2)), 16, bytes);
            list_append(narrow, word(7));
            list_concat(narrow, wide);
            report(contents(narrow) + ";");
            auto copied = static_cast<unsigned char *>(
                list_get_attrs(narrow, list_final(narrow, nullptr), nullptr));
            if (std::memcmp(copied, bytes, 8) != 0)
                report("8 bytes not copied|");

            // Into wider attributes: the first 8 bytes come from the source.
            list_t *wider = list_create(area, 16);
            list_set_attrs(narrow, list_next(narrow, nullptr, nullptr), 8, bytes + 8);
            list_concat(wider, narrow);
            auto first = static_cast<unsigned char *>(
                list_get_attrs(wider, list_next(wider, nullptr, nullptr), nullptr));
            if (std::memcmp(first, bytes + 8, 8) != 0)
                report("wider: common bytes|");
            report(contents(wider));
            list_destroy(wide);
            list_destroy(narrow);
            list_destroy(wider);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "7,1,2;7,1,2");
}

// A list concatenated to itself doubles once and ends; concatenating an
// empty list changes nothing. A concatenation that kept copying what it
// appends would allocate without end: with the address space limited it
// runs out of storage at once and panics. AddressSanitizer reserves
// terabytes of address space and aborts instead of returning null, so the
// sanitizer build runs it without the limit.
TEST_P(ListKinds, ConcatOfAListOntoItselfEnds)
{
    const bool heap = GetParam();
    auto r = run_in_child(
        [&] {
            // The message core makes its print buffer at its first print:
            // made before the limit, so that running out prints the list's
            // own message and panic.
            imsg_set_app_name("t");
            imsg_print(IMSG_ERROR_NOPREFIX, "", -1);
            if (!kstest::kUnderAsan && !kstest::limit_address_space(rlim_t{256} << 20))
                return 10;
            stg_area_t *area = make_area(heap);
            list_t *l = list_create(area, 4);
            for (uintptr_t i = 1; i <= 3; i++)
                list_append(l, word(i));
            list_concat(l, l);
            list_t *empty = list_create(area, 4);
            list_concat(l, empty);
            list_concat(empty, empty);
            report(contents(l) + ";" + contents(empty));
            list_destroy(l);
            list_destroy(empty);
            return 0;
        },
        kstest::env({}));
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "1,2,3,1,2,3;");
}

// Removing an element of another list, or one already removed from an
// area list, leaves the list as it was.
TEST_P(ListKinds, RemovingAnElementNotInTheListChangesNothing)
{
    const bool heap = GetParam();
    auto r = run_in_child(
        [&] {
            stg_area_t *area = make_area(heap);
            list_t *l = list_create(area, 0);
            list_t *other = list_create(area, 0);
            list_append(l, word(1));
            list_append(l, word(2));
            list_elem_t *stranger = list_append(other, word(3));
            list_remove(l, stranger);
            list_remove(l, nullptr);
            report(contents(l) + ";" + contents(other));
            list_destroy(l);
            list_destroy(other);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "1,2;3");
}

INSTANTIATE_TEST_SUITE_P(AreaAndHeap, ListKinds, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &p) {
                             return p.param ? "Heap" : "Area";
                         });

TEST(List, TooManyAttributeBytesPanic)
{
    auto r = run_in_child(
        [] {
            imsg_set_app_name("t");
            list_t *l = list_create(STG_AREA_HEAP, 8);
            unsigned char bytes[9] = {};
            list_set_attrs(l, list_append(l, nullptr), 9, bytes);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.signal, SIGABRT) << describe(r);
    EXPECT_EQ(r.err.rfind("t: Error: Attempt to store 9 attribute bytes in list providing 8 bytes.\n"
                          "t: Error: ***ABORT***  '",
                          0),
              0u)
        << r.err;
}

// Elements whose size cannot be represented: the heap reports, the list
// module adds its own message and panics.
TEST(List, StorageExhaustionPanics)
{
    auto r = run_in_child(
        [] {
            imsg_set_app_name("t");
            list_t *l = list_create(stg_create_area(100), SIZE_MAX - 4);
            list_append(l, nullptr);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.signal, SIGABRT) << describe(r);
    EXPECT_EQ(r.err.rfind("t: Error: No more memory available.\n"
                          "t: Error: Unable to allocate storage\n"
                          "t: Error: ***ABORT***  '",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(_list_ks_msg_table.set, 7);
    EXPECT_EQ(_list_ks_msg_table.count, 3);
    EXPECT_STREQ(_list_ks_msg_table.subsys, "ks/list");
    EXPECT_EQ(_list_ks_msg_table.msg_catnums[2], 4);
}

// The walk of a signal handler, and what it found.
list_t *walked;
volatile sig_atomic_t walks;
volatile sig_atomic_t broken;

void walk_list(int)
{
    size_t n = 0;
    const list_elem_t *e = nullptr, *last = nullptr;
    void *data;
    while ((e = list_next(walked, e, &data)) != nullptr && n < 1000) {
        if (num(data) == 0 || num(data) > 100)
            broken = broken + 1;
        last = e;
        n++;
    }
    if (last != list_final(walked, nullptr) || n != list_length(walked) || n > 12)
        broken = broken + 1;
    walks = walks + 1;
}

// A second process sends SIGUSR1 to the list user as fast as it can while
// the user appends, inserts and removes; the framework's handler walks the
// list. Links change with signals inhibited, so every walk finds the list
// whole: first to last through the links, as long as it says.
TEST_P(ListKinds, SignalHandlerAlwaysFindsTheListWhole)
{
    const bool heap = GetParam();
    auto r = run_in_child(
        [&] {
            walked = list_create(make_area(heap), 8);
            for (uintptr_t i = 1; i <= 4; i++)
                list_append(walked, word(i));
            pfm_signal(SIGUSR1, walk_list);
            int stop[2];
            if (pipe(stop) != 0)
                return 2;
            pid_t worker = getpid();
            pid_t sender = fork();
            if (sender == 0) {
                close(stop[1]);
                // Until the worker closes its end, at most 20 seconds.
                for (int i = 0; i < 2000000; i++) {
                    kill(worker, SIGUSR1);
                    pollfd p = {stop[0], POLLIN, 0};
                    if (poll(&p, 1, 0) != 0)
                        _exit(0);
                    if (i % 64 == 0)
                        usleep(10);
                }
                _exit(1);
            }
            close(stop[0]);
            // Until enough walks have been seen, however late the sender
            // starts on a busy machine; 20 seconds at the most.
            timespec begun, now;
            clock_gettime(CLOCK_MONOTONIC, &begun);
            for (int round = 0; walks < 2000; round++) {
                if (round % 1024 == 0) {
                    clock_gettime(CLOCK_MONOTONIC, &now);
                    if (now.tv_sec - begun.tv_sec >= 20)
                        break;
                }
                list_elem_t *front = list_insert(walked, nullptr, word(10 + round % 50));
                list_elem_t *mid = list_insert(walked, front, word(60 + round % 40));
                list_append(walked, word(5));
                list_remove(walked, list_final(walked, nullptr));
                list_remove(walked, mid);
                list_remove(walked, front);
            }
            close(stop[1]);
            int status = 0;
            for (int i = 0; i < 1000 && waitpid(sender, &status, WNOHANG) == 0; i++)
                usleep(10000);
            report(std::to_string(walks) + " " + std::to_string(broken) + " " + contents(walked));
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    unsigned long count = 0, bad = 1;
    char tail[64] = "";
    ASSERT_EQ(std::sscanf(r.report.c_str(), "%lu %lu %63s", &count, &bad, tail), 3) << r.report;
    EXPECT_GT(count, 0u) << "no signal arrived while the list changed";
    EXPECT_EQ(bad, 0u);
    EXPECT_STREQ(tail, "1,2,3,4");
}

// The list record and every element linked so far lie in pages that are
// made read-only before each operation; the element an operation allocates
// lies in the writable page after them. The operation's first write to a
// link faults, and the handler notes the inhibition depth at that moment
// and makes the pages writable again, so that the write is done on return.
unsigned char *guarded_start;
size_t guarded_length;
volatile sig_atomic_t faults;
volatile sig_atomic_t fault_depth;

void unguard(int)
{
    faults = faults + 1;
    fault_depth = pfm_inhibit_count();
    mprotect(guarded_start, guarded_length, PROT_READ | PROT_WRITE);
}

// Pages the area of the deterministic test needs: the one of the lists
// made beforehand, one for each of the 8 allocating operations, one lost to
// the alignment of the chunk, one kept free at its end, and one to spare.
constexpr size_t kGuardedPages = 12;
constexpr size_t kGuardedChunk = 102400;  // the largest chunk size

// Pads the area so that its next block starts a page; that start.
unsigned char *align_area(stg_area_t *area, size_t page)
{
    auto next = static_cast<unsigned char *>(stg_alloc(area, 0));
    size_t off = reinterpret_cast<uintptr_t>(next) % page;
    if (off != 0)
        stg_alloc(area, page - off);
    return static_cast<unsigned char *>(stg_alloc(area, 0));
}

TEST(List, EveryLinkWriteIsInhibited)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (page * kGuardedPages > kGuardedChunk)
        GTEST_SKIP() << "pages of " << page << " bytes: an area chunk holds too few of them";
    auto r = run_in_child(
        [&] {
            stg_area_t *area = stg_create_area(kGuardedChunk);
            guarded_start = align_area(area, page);
            list_t *l = list_create(area, 8);
            list_t *other = list_create(area, 8);
            list_t *single = list_create(area, 8);
            list_t *empty = list_create(area, 8);
            if (reinterpret_cast<unsigned char *>(l) != guarded_start)
                return 2;
            std::vector<list_elem_t *> e;
            for (uintptr_t i = 1; i <= 4; i++)
                e.push_back(list_append(l, word(i)));
            list_append(other, word(7));
            list_append(other, word(8));
            list_elem_t *only = list_append(single, word(9));
            pfm_signal(SIGSEGV, unguard);

            struct Op {
                const char *name;
                bool allocates;
                std::function<list_elem_t *()> run;  // the element allocated, if any
            };
            const Op ops[] = {
                {"append", true, [&] { return list_append(l, word(5)); }},
                {"insert at the front", true, [&] { return list_insert(l, nullptr, word(10)); }},
                {"insert in the middle", true, [&] { return list_insert(l, e[1], word(11)); }},
                {"insert after the last", true,
                 [&] { return list_insert(l, list_final(l, nullptr), word(12)); }},
                {"remove the first", false,
                 [&] { list_remove(l, list_next(l, nullptr, nullptr)); return nullptr; }},
                {"remove in the middle", false, [&] { list_remove(l, e[2]); return nullptr; }},
                {"remove the last", false,
                 [&] { list_remove(l, list_final(l, nullptr)); return nullptr; }},
                {"remove the only element", false, [&] { list_remove(single, only); return nullptr; }},
                {"append to an empty list", true, [&] { return list_append(single, word(13)); }},
                {"insert into an empty list", true,
                 [&] { return list_insert(empty, nullptr, word(14)); }},
                {"concatenate", true, [&] { list_concat(l, other); return list_final(l, nullptr); }},
                {"concatenate onto itself", true,
                 [&] { list_concat(l, l); return list_final(l, nullptr); }},
            };
            for (const Op &op : ops) {
                unsigned char *fresh = align_area(area, page);
                guarded_length = static_cast<size_t>(fresh - guarded_start);
                if (fresh <= guarded_start || fresh + page > guarded_start + kGuardedChunk - page)
                    return 3;  // out of the one chunk
                int before = faults;
                fault_depth = -1;
                if (mprotect(guarded_start, guarded_length, PROT_READ) != 0)
                    return 4;
                list_elem_t *made = op.run();
                mprotect(guarded_start, guarded_length, PROT_READ | PROT_WRITE);
                std::string row = std::string(op.name) + ": ";
                if (faults - before != 1)
                    report(row + "faults " + std::to_string(faults - before) + "|");
                else if (fault_depth < 1)
                    report(row + "a link written with signals not inhibited|");
                if (op.allocates && (made == nullptr || reinterpret_cast<unsigned char *>(made) <
                                                            fresh))
                    report(row + "the new element lies in a guarded page|");
            }
            report(contents(l) + ";" + contents(single) + ";" + contents(empty));
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "1,2,11,4,5,7,8,1,2,11,4,5,7,8;13;14");
}

// ---- llist_d ---------------------------------------------------------------

int compare_ints(void *a, void *b)
{
    return static_cast<int>(num(a)) - static_cast<int>(num(b));
}

std::string order(llist_d_node_t *head)
{
    if (head->next == nullptr)
        return "never used";
    std::vector<uintptr_t> forth, back;
    for (llist_d_node_t *n = head->next; n != head; n = n->next)
        forth.push_back(num(n->data));
    for (llist_d_node_t *n = head->prev; n != head; n = n->prev)
        back.push_back(num(n->data));
    std::reverse(back.begin(), back.end());
    std::string text;
    for (uintptr_t v : forth)
        text += std::to_string(v);
    return forth == back ? text : text + "|the prev links differ";
}

TEST(Llist, InsertionAtTailFrontAndInOrder)
{
    struct Case {
        llist_d_cmp_t placement;
        std::vector<int> items;
        const char *expected;
    };
    const Case cases[] = {
        {LLIST_D_AT_TAIL, {1, 2, 3}, "123"},
        {LLIST_D_AT_FRONT, {1, 2, 3}, "321"},
        {compare_ints, {3, 1, 2}, "123"},
        {compare_ints, {5, 4, 6, 1, 9, 5}, "145569"},
    };
    for (const auto &c : cases) {
        llist_d_node_t head = {nullptr, nullptr, nullptr};
        std::vector<llist_d_node_t> nodes(c.items.size(), llist_d_node_t{nullptr, nullptr, nullptr});
        for (size_t i = 0; i < c.items.size(); i++)
            llist_d_insert(&head, word(static_cast<uintptr_t>(c.items[i])), &nodes[i], c.placement);
        EXPECT_EQ(order(&head), c.expected);
    }
}

// A new item goes before the items that compare equal to it.
TEST(Llist, NewItemGoesBeforeEqualOnes)
{
    llist_d_node_t head = {nullptr, nullptr, nullptr};
    llist_d_node_t first = {nullptr, nullptr, nullptr}, second = first, other = first;
    llist_d_insert(&head, word(2), &first, compare_ints);
    llist_d_insert(&head, word(1), &other, compare_ints);
    llist_d_insert(&head, word(2), &second, compare_ints);
    EXPECT_EQ(head.next, &other);
    EXPECT_EQ(other.next, &second);
    EXPECT_EQ(second.next, &first);
}

TEST(Llist, InsertBeforeAndRemove)
{
    llist_d_node_t head = {nullptr, nullptr, nullptr};
    llist_d_node_t a = {nullptr, nullptr, nullptr}, b = a, c = a;
    llist_d_insert_before(&head, word(3), &c, &head);  // never-used head: at the tail
    llist_d_insert_before(&head, word(1), &a, &c);
    llist_d_insert_before(&head, word(2), &b, &c);
    EXPECT_EQ(order(&head), "123");
    EXPECT_EQ(num(llist_d_remove(&b)), 2u);
    EXPECT_EQ(b.next, nullptr);
    EXPECT_EQ(b.prev, nullptr);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(order(&head), "13");
    llist_d_remove_list(&head);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
    EXPECT_EQ(a.next, nullptr);
    EXPECT_EQ(c.prev, nullptr);

    llist_d_node_t unused = {nullptr, nullptr, nullptr};
    llist_d_remove_list(&unused);
    EXPECT_EQ(order(&unused), "never used");
}

TEST(Llist, RemovingAnUnlinkedNodeFailsTheAssertion)
{
    auto r = run_in_child(
        [] {
            imsg_set_app_name("t");
            llist_d_node_t head = {nullptr, nullptr, nullptr};
            llist_d_node_t node = {nullptr, nullptr, nullptr};
            llist_d_insert(&head, word(1), &node, LLIST_D_AT_TAIL);
            llist_d_remove(&node);
            llist_d_remove(&node);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.signal, SIGABRT) << describe(r);
    EXPECT_EQ(r.err.rfind("t: Error: PFM_ASSERT:(elem->next != NULL && elem->prev != NULL) failed: '",
                          0),
              0u)
        << r.err;
}

}  // namespace
