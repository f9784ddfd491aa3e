// The identity parsers of outside input on arbitrary bytes: SID texts (a
// text that parses prints back to a text that parses to the same SID, and
// nothing reads or writes past the 34-byte record), fully qualified names,
// and string credentials whose names, one per line, are looked up in the
// machine's databases and printed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ks/credutl.h"
#include "ks/sysutl.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void sid_text(const std::string &text)
{
    auto sid = std::make_unique<credutl_sid_t>();
    if (credutl_str_to_sid(text.c_str(), sid.get()) != 0)
        return;
    check(sid->length >= 2 && sid->length <= CREDUTL_SID_SIZE);
    char printed[CREDUTL_SID_STR_SIZE];
    credutl_sid_to_str(sid.get(), printed);
    check(std::strlen(printed) < sizeof printed);
    auto back = std::make_unique<credutl_sid_t>();
    check(credutl_str_to_sid(printed, back.get()) == 0);
    // Equal, or equal as keys: "SID:0.ab" prints as NOBODY.
    bool key_equal = credutl_sid_keycmp_fn(sid.get(), back.get()) == 1;
    check(key_equal || credutl_sid_eq(sid.get(), back.get()) == 1);
    if (key_equal)
        check(credutl_sid_hash_fn(sid.get()) == credutl_sid_hash_fn(back.get()));
}

// The raw bytes as a SID record, length byte and all.
void sid_record(const uint8_t *data, size_t size)
{
    auto sid = std::make_unique<credutl_sid_t>();
    std::memcpy(sid.get(), data, std::min(size, sizeof *sid));
    char printed[CREDUTL_SID_STR_SIZE];
    credutl_sid_to_str_raw(sid.get(), printed);
    check(std::strlen(printed) < sizeof printed);
    (void)credutl_sid_hash_fn(sid.get());
    (void)credutl_sid_keycmp_fn(sid.get(), sid.get());
}

void names(const std::string &text)
{
    char domain[32], user[32];
    credutl_crack_fq_name(text.c_str(), domain, sizeof domain, user, sizeof user);
    check(std::strlen(domain) < sizeof domain && std::strlen(user) < sizeof user);
    (void)credutl_string_eq(text.c_str(), "root");

    credutl_string_credentials_t s = {};
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size() && lines.size() < 2 + CREDUTL_MAX_GROUPS) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char *> owned;
    for (auto &line : lines)
        owned.push_back(line.data());
    s.user = owned.size() > 0 ? owned[0] : nullptr;
    s.group = owned.size() > 1 ? owned[1] : nullptr;
    for (size_t i = 2; i < owned.size(); ++i)
        s.groups[s.ngroups++] = owned[i];
    credutl_credentials_t c;
    credutl_string_credentials_to_credentials(&s, &c);
    check(c.ngroups == s.ngroups);
    char printed[CREDUTL_CREDENTIALS_STR_SIZE];
    credutl_credentials_to_str(&c, printed);
    check(std::strlen(printed) < sizeof printed);
    credutl_sid_credentials_t sc;
    credutl_credentials_to_sid_credentials(&c, &sc);
    char sprinted[CREDUTL_SID_CREDENTIALS_STR_SIZE];
    credutl_sid_credentials_to_str(&sc, sprinted);
    check(std::strlen(sprinted) < sizeof sprinted);
    (void)credutl_is_privileged_screds(&s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    text.resize(std::strlen(text.c_str()));
    switch (data[0] % 3) {
    case 0: sid_text(text); break;
    case 1: sid_record(data + 1, size - 1); break;
    default: names(text); break;
    }
    return 0;
}
