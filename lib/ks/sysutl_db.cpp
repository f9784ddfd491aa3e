// Layer 3: above the message core; calls neither sysutl.cpp nor credutl.
//
// The readers of the user and group databases, the NIS domain and the
// login name: the pieces that both sysutl and credutl build on, kept apart
// so that calls between the two modules go one way (credutl and sysutl.cpp
// use this file, which uses neither).
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "ks/pfm.h"
#include "ks/stg_heap.h"
#include "ks/strutl_build.h"
#include "ks/sysutl.h"
#include "sysutl_internal.h"

namespace {

// Most entries fit the first buffer; a group with many members may need
// more. The bound stops a database that keeps answering ERANGE.
constexpr size_t kFirstBuffer = 16384;
constexpr size_t kMaxBuffer = 16u << 20;

// Runs `lookup` (a getpwnam_r-like call) with a stack buffer, then with
// growing heap buffers while the entry does not fit; `found` is the
// entry, or null. The heap buffer is freed after `use` has run.
template <typename Entry, typename Lookup, typename Use>
void with_entry(Lookup lookup, Use use)
{
    char stack_buf[kFirstBuffer];
    Entry entry;
    Entry *found = nullptr;
    int r = lookup(&entry, stack_buf, sizeof stack_buf, &found);
    if (r != ERANGE) {
        use(r == 0 ? found : nullptr);
        return;
    }
    for (size_t size = 2 * kFirstBuffer; size <= kMaxBuffer; size *= 2) {
        char *buf = static_cast<char *>(stg_malloc(size));
        if (buf == nullptr)
            break;
        found = nullptr;
        r = lookup(&entry, buf, size, &found);
        if (r != ERANGE) {
            use(r == 0 ? found : nullptr);
            stg_free(buf);
            return;
        }
        stg_free(buf);
    }
    use(nullptr);
}

struct LoginCache {
    bool valid;
    uid_t uid;
    bool found;
    char name[256];
};
LoginCache login_cache;

}  // namespace

namespace ks_sysutl {

void passwd_entry(const char *name, uint32_t id, void (*fn)(const struct passwd *, void *),
                  void *context)
{
    with_entry<struct passwd>(
        [name, id](struct passwd *e, char *buf, size_t size, struct passwd **found) {
            return name != nullptr ? getpwnam_r(name, e, buf, size, found)
                                   : getpwuid_r(id, e, buf, size, found);
        },
        [fn, context](const struct passwd *e) { fn(e, context); });
}

void group_entry(const char *name, uint32_t id, void (*fn)(const struct group *, void *),
                 void *context)
{
    with_entry<struct group>(
        [name, id](struct group *e, char *buf, size_t size, struct group **found) {
            return name != nullptr ? getgrnam_r(name, e, buf, size, found)
                                   : getgrgid_r(id, e, buf, size, found);
        },
        [fn, context](const struct group *e) { fn(e, context); });
}

int nis_domain(char *buf, size_t size)
{
    if (size == 0 || getdomainname(buf, size) != 0)
        return 1;
    if (std::memchr(buf, '\0', size) == nullptr) {
        buf[0] = '\0';
        return 1;
    }
    if (buf[0] == '\0' || std::strcmp(buf, "(none)") == 0) {
        buf[0] = '\0';
        return 1;
    }
    return 0;
}

}  // namespace ks_sysutl

extern "C" const char *sysutl_myloginname(void)
{
    uid_t uid = getuid();
    if (login_cache.valid && login_cache.uid == uid)
        return login_cache.found ? login_cache.name : nullptr;

    struct Answer {
        uid_t uid;
        bool found;
        char name[256];
    } answer = {uid, false, ""};
    auto keep_if_ours = [](const struct passwd *pw, void *p) {
        auto *a = static_cast<Answer *>(p);
        if (pw != nullptr && pw->pw_uid == a->uid &&
            strutl_cpy_buf(a->name, pw->pw_name, sizeof a->name) == 0)
            a->found = true;
    };
    // The system's login name counts only when it is this real uid's: after
    // su or setuid it names someone else.
    const char *login = getlogin();
    if (login != nullptr)
        ks_sysutl::passwd_entry(login, 0, keep_if_ours, &answer);
    if (!answer.found)
        ks_sysutl::passwd_entry(nullptr, uid, keep_if_ours, &answer);

    pfm_inhibit();
    login_cache.valid = true;
    login_cache.uid = uid;
    login_cache.found = answer.found;
    std::memcpy(login_cache.name, answer.name, sizeof login_cache.name);
    pfm_enable();
    return login_cache.found ? login_cache.name : nullptr;
}
