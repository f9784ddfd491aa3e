// Layer 3: above the message core; uses credutl and sysutl_db.
//
// This host and the process, users and groups by name, id and SID through
// one-entry caches, full names, home directories and groups.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg_heap.h"
#include "ks/strutl_build.h"
#include "ks/sysutl.h"
#include "sysutl_internal.h"
#include "sysutl_msg.h"

namespace {

using namespace sysutl_msg;

// Answers questions about identity by trying the cheap sources first: a name that is SID text or a
// decimal id is converted directly, and other names go to the user or group database, with the
// last answer kept in a static cache. Database entries reach this code through callbacks that copy
// out what they need, because the entry's buffer ends with the call. Many functions return
// pointers into static storage, so a later call can change a string that a caller still holds.
// Status conventions differ between functions, so check each one before relying on its result.
constexpr const char *kSubsys = "ks/sysutl";
constexpr size_t kNameSize = 256;
// The comment field counts for up to 256 characters; the "&" in it may
// become a name of up to 255 more.
constexpr size_t kFullNameSize = 2 * kNameSize;

// With quiet set, the message is dropped but callers still return their error code, so the code is
// the one signal they can count on.
void report(int quiet, int num, const char *name)
{
    if (!quiet)
        imsg_print_shared(IMSG_ERROR, kSubsys, &_sysutl_ks_msg_table, num, name);
}

// A decimal number that fits a uid or gid, all of `text`.
bool decimal_id(const char *text, uint32_t *id)
{
    // Empty text is not a number; without this test the loop would run zero times and yield id 0,
    // which is root.
    if (*text == '\0')
        return false;
    uint64_t v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(*p - '0');
        // Testing after each digit keeps v far below the 64-bit limit however long the text is.
        // 4294967295 is accepted, while 4294967296 fails on its last digit. *id is written only on
        // success.
        if (v > UINT32_MAX)
            return false;
    }
    *id = static_cast<uint32_t>(v);
    return true;
}

// A one-entry cache of a name and its SID. Names that do not fit are
// looked up each time.
struct NameSidCache {
    // The caches are static and so start zeroed, which makes valid false until the first store.
    // Without the flag, an empty key would match the zeroed name.
    bool valid;
    char name[kNameSize];
    credutl_sid_t sid;

    bool lookup(const char *key, credutl_sid_t *out) const
    {
        if (!valid || std::strcmp(name, key) != 0)
            return false;
        *out = sid;
        return true;
    }
    void store(const char *key, const credutl_sid_t &value)
    {
        // A name of 255 characters still fits with its terminator, which is what the unbounded
        // strcpy below relies on. A longer one leaves the previous entry in place.
        if (std::strlen(key) >= sizeof name)
            return;
        pfm_inhibit();
        valid = true;
        std::strcpy(name, key);
        sid = value;
        pfm_enable();
    }
};

// A one-entry cache of an id and its name (or the id's decimal text).
struct IdNameCache {
    bool valid;
    uint32_t id;
    // Zero means that name holds the id in decimal because no entry was found. Such misses are
    // cached like hits.
    int found;
    char name[kNameSize];

    void store(uint32_t key, const char *value, int was_found)
    {
        pfm_inhibit();
        valid = true;
        id = key;
        found = was_found;
        strutl_cpy_buf(name, value, sizeof name);
        pfm_enable();
    }
};

// A one-entry cache of a name and its full name (or none).
struct FullNameCache {
    bool valid;
    bool has_value;
    char key[kNameSize];
    char value[kFullNameSize];
};

NameSidCache user_usid_cache;
NameSidCache user_gsid_cache;
NameSidCache group_gsid_cache;
IdNameCache uid_name_cache;
IdNameCache gid_name_cache;
IdNameCache egid_name_cache;
FullNameCache fullname_cache;
FullNameCache own_fullname_cache;

char usid_name_buf[kNameSize];
char gsid_name_buf[kNameSize];

// A missing entry leaves the buffer untouched. The caller must therefore start it as an empty
// string, which is how cached_name tells a miss from a hit.
void copy_user_name(const struct passwd *pw, void *p)
{
    if (pw != nullptr)
        strutl_cpy_buf(static_cast<char *>(p), pw->pw_name, kNameSize);
}

void copy_group_name(const struct group *gr, void *p)
{
    if (gr != nullptr)
        strutl_cpy_buf(static_cast<char *>(p), gr->gr_name, kNameSize);
}

// Fills `cache` for `id` unless it holds it already: the name from
// `lookup`, or the id in decimal, found 0.
const char *cached_name(IdNameCache &cache, uint32_t id, int *found, bool user)
{
    // A hit skips the database, even when the cached answer is a miss: an id added to the database
    // later stays unknown here until another id takes the slot. For id 1234 without an entry, the
    // result is "1234" with found 0.
    if (!(cache.valid && cache.id == id)) {
        char name[kNameSize] = "";
        if (user)
            ks_sysutl::passwd_entry(nullptr, id, copy_user_name, name);
        else
            ks_sysutl::group_entry(nullptr, id, copy_group_name, name);
        int was_found = name[0] != '\0';
        if (!was_found)
            std::snprintf(name, sizeof name, "%lu", static_cast<unsigned long>(id));
        cache.store(id, name, was_found);
    }
    if (found != nullptr)
        *found = cache.found;
    // The pointer is into the cache itself, so the text changes when the same cache is next filled
    // for another id.
    return cache.name;
}

}  // namespace

// ---- This host and the process ----

extern "C" const char *sysutl_myhostname(void)
{
    static bool known;
    static char name[1024];
    if (!known) {
        char buf[sizeof name];
        if (gethostname(buf, sizeof buf) != 0)
            buf[0] = '\0';
        // gethostname may leave a truncated name without a terminator, so the last byte is forced
        // to zero before the buffer is read as a string.
        buf[sizeof buf - 1] = '\0';
        pfm_inhibit();
        strutl_cpy_buf(name, buf[0] != '\0' ? buf : "UnknownHost", sizeof name);
        // The fallback name is kept as well: after one failure, later calls return "UnknownHost"
        // without asking the system again.
        known = true;
        pfm_enable();
    }
    return name;
}

extern "C" uint32_t sysutl_myhostid(void)
{
    static uint32_t id;
    // Zero doubles as "not known yet", so a failed lookup is not remembered and the next call
    // tries again.
    if (id != 0)
        return id;
    struct addrinfo *list = nullptr;
    if (sysutl_host_addr(sysutl_myhostname(), nullptr, 0, &list) != 0)
        return 0;
    uint32_t found = 0;
    for (struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            found =
                ntohl(reinterpret_cast<const struct sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr);
            break;
        }
    }
    // Without a usable IPv4 address, the id comes from the last four bytes of the first entry's
    // IPv6 address, high byte first. Bytes 192, 0, 2, 1 give 0xC0000201, the same host-order form
    // that ntohl yields above.
    if (found == 0 && list->ai_family == AF_INET6) {
        const unsigned char *a =
            reinterpret_cast<const struct sockaddr_in6 *>(list->ai_addr)->sin6_addr.s6_addr;
        found = static_cast<uint32_t>(a[12]) << 24 | static_cast<uint32_t>(a[13]) << 16 |
                static_cast<uint32_t>(a[14]) << 8 | a[15];
    }
    freeaddrinfo(list);
    id = found;
    return id;
}

extern "C" int sysutl_get_host_domain_name(const char **domain)
{
    // Each call refills this one buffer, so a pointer from an earlier call shows the newest
    // result. On failure *domain is not set.
    static char buf[kNameSize];
    if (ks_sysutl::nis_domain(buf, sizeof buf) != 0)
        return 1;
    *domain = buf;
    return 0;
}

extern "C" credutl_sid_t sysutl_myusid(void)
{
    credutl_sid_t sid;
    // This is the real uid, and sysutl_mygsid likewise takes the real gid, whereas
    // sysutl_mygroupname uses the effective gid. In a set-id process the two can disagree.
    credutl_unix_uid_to_sid(getuid(), &sid);
    return sid;
}

extern "C" credutl_sid_t sysutl_mygsid(void)
{
    credutl_sid_t sid;
    credutl_unix_gid_to_sid(getgid(), &sid);
    return sid;
}

extern "C" const char *sysutl_mygroupname(void)
{
    // A cache separate from that of sysutl_gid_to_group_flag keeps this string intact when other
    // gids are looked up.
    return cached_name(egid_name_cache, getegid(), nullptr, false);
}

namespace {

// The full name of the comment field `gecos` of `user` into `out`: the
// first 256 bytes up to the first comma, the first "&" made the user name.
// False when there is no such field.
bool full_name_of(const char *gecos, const char *user, char *out)
{
    if (gecos == nullptr || gecos[0] == '\0')
        return false;
    char field[kNameSize + 1];
    // The cut to 256 bytes comes before the comma is sought, and the "&" is sought last, so one
    // after the comma has no effect. For user "kim", "J. &, Room 5" becomes "J. &" and then "J.
    // kim". A field that starts with a comma gives an empty name and still true.
    strutl_ncpy_buf(field, gecos, std::min(std::strlen(gecos), kNameSize), sizeof field);
    field[std::strcspn(field, ",")] = '\0';
    char *amp = std::strchr(field, '&');
    if (amp == nullptr) {
        strutl_cpy_buf(out, field, kFullNameSize);
    } else {
        *amp = '\0';
        strutl_concat(out, kFullNameSize, 3, field, user, amp + 1);
    }
    return true;
}

struct FullNameAnswer {
    bool found;
    char value[kFullNameSize];
};

void take_full_name(const struct passwd *pw, void *p)
{
    auto *answer = static_cast<FullNameAnswer *>(p);
    if (pw != nullptr)
        answer->found = full_name_of(pw->pw_gecos, pw->pw_name, answer->value);
}

const char *cached_full_name(FullNameCache &cache, const char *user)
{
    // A user known to have no full name is a hit too, answered with null and no new database read.
    if (cache.valid && std::strcmp(cache.key, user) == 0)
        return cache.has_value ? cache.value : nullptr;
    FullNameAnswer answer = {false, ""};
    ks_sysutl::passwd_entry(user, 0, take_full_name, &answer);
    if (std::strlen(user) >= sizeof cache.key) {
        // Too long to be a key: answered, but not kept.
        static char uncached[kFullNameSize];
        // Both full-name caches share this static buffer, so the next overlong name overwrites the
        // text returned here.
        std::memcpy(uncached, answer.value, sizeof uncached);
        return answer.found ? uncached : nullptr;
    }
    pfm_inhibit();
    cache.valid = true;
    cache.has_value = answer.found;
    std::strcpy(cache.key, user);
    std::memcpy(cache.value, answer.value, sizeof cache.value);
    pfm_enable();
    return cache.has_value ? cache.value : nullptr;
}

}  // namespace

extern "C" const char *sysutl_user_to_fullname(const char *user)
{
    if (user == nullptr)
        return nullptr;
    return cached_full_name(fullname_cache, user);
}

extern "C" const char *sysutl_myfullname(void)
{
    const char *login = sysutl_myloginname();
    if (login == nullptr)
        return nullptr;
    // Using its own cache means that sysutl_user_to_fullname calls for other users do not displace
    // this process's name. The login name stands in when there is no full name.
    const char *full = cached_full_name(own_fullname_cache, login);
    return full != nullptr ? full : login;
}

extern "C" int sysutl_get_homedir(const char *user, size_t size, char *out)
{
    credutl_fq_passwd_t *pw = user != nullptr ? credutl_getpwnam(user) : nullptr;
    // Here 0 means failure and 1 success, the reverse of many functions in this file. On failure
    // `out` is left as it was.
    if (pw == nullptr)
        return 0;
    strutl_cpy_buf(out, pw->home_dir, size);
    return 1;
}

namespace {

// The supplementary groups in a heap array (stg_free), their number in *n:
// 0, or the errno of the failure.
int read_groups(gid_t **list, int *n)
{
    int count = getgroups(0, nullptr);
    if (count < 0)
        return errno;
    // Room for at least one element is requested, since an allocation of zero bytes may return
    // null and would then look like ENOMEM.
    auto *groups = static_cast<gid_t *>(stg_malloc(std::max(count, 1) * sizeof(gid_t)));
    if (groups == nullptr)
        return ENOMEM;
    count = getgroups(count, groups);
    if (count < 0) {
        // errno is saved first because freeing the array could change it.
        int error = errno;
        stg_free(groups);
        return error;
    }
    *list = groups;
    *n = count;
    return 0;
}

}  // namespace

extern "C" int sysutl_getgroups(int max, int *count, gid_t *groups)
{
    // A max of 0 asks just for the number of groups: `groups` is not touched, and success is 1
    // here rather than 0.
    if (max == 0) {
        int n = getgroups(0, nullptr);
        if (n < 0)
            return errno;
        *count = n;
        return 1;
    }
    gid_t *list = nullptr;
    int n = 0;
    int r = read_groups(&list, &n);
    if (r != 0)
        return r;
    // The caller's array holds `max`; the 32 is this operation's own bound.
    int kept = std::min({std::max(max, 0), 32, n});
    // With max 64 and 40 groups, 32 are copied; a negative max copies none.
    std::copy(list, list + kept, groups);
    *count = kept;
    stg_free(list);
    return 0;
}

extern "C" int sysutl_getgroups_vxro(int *count, gid_t **groups)
{
    gid_t *list = nullptr;
    int n = 0;
    int r = read_groups(&list, &n);
    if (r != 0)
        return r;
    // An empty list is handed over as null, so there is nothing to free. Otherwise the caller owns
    // the array and must release it with stg_free.
    if (n == 0) {
        stg_free(list);
        list = nullptr;
    }
    *count = n;
    *groups = list;
    return 0;
}

extern "C" int sysutl_initgroups(const char *user, gid_t gid)
{
    return initgroups(user, gid) == 0 ? 0 : 1;
}

extern "C" int sysutl_init_security(void)
{
    return 0;
}

extern "C" int sysutl_fsync(int fd)
{
    return fsync(fd);
}

extern "C" int sysutl_fsync_fptr(FILE *stream)
{
    // Data still in the stdio buffer is unknown to the descriptor, so it has to be flushed before
    // fsync can push it to storage.
    if (fflush(stream) != 0)
        return EOF;
    return fsync(fileno(stream));
}

// ---- Users and groups ----

extern "C" int sysutl_user_to_usid(const char *name, int quiet, credutl_sid_t *sid)
{
    // Checked before anything reads the name.
    if (name == nullptr) {
        report(quiet, kMsgUnknownUser, "");
        return 2;
    }
    if (credutl_str_to_sid(name, sid) == 0)
        return 0;
    if (user_usid_cache.lookup(name, sid))
        return 0;
    // The database comes before the decimal reading, so a user whose name is "1234" wins over uid
    // 1234. name_to_gsid uses the opposite order. Decimal results return before the store and are
    // not cached.
    credutl_fq_passwd_t *pw = credutl_getpwnam(name);
    uint32_t id;
    if (pw != nullptr) {
        *sid = pw->usid;
    } else if (decimal_id(name, &id)) {
        credutl_unix_uid_to_sid(id, sid);
        return 0;
    } else {
        report(quiet, kMsgUnknownUser, name);
        return 2;
    }
    user_usid_cache.store(name, *sid);
    return 0;
}

namespace {

// The group SID that `name` stands for: a SID text, a decimal gid, or the
// group SID of the entry that `lookup` finds for it (remembered in
// `cache`). 2, with message `unknown` unless quiet, when it is none.
template <typename Lookup>
int name_to_gsid(const char *name, int quiet, credutl_sid_t *sid, NameSidCache &cache,
                 int unknown, Lookup lookup)
{
    if (name == nullptr) {
        report(quiet, unknown, "");
        return 2;
    }
    if (credutl_str_to_sid(name, sid) == 0)
        return 0;
    uint32_t id;
    // Digits are read as a gid even when the caller asks about a user: sysutl_user_to_gsid for
    // "100" gives the SID of gid 100, not the group of uid 100.
    if (decimal_id(name, &id)) {
        credutl_unix_gid_to_sid(id, sid);
        return 0;
    }
    if (cache.lookup(name, sid))
        return 0;
    const credutl_sid_t *found = lookup(name);
    // A failed lookup is not cached, so an unknown name is searched for, and reported, on each
    // call.
    if (found == nullptr) {
        report(quiet, unknown, name);
        return 2;
    }
    *sid = *found;
    cache.store(name, *sid);
    return 0;
}

}  // namespace

extern "C" int sysutl_user_to_gsid(const char *name, int quiet, credutl_sid_t *sid)
{
    return name_to_gsid(name, quiet, sid, user_gsid_cache, kMsgUnknownUser,
                        [](const char *n) -> const credutl_sid_t * {
                            credutl_fq_passwd_t *pw = credutl_getpwnam(n);
                            return pw != nullptr ? &pw->gsid : nullptr;
                        });
}

extern "C" int sysutl_group_to_gsid(const char *name, int quiet, credutl_sid_t *sid)
{
    return name_to_gsid(name, quiet, sid, group_gsid_cache, kMsgUnknownGroup,
                        [](const char *n) -> const credutl_sid_t * {
                            credutl_fq_group_t *gr = credutl_getgrnam(n);
                            return gr != nullptr ? &gr->gsid : nullptr;
                        });
}

extern "C" const char *sysutl_uid_to_user_flag(uid_t uid, int *found)
{
    return cached_name(uid_name_cache, uid, found, true);
}

extern "C" const char *sysutl_gid_to_group_flag(gid_t gid, int *found)
{
    return cached_name(gid_name_cache, gid, found, false);
}

namespace {

// The name of a Unix SID of `kind` in `form`, or null.
const char *unix_sid_name(const credutl_sid_t *sid, int form, bool user)
{
    // A SID without a Unix id stops here for every form, including those that would look up the
    // entry by SID.
    uint32_t id = user ? credutl_sid_to_unix_uid(sid) : credutl_sid_to_unix_gid(sid);
    if (id == CREDUTL_ID_NOBODY)
        return nullptr;
    int found = 0;
    switch (form) {
    case 1:
    case 3:
    case 5:
    case 7: {
        const char *name =
            user ? sysutl_uid_to_user_flag(id, &found) : sysutl_gid_to_group_flag(id, &found);
        // The decimal text that comes with found 0 is dropped, so that sid_name writes the SID's
        // own text instead.
        return found ? name : nullptr;
    }
    case 2:
    case 6:
        if (user) {
            credutl_fq_passwd_t *pw = credutl_getpwsid(sid);
            return pw != nullptr ? pw->name : nullptr;
        } else {
            credutl_fq_group_t *gr = credutl_getgrsid(sid);
            return gr != nullptr ? gr->name : nullptr;
        }
    // The full name exists for users alone; a group asked for in this form falls back to its SID
    // text in sid_name.
    case 4:
        if (user) {
            const char *name = sysutl_uid_to_user_flag(id, &found);
            return found ? sysutl_user_to_fullname(name) : nullptr;
        }
        return nullptr;
    default: return nullptr;
    }
}

// `buf` is filled on every path, so callers always get printable text, and *found tells whether it
// is a name. `buf` must hold kNameSize bytes. The two special types count as found although they
// are shown as SID text.
const char *sid_name(const credutl_sid_t *sid, int form, int *found, bool user, char *buf)
{
    int was_found = 0;
    if (sid->type == CREDUTL_SID_TYPE_NOBODY || sid->type == CREDUTL_SID_TYPE_DONTCARE) {
        credutl_sid_to_str(sid, buf);
        was_found = 1;
    } else if (const char *name =
                   sid->type == CREDUTL_SID_TYPE_UNIX ? unix_sid_name(sid, form, user) : nullptr) {
        strutl_cpy_buf(buf, name, kNameSize);
        was_found = 1;
    } else {
        credutl_sid_to_str(sid, buf);
        // An unresolved SID is not an error to the caller, so it is mentioned only as a trace at
        // verbosity 4 or more.
        if (imsg_get_desired_verbosity() >= 4 && imsg_should_trace(kSubsys, 4))
            imsg_print_shared(IMSG_TRACE, kSubsys, &_sysutl_ks_msg_table,
                              user ? kMsgUnknownUser : kMsgUnknownGroup, buf);
    }
    if (found != nullptr)
        *found = was_found;
    return buf;
}

}  // namespace

extern "C" const char *sysutl_usid_to_user(const credutl_sid_t *sid, int form, int *found)
{
    // Users and groups have separate buffers, so one result of each can be used together, but a
    // second user lookup overwrites the first.
    return sid_name(sid, form, found, true, usid_name_buf);
}

extern "C" const char *sysutl_gsid_to_group(const credutl_sid_t *sid, int form, int *found)
{
    return sid_name(sid, form, found, false, gsid_name_buf);
}
