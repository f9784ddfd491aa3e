// Layer 3: above the message core.
//
// Command-line parsing: flag tables, parsing handles and their constraints,
// and the tokenizer of command strings. Every walk through a text steps by
// characters of the current locale, so that the second byte of a Big5 or
// GBK character is never taken for a '[', a quote or a backslash.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "clp_msg.h"
#include "ks/clp.h"
#include "ks/imsg.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "ks/strutl.h"

namespace {

using namespace clp_msg;

constexpr int32_t kNoFlag = -1;
constexpr int32_t kStartValue = -2;
constexpr int32_t kEndValue = -3;
constexpr const char *kStartName = "Start Mutual Exclusion";
constexpr const char *kEndName = "End Mutual Exclusion";
constexpr size_t kOwnAreaSize = 1000;

enum ObsoleteMode { kObsoleteAccept = 0, kObsoleteWarn = 1, kObsoleteFail = 2 };

}  // namespace

// One per descriptor, markers included. `used`: the flag was given (for a
// start marker: a flag of its group was). `index`: an alias's target; a
// used start marker's flag that used the group; otherwise -1.
struct clp_constraint_t {
    int32_t used;
    int32_t index;
};

struct clp_hdl {
    uint32_t magic;
    stg_area_t *owned_area;  // deleted with the handle; null in a caller's area
    int32_t argc;
    char **argv;
    int32_t cursor;  // next argument to examine, 0..argc
    char *current;   // inside the argument at or after the cursor, or null
    int flags_done;  // "--" was consumed
    int32_t count;   // descriptors before the terminator, markers included
    const clp_flag_desc_t *flags;
    clp_constraint_t *constraints;
    int obsolete_mode;
    const char *last_flag_name;  // a name of the table, or null
};

namespace {

// ---- Reports ------------------------------------------------------------

[[noreturn]] void fatal(int msg)
{
    imsg_print(IMSG_ERROR, &_clp_ks_msg_table, msg);
    std::abort();
}

void check_hdl(const clp_hdl_t *h)
{
    if (h == nullptr)
        fatal(kMsgNullHandle);
    if (h->magic != CLP_HDL_MAGIC)
        fatal(kMsgBadMagic);
}

// ---- Characters ---------------------------------------------------------

int char_len(const char *s)
{
    return strutl_mblen(s, MB_LEN_MAX);
}

// True when the character at `s` is the single byte `c`.
bool is_char(const char *s, char c)
{
    return *s == c && char_len(s) == 1;
}

bool same_char(const char *a, int a_len, const char *b, int b_len)
{
    return a_len == b_len && std::memcmp(a, b, static_cast<size_t>(a_len)) == 0;
}

bool is_space(const char *s, int len)
{
    return len == 1 && std::isspace(static_cast<unsigned char>(*s));
}

// ---- Arguments ----------------------------------------------------------

// The argument at `i`, or null outside the vector: the vector of a caller
// may have exactly argc elements, so argv[argc] is never read.
char *arg_at(const clp_hdl_t *h, int32_t i)
{
    if (h->argv == nullptr || i < 0 || i >= h->argc)
        return nullptr;
    return h->argv[i];
}

// ---- Descriptor tables --------------------------------------------------

bool is_marker(const clp_flag_desc_t &d)
{
    return d.value == kStartValue || d.value == kEndValue;
}

bool is_alias(const clp_flag_desc_t &d)
{
    return (d.flags & CLP_ALIAS_FLAG) != 0;
}

// Counts the descriptors of `flags` into *count. A badly nested group is a
// fault of the program (message, abort); two flags of one value are refused
// with a message (false), since a table may come from a plug-in.
bool check_table(const clp_flag_desc_t *flags, int32_t *count)
{
    *count = 0;
    if (flags == nullptr)
        return true;
    bool inside = false;
    int32_t n = 0;
    for (; flags[n].name != nullptr; n++) {
        if (flags[n].value == kStartValue) {
            if (inside)
                fatal(kMsgNestedGroup);
            inside = true;
        } else if (flags[n].value == kEndValue) {
            if (!inside)
                fatal(kMsgEndWithoutStart);
            inside = false;
        }
    }
    for (int32_t i = 0; i < n; i++) {
        if (is_marker(flags[i]) || is_alias(flags[i]))
            continue;
        for (int32_t j = i + 1; j < n; j++) {
            if (!is_alias(flags[j]) && flags[j].value == flags[i].value) {
                imsg_print(IMSG_ERROR, &_clp_ks_msg_table, kMsgSameValue, flags[i].name,
                           flags[j].name);
                return false;
            }
        }
    }
    *count = n;
    return true;
}

// The target of the alias at `i`: the nearest non-alias flag of the same
// value before it, not looking past the start of its group, else the
// nearest after it, not looking past the end of its group.
int32_t alias_target(const clp_flag_desc_t *flags, int32_t count, int32_t i)
{
    for (int32_t j = i - 1; j >= 0; j--) {
        if (std::strcmp(flags[j].name, kStartName) == 0)
            break;
        if (!is_alias(flags[j]) && flags[j].value == flags[i].value)
            return j;
    }
    for (int32_t j = i + 1; j < count; j++) {
        if (std::strcmp(flags[j].name, kEndName) == 0)
            break;
        if (!is_alias(flags[j]) && flags[j].value == flags[i].value)
            return j;
    }
    imsg_print(IMSG_ERROR, &_clp_ks_msg_table, kMsgAliasWithoutTarget, flags[i].name);
    std::abort();
}

// The constraint array of a checked table, in `area`; null when memory is
// short, and for a handle without a table.
clp_constraint_t *make_constraints(const clp_flag_desc_t *flags, int32_t count, stg_area_t *area)
{
    if (flags == nullptr)
        return nullptr;
    auto *c = static_cast<clp_constraint_t *>(
        stg_alloc(area, static_cast<size_t>(count > 0 ? count : 1) * sizeof(clp_constraint_t)));
    if (c == nullptr)
        return nullptr;
    for (int32_t i = 0; i < count; i++) {
        c[i].used = 0;
        c[i].index = is_alias(flags[i]) ? alias_target(flags, count, i) : -1;
    }
    return c;
}

// The start marker of the group that holds the descriptor at `t`, or -1.
int32_t group_of(const clp_hdl_t *h, int32_t t)
{
    int32_t start = -1;
    for (int32_t i = 0; i < t; i++) {
        if (h->flags[i].value == kStartValue)
            start = i;
        else if (h->flags[i].value == kEndValue)
            start = -1;
    }
    return start;
}

int obsolete_mode_from_env()
{
    const char *v = std::getenv("TESSEL_OBSO_SYN");
    if (v == nullptr || strcasecmp(v, "WARN") == 0)
        return kObsoleteWarn;
    if (strcasecmp(v, "FAIL") == 0)
        return kObsoleteFail;
    return kObsoleteAccept;
}

// A handle over `argv` in `area`, or in an area of its own when `area` is
// null (which the caller then no longer owns). `make_argv` fills the vector
// in the handle's area. Null on failure, with the own area deleted.
template <typename MakeArgv>
clp_hdl_t *create(const clp_flag_desc_t *flags, stg_area_t *area, MakeArgv make_argv)
{
    int32_t count = 0;
    if (!check_table(flags, &count))
        return nullptr;
    stg_area_t *owned = STG_AREA_NULL;
    if (area == STG_AREA_NULL) {
        owned = stg_create_area(kOwnAreaSize);
        if (owned == STG_AREA_NULL)
            return nullptr;
        area = owned;
    }
    auto *h = static_cast<clp_hdl_t *>(stg_alloc(area, sizeof(clp_hdl_t)));
    if (h != nullptr) {
        *h = clp_hdl_t{};
        h->owned_area = owned;
        h->count = count;
        h->flags = flags;
        h->obsolete_mode = obsolete_mode_from_env();
        h->constraints = make_constraints(flags, count, area);
        if ((flags == nullptr || h->constraints != nullptr) && make_argv(area, h)) {
            h->magic = CLP_HDL_MAGIC;
            return h;
        }
    }
    stg_delete_area(&owned);
    return nullptr;
}

// ---- Matching -----------------------------------------------------------

bool match(const char *a, const char *p)
{
    bool skipped = false;
    while (*a != '\0') {
        int a_len = char_len(a);
        int p_len = char_len(p);
        // A mismatch is passed over only where the name has a '['.
        while (!same_char(p, p_len, a, a_len)) {
            if (!is_char(p, '['))
                return false;
            p += 1;
            p_len = char_len(p);
            skipped = true;
        }
        a += a_len;
        p += p_len;
    }
    return *p == '\0' || is_char(p, '[') || skipped;
}

// ---- The tokenizer ------------------------------------------------------

enum TokenResult { kToken, kNoMoreTokens, kTokenError };

bool is_quote(const char *s)
{
    return is_char(s, '\'') || is_char(s, '"');
}

// The next token of `*pos` into `buf` (CLP_TOKEN_MAX bytes) and *len; the
// read position moves past what the token consumed. On kNoMoreTokens and
// errors (reported) the position stays. Only a closed quote ends a token of
// 0 bytes (''), so at the end of the string 0 bytes mean no token: blanks
// only, or a quote opened with nothing after it.
TokenResult next_token(const char **pos, char *buf, size_t *len)
{
    const char *p = *pos;
    char quote = '\0';  // the open quote, if any
    size_t n = 0;
    for (;;) {
        int c = char_len(p);
        if (c == 0) {
            if (n == 0)
                return kNoMoreTokens;
            if (quote != '\0') {
                imsg_print(IMSG_ERROR, &_clp_ks_msg_table, kMsgUnterminatedQuote);
                return kTokenError;
            }
            break;
        }
        const char *from = p;  // what this step stores
        int take = c;
        int consumed = c;  // what it reads
        bool escape = is_char(p, '\\') && (is_quote(p + 1) || is_char(p + 1, '\\'));
        if (quote == '\0') {
            if (is_space(p, c)) {
                if (n > 0)
                    break;  // the blank is left for the next token to skip
                p += c;
                continue;
            }
            if (is_quote(p)) {
                quote = *p;
                p += 1;
                continue;
            }
            if (escape) {
                from = p + 1;
                take = 1;
                consumed = 2;
            }
        } else {
            if (is_char(p, quote)) {
                p += 1;
                break;  // the closing quote ends the token at once
            }
            if (escape)
                take = consumed = 2;  // kept as it is, and never a closing quote
        }
        if (n + static_cast<size_t>(take) >= CLP_TOKEN_MAX) {
            imsg_print(IMSG_ERROR, &_clp_ks_msg_table, kMsgTokenOverflow, CLP_TOKEN_MAX);
            return kTokenError;
        }
        std::memcpy(buf + n, from, static_cast<size_t>(take));
        n += static_cast<size_t>(take);
        p += consumed;
    }
    buf[n] = '\0';
    *len = n;
    *pos = p;
    return kToken;
}

// Splits `command` into `area`: with a null `area` only counts (*argc),
// else fills *argv (argc tokens and a null slot), which has room for them.
// False after a tokenizer error or when memory is short.
bool split(const char *command, stg_area_t *area, int *argc, char **argv)
{
    char buf[CLP_TOKEN_MAX];
    const char *pos = command != nullptr ? command : "";
    int n = 0;
    size_t len = 0;
    for (;;) {
        TokenResult r = next_token(&pos, buf, &len);
        if (r == kTokenError)
            return false;
        if (r == kNoMoreTokens)
            break;
        if (n == INT_MAX - 1)
            return false;  // a count that the vector cannot hold
        if (area != STG_AREA_NULL) {
            argv[n] = stg_area_strdup(area, buf);
            if (argv[n] == nullptr)
                return false;
        }
        n++;
    }
    if (area != STG_AREA_NULL)
        argv[n] = nullptr;
    *argc = n;
    return true;
}

// The tokens of `command` in `area`: a first pass counts them (and reports
// any fault of the string), the second stores them, so that no token is
// lost whatever the quoting makes of the words.
bool tokens(const char *command, stg_area_t *area, int *argc, char ***argv)
{
    int n = 0;
    if (!split(command, STG_AREA_NULL, &n, nullptr))
        return false;
    size_t slots = static_cast<size_t>(n) + 1;
    auto *v = static_cast<char **>(stg_alloc(area, slots * sizeof(char *)));
    if (v == nullptr)
        return false;
    for (size_t i = 0; i < slots; i++)
        v[i] = nullptr;
    if (!split(command, area, &n, v)) {
        // In an area the tokens go with it; heap blocks are ours to give back.
        if (area == STG_AREA_HEAP) {
            for (size_t i = 0; i < slots && v[i] != nullptr; i++)
                stg_free(v[i]);
            stg_free(v);
        }
        return false;
    }
    *argc = n;
    *argv = v;
    return true;
}

void copy_stripped(const char *name, int size, char *buf)
{
    size_t room = static_cast<size_t>(size) - 1;
    size_t n = 0;
    for (const char *p = name; *p != '\0';) {
        int c = char_len(p);
        if (!is_char(p, '[') && !is_char(p, ']')) {
            if (n + static_cast<size_t>(c) > room)
                break;  // a character is copied whole or not at all
            std::memcpy(buf + n, p, static_cast<size_t>(c));
            n += static_cast<size_t>(c);
        }
        p += c;
    }
    buf[n] = '\0';
}

}  // namespace

extern "C" clp_hdl_t *clp_create_hdl_using_argv(int argc, char **argv, const clp_flag_desc_t *flags,
                                                stg_area_t *area)
{
    return create(flags, area, [&](stg_area_t *, clp_hdl_t *h) {
        h->argc = argc > 0 ? argc : 0;
        h->argv = argv;
        return true;
    });
}

extern "C" clp_hdl_t *clp_create_hdl_using_string(const char *command, const clp_flag_desc_t *flags,
                                                  stg_area_t *area)
{
    return create(flags, area, [&](stg_area_t *in, clp_hdl_t *h) {
        int n = 0;
        char **v = nullptr;
        if (!tokens(command, in, &n, &v))
            return false;
        h->argc = n;
        h->argv = v;
        return true;
    });
}

extern "C" int clp_parse_string(const char *command, stg_area_t *area, int *argc, char ***argv)
{
    *argc = 0;
    *argv = nullptr;
    int n = 0;
    char **v = nullptr;
    if (!tokens(command, area, &n, &v))
        return 1;
    *argc = n;
    *argv = v;
    return 0;
}

extern "C" int clp_get_next_flag_value(clp_hdl_t *h, int quiet_unknown, int *value)
{
    check_hdl(h);
    if (h->flags == nullptr)
        fatal(kMsgBadFlagsPtr);
    if (h->constraints == nullptr)
        fatal(kMsgBadConstraintsPtr);
    *value = kNoFlag;
    if (h->cursor >= h->argc || h->flags_done)
        return CLP_NO_MORE;
    if (h->argv == nullptr)
        fatal(kMsgBadArgvPtr);
    const char *arg = h->argv[h->cursor];
    if (arg == nullptr)
        fatal(kMsgBadArgvArray);
    if (std::strcmp(arg, "--") == 0) {
        h->flags_done = 1;
        h->cursor++;
        h->current = arg_at(h, h->cursor);
        return CLP_NO_MORE;
    }

    int32_t m = -1;
    for (int32_t i = 0; i < h->count && m < 0; i++) {
        if (!is_marker(h->flags[i]) && match(arg, h->flags[i].name))
            m = i;
    }
    if (m < 0) {
        if (*arg != '-')
            return CLP_NO_MORE;  // the first operand ends the flags
        if (!quiet_unknown)
            imsg_print(IMSG_ERROR, &_clp_ks_msg_table, kMsgUnrecognized, arg);
        return CLP_ERROR;
    }

    const clp_flag_desc_t &given = h->flags[m];
    h->last_flag_name = given.name;
    int32_t t = is_alias(given) ? h->constraints[m].index : m;
    bool repeatable = (h->flags[t].flags & CLP_REPEATABLE_FLAG) != 0;
    if (!repeatable && h->constraints[t].used) {
        imsg_print(IMSG_ERROR, &_clp_ks_msg_table, kMsgDuplicate, given.name);
        return CLP_ERROR;
    }
    if ((given.flags & CLP_OBSOLETE_FLAG) != 0 && h->obsolete_mode != kObsoleteAccept) {
        bool refuse = h->obsolete_mode == kObsoleteFail;
        imsg_print(refuse ? IMSG_ERROR : IMSG_WARNING, &_clp_ks_msg_table, kMsgObsolete,
                   given.name);
        if (refuse)
            return CLP_ERROR;
    }
    // The group is the target's: an alias written outside the group of its
    // target (the search for a target crosses an end marker) still counts
    // as a member of that group.
    int32_t group = group_of(h, t);
    if (group >= 0) {
        clp_constraint_t &g = h->constraints[group];
        if (!g.used) {
            g.used = 1;
            g.index = t;
        } else if (!repeatable || g.index != t) {
            imsg_print(IMSG_ERROR, &_clp_ks_msg_table, kMsgMutuallyExclusive, given.name,
                       h->flags[g.index].name);
            return CLP_ERROR;
        }
    }
    h->constraints[t].used = 1;
    h->cursor++;
    h->current = arg_at(h, h->cursor);
    *value = h->flags[t].value;
    return CLP_OK;
}

extern "C" int clp_get_next_arg(clp_hdl_t *h, char **arg)
{
    check_hdl(h);
    *arg = nullptr;
    if (h->cursor >= h->argc)
        return CLP_NO_MORE;
    if (h->argv == nullptr)
        fatal(kMsgBadArgvPtr);
    *arg = h->argv[h->cursor];
    h->cursor++;
    h->current = arg_at(h, h->cursor);
    return CLP_OK;
}

extern "C" int clp_unget_arg(clp_hdl_t *h)
{
    check_hdl(h);
    if (h->cursor <= 0)
        return CLP_NO_MORE;
    h->cursor--;
    h->current = arg_at(h, h->cursor);
    return CLP_OK;
}

extern "C" int clp_get_next_subarg(clp_hdl_t *h, char **sub)
{
    check_hdl(h);
    *sub = nullptr;
    if (h->current == nullptr) {
        h->current = arg_at(h, h->cursor);
        return CLP_NO_MORE;
    }
    if (h->argv == nullptr)
        fatal(kMsgBadArgvPtr);
    if (h->current == arg_at(h, h->cursor))
        h->cursor++;
    *sub = h->current;
    size_t comma = 0;
    if (strutl_find_char(h->current, 0, ',', &comma)) {
        h->current[comma] = '\0';
        h->current += comma + 1;
    } else {
        h->current = nullptr;
    }
    return CLP_OK;
}

extern "C" int clp_get_last_flag_name(clp_hdl_t *h, int strip_brackets, int size, char *buf)
{
    check_hdl(h);
    if (h->last_flag_name == nullptr)
        return CLP_NO_MORE;
    if (size <= 0)
        return CLP_OK;
    if (strip_brackets)
        copy_stripped(h->last_flag_name, size, buf);
    else
        strutl_cpy_buf(buf, h->last_flag_name, static_cast<size_t>(size));
    return CLP_OK;
}

extern "C" void clp_get_command_name(clp_hdl_t *h, char **name)
{
    check_hdl(h);
    *name = arg_at(h, 0);
}

extern "C" int clp_get_argc(clp_hdl_t *h)
{
    check_hdl(h);
    return h->argc;
}

extern "C" void clp_log_command(const char *command, clp_hdl_t *h)
{
    check_hdl(h);
    clp_log_cl_args(command, h->argc, h->argv);
}

extern "C" int clp_switch_flags(clp_hdl_t *h, const clp_flag_desc_t *flags, stg_area_t *area)
{
    check_hdl(h);
    int32_t count = 0;
    if (!check_table(flags, &count))
        return 1;
    if (area == STG_AREA_NULL)
        area = h->owned_area;
    if (area == STG_AREA_NULL) {
        imsg_print(IMSG_ERROR, &_clp_ks_msg_table, kMsgNoArea);
        return 1;
    }
    clp_constraint_t *c = make_constraints(flags, count, area);
    if (flags != nullptr && c == nullptr)
        return 1;
    h->flags = flags;
    h->count = count;
    h->constraints = c;
    h->last_flag_name = nullptr;
    return 0;
}

extern "C" clp_hdl_t *clp_save_hdl(clp_hdl_t *h)
{
    check_hdl(h);
    if (h->owned_area == STG_AREA_NULL)
        return nullptr;
    auto *copy = static_cast<clp_hdl_t *>(stg_alloc(h->owned_area, sizeof(clp_hdl_t)));
    if (copy != nullptr)
        *copy = *h;
    return copy;
}

extern "C" void clp_restore_hdl(clp_hdl_t *h, const clp_hdl_t *saved)
{
    check_hdl(h);
    check_hdl(saved);
    *h = *saved;
}

extern "C" void clp_destroy_hdl(clp_hdl_t **hp)
{
    if (hp == nullptr || *hp == nullptr)
        return;
    clp_hdl_t *h = *hp;
    check_hdl(h);
    stg_area_t *owned = h->owned_area;
    h->magic = 0;  // a handle in a caller's area stays readable: later use is "BAD MAGIC"
    stg_delete_area(&owned);
    *hp = nullptr;
}

extern "C" int clp_match(const char *arg, const char *name)
{
    if (arg == nullptr || name == nullptr)
        return 0;
    return match(arg, name) ? 1 : 0;
}
