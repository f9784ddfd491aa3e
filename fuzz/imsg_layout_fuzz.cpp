// The layout functions on arbitrary text (file names, command output) in
// single- and multibyte locales. Byte 0 picks the locale, bytes 1 to 4 the
// limits (maximum width, minimum width, tab width, start column, each
// taken as a small signed number); the rest is the text. Checked: no
// write past a destination, the measures agree with each other, and every
// result is what its contract says.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "ks/strutl.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

const char *const kLocales[] = {"C", "C.UTF-8", "ja_JP.eucJP", "ja_JP.SJIS"};

// Sums the widths one character at a time, as an independent check on imsg_strwidth. MB_CUR_MAX
// follows the current locale, so the locale must be set before the call.
int stepped_width(const char *s)
{
    int w = 0;
    for (int n; (n = strutl_mblen(s, MB_CUR_MAX)) != 0; s += n)
        w += imsg_disp_width(s, n);
    return w;
}

constexpr char kGuard = '\x7f';

// A destination of `size` bytes with guard bytes behind it.
struct Dst {
    // The destination part is filled with guard bytes too, so it holds no terminator until the
    // called function writes one. With size 0, data() still points at eight valid bytes that must
    // stay untouched.
    explicit Dst(size_t size) : size_(size), buf_(size + 8, kGuard) {}
    char *data() { return buf_.data(); }
    bool guarded() const
    {
        for (size_t i = size_; i < buf_.size(); i++)
            if (buf_[i] != kGuard)
                return false;
        return true;
    }

private:
    size_t size_;
    std::vector<char> buf_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Has to come before the first setlocale call, since glibc searches this path for locales.
    setenv("LOCPATH", FUZZ_LOCPATH, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5 || size > 4096)
        return 0;
    if (std::setlocale(LC_ALL, kLocales[data[0] % 4]) == nullptr)
        return 0;
    // The remainder keeps the sign: byte 0xE0 is -32 and gives -8. So max and min lie in -23 to
    // 23, tab and start in -11 to 11.
    int max = static_cast<int8_t>(data[1]) % 24, min = static_cast<int8_t>(data[2]) % 24;
    int tab = static_cast<int8_t>(data[3]) % 12, start = static_cast<int8_t>(data[4]) % 12;
    std::string text(reinterpret_cast<const char *>(data + 5), size - 5);
    // Cut at the first NUL, so that text.size() equals strlen(s) in the bounds below.
    text.resize(std::strlen(text.c_str()));
    const char *s = text.c_str();

    int width = imsg_strwidth(s);
    check(width == stepped_width(s) && width >= 0 && width <= static_cast<int>(text.size()));
    int chars = imsg_charcount(s);
    check(chars == strutl_mb_strlen(s));

    std::string cut = text;
    int was_cut = imsg_truncate(cut.data(), max);
    size_t kept = std::strlen(cut.c_str());
    check(text.compare(0, kept, cut.c_str()) == 0);
    // The limit counts bytes here, and a negative one acts as 0: with max 5, an 8-byte text must
    // report a cut and keep at most 5 bytes.
    check(was_cut == (text.size() > static_cast<size_t>(max < 0 ? 0 : max)));
    check(!was_cut || kept <= static_cast<size_t>(max < 0 ? 0 : max));

    for (size_t dst_size : {size_t{0}, size_t{1}, size_t{7}, text.size() + 30}) {
        for (int keep_end = 0; keep_end < 2; keep_end++) {
            Dst dst(dst_size);
            int field = -1;
            // The locale uses only bits 0 and 1 of this byte, so bit 2 varies this option
            // independently.
            int ok = imsg_make_width(s, min, max, keep_end, data[0] & 4, static_cast<int>(dst_size),
                                     dst.data(), &field);
            check(dst.guarded());
            if (ok) {
                check(std::strlen(dst.data()) < dst_size);
                check(field == imsg_strwidth(dst.data()) && field >= min);
                // A negative max sets no upper limit, and min wins over a smaller max: min 10 with
                // max 5 requires a field of exactly 10.
                check(max < 0 || field <= (max > min ? max : min));
            }
        }
        Dst dst(dst_size);
        int columns = -1, bytes = -1;
        int whole = imsg_detabify_general(tab, start, s, max, static_cast<int>(dst_size),
                                          dst.data(), &columns, &bytes);
        check(dst.guarded() && (whole == 0 || whole == 1));
        if (dst_size > 0) {
            std::string line(dst.data());
            check(static_cast<int>(line.size()) == bytes);
            // One final newline may remain. It counts in bytes but not in columns: "ab\n" is 3
            // bytes and 2 columns.
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            check(line.find('\t') == std::string::npos && line.find('\n') == std::string::npos);
            check(imsg_strwidth(line.c_str()) == columns);
            check(max < 0 || columns <= max);
        }
    }

    std::string stripped(text.size() + 1, kGuard);
    imsg_strip_style_chars(stripped.data(), s);
    std::string in_place = text;
    // Source and destination are the same buffer here, and the result must match that of separate
    // buffers.
    imsg_strip_style_chars(in_place.data(), in_place.c_str());
    check(std::strcmp(stripped.c_str(), in_place.c_str()) == 0 &&
          std::strlen(stripped.c_str()) <= text.size());
    std::setlocale(LC_ALL, "C");
    return 0;
}
