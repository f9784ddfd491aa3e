// Message texts and catalog translations are outside input: the directive
// scanner, the check that decides whether a translation may serve as the
// format of a default text, and the writer that turns style markers into
// highlighting, must take any bytes.
//
// The input up to its first NUL byte is a translation, the rest (up to the
// next NUL) its default text; the check is asked in both orders.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../lib/ks/imsg_internal.h"
#include "ks/imsg.h"
#include "ks/strutl.h"

namespace {

// Walks the directives of `fmt` and checks what the scanner reports of each;
// returns what those that take arguments take: per directive, its kind and
// its two stars.
std::string scan_directives(const char *fmt)
{
    int len = static_cast<int>(std::strlen(fmt));
    int pos = 0;
    std::string taken;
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
        if (kind != strutl_printf_kind_percent)
            taken += {static_cast<char>(kind), static_cast<char>(sw), static_cast<char>(sp)};
        pos = next;
    }
    return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *translation = text.c_str();  // stops at the first NUL, as a format does
    size_t split = std::strlen(translation);
    const char *default_text = split < size ? translation + split + 1 : "";

    std::string translation_takes = scan_directives(translation);
    std::string default_takes = scan_directives(default_text);

    // Taking the same arguments is symmetric, and the two texts of an
    // accepted pair have as many directives, of the same kinds and stars.
    bool accepted = ks_imsg::same_arguments(translation, default_text);
    if (accepted != ks_imsg::same_arguments(default_text, translation))
        std::abort();
    if (accepted && translation_takes != default_takes)
        std::abort();

    static FILE *sink = std::fopen("/dev/null", "w");
    if (sink != nullptr)
        imsg_fputs(translation, sink);
    return 0;
}
