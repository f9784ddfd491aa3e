// The string module's parsers of outside input, on arbitrary bytes in
// single- and multibyte locales: the printf-directive scanner, the size-text
// readers, string literals, flag texts, UTF-8 and scrambled text. The first
// byte of an input picks the locale; the rest is the text. Environment
// expansion runs on the same text.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks/stg_heap.h"
#include "ks/strutl.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void scan_directives(const char *fmt)
{
    int len = static_cast<int>(std::strlen(fmt));
    int pos = 0;
    for (int steps = 0; steps <= len; steps++) {
        char dst[16];
        int next = -1, kind = 0, sw = -1, sp = -1;
        int found = strutl_find_printf_directive(fmt, pos, sizeof dst, dst, &next, &kind, &sw, &sp);
        check(next >= pos && next <= len && (sw == 0 || sw == 1) && (sp == 0 || sp == 1));
        if (!found)
            return;
        check(next > pos && dst[0] == '%' && std::strlen(dst) < sizeof dst &&
              kind > strutl_printf_kind_null && kind < strutl_printf_kind_end_marker);
        pos = next;
    }
    check(false);  // every step moves on
}

void read_sizes(const char *s)
{
    long kilo = 12345, bytes = 12345;
    if (strutl_kstr_to_long(s, &kilo) == 0)
        check(kilo >= INT32_MIN && kilo <= INT32_MAX);
    else
        check(kilo == 12345);
    if (strutl_kstr_or_str_to_long(s, &bytes) == 0)
        check(bytes >= INT32_MIN && bytes <= INT32_MAX);
    else
        check(bytes == 12345);
    long v = strutl_process_long_param(s, 5, -10, 10);
    check(v >= -10 && v <= 10);
}

void read_literal(const char *s)
{
    for (int quoted : {0, 1}) {
        char *out = nullptr;
        if (strutl_cstr_to_str(s, quoted, &out) == 0) {
            check(out != nullptr && std::strlen(out) <= std::strlen(s));
            stg_free(out);
        } else {
            check(out == nullptr);
        }
    }
}

void read_flags(const char *s)
{
    static const strutl_flag_name_t table[] = {{"a", 1}, {"B", 2}, {"\xc3\xa9", 4}, {"", 8}};
    const char *const seps[] = {"|", "\\", "::", nullptr};
    for (int k = 0; k < 4; k++) {
        const char *bad = nullptr;
        unsigned flags = strutl_flags_from_str(s, k % 2, seps[k], table, 4, &bad);
        check(bad == nullptr || (bad >= s && bad <= s + std::strlen(s) && flags == 0));
        check((flags & ~15u) == 0);
    }
}

// The cells that a conversion stored before its zero cell: the cells are
// first set to a value that no conversion stores (its units are at most
// 0x10FFFF), so that a zero unit of the text is not taken for the end.
constexpr uint32_t kUnset = 0xFFFFFFFF;

size_t stored(const uint32_t *cells, size_t size)
{
    size_t n = 0;
    while (n < size && cells[n] != kUnset)
        n++;
    check(n > 0 && cells[n - 1] == 0);
    return n - 1;
}

void convert_utf8(const std::string &text)
{
    std::vector<uint32_t> units(text.size() + 1, kUnset);
    size_t consumed = 0;
    int r = strutl_utf8to16(units.data(), text.data(), text.size(), text.size(), &consumed);
    check(consumed <= text.size() && (r == STRUTL_UTF_OK || r == STRUTL_UTF_SOURCE_EXHAUSTED));
    const size_t whole_consumed = consumed;
    const size_t whole_units = stored(units.data(), units.size());
    std::vector<char> back(text.size() * 4 + 1);
    size_t n = 0;
    while (units[n] != 0 && n < text.size())
        n++;
    check(strutl_utf16to8(back.data(), units.data(), n, back.size() - 1) == STRUTL_UTF_OK);
    // In pieces of three cells, resuming at *consumed, nothing is lost: the
    // pieces put together are the units of the whole conversion, and they
    // end where it ended.
    std::vector<uint32_t> pieced;
    size_t at = 0;
    for (size_t rounds = 0; at < text.size() && rounds <= text.size(); rounds++) {
        uint32_t cells[4] = {kUnset, kUnset, kUnset, kUnset};
        r = strutl_utf8to16(cells, text.data() + at, text.size() - at, 3, &consumed);
        check(consumed <= text.size() - at);
        pieced.insert(pieced.end(), cells, cells + stored(cells, 4));
        if (consumed == 0) {
            check(r == STRUTL_UTF_SOURCE_EXHAUSTED);
            break;
        }
        at += consumed;
    }
    check(at == whole_consumed);
    check(pieced.size() == whole_units && std::equal(pieced.begin(), pieced.end(), units.begin()));
}

void expand(const char *s)
{
    int expanded = -1;
    char *text = strutl_expand_evs_status(s, &expanded);
    check(text != nullptr && (expanded == 0 || expanded == 1));
    if (expanded == 0)
        check(std::strlen(text) <= std::strlen(s));  // only escapes went
    stg_free(text);
    errno = 0;
    text = strutl_expand_evs_iterate(s, 2);
    check(text != nullptr || errno == EINVAL);
    stg_free(text);
}

void unscramble(const char *s)
{
    char out[256];
    if (strutl_extract_tail(s, out, sizeof out) == 0) {
        char again[512];
        check(strutl_extract_head(out, again, sizeof again) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("LOCPATH", FUZZ_LOCPATH, 1);
    // Variables for the expansion: short, long, empty, self-referring,
    // chained, and a name of a multibyte letter.
    setenv("A", "x", 1);
    setenv("HOME", "/home/user", 1);
    setenv("LONG", std::string(300, 'L').c_str(), 1);
    setenv("EMPTY", "", 1);
    setenv("SELF", "$SELF$SELF", 1);
    setenv("B", "${A}$HOME", 1);
    setenv("\xc3\xa9", "accent", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const char *const locales[] = {"C", "C.UTF-8", "ja_JP.SJIS", "ja_JP.eucJP"};
    if (std::setlocale(LC_ALL, locales[data[0] % 4]) == nullptr)
        std::setlocale(LC_ALL, "C");
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const char *s = text.c_str();  // stops at the first zero byte, as a string does
    scan_directives(s);
    read_sizes(s);
    read_literal(s);
    read_flags(s);
    convert_utf8(text);
    expand(s);
    unscramble(s);
    return 0;
}
