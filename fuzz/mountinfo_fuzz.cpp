// The reader of /proc/self/mountinfo on arbitrary text: every entry it
// hands out has terminated fields and an absolute mount directory, and
// nothing is read outside the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/mountinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact copy, so that a read past the end is seen.
    std::vector<char> text(data, data + size);
    size_t entries = 0;
    bool ok = ks_platform::parse_mountinfo(
        text.data(), text.size(),
        [](void *context, const ks_platform::MountEntry &e) {
            if (e.mountp[0] != '/')
                std::abort();
            size_t total = std::strlen(e.special) + std::strlen(e.fstype) + std::strlen(e.mntopts);
            (void)total;
            ++*static_cast<size_t *>(context);
        },
        &entries);
    if (!ok)
        std::abort();
    return 0;
}
