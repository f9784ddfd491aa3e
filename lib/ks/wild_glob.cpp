// Layer 3: above the message core (directories, home directories).
//
// Globbing: words of a text expanded into the existing paths they match.
//
// One expansion owns one heap record (Glob) that holds everything it
// allocates: the result, which grows in place; the current path, which each
// level extends and cuts back; the compiled components of the word being
// expanded; and one pool of listed names shared by all levels, each level
// using the tail it appended and dropping it when it is done. The frames of
// the recursion hold only plain values, so a pfm_raise from a signal handler
// can pass through them: the record armed in wild_glob_ext closes the one
// directory that may be open and frees the record's buffers.
//
// The pool keeps offsets, not pointers: a deeper level may move it when it
// grows.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "fileutl_internal.h"
#include "ks/fileutl.h"
#include "ks/pfm.h"
#include "ks/stg_heap.h"
#include "ks/sysutl.h"
#include "ks/wild.h"
#include "ks/wild_glob.h"
#include "strutl_step.h"
#include "wild_internal.h"

namespace {

using ks_strutl::Charset;

constexpr size_t kPathMax = 4095;       // longest path reported or entered, in bytes
constexpr size_t kComponentMax = 1023;  // longest component of a wildcard word
constexpr size_t kUserMax = 254;        // longest user name after `~`
constexpr size_t kDirNames = 4095;      // most matching names of one directory

enum Status { kOk = 0, kMalformed = -1, kNoRoom = -3, kNoHome = -4, kNoDir = -5, kNoMatch = -6 };

struct Component {
    size_t compiled;  // offset of the compiled form in Glob::compiled
    bool wild;
    bool walk;  // exactly `...`
};

struct Glob {
    char *out;  // the result so far, terminated once it exists
    size_t out_len, out_cap;

    char path[kPathMax + 1];  // the current path; empty stands for "."
    size_t path_len;

    Component *comps;
    size_t ncomp, comps_cap;
    bool trailing_slash;  // the word ends in `/` after its last component
    char *compiled;
    size_t compiled_cap;

    char *pool;  // listed names, each a type byte and the terminated name
    size_t pool_len, pool_cap;
    size_t *names;  // offsets into pool
    size_t names_len, names_cap;

    fileutl_dir_t *open_dir;  // the directory being listed, for the raise path
    bool ascii_space[128];    // ks_wild::ascii_spaces, taken once per expansion

    char *word;      // the word read from the text
    char *expanded;  // a `~` word: the home directory and the rest
    char *pattern;   // the same with the home directory escaped
    char *whole;     // the whole word compiled (malformed or wild?)
};

void release(Glob *g)
{
    if (g->open_dir != nullptr)
        fileutl_closedir(g->open_dir);
    stg_free(g->out);
    stg_free(g->comps);
    stg_free(g->compiled);
    stg_free(g->pool);
    stg_free(g->names);
    stg_free(g->word);
    stg_free(g->expanded);
    stg_free(g->pattern);
    stg_free(g->whole);
    stg_free(g);
}

// Makes room for `need` more bytes (or elements of `size`) in a heap block.
bool reserve(void **block, size_t *cap, size_t used, size_t need, size_t size)
{
    if (need <= *cap - used)
        return true;
    size_t want = std::max<size_t>(*cap * 2, 64);
    if (want - used < need)
        want = used + need;
    if (want > SIZE_MAX / size) {
        errno = ENOMEM;
        return false;
    }
    void *grown = stg_realloc(*block, want * size);
    if (grown == nullptr)
        return false;
    *block = grown;
    *cap = want;
    return true;
}

template <typename T>
bool reserve_of(T **block, size_t *cap, size_t used, size_t need)
{
    void *b = *block;
    bool ok = reserve(&b, cap, used, need, sizeof(T));
    *block = static_cast<T *>(b);
    return ok;
}

// Appends a word to the result, separated by one blank; quoted when `quote`.
bool append(Glob *g, const char *text, size_t len, bool quote)
{
    size_t room = (quote ? ks_wild::quoted_size(len) : len + 1) + 1;
    if (!reserve_of(&g->out, &g->out_cap, g->out_len, room))
        return false;
    if (g->out_len > 0)
        g->out[g->out_len++] = ' ';
    if (quote) {
        g->out_len += ks_wild::quote_into(g->out + g->out_len, text, g->ascii_space);
    } else {
        std::memcpy(g->out + g->out_len, text, len);
        g->out_len += len;
        g->out[g->out_len] = '\0';
    }
    return true;
}

const char *current(const Glob *g)
{
    return g->path_len > 0 ? g->path : ".";
}

int report(Glob *g)
{
    const char *p = current(g);
    return append(g, p, std::strlen(p), true) ? kOk : kNoRoom;
}

// Reports the current path, a directory, with a trailing "/" ("./" for ".").
int report_slash(Glob *g)
{
    if (g->path_len == 0)
        return append(g, "./", 2, true) ? kOk : kNoRoom;
    if (g->path[g->path_len - 1] == '/' || g->path_len + 1 > kPathMax)
        return report(g);
    g->path[g->path_len] = '/';
    g->path[g->path_len + 1] = '\0';
    g->path_len++;
    int r = report(g);
    g->path[--g->path_len] = '\0';
    return r;
}

void cut(Glob *g, size_t len)
{
    g->path_len = len;
    g->path[len] = '\0';
}

// Joins `name` to the current path: the name alone after ".", `/name` after
// "/", else `path/name`. False, the path unchanged, when it would not fit.
bool join(Glob *g, const char *name)
{
    size_t n = std::strlen(name);
    bool sep = g->path_len > 0 && !(g->path_len == 1 && g->path[0] == '/');
    size_t len = g->path_len + (sep ? 1 : 0) + n;
    if (len > kPathMax)
        return false;
    if (sep)
        g->path[g->path_len++] = '/';
    std::memcpy(g->path + g->path_len, name, n + 1);
    g->path_len = len;
    return true;
}

bool is_dir(const char *path, int follow)
{
    struct stat st;
    return fileutl_stat(path, follow, &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the joined path is a directory (following links) and whether it is
// a symbolic link, from the directory's entry type where it tells.
void classify(const char *path, unsigned char type, bool *dir, bool *link)
{
    switch (type) {
    case DT_DIR:
        *dir = true;
        *link = false;
        return;
    case DT_LNK:
        *link = true;
        *dir = is_dir(path, 1);
        return;
    case DT_UNKNOWN: {
        struct stat st;
        bool known = fileutl_stat(path, 0, &st) == 0;
        *link = known && S_ISLNK(st.st_mode);
        *dir = *link ? is_dir(path, 1) : known && S_ISDIR(st.st_mode);
        return;
    }
    default: *dir = *link = false; return;
    }
}

// Lists the names of the current path that match component `c` (every
// visible name for the walk) into the pool, sorted; their offsets are
// names[*first .. names_len). 0, -3 (memory, too many names), -5.
int make_dirlist(Glob *g, const Component &c, size_t *first)
{
    const char *compiled = g->compiled + c.compiled;
    *first = g->names_len;
    fileutl_dir_t *d = fileutl_opendir(current(g));
    if (d == nullptr)
        return errno == ENOMEM ? kNoRoom : kNoDir;
    g->open_dir = d;
    int status = kOk;
    size_t count = 0;
    while (fileutl_dirent_t *e = fileutl_readdir(d, 0)) {
        if (e->name[0] == '.' && compiled[0] != '.')
            continue;
        if (!c.walk && wild_match(compiled, e->name, 1) == 0)
            continue;
        if (++count > kDirNames) {
            errno = E2BIG;
            status = kNoRoom;
            break;
        }
        size_t n = e->namlen + 2u;
        if (!reserve_of(&g->pool, &g->pool_cap, g->pool_len, n) ||
            !reserve_of(&g->names, &g->names_cap, g->names_len, 1)) {
            status = kNoRoom;
            break;
        }
        g->names[g->names_len++] = g->pool_len;
        g->pool[g->pool_len] = static_cast<char>(ks_fileutl::entry_type(d));
        std::memcpy(g->pool + g->pool_len + 1, e->name, e->namlen + 1u);
        g->pool_len += n;
    }
    g->open_dir = nullptr;
    fileutl_closedir(d);
    if (status != kOk)
        return status;
    const char *pool = g->pool;
    std::sort(g->names + *first, g->names + g->names_len,
              [pool](size_t a, size_t b) { return std::strcmp(pool + a + 1, pool + b + 1) < 0; });
    return kOk;
}

int glob_r(Glob *g, size_t i, int depth);

// Enters each listed name in turn as component `i` requires.
int enter_listed(Glob *g, size_t i, size_t first, size_t end, int depth)
{
    const Component &c = g->comps[i];
    const bool last = i + 1 == g->ncomp && !g->trailing_slash;
    const size_t base = g->path_len;
    for (size_t k = first; k < end; k++) {
        const char *entry = g->pool + g->names[k];
        auto type = static_cast<unsigned char>(entry[0]);
        if (!join(g, entry + 1))
            continue;
        int r = kOk;
        if (!c.walk && last) {
            r = report(g);
        } else {
            bool dir = false, link = false;
            if (!c.walk && (type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN))
                dir = type == DT_DIR || is_dir(g->path, 1);
            else if (c.walk)
                classify(g->path, type, &dir, &link);
            if (!c.walk && dir)
                r = glob_r(g, i + 1, depth + 1);
            else if (c.walk && dir && !link)
                r = glob_r(g, i, depth + 1);  // walk on below it
            else if (c.walk && dir && link && !last)
                r = glob_r(g, i + 1, depth + 1);  // searched, not walked
        }
        cut(g, base);
        if (r != kOk)
            return r;
    }
    return kOk;
}

// Expands components i.. of the word below the current path, which it
// leaves as it found it.
int glob_r(Glob *g, size_t i, int depth)
{
    const size_t base = g->path_len;
    bool joined_literal = false;
    for (;; i++) {
        if (i == g->ncomp) {
            // Only a trailing slash leads here: `*/` reports directories.
            int r = kOk;
            if (!joined_literal || is_dir(current(g), 1))
                r = report_slash(g);
            cut(g, base);
            return r;
        }
        const Component &c = g->comps[i];
        if (c.wild)
            break;
        const bool last = i + 1 == g->ncomp && !g->trailing_slash;
        if (!join(g, g->compiled + c.compiled)) {
            cut(g, base);
            return kOk;
        }
        if (last) {
            int r = fileutl_exists(g->path, 0) ? report(g) : kOk;
            cut(g, base);
            return r;
        }
        joined_literal = true;
    }
    const Component &c = g->comps[i];
    const bool last = i + 1 == g->ncomp && !g->trailing_slash;
    int r = kOk;
    if (c.walk && !last)
        r = glob_r(g, i + 1, depth + 1);  // zero levels
    else if (c.walk && fileutl_exists(current(g), 0))
        r = report(g);
    if (r == kOk) {
        const size_t pool_mark = g->pool_len;
        size_t first = 0;
        r = make_dirlist(g, c, &first);
        if (r == kOk)
            r = enter_listed(g, i, first, g->names_len, depth);
        g->names_len = first;
        g->pool_len = pool_mark;
        if (r == kNoDir && depth > 0)
            r = kOk;  // only the starting directory must open
    }
    cut(g, base);
    return r;
}

// Splits the wildcard word `word` into its compiled components.
int compile_components(Glob *g, const char *word)
{
    const Charset cs = ks_strutl::charset();
    size_t len = std::strlen(word);
    g->ncomp = 0;
    g->trailing_slash = false;
    // Each component of n bytes is compiled with 2n + 8 bytes of room, and
    // there are at most (len + 1) / 2 components.
    if (!reserve_of(&g->compiled, &g->compiled_cap, 0, 6 * len + 16))
        return kNoRoom;
    size_t used = 0;
    const char *p = word;
    while (*p != '\0') {
        while (*p == '/')
            p++;
        if (*p == '\0') {
            g->trailing_slash = g->ncomp > 0;
            break;
        }
        const char *start = p;
        while (*p != '\0' && *p != '/')
            p += ks_strutl::step(p, cs);
        size_t n = static_cast<size_t>(p - start);
        if (n > kComponentMax) {
            errno = ENAMETOOLONG;
            return kNoRoom;
        }
        char text[kComponentMax + 1];
        std::memcpy(text, start, n);
        text[n] = '\0';
        if (!reserve_of(&g->comps, &g->comps_cap, g->ncomp, 1))
            return kNoRoom;
        int wild = 0;
        const int room = static_cast<int>(2 * n + 8);
        PFM_ASSERT(used + room <= g->compiled_cap);
        if (wild_compile_pattern(text, room, g->compiled + used, &wild) < 0)
            return kMalformed;
        Component &c = g->comps[g->ncomp++];
        c.compiled = used;
        c.wild = wild != 0;
        c.walk = n == 3 && std::memcmp(text, "...", 3) == 0;
        used += std::strlen(g->compiled + used) + 1;
    }
    return kOk;
}

// A copy of `home` in which every character that the compiler would take
// for an operator is escaped, so that a home directory /srv/[a]* stays
// literal. Heap (stg_free); null without memory.
char *escape_literal(const char *home, const char *rest)
{
    const Charset cs = ks_strutl::charset();
    size_t hl = std::strlen(home), rl = std::strlen(rest);
    auto *out = static_cast<char *>(stg_malloc(2 * hl + rl + 1));
    if (out == nullptr)
        return nullptr;
    char *o = out;
    for (const char *p = home; *p != '\0';) {
        size_t n = ks_strutl::step(p, cs);
        if (n == 1 && std::strchr("\\*?[].", *p) != nullptr)
            *o++ = '\\';
        std::memcpy(o, p, n);
        o += n;
        p += n;
    }
    std::memcpy(o, rest, rl + 1);
    return out;
}

// Replaces a leading `~` or `~user` of g->word by the home directory, into
// g->expanded (as it is) and g->pattern (escaped). 0, -3 or -4.
int expand_home(Glob *g)
{
    const char *name = g->word + 1;
    const char *slash = std::strchr(name, '/');
    size_t n = slash != nullptr ? static_cast<size_t>(slash - name) : std::strlen(name);
    if (n > kUserMax) {
        errno = ENAMETOOLONG;
        return kNoRoom;
    }
    char user[kUserMax + 1];
    std::memcpy(user, name, n);
    user[n] = '\0';
    const char *who = n > 0 ? user : sysutl_myloginname();
    char home[kPathMax + 2];
    if (who == nullptr || sysutl_get_homedir(who, sizeof home, home) == 0)
        return kNoHome;
    const char *rest = name + n;
    if (std::strlen(home) > kPathMax || std::strlen(home) + std::strlen(rest) > kPathMax) {
        errno = ENAMETOOLONG;  // cut to fit, or too long with the rest
        return kNoRoom;
    }
    stg_free(g->expanded);
    stg_free(g->pattern);
    g->pattern = nullptr;
    g->expanded = static_cast<char *>(stg_malloc(std::strlen(home) + std::strlen(rest) + 1));
    if (g->expanded == nullptr)
        return kNoRoom;
    std::strcpy(g->expanded, home);
    std::strcat(g->expanded, rest);
    g->pattern = escape_literal(home, rest);
    return g->pattern != nullptr ? kOk : kNoRoom;
}

// Expands one wildcard word (`pattern`, already checked) into the result.
int expand_word(Glob *g, const char *pattern, const char *dir, const char *root)
{
    if (std::strlen(pattern) > kPathMax) {
        errno = ENAMETOOLONG;
        return kNoRoom;
    }
    int r = compile_components(g, pattern);
    if (r != kOk)
        return r;
    const char *start = dir;
    if (pattern[0] == '/')
        start = root != nullptr && root[0] != '\0' ? root : "/";
    size_t n = std::strlen(start);
    while (n > 1 && start[n - 1] == '/')
        n--;  // `x/` joins as `x/name`
    if (n > kPathMax) {
        errno = ENAMETOOLONG;
        return kNoRoom;
    }
    std::memcpy(g->path, start, n);
    cut(g, n == 1 && start[0] == '.' ? 0 : n);
    size_t before = g->out_len;
    r = glob_r(g, 0, 0);
    if (r == kOk && g->out_len == before)
        r = kNoMatch;
    return r;
}

// Reads the next word of `*text` into g->word. False at the end of the text.
bool read_word(Glob *g, const char **text, bool multi_word)
{
    const Charset cs = ks_strutl::charset();
    const char *p = *text;
    while (*p == ' ' || *p == '\t' || *p == '\n')
        p++;
    if (*p == '\0') {
        *text = p;
        return false;
    }
    char *o = g->word;
    char quote = 0;
    bool escaped = false;
    while (*p != '\0') {
        size_t n = ks_strutl::step(p, cs);
        char ch = n == 1 ? *p : 'x';
        if (multi_word && quote == 0 && (ch == ' ' || ch == '\t' || ch == '\n'))
            break;
        if ((ch == '\'' || ch == '"') && !escaped) {
            if (quote == 0)
                quote = ch;
            else if (quote == ch)
                quote = 0;
        }
        escaped = ch == '\\' && !escaped;
        std::memcpy(o, p, n);
        o += n;
        p += n;
    }
    *o = '\0';
    *text = p;
    return true;
}

int glob_text(Glob *g, const char *text, const char *dir, const char *root, bool multi_word)
{
    g->word = static_cast<char *>(stg_malloc(std::strlen(text) + 1));
    if (g->word == nullptr)
        return kNoRoom;
    while (read_word(g, &text, multi_word)) {
        const char *literal = g->word;
        const char *pattern = g->word;
        if (g->word[0] == '~') {
            int r = expand_home(g);
            if (r != kOk)
                return r;
            literal = g->expanded;
            pattern = g->pattern;
        } else if (g->word[0] == '\'' || g->word[0] == '"') {
            if (!append(g, g->word, std::strlen(g->word), false))
                return kNoRoom;
            continue;
        }
        size_t len = std::strlen(pattern);
        stg_free(g->whole);
        g->whole = nullptr;
        if (len > (INT32_MAX - 8) / 2) {
            errno = ENOMEM;
            return kNoRoom;
        }
        const int size = static_cast<int>(2 * len + 8);
        g->whole = static_cast<char *>(stg_malloc(size));
        if (g->whole == nullptr)
            return kNoRoom;
        int wild = 0;
        int r = wild_compile_pattern(pattern, size, g->whole, &wild);
        if (r < 0)
            return r == -1 ? kMalformed : kNoRoom;
        if (wild == 0) {
            if (!append(g, literal, std::strlen(literal), false))
                return kNoRoom;
            continue;
        }
        r = expand_word(g, pattern, dir, root);
        if (r != kOk)
            return r;
    }
    return kOk;
}

}  // namespace

namespace {

// The expansion under a cleanup record: a raise through it releases the
// record's resources and goes on to the caller's record. `g` is not changed
// after arming (its contents are, through the pointer).
int guarded(Glob *const g, const char *const *args, bool multi_word)
{
    pfm_cl_rec_t rec;
    PFM_CLEANUP_ARM(&rec);
    if (int code = pfm_cleanup_start(&rec, 0); code != 0) {
        release(g);
        pfm_raise(code);
    }
    int status = glob_text(g, args[0], args[1], args[2], multi_word);
    pfm_cleanup_rls(&rec);
    return status;
}

}  // namespace

extern "C" int wild_glob_ext(const char *text, const char *dir, const char *root, int multi_word,
                             char **result)
{
    *result = nullptr;
    if (dir == nullptr || dir[0] == '\0')
        dir = ".";
    auto *g = static_cast<Glob *>(stg_malloc(sizeof(Glob)));
    if (g == nullptr)
        return kNoRoom;
    std::memset(g, 0, sizeof *g);
    ks_wild::ascii_spaces(g->ascii_space);
    const char *args[3] = {text != nullptr ? text : "", dir, root};
    int status = guarded(g, args, multi_word != 0);
    if (status == kOk && g->out == nullptr) {
        g->out = static_cast<char *>(stg_malloc(1));
        if (g->out != nullptr)
            g->out[0] = '\0';
        else
            status = kNoRoom;
    }
    if (status == kOk) {
        *result = g->out;
        g->out = nullptr;
    }
    release(g);
    return status;
}

extern "C" int wild_glob(const char *text, const char *dir, char **result)
{
    return wild_glob_ext(text, dir, nullptr, 1, result);
}

extern "C" int wild_glob_single(const char *text, const char *dir, char **result)
{
    return wild_glob_ext(text, dir, nullptr, 0, result);
}
