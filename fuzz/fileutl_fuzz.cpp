// The textual operations of the file utilities on arbitrary text: the leaf
// split (at every buffer size up to the text's own), pattern lists against
// names, and search paths (of directories that do not exist) whose entries
// and extensions come from the input. The input is split at its first two
// zero bytes into a pattern or search path, a name and extensions. The
// leaf split must give parts no longer than the path, cut results must be
// refused rather than handed out, and nothing may read past a text.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ks/fileutl.h"
#include "ks/list.h"
#include "ks/stg_area.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void split(const std::string &path)
{
    size_t n = path.size();
    std::string dir(n + 2, '\0'), leaf(n + 2, '\0');
    // With room for the whole path both parts always fit.
    check(fileutl_strip_leaf(path.c_str(), n + 2, dir.data(), n + 2, leaf.data()) == 0);
    size_t dl = std::strlen(dir.c_str()), ll = std::strlen(leaf.c_str());
    check(dl <= n + 1 && ll <= n);
    check(ll == 0 || path.find(leaf.c_str()) != std::string::npos);
    for (size_t size = 0; size <= n + 1 && size < 64; size++) {
        std::string d(size + 1, '\x7f'), l(size + 1, '\x7f');
        int r = fileutl_strip_leaf(path.c_str(), size, d.data(), size, l.data());
        bool fits = dl < size && ll < size;
        check(r == (fits ? 0 : 1));
        if (r == 1)
            check(errno == ENAMETOOLONG);
        else
            check(std::strcmp(d.c_str(), dir.c_str()) == 0 &&
                  std::strcmp(l.c_str(), leaf.c_str()) == 0);
        check(d[size] == '\x7f' && l[size] == '\x7f');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    std::string parts[3];
    size_t start = 0;
    for (int i = 0; i < 3; i++) {
        size_t end = i < 2 ? input.find('\0', start) : std::string::npos;
        parts[i] = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const std::string &first = parts[0], &name = parts[1], &exts = parts[2];
    split(first.c_str());
    split(name.c_str());

    stg_area_t *area = stg_create_area(1024);
    list_t *list = list_create(area, 0);
    list_append(list, const_cast<char *>(first.c_str()));
    int exact = 7;
    list_elem_t *cursor = nullptr;
    int m = fileutl_patt_list_matched_cell(list, name.c_str(), &cursor, &exact);
    check(m == 0 || m == 1);
    check(m == 1 ? cursor != nullptr && (exact == 0 || exact == 1)
                 : cursor == nullptr && exact == 0);
    if (m == 1 && exact == 1) {
        // An exact match is the name's tail, whole components of it.
        std::string pattern = first.c_str(), text = name.c_str();
        check(text.size() >= pattern.size() &&
              text.compare(text.size() - pattern.size(), pattern.size(), pattern) == 0);
        check(text.size() == pattern.size() || text[text.size() - pattern.size() - 1] == '/');
    }
    stg_delete_area(&area);

    // Search paths below a directory that does not exist: nothing is found,
    // whatever the entries, name and extensions.
    std::string search = "/nonexistent-fuzz/";
    for (const char *p = first.c_str(); *p != '\0'; p++)
        search += *p == ':' ? std::string(":/nonexistent-fuzz/") : std::string(1, *p);
    char out[64];
    int index = -1;
    int r = fileutl_resolve_pathname_index_with_ext(search.c_str(), name.c_str(), 0, 0,
                                                    exts.c_str(), sizeof out, out, &index);
    check(r == 2 && index == -1);
    return 0;
}
