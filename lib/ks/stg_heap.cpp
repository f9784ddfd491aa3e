// The checked heap: the library's allocation functions. A failure prints
// "No more memory available.\n" and returns null with ENOMEM; the caller
// decides what follows.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ks/imsg.h"
#include "ks/stg_heap.h"

namespace {

constexpr int kMsgNoMemory = 1;

void *no_memory()
{
    imsg_print(IMSG_ERROR, &_stg_ks_msg_table, kMsgNoMemory);
    errno = ENOMEM;
    return nullptr;
}

}  // namespace

extern "C" void *stg_malloc(size_t size)
{
    void *p = std::malloc(size == 0 ? 1 : size);
    return p != nullptr ? p : no_memory();
}

extern "C" void *stg_realloc(void *p, size_t size)
{
    void *q = std::realloc(p, size == 0 ? 1 : size);
    return q != nullptr ? q : no_memory();
}

extern "C" void stg_free(void *p)
{
    std::free(p);
}

extern "C" char *stg_strdup(const char *s)
{
    size_t size = std::strlen(s) + 1;
    auto copy = static_cast<char *>(std::malloc(size));
    if (copy == nullptr)
        return static_cast<char *>(no_memory());
    std::memcpy(copy, s, size);
    return copy;
}
