// Layer 1: the framework and the storage.
//
// Collation that ignores case: the lower-case copies come from the heap.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ks/stg_heap.h"
#include "ks/strutl.h"

extern "C" int strutl_stricoll(const char *s1, const char *s2)
{
    // A lower-case form may be longer than the character given (Turkish
    // "I" is the two bytes of U+0131 in UTF-8), never longer than
    // MB_CUR_MAX bytes: so sized, the copies are never cut.
    size_t max = MB_CUR_MAX;
    size_t len1 = std::strlen(s1);
    size_t len2 = std::strlen(s2);
    if (len1 > (SIZE_MAX - 1) / max || len2 > (SIZE_MAX - 1) / max)
        return std::strcoll(s1, s2);
    size_t size1 = len1 * max + 1;
    size_t size2 = len2 * max + 1;
    auto a = static_cast<char *>(stg_malloc(size1));
    if (a == nullptr)
        return std::strcoll(s1, s2);
    auto b = static_cast<char *>(stg_malloc(size2));
    if (b == nullptr) {
        stg_free(a);
        return std::strcoll(s1, s2);
    }
    bool complete =
        strutl_cvt_case_string(s1, 0, size1, a) && strutl_cvt_case_string(s2, 0, size2, b);
    int result = complete ? std::strcoll(a, b) : std::strcoll(s1, s2);
    stg_free(a);
    stg_free(b);
    return result;
}
