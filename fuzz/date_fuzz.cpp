// The date parsers on arbitrary text: the house syntax and ISO 8601
// (date_str_to_time2) and the numeric stamps (date_numeric_str_to_time).
// The first byte picks the direction and the stamp's kind; the rest is the
// text. In Europe/Berlin and, when the ks suites have built it, the French
// locale, whose month abbreviations end in "." and hold accents. A time
// that is accepted must come back from its UTC token exactly.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ks/date.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// ISO 8601 reads the centuries 19 and 20 only: up to 2099.
constexpr time_t kYear2100 = 4102444800;

void round_trip(time_t t)
{
    if (t < 0 || t >= kYear2100)
        return;
    char *token = date_fmt_token_general(t, DATE_TOKEN_DATE_TIME, DATE_FMT_STYLE_ISO, 1, 0);
    check(token != nullptr);
    time_t back = -1;
    check(date_str_to_time(token, &back) == 0 && back == t);
    std::free(token);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("LOCPATH", FUZZ_LOCPATH, 1);
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    if (std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr)
        std::setlocale(LC_ALL, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    int direction = data[0] % 3;
    int kind = data[0] / 3 % 10;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const char *s = text.c_str();  // stops at the first zero byte, as a string does

    time_t t = 42;
    int rc = date_str_to_time2(s, direction, &t);
    check(rc == 0 || (rc == 1 && t == 42));
    if (rc == 0) {
        check(t >= 0);
        round_trip(t);
    }

    time_t n = 42;
    int ok = date_numeric_str_to_time(kind, s, &n);
    check(ok == 1 || (ok == 0 && n == 42));
    return 0;
}
