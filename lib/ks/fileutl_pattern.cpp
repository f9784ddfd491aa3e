// Layer 3: above the message core.
//
// Search paths searched for the names that match a wildcard pattern.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "fileutl_internal.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "ks/wild.h"

using namespace ks_fileutl;

namespace {

constexpr size_t kFirstResults = 8;

// The texts collected so far, in `area`; the array grows by doubling and
// keeps a place for the terminating null.
struct Results {
    explicit Results(stg_area_t *a) : area(a) {}
    stg_area_t *area;
    char **texts = nullptr;
    size_t count = 0, capacity = 0;

    // Adds a copy of `text`. False when memory is short.
    bool add(const char *text)
    {
        if (count + 1 >= capacity) {
            size_t grown = capacity == 0 ? kFirstResults : capacity * 2;
            auto bigger = static_cast<char **>(stg_alloc(area, grown * sizeof(char *)));
            if (bigger == nullptr)
                return false;
            if (count != 0)
                std::memcpy(bigger, texts, count * sizeof(char *));
            if (area == STG_AREA_HEAP)
                stg_free(texts);
            texts = bigger;
            capacity = grown;
        }
        char *copy = stg_area_strdup(area, text);
        if (copy == nullptr)
            return false;
        texts[count++] = copy;
        return true;
    }

    void release()
    {
        if (area == STG_AREA_HEAP) {
            for (size_t i = 0; i < count; i++)
                stg_free(texts[i]);
            stg_free(texts);
        }
        texts = nullptr;
        count = capacity = 0;
    }
};

int by_collation(const void *a, const void *b)
{
    return std::strcoll(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

bool matches(const char *compiled, const char *name)
{
    return wild_match(compiled, name, 0) != 0;
}

bool passes(const char *path, int mode)
{
    return mode == FILEUTL_ACCESS_NONE || ::access(path, mode) == 0;
}

// Collects the matching names of the directory `dir` (`len` bytes). False
// when memory is short.
bool collect_dir(const char *dir, size_t len, const char *compiled, int mode, Results &results)
{
    char path[kPathMax + 1];
    if (len > kPathMax)
        return true;
    std::memcpy(path, dir, len);
    path[len] = '\0';
    DIR *stream = ::opendir(path);
    if (stream == nullptr)
        return true;
    size_t base = len;
    if (base == 0 || path[base - 1] != '/')
        path[base++] = '/';
    bool ok = true;
    while (struct dirent *d = ::readdir(stream)) {
        const char *name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        size_t nl = std::strlen(name);
        if (base + nl > kPathMax || !matches(compiled, name))
            continue;
        std::memcpy(path + base, name, nl + 1);
        if (passes(path, mode) && !results.add(path)) {
            ok = false;
            break;
        }
    }
    ::closedir(stream);
    return ok;
}

}  // namespace

extern "C" int fileutl_resolve_pattern_index(const char *search, const char *pattern, int start,
                                             int mode, stg_area_t *area, int sort, char ***result,
                                             int *index)
{
    *result = nullptr;
    size_t plen = std::strlen(pattern);
    if (plen > (static_cast<size_t>(INT_MAX) - 4) / 2) {
        errno = EINVAL;
        return 1;
    }
    // Every character compiles to at most two bytes (an operator), a set
    // to its members and two, plus the room the compiler asks for.
    int csize = static_cast<int>(2 * plen + 4);
    auto compiled = static_cast<char *>(stg_malloc(static_cast<size_t>(csize)));
    if (compiled == nullptr) {
        errno = ENOMEM;
        return 1;
    }
    // A pattern without wildcards is matched as well: the compiled form
    // has its escapes resolved ("a\\*" names "a*").
    int is_wild = 0;
    if (wild_compile_pattern(pattern, csize, compiled, &is_wild) < 0) {
        stg_free(compiled);
        errno = EINVAL;
        return 1;
    }
    Results results(area);
    int found = -1;
    bool short_of_memory = false;
    const char *p = search;
    for (int i = 0; p != nullptr && found < 0 && !short_of_memory; i++) {
        const char *colon = std::strchr(p, ':');
        size_t len = colon != nullptr ? static_cast<size_t>(colon - p) : std::strlen(p);
        const char *entry = p;
        p = colon != nullptr ? colon + 1 : nullptr;
        if (i < start || len == 0 || len > kPathMax)
            continue;
        char path[kPathMax + 1];
        std::memcpy(path, entry, len);
        path[len] = '\0';
        struct stat st;
        if (fileutl_stat(path, 1, &st) == 0 && S_ISREG(st.st_mode)) {
            // A file in the search path stands for itself.
            char dir[kPathMax + 1], leaf[kPathMax + 1];
            if (fileutl_strip_leaf(path, sizeof dir, dir, sizeof leaf, leaf) == 0 &&
                matches(compiled, leaf) && passes(path, mode)) {
                short_of_memory = !results.add(path);
                found = i;
            }
            continue;
        }
        short_of_memory = !collect_dir(entry, len, compiled, mode, results);
        if (results.count != 0)
            found = i;
    }
    stg_free(compiled);
    if (short_of_memory) {
        results.release();
        errno = ENOMEM;
        return 1;
    }
    if (results.count == 0) {
        errno = ENOENT;
        return 2;
    }
    if (sort)
        std::qsort(results.texts, results.count, sizeof(char *), by_collation);
    // The array of exactly the right size.
    auto exact = static_cast<char **>(stg_alloc(area, (results.count + 1) * sizeof(char *)));
    if (exact == nullptr) {
        results.release();
        errno = ENOMEM;
        return 1;
    }
    std::memcpy(exact, results.texts, results.count * sizeof(char *));
    exact[results.count] = nullptr;
    if (area == STG_AREA_HEAP)
        stg_free(results.texts);
    *result = exact;
    if (index != nullptr)
        *index = found;
    return 0;
}

extern "C" void fileutl_resolve_pattern_free(char **result)
{
    if (result == nullptr)
        return;
    for (char **p = result; *p != nullptr; p++)
        stg_free(*p);
    stg_free(result);
}
