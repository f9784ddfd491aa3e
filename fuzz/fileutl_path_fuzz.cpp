// The path-name arithmetic on arbitrary texts: dot removal, the relative
// and absolute forms by text, and the suffix and host splits. The first
// byte picks the locale (C or C.UTF-8) and the size of the small output
// buffers; the rest is a path and, after a zero byte, a base. Outputs of
// exactly their size let the sanitizer see any write past them. Properties:
// cleaning is idempotent and never longer than its input; a result that
// fits a small buffer is the one of a large buffer; the splits put the text
// back together; and for clean absolute paths the relative form taken
// against the base gives the path again.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks/fileutl_path.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// A clean absolute path: no `.` or `..` component, no doubled or trailing
// separator (the root aside).
bool plain_absolute(const std::string &p)
{
    if (p.empty() || p[0] != '/')
        return false;
    if (p == "/")
        return true;
    if (p.back() == '/' || p.find("//") != std::string::npos)
        return false;
    for (size_t i = 0; i < p.size();) {
        size_t end = p.find('/', i + 1);
        std::string comp = p.substr(i + 1, end == std::string::npos ? end : end - i - 1);
        if (comp == "." || comp == "..")
            return false;
        if (end == std::string::npos)
            break;
        i = end;
    }
    return true;
}

std::string clean(const std::string &p)
{
    std::vector<char> out(p.size() + 2);
    const char *r = fileutl_remove_embedded_dots(p.c_str(), out.data(), out.size());
    check(r != nullptr);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    std::setlocale(LC_CTYPE, (data[0] & 0x80) != 0 ? "C.UTF-8" : "C");
    size_t small = (data[0] & 0x3F) + 1;
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t zero = rest.find('\0');
    std::string path = rest.substr(0, zero);
    std::string base = zero == std::string::npos ? "/" : rest.substr(zero + 1);
    base = base.substr(0, base.find('\0'));

    std::string cleaned = clean(path);
    check(clean(cleaned) == cleaned);
    check(cleaned.size() <= (path.empty() ? 1 : path.size()));
    std::vector<char> out(small);
    if (const char *r = fileutl_remove_embedded_dots(path.c_str(), out.data(), small))
        check(cleaned == r);

    fileutl_make_rel_pn(out.data(), small, path.c_str(), base.c_str(), data[0] & 1, data[0] & 2,
                        data[0] & 0x1C);
    check(std::strlen(out.data()) < small);
    if (const char *r = fileutl_make_abs_pn(out.data(), small, path.c_str(), base.c_str()))
        check(std::strlen(r) < small);

    if (plain_absolute(path) && plain_absolute(base) && path.size() < 1000 && base.size() < 1000) {
        std::vector<char> rel(2048), back(4096);
        fileutl_make_rel_pn(rel.data(), rel.size(), path.c_str(), base.c_str(), 1, 1, 512);
        check(fileutl_make_abs_pn(back.data(), back.size(), rel.data(), base.c_str()) != nullptr);
        check(path == back.data());
    }

    std::vector<char> a(path.size() + 1), b(path.size() + 1);
    check(fileutl_strip_suffix(path.c_str(), a.size(), a.data(), b.size(), b.data()) == 0);
    std::string joined = std::string(a.data()) + b.data();
    check(path.compare(0, joined.size(), joined) == 0);
    check(path.find_first_not_of('/', joined.size()) == std::string::npos);
    check(fileutl_strip_hostname(path.c_str(), a.size(), a.data(), b.size(), b.data()) == 0);
    check(a[0] == '\0' ? path == b.data() : path == std::string(a.data()) + ":" + b.data());
    return 0;
}
