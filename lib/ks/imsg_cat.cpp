// Layer 2: the message core, above the framework and the storage.
//
// Message catalogs and system-error texts: the look-up of a catalogued text
// through a two-slot cache of open catalogs, and the texts of error numbers
// and resolver errors.
#include "imsg_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nl_types.h>
#include <sys/time.h>

#include "ks/date.h"
#include "ks/pfm.h"
#include "ks/stg_heap.h"
#include "ks/strutl.h"
#include "imsg_msg.h"
#include "ks_assert.h"

namespace {

const nl_catd kNotOpen = reinterpret_cast<nl_catd>(-1);

// One slot of the catalog cache.
struct Slot {
    nl_catd catd;    // kNotOpen when no catalog is open
    char *library;   // the library it was opened for, or null
    timeval used;    // time of its last look-up
};

Slot slots[2] = {{kNotOpen, nullptr, {0, 0}}, {kNotOpen, nullptr, {0, 0}}};
int current = -1;   // the slot of the last look-up, or -1
int alternate = 0;  // 0 or 1

bool earlier(const timeval &a, const timeval &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

// The slot caching `library`, made current, or -1.
int cached_slot(const char *library)
{
    for (int i = 0; i < 2; i++)
        if (slots[i].library != nullptr && std::strcmp(slots[i].library, library) == 0) {
            current = i;
            return i;
        }
    return -1;
}

// Chooses the slot for `library`, opening it there when it is not in the
// cache yet. A failed catopen keeps the name, so later look-ups take the fast
// path and use the default texts without trying again.
//
// With heap tracing, stg_strdup and stg_free print a trace line, and that
// print looks up its own text here. So the name is copied before a slot is
// chosen (the nested look-up may even cache this very library, which then
// serves), and the chosen slot is complete before the catalog and the name
// it held are released: a nested look-up sees the cache whole, never a slot
// half changed.
int slot_for(const char *library)
{
    if (current >= 0 && slots[current].library != nullptr &&
        std::strcmp(slots[current].library, library) == 0)
        return current;
    if (int i = cached_slot(library); i >= 0)
        return i;

    char *name = stg_strdup(library);
    if (name == nullptr)
        return -1;  // no memory for the name: default texts, nothing cached
    if (int i = cached_slot(library); i >= 0) {
        stg_free(name);
        return i;
    }

    int candidate = -1;
    for (int i = 0; i < 2; i++) {
        if (slots[i].library == nullptr)
            candidate = i;  // the later of two empty slots wins
        else if (slots[i].catd == kNotOpen && candidate < 0)
            candidate = i;
    }
    int chosen;
    if (candidate >= 0) {
        chosen = slots[alternate].catd == kNotOpen ? alternate : candidate;
        alternate = 1 - alternate;
    } else {
        // Both hold open catalogs of other libraries: the one used least
        // recently goes.
        chosen = earlier(slots[1].used, slots[0].used) ? 1 : 0;
    }

    Slot &s = slots[chosen];
    nl_catd old_catd = s.catd;
    char *old_name = s.library;
    s.catd = catopen(library, 0);
    s.library = name;
    s.used = {0, 0};
    current = chosen;
    if (old_catd != kNotOpen)
        catclose(old_catd);
    stg_free(old_name);
    return chosen;
}

// The argument signature of one directive: what it takes from the argument
// list. Flags, widths and precisions given as digits take nothing.
struct Directive {
    int kind;
    int star_width;
    int star_precision;
    char length[3];  // "", "h", "l" or "ll"
};

// The next argument-taking directive of `fmt` from `*pos`. Returns 1 with
// `d` filled, 0 at the clean end of the text, -1 at a '%' that is not a
// directive this scanner knows (such as %n or a positional %1$s).
int next_directive(const char *fmt, int *pos, Directive *d)
{
    for (;;) {
        char text[64];
        int next = 0;
        int found = strutl_find_printf_directive(fmt, *pos, sizeof text, text, &next, &d->kind,
                                                 &d->star_width, &d->star_precision);
        if (found == 0)
            return fmt[next] == '\0' ? 0 : -1;
        *pos = next;
        if (d->kind == strutl_printf_kind_percent)
            continue;
        // The length letters stand just before the conversion character,
        // fmt[next - 1]. They are read from the format itself: the copy in
        // `text` is cut to its size, and a long directive would lose them.
        // The scan back stops at the directive's '%' at the latest.
        int end = next - 1;
        int start = end;
        while (fmt[start - 1] == 'h' || fmt[start - 1] == 'l')
            start--;
        int n = end - start;
        if (n >= static_cast<int>(sizeof d->length))
            return -1;  // "lll" and longer: no such argument
        std::memcpy(d->length, fmt + start, static_cast<size_t>(n));
        d->length[n] = '\0';
        return 1;
    }
}

}  // namespace

// A translation is used as a printf format only when it takes exactly the
// arguments of the default text, in the same order: a catalog is outside
// input, and a "%s" where the caller passes an int would read memory it
// must not.
bool ks_imsg::same_arguments(const char *translation, const char *default_text)
{
    int tpos = 0, dpos = 0;
    for (;;) {
        Directive t{}, d{};
        int rt = next_directive(translation, &tpos, &t);
        int rd = next_directive(default_text, &dpos, &d);
        if (rt < 0 || rt != rd)
            return false;
        if (rt == 0)
            return true;
        if (t.kind != d.kind || t.star_width != d.star_width ||
            t.star_precision != d.star_precision || std::strcmp(t.length, d.length) != 0)
            return false;
    }
}

extern "C" const char *cat_extractmsg(const ks_msg_table_t *table, int index)
{
    const char *default_text = table->msg_txts[index];
    int i = slot_for(table->library);
    if (i < 0 || slots[i].catd == kNotOpen)
        return default_text;
    date_get_timeval(&slots[i].used);
    const char *text = catgets(slots[i].catd, table->set, table->msg_catnums[index], default_text);
    if (text == nullptr || text == default_text)
        return default_text;
    return ks_imsg::same_arguments(text, default_text) ? text : default_text;
}

extern "C" const char *imsg_errno_to_message(const imsg_errno_map_t *map, int n, int code)
{
    for (int i = 0; i < n; i++)
        if (map[i].code == code)
            return cat_extractmsg(map[i].table, map[i].index);
    return nullptr;
}

extern "C" const char *get_text_from_strerror(int err)
{
    // glibc's strerror never fails: it makes up "Unknown error N". Whether
    // the platform has a text of its own is told by the error's name.
    if (err < 1 || strerrorname_np(err) == nullptr)
        return nullptr;
    return std::strerror(err);
}

extern "C" const char *imsg_strerror(int err)
{
    if (const char *text = get_text_from_strerror(err))
        return text;
    static char error_number_message[256];
    int count = std::snprintf(error_number_message, sizeof error_number_message, "%ld",
                              static_cast<long>(err));
    KS_ASSERT(count >= 0 && static_cast<size_t>(count) < sizeof error_number_message,
              "count < sizeof error_number_message");
    return error_number_message;
}

namespace {

// Resolver errors (h_errno values) and their messages in the module's table.
const imsg_errno_map_t host_errors[] = {
    {1, &_imsg_ks_msg_table, imsg_msg::kMsgHostNotFound},
    {4, &_imsg_ks_msg_table, imsg_msg::kMsgNoData},
    {3, &_imsg_ks_msg_table, imsg_msg::kMsgNoRecovery},
    {2, &_imsg_ks_msg_table, imsg_msg::kMsgTryAgain},
};

}  // namespace

extern "C" const char *imsg_strerror_gethost(int herr)
{
    const char *text = imsg_errno_to_message(
        host_errors, static_cast<int>(sizeof host_errors / sizeof host_errors[0]), herr);
    return text != nullptr ? text : imsg_strerror(herr);
}
