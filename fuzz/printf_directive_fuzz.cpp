// Message texts and catalog translations are outside input: the directive
// scanner that decides whether a translation may serve as a format, and the
// writer that turns style markers into highlighting, must take any bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ks/imsg.h"
#include "ks/strutl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *fmt = text.c_str();  // stops at the first NUL byte, as a format does
    int len = static_cast<int>(std::strlen(fmt));
    int pos = 0;
    for (int steps = 0; steps <= len; steps++) {
        char dst[16];
        int next = -1, kind = 0, sw = -1, sp = -1;
        int found = strutl_find_printf_directive(fmt, pos, sizeof dst, dst, &next, &kind, &sw, &sp);
        if (next < pos || next > len || (sw != 0 && sw != 1) || (sp != 0 && sp != 1))
            std::abort();
        if (!found)
            break;
        if (next == pos || dst[0] != '%' || std::strlen(dst) >= sizeof dst ||
            kind <= strutl_printf_kind_null || kind >= strutl_printf_kind_end_marker)
            std::abort();
        pos = next;
    }
    static FILE *sink = std::fopen("/dev/null", "w");
    if (sink != nullptr)
        imsg_fputs(fmt, sink);
    return 0;
}
