// Layer 3: above the message core.
//
// Flag sets and their names: flag bits to a text of names, a text of names
// back to flag bits, and flag bits to an array of names.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "strutl_internal.h"

using namespace ks_strutl;

namespace {

constexpr size_t kFlagTextSize = 1024;

// The flag text buffer of strutl_flags_to_str, taken from the heap on the
// first call and kept for the life of the process.
char *flag_text;

const char *separator(const char *sep)
{
    return sep == nullptr || *sep == '\0' ? " " : sep;
}

// The array of strutl_flags_to_str_list: a header in front of the
// elements, so that the array can grow by itself. The elements begin
// right after the header, aligned for pointers.
struct ListHeader {
    size_t capacity;
    size_t element_size;
    uintptr_t storage;  // 1: the heap
};
static_assert(sizeof(ListHeader) % alignof(char *) == 0, "elements follow the header aligned");

char **elements(ListHeader *h)
{
    return reinterpret_cast<char **>(h + 1);
}

ListHeader *header_of(char **names)
{
    return reinterpret_cast<ListHeader *>(names) - 1;
}

// Makes room for `needed` elements: the larger of twice the capacity and
// `needed`. False when memory is short (the old array is still valid).
bool reserve(ListHeader **h, size_t needed)
{
    size_t capacity = (*h)->capacity;
    if (needed <= capacity)
        return true;
    size_t grown = capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2;
    if (grown < needed)
        grown = needed;
    if (grown > (SIZE_MAX - sizeof(ListHeader)) / sizeof(char *))
        return false;
    auto bigger = static_cast<ListHeader *>(stg_realloc(*h, sizeof(ListHeader) + grown * sizeof(char *)));
    if (bigger == nullptr)
        return false;
    bigger->capacity = grown;
    *h = bigger;
    return true;
}

bool append(ListHeader **h, size_t *count, char *name)
{
    if (name == nullptr || !reserve(h, *count + 1)) {
        stg_free(name);
        return false;
    }
    elements(*h)[(*count)++] = name;
    return true;
}

}  // namespace

extern "C" char *strutl_flags_to_str(unsigned flags, const char *sep,
                                     const strutl_flag_name_t *table, int count)
{
    if (flag_text == nullptr && (flag_text = static_cast<char *>(stg_malloc(kFlagTextSize))) == nullptr)
        return nullptr;
    flag_text[0] = '\0';
    sep = separator(sep);
    bool first = true;
    for (int i = 0; i < count; i++) {
        if ((flags & table[i].value) != 0) {
            strutl_concat(flag_text, kFlagTextSize, 3, flag_text, first ? "" : sep, table[i].name);
            first = false;
        }
        flags &= ~table[i].value;
    }
    if (flags != 0) {
        char unknown[32];
        std::snprintf(unknown, sizeof unknown, " UNKNOWN(0x%x)", flags);
        strutl_concat(flag_text, kFlagTextSize, 2, flag_text, unknown);
    }
    return flag_text;
}

extern "C" unsigned strutl_flags_from_str(const char *text, int case_sensitive, const char *sep,
                                          const strutl_flag_name_t *table, unsigned count,
                                          const char **bad)
{
    *bad = nullptr;
    if (text == nullptr || *text == '\0')
        return 0;
    sep = separator(sep);
    size_t sep_len = std::strlen(sep);
    // The whole text is split, however long: a cut copy would let a cut
    // last name match a shorter valid one.
    char *copy = stg_strdup(text);
    if (copy == nullptr) {
        *bad = text;
        errno = ENOMEM;
        return 0;
    }
    unsigned result = 0;
    for (size_t pos = 0;;) {
        size_t at;
        bool more = strutl_find_str(copy, pos, sep, &at) != 0;
        copy[at] = '\0';
        const char *name = copy + pos;
        const strutl_flag_name_t *match = nullptr;
        for (unsigned i = 0; i < count && match == nullptr; i++) {
            bool equal = case_sensitive ? std::strcmp(name, table[i].name) == 0
                                        : strutl_stricoll(name, table[i].name) == 0;
            if (equal)
                match = &table[i];
        }
        if (match == nullptr) {
            *bad = text + pos;
            stg_free(copy);
            return 0;
        }
        result |= match->value;
        pos = at + sep_len;
        if (!more || text[pos] == '\0')
            break;  // a separator at the very end ends the list
    }
    stg_free(copy);
    return result;
}

extern "C" unsigned strutl_flags_to_str_list(unsigned flags, const strutl_flag_name_t *table,
                                             int count, char ***names, unsigned *n)
{
    *names = nullptr;
    *n = 0;
    auto h = static_cast<ListHeader *>(stg_malloc(sizeof(ListHeader) + sizeof(char *)));
    if (h == nullptr) {
        errno = ENOMEM;
        return flags;
    }
    *h = {1, sizeof(char *), 1};
    size_t used = 0;
    const unsigned given = flags;
    bool ok = true;
    for (int i = 0; ok && i < count; i++) {
        if ((flags & table[i].value) == table[i].value)
            ok = append(&h, &used, stg_strdup(table[i].name));
        flags &= ~table[i].value;
    }
    if (ok && flags != 0) {
        char unknown[1024];
        strutl_snprintf(unknown, sizeof unknown, " UNKNOWN(0x%x)", flags);
        ok = append(&h, &used, stg_strdup(unknown));
    }
    if (!ok) {
        strutl_free_str_list(elements(h), static_cast<unsigned>(used));
        errno = ENOMEM;
        return given;
    }
    *names = elements(h);
    *n = static_cast<unsigned>(used);
    return flags;
}

extern "C" void strutl_free_str_list(char **names, unsigned n)
{
    if (names == nullptr)
        return;
    for (unsigned i = 0; i < n; i++)
        stg_free(names[i]);
    stg_free(header_of(names));
}
