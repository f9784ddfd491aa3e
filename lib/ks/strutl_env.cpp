// Layer 3: above the message core.
//
// Environment-variable expansion: $NAME, ${NAME} and backslash escapes,
// one pass or repeated until nothing is left to expand. The variables are
// read with secure_getenv: an expanded text often names a path or a program,
// and a set-user-id program must not take those from its caller's
// environment.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ks/pfm.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "strutl_internal.h"

using namespace ks_strutl;

namespace {

constexpr size_t kFirstChunk = 1024;
constexpr int kDefaultPasses = 8;

// The text being built, in the pass's area. It grows by doubling, so that a
// text of many references costs memory in proportion to its length (the
// old blocks stay in the area until it is deleted).
struct Builder {
    stg_area_t *area;
    char *text;
    size_t used;
    size_t size;
};

bool append(Builder *b, const char *p, size_t n)
{
    if (n == 0)
        return true;
    if (n > SIZE_MAX / 2 - b->used)
        return false;
    if (b->used + n + 1 > b->size) {
        size_t size = b->size == 0 ? 64 : b->size;
        while (size < b->used + n + 1)
            size *= 2;
        auto bigger = static_cast<char *>(stg_alloc(b->area, size));
        if (bigger == nullptr)
            return false;
        if (b->used > 0)
            std::memcpy(bigger, b->text, b->used);
        b->text = bigger;
        b->size = size;
    }
    std::memcpy(b->text + b->used, p, n);
    b->used += n;
    b->text[b->used] = '\0';
    return true;
}

bool name_char(const char *p, size_t *len)
{
    if (*p == '_') {
        *len = 1;
        return true;
    }
    int n = 0;
    bool alnum = strutl_test_char(p, MB_CUR_MAX, STRUTL_CHAR_ALNUM, &n) != 0 && n > 0;
    *len = static_cast<size_t>(n);
    return alnum;
}

// Appends the value of the variable named by the `n` bytes at `name`; an
// unset variable adds nothing.
bool append_variable(Builder *b, const char *name, size_t n)
{
    auto copy = static_cast<char *>(stg_alloc(b->area, n + 1));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, name, n);
    copy[n] = '\0';
    const char *value = secure_getenv(copy);
    return value == nullptr || append(b, value, std::strlen(value));
}

// One pass over `s` into `b`: false when memory ran out.
bool expand_into(Builder *b, const char *s, int *expanded)
{
    const Charset cs = charset();
    const char *segment = s;
    const char *p = s;
    while (*p != '\0') {
        if (*p == '\\' && p[1] != '\0') {
            // The backslash goes; the next character is taken as it is.
            if (!append(b, segment, static_cast<size_t>(p - segment)))
                return false;
            segment = ++p;
            p += step(p, cs);
            continue;
        }
        size_t len;
        if (*p == '$' && (p[1] == '{' || name_char(p + 1, &len))) {
            *expanded = 1;
            if (!append(b, segment, static_cast<size_t>(p - segment)))
                return false;
            const char *name;
            const char *end;
            if (p[1] == '{') {
                name = end = p + 2;
                while (*end != '\0' && *end != '}')
                    end += step(end, cs);
                p = *end == '}' ? end + 1 : end;
            } else {
                name = end = p + 1;
                while (*end != '\0' && name_char(end, &len))
                    end += len;
                p = end;
            }
            if (!append_variable(b, name, static_cast<size_t>(end - name)))
                return false;
            segment = p;
            continue;
        }
        p += step(p, cs);
    }
    return append(b, segment, static_cast<size_t>(p - segment));
}

// One pass of the expansion: a new heap string, or null when memory is
// short. The whole pass runs with signals inhibited, so that no signal
// handler unwinds through the area's bookkeeping; the cleanup record still
// releases the area (and a result copy) should a raise pass through.
char *expand_pass(const char *s, int *expanded)
{
    stg_area_t *volatile area = STG_AREA_NULL;
    char *volatile result = nullptr;
    pfm_cl_rec_t rec;
    *expanded = 0;
    PFM_CLEANUP_ARM(&rec);
    if (pfm_cleanup_start(&rec, 1) != 0) {
        stg_area_t *a = area;
        stg_delete_area(&a);
        stg_free(result);
        pfm_raise(rec.status);
    }
    area = stg_create_area(kFirstChunk);
    if (area != STG_AREA_NULL) {
        Builder b{area, nullptr, 0, 0};
        if (expand_into(&b, s, expanded))
            result = stg_strdup(b.text != nullptr ? b.text : "");
        stg_area_t *a = area;
        stg_delete_area(&a);
        area = STG_AREA_NULL;
    }
    char *done = result;
    pfm_cleanup_rls(&rec);
    pfm_enable();
    if (done == nullptr)
        errno = ENOMEM;
    return done;
}

}  // namespace

extern "C" char *strutl_ev_strncat(char **result, const char *src, size_t n, stg_area_t *area)
{
    size_t have = *result != nullptr ? std::strlen(*result) : 0;
    n = strnlen(src, n);
    if (n == 0 && *result != nullptr)
        return *result;
    if (n > SIZE_MAX - 1 - have) {
        errno = ENOMEM;
        return nullptr;
    }
    auto block = static_cast<char *>(stg_alloc(area, have + n + 1));
    if (block == nullptr)
        return nullptr;
    if (have > 0)
        std::memcpy(block, *result, have);
    std::memcpy(block + have, src, n);
    block[have + n] = '\0';
    *result = block;
    return block;
}

extern "C" char *strutl_expand_evs_status(const char *s, int *expanded)
{
    int found = 0;
    char *text = s != nullptr ? expand_pass(s, &found) : nullptr;
    if (expanded != nullptr)
        *expanded = found;
    return text;
}

extern "C" char *strutl_expand_evs(const char *s)
{
    return strutl_expand_evs_status(s, nullptr);
}

extern "C" char *strutl_expand_evs_iterate(const char *s, int max_passes)
{
    if (max_passes < 0 || s == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (max_passes == 0)
        max_passes = kDefaultPasses;
    char *text = nullptr;  // the last pass's result; the caller's s is never released
    for (int pass = 1;; pass++) {
        int expanded = 0;
        char *next = expand_pass(text != nullptr ? text : s, &expanded);
        stg_free(text);
        if (next == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
        text = next;
        if (!expanded)
            return text;
        if (pass > max_passes) {
            // Still references after max_passes + 1 passes: a variable that
            // refers to itself, directly or not.
            stg_free(text);
            errno = EINVAL;
            return nullptr;
        }
    }
}
