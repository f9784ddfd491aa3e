// Layer 3: above the message core; uses ks_pam and sysutl_db.
//
// The password check: PAM first, and the local check of the shadow file
// only where PAM could not decide.
#include <cerrno>
#include <cstring>
#include <crypt.h>
#include <shadow.h>

#include "ks/imsg.h"
#include "ks/stg_heap.h"
#include "ks/sysutl.h"
#include "ks_pam_internal.h"
#include "sysutl_internal.h"

namespace {

constexpr const char *kSubsys = "ks/sysutl";
// A stored hash is at most CRYPT_OUTPUT_SIZE long (384 bytes); a longer
// field is no hash crypt can have made.
constexpr size_t kHashSize = CRYPT_OUTPUT_SIZE;
constexpr size_t kFirstBuffer = 4096;
constexpr size_t kMaxBuffer = 1u << 20;

template <typename... Args>
void trace(const char *format, Args... args)
{
    if (imsg_get_desired_verbosity() >= 2 && imsg_should_trace(kSubsys, 2))
        imsg_print(IMSG_TRACE, format, -1, args...);
}

enum class Stored { kHash, kNone, kUnreadable };

// Copies `text` into the hash buffer; false when it does not fit.
bool take(const char *text, char *hash)
{
    size_t length = std::strlen(text);
    if (length >= kHashSize)
        return false;
    std::memcpy(hash, text, length + 1);
    return true;
}

// The user's shadow entry's hash into `hash`; kNone without an entry (or
// with one that holds no hash), kUnreadable when the file cannot be read.
Stored shadow_hash(const char *user, char *hash)
{
    for (size_t size = kFirstBuffer; size <= kMaxBuffer; size *= 2) {
        char *buf = static_cast<char *>(stg_malloc(size));
        if (buf == nullptr)
            return Stored::kUnreadable;
        struct spwd entry;
        struct spwd *found = nullptr;
        int r = getspnam_r(user, &entry, buf, size, &found);
        Stored stored = Stored::kUnreadable;
        if (r == 0 || r == ENOENT) {
            if (found == nullptr || found->sp_pwdp == nullptr)
                stored = Stored::kNone;
            else if (take(found->sp_pwdp, hash))
                stored = Stored::kHash;
        }
        explicit_bzero(buf, size);
        stg_free(buf);
        if (r != ERANGE)
            return stored;
    }
    return Stored::kUnreadable;
}

struct PasswdHash {
    char *hash;
    bool found;
};

void passwd_hash(const struct passwd *entry, void *context)
{
    auto *result = static_cast<PasswdHash *>(context);
    result->found =
        entry != nullptr && entry->pw_passwd != nullptr && take(entry->pw_passwd, result->hash);
}

// Equal texts, in a time that depends on their lengths only: a mismatch
// must not tell how many leading characters of the hash were right.
bool same_text(const char *a, const char *b)
{
    size_t la = std::strlen(a), lb = std::strlen(b);
    size_t n = la > lb ? la : lb;
    unsigned char diff = la == lb ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = i < la ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char cb = i < lb ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(ca ^ cb);
    }
    return diff == 0;
}

// Hashes `password` with `hash` as the setting (its method, cost and
// salt) and compares the result with it.
bool hash_matches(const char *password, const char *hash)
{
    auto *data = static_cast<struct crypt_data *>(stg_malloc(sizeof(struct crypt_data)));
    if (data == nullptr)
        return false;
    std::memset(data, 0, sizeof *data);
    // Null, or a text beginning with '*', is crypt's answer to a setting it
    // cannot use ("!" of a locked account, "*", an unknown method).
    const char *result = crypt_rn(password, hash, data, sizeof *data);
    bool match = result != nullptr && result[0] != '*' && same_text(result, hash);
    explicit_bzero(data, sizeof *data);
    stg_free(data);
    return match;
}

// The local check against the stored hash: that of the shadow entry, else
// that of the user database entry. An empty hash takes only the empty
// password.
int check_local(const char *user, const char *password)
{
    char hash[kHashSize];
    Stored stored = shadow_hash(user, hash);
    if (stored == Stored::kUnreadable)
        return 0;
    if (stored == Stored::kNone) {
        PasswdHash result{hash, false};
        ks_sysutl::passwd_entry(user, 0, passwd_hash, &result);
        if (!result.found)
            return 0;
    }
    bool match = hash[0] == '\0' ? *password == '\0'
                                 : std::strlen(hash) >= 2 && hash_matches(password, hash);
    explicit_bzero(hash, sizeof hash);
    trace(match ? "Passed on local auth!\n" : "Mismatched passwd on local auth!\n");
    return match ? 1 : 0;
}

}  // namespace

extern "C" int sysutl_check_password(const char *user, const char *password)
{
    if (user == nullptr)
        return 0;
    if (password == nullptr)
        password = "";
    switch (ks_pam::authenticate(user, password)) {
    case ks_pam::Outcome::kAccepted: trace("Passed on PAM auth!\n"); return 1;
    case ks_pam::Outcome::kRefused: trace("Refused by PAM; no local check.\n"); return 0;
    case ks_pam::Outcome::kUnavailable: break;
    }
    return check_local(user, password);
}
