// Wildcard patterns from outside: compile and match any bytes, in C,
// C.UTF-8 and the Big5 locale of the ks suites. The first byte picks the
// locale and the mode; the rest is a pattern, a zero byte and a text. On
// short inputs the result must be that of the literal recursive rule; any
// bytes are also matched as a compiled pattern of their own (which the
// matcher must read without passing its zero byte).
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks/wild.h"
#include "wild_reference.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("LOCPATH", FUZZ_LOCPATH, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const char *const locales[] = {"C", "C.UTF-8", "zh_TW.BIG5"};
    if (std::setlocale(LC_ALL, locales[data[0] % 3]) == nullptr)
        std::setlocale(LC_ALL, "C");
    const bool path = (data[0] & 0x10) != 0;
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t cut = rest.find('\0');
    std::string pattern = rest.substr(0, cut);
    std::string text = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    text = text.substr(0, text.find('\0'));

    // The buffer exactly as large as the call is told, so that a write past
    // it is an overflow that the sanitizer sees.
    const int room = static_cast<int>(data[0] >> 5) * 8 + static_cast<int>(pattern.size());
    std::vector<char> buf(static_cast<size_t>(room > 0 ? room : 1));
    int wild = -7;
    int n = wild_compile_pattern(pattern.c_str(), room, buf.data(), &wild);
    if (n > 0) {
        if (n > room || buf[static_cast<size_t>(n - 1)] != '\0' || (wild != 0 && wild != 1))
            std::abort();
        int got = wild_match(buf.data(), text.c_str(), path);
        // The rule tries every split for every star: kept to inputs where
        // that stays quick (eleven stars over 24 bytes took minutes).
        const bool small = pattern.size() <= 12 && text.size() <= 24 &&
                           std::count(pattern.begin(), pattern.end(), '*') <= 4;
        if (small && got != (wildref::match(buf.data(), text.c_str(), path) ? 1 : 0)) {
            std::fprintf(stderr, "wild_match %d differs from the rule\n", got);
            std::abort();
        }
    } else if (n != -1 && n != -3) {
        std::abort();
    }

    // Any bytes as a compiled pattern, in a block of their exact size.
    std::vector<char> raw(pattern.begin(), pattern.end());
    raw.push_back('\0');
    (void)wild_match(raw.data(), text.c_str(), path);
    (void)wild_is_any_pat(raw.data());
    (void)wild_contains_wildcard_symbols(rest.c_str());
    return 0;
}
