// Layer 3: above the message core; uses the login name of sysutl_login.
//
// Security identifiers, the four credential records and the lookups of
// users and groups under names qualified by this host's NIS domain.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include "credutl_msg.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/ks_api.h"
#include "ks/stg_heap.h"
#include "ks/strutl_build.h"
#include "ks/strutl_char.h"
#include "ks/sysutl.h"
#include "ks/pfm.h"
#include "ks_assert.h"
#include "ks_msg.h"
#include "sysutl_internal.h"

extern "C" {
const credutl_sid_t CREDUTL_SID_NOBODY = {2, CREDUTL_SID_TYPE_NOBODY, {0}};
const credutl_sid_t CREDUTL_SID_DONTCARE = {2, CREDUTL_SID_TYPE_DONTCARE, {0}};
int keep_nobody_groups = 0;
}

namespace {

using namespace credutl_msg;

constexpr const char *kSubsys = "credutl";
constexpr const char *kUnknownDomain = "<unknown>";
constexpr size_t kUnixSidLength = 7;

// The significant bytes of a SID. The length byte comes from callers and
// peers and may say anything up to 255; the record has 34 bytes.
size_t sid_len(const credutl_sid_t *sid)
{
    return std::min<size_t>(sid->length, CREDUTL_SID_SIZE);
}

const unsigned char *sid_bytes(const credutl_sid_t *sid)
{
    return reinterpret_cast<const unsigned char *>(sid);
}

uint32_t unix_id_of(const credutl_sid_t *sid)
{
    return static_cast<uint32_t>(sid->data[0]) << 24 | static_cast<uint32_t>(sid->data[1]) << 16 |
           static_cast<uint32_t>(sid->data[2]) << 8 | sid->data[3];
}

void print_error(int num, ...)
{
    va_list ap;
    va_start(ap, num);
    imsg_print_sharedv(IMSG_ERROR, kSubsys, &_credutl_ks_msg_table, num, ap);
    va_end(ap);
}

void report_getgroups(int error)
{
    print_error(kMsgGetgroupsFailed, imsg_strerror(error));
    errno = error;
}

// Appends message `num` at `*len` in `buf` of `size` bytes; false, with
// nothing changed, when it does not fit whole.
bool append_msg(char *buf, size_t size, size_t *len, int num, ...)
{
    va_list ap;
    va_start(ap, num);
    int n =
        imsg_vsnprintf(buf + *len, static_cast<int>(size - *len), &_credutl_ks_msg_table, num, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= size - *len) {
        buf[*len] = '\0';
        return false;
    }
    *len += static_cast<size_t>(n);
    return true;
}

// The SID order of sorted group lists: type (signed), then length, then the
// payload as unsigned bytes.
int sid_order(const credutl_sid_t *a, const credutl_sid_t *b)
{
    if (credutl_sid_eq(a, b))
        return 0;
    if (a->type != b->type)
        return a->type < b->type ? -1 : 1;
    if (sid_len(a) != sid_len(b))
        return sid_len(a) < sid_len(b) ? -1 : 1;
    size_t n = sid_len(a) > 2 ? sid_len(a) - 2 : 0;
    return std::memcmp(a->data, b->data, n);
}

// ---- The NIS domain and the records of the lookups ----

// The NIS domain, or "" when this host has none: Linux answers "(none)"
// until a domain is set.
const char *nis_domain()
{
    static char domain[CREDUTL_FQ_NAME_SIZE];
    if (ks_sysutl::nis_domain(domain, sizeof domain) != 0)
        domain[0] = '\0';
    return domain;
}

void qualify(char *out, const char *name)
{
    const char *domain = nis_domain();
    if (domain[0] != '\0')
        strutl_concat(out, CREDUTL_FQ_NAME_SIZE, 3, domain, "/", name);
    else
        strutl_cpy_buf(out, name, CREDUTL_FQ_NAME_SIZE);
}

// The name part of a lookup name: past the domain when it is qualified by
// this host's domain; null when qualified by another domain or when this
// host has none.
const char *local_part(const char *name)
{
    const char *sep = std::strpbrk(name, "/\\");
    if (sep == nullptr)
        return name;
    const char *domain = nis_domain();
    size_t n = static_cast<size_t>(sep - name);
    if (domain[0] == '\0' || std::strlen(domain) != n || strncasecmp(domain, name, n) != 0)
        return nullptr;
    return sep + 1;
}

credutl_fq_passwd_t fq_passwd;
credutl_fq_group_t fq_group;
credutl_sid_t static_usid;
credutl_sid_t static_gsid;

credutl_fq_passwd_t *fill_passwd(const struct passwd *pw)
{
    credutl_fq_passwd_t *r = &fq_passwd;
    qualify(r->name, pw->pw_name);
    r->uid = pw->pw_uid;
    credutl_unix_uid_to_sid(pw->pw_uid, &r->usid);
    r->gid = pw->pw_gid;
    credutl_unix_gid_to_sid(pw->pw_gid, &r->gsid);
    r->placeholder = "<credutl_fq_passwd unknown>";
    strutl_cpy_buf(r->home_dir, pw->pw_dir != nullptr ? pw->pw_dir : "", sizeof r->home_dir);
    r->group_name[0] = '\0';
    ks_sysutl::group_entry(
        nullptr, pw->pw_gid,
        [](const struct group *gr, void *) {
            if (gr != nullptr)
                qualify(fq_passwd.group_name, gr->gr_name);
        },
        nullptr);
    return r;
}

// Fills the static group record from `gr`; *found (a bool) tells whether
// there was an entry.
void take_group(const struct group *gr, void *found)
{
    *static_cast<bool *>(found) = gr != nullptr;
    if (gr == nullptr)
        return;
    qualify(fq_group.name, gr->gr_name);
    fq_group.gid = gr->gr_gid;
    credutl_unix_gid_to_sid(gr->gr_gid, &fq_group.gsid);
}

credutl_fq_passwd_t *passwd_found(const struct passwd *pw)
{
    return pw != nullptr ? fill_passwd(pw) : nullptr;
}

}  // namespace

// ---- SIDs ----

extern "C" void credutl_unix_id_to_sid(uint32_t id, credutl_sid_t *out, int kind)
{
    std::memset(out, 0, sizeof *out);
    out->length = kUnixSidLength;
    out->type = CREDUTL_SID_TYPE_UNIX;
    out->data[0] = static_cast<unsigned char>(id >> 24);
    out->data[1] = static_cast<unsigned char>(id >> 16);
    out->data[2] = static_cast<unsigned char>(id >> 8);
    out->data[3] = static_cast<unsigned char>(id);
    out->data[4] = static_cast<unsigned char>(kind);
}

extern "C" void credutl_unix_uid_to_sid(uint32_t uid, credutl_sid_t *out)
{
    credutl_unix_id_to_sid(uid, out, CREDUTL_SID_UNIX_UID);
}

extern "C" void credutl_unix_gid_to_sid(uint32_t gid, credutl_sid_t *out)
{
    credutl_unix_id_to_sid(gid, out, CREDUTL_SID_UNIX_GID);
}

namespace {

credutl_sid_t id_to_sid(uint32_t id, int kind)
{
    if (id == CREDUTL_ID_NOBODY)
        return CREDUTL_SID_NOBODY;
    if (id == CREDUTL_ID_DONTCARE)
        return CREDUTL_SID_DONTCARE;
    credutl_sid_t sid;
    credutl_unix_id_to_sid(id, &sid, kind);
    return sid;
}

uint32_t sid_to_unix_id(const credutl_sid_t *sid, int kind)
{
    KS_ASSERT(sid->type == CREDUTL_SID_TYPE_UNIX, "sid_p->type == CREDUTL_SID_TYPE_UNIX");
    if (sid->length != kUnixSidLength || sid->data[4] != kind)
        return CREDUTL_ID_NOBODY;
    return unix_id_of(sid);
}

uint32_t sid_to_id(const credutl_sid_t *sid, int kind)
{
    switch (sid->type) {
    case CREDUTL_SID_TYPE_NOBODY: return CREDUTL_ID_NOBODY;
    case CREDUTL_SID_TYPE_DONTCARE: return CREDUTL_ID_DONTCARE;
    case CREDUTL_SID_TYPE_UNIX: return sid_to_unix_id(sid, kind);
    default: return CREDUTL_ID_NOBODY;
    }
}

}  // namespace

extern "C" credutl_sid_t credutl_uid_to_sid(uint32_t uid)
{
    return id_to_sid(uid, CREDUTL_SID_UNIX_UID);
}

extern "C" credutl_sid_t credutl_gid_to_sid(uint32_t gid)
{
    return id_to_sid(gid, CREDUTL_SID_UNIX_GID);
}

extern "C" uint32_t credutl_sid_to_unix_uid(const credutl_sid_t *sid)
{
    return sid_to_unix_id(sid, CREDUTL_SID_UNIX_UID);
}

extern "C" uint32_t credutl_sid_to_unix_gid(const credutl_sid_t *sid)
{
    return sid_to_unix_id(sid, CREDUTL_SID_UNIX_GID);
}

extern "C" uint32_t credutl_sid_to_uid(const credutl_sid_t *sid)
{
    return sid_to_id(sid, CREDUTL_SID_UNIX_UID);
}

extern "C" uint32_t credutl_sid_to_gid(const credutl_sid_t *sid)
{
    return sid_to_id(sid, CREDUTL_SID_UNIX_GID);
}

extern "C" int credutl_sid_eq(const credutl_sid_t *a, const credutl_sid_t *b)
{
    if (a == b)
        return 1;
    return a->length == b->length && std::memcmp(a, b, sid_len(a)) == 0;
}

extern "C" uint32_t credutl_sid_hash_fn(const credutl_sid_t *sid)
{
    switch (sid->type) {
    case CREDUTL_SID_TYPE_NOBODY:
    case CREDUTL_SID_TYPE_DONTCARE: return static_cast<uint32_t>(sid->type);
    case CREDUTL_SID_TYPE_UNIX:
    case CREDUTL_SID_TYPE_OTHER: {
        uint32_t h = static_cast<uint32_t>(sid->type);
        const unsigned char *bytes = sid_bytes(sid);
        for (size_t i = 2; i < sid_len(sid); ++i) {
            auto byte =
                static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(bytes[i])));
            h = h + ((h << 7) ^ byte);
        }
        return h;
    }
    default: return 0;
    }
}

extern "C" int credutl_sid_keycmp_fn(const credutl_sid_t *a, const credutl_sid_t *b)
{
    if (a->type != b->type)
        return 0;
    switch (a->type) {
    case CREDUTL_SID_TYPE_NOBODY:
    case CREDUTL_SID_TYPE_DONTCARE: return 1;
    case CREDUTL_SID_TYPE_UNIX:
    case CREDUTL_SID_TYPE_OTHER:
        return a->length == b->length && std::memcmp(a, b, sid_len(a)) == 0;
    default: return 0;
    }
}

extern "C" char *credutl_sid_to_str_raw(const credutl_sid_t *sid, char *out)
{
    int n = std::snprintf(out, CREDUTL_SID_STR_SIZE, "SID:%d.", sid->type);
    auto pos = static_cast<size_t>(n);
    const unsigned char *bytes = sid_bytes(sid);
    // The hex text is at most 64 characters here (32 payload bytes), well
    // within the 182 that the text form allows.
    for (size_t i = 2; i < sid_len(sid) && pos + 3 <= CREDUTL_SID_STR_SIZE; ++i)
        pos += static_cast<size_t>(std::snprintf(out + pos, 3, "%02x", bytes[i]));
    out[pos] = '\0';
    return out;
}

extern "C" char *credutl_sid_to_str(const credutl_sid_t *sid, char *out)
{
    if (sid->type == CREDUTL_SID_TYPE_NOBODY) {
        strutl_cpy_buf(out, "NOBODY", CREDUTL_SID_STR_SIZE);
    } else if (sid->type == CREDUTL_SID_TYPE_DONTCARE) {
        strutl_cpy_buf(out, "DONTCARE", CREDUTL_SID_STR_SIZE);
    } else if (sid->type == CREDUTL_SID_TYPE_UNIX && sid->length == kUnixSidLength) {
        int type = sid->data[4];
        KS_ASSERT(type == CREDUTL_SID_UNIX_UID || type == CREDUTL_SID_UNIX_GID,
                  "type == CREDUTL_SID_UNIX_UID || type == CREDUTL_SID_UNIX_GID");
        std::snprintf(out, CREDUTL_SID_STR_SIZE, "%s%s-%d",
                      "UNIX:", type == CREDUTL_SID_UNIX_UID ? "UID" : "GID",
                      static_cast<int32_t>(unix_id_of(sid)));
    } else {
        credutl_sid_to_str_raw(sid, out);
    }
    return out;
}

namespace {

// A complete decimal number, optionally negative, from `min` to `max`, and
// where it ended. Unlike atoi, "" and "-" are no numbers: "UNIX:UID-" must
// not become uid 0, root.
bool parse_decimal(const char *s, long long min, long long max, long long *value, const char **end)
{
    bool negative = *s == '-';
    if (negative)
        ++s;
    if (*s < '0' || *s > '9')
        return false;
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        if (v > 10000000000LL)  // far beyond any 32-bit number, short of overflow
            return false;
    }
    v = negative ? -v : v;
    if (v < min || v > max)
        return false;
    *value = v;
    *end = s;
    return true;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" int credutl_str_to_sid(const char *text, credutl_sid_t *out)
{
    if (text == nullptr)
        return 1;
    if (std::strcmp(text, "NOBODY") == 0) {
        *out = CREDUTL_SID_NOBODY;
        return 0;
    }
    if (std::strcmp(text, "DONTCARE") == 0) {
        *out = CREDUTL_SID_DONTCARE;
        return 0;
    }
    long long value = 0;
    const char *end = nullptr;
    if (std::strncmp(text, "UNIX:", 5) == 0) {
        int kind;
        if (std::strncmp(text + 5, "UID-", 4) == 0)
            kind = CREDUTL_SID_UNIX_UID;
        else if (std::strncmp(text + 5, "GID-", 4) == 0)
            kind = CREDUTL_SID_UNIX_GID;
        else
            return 1;
        // The text form prints the id signed; an unsigned one is taken too.
        if (!parse_decimal(text + 9, INT32_MIN, UINT32_MAX, &value, &end) || *end != '\0')
            return 1;
        credutl_unix_id_to_sid(static_cast<uint32_t>(value), out, kind);
        return 0;
    }
    if (std::strncmp(text, "SID:", 4) == 0) {
        if (!parse_decimal(text + 4, SCHAR_MIN, UCHAR_MAX, &value, &end) || *end != '.')
            return 1;
        credutl_sid_t sid;
        std::memset(&sid, 0, sizeof sid);
        sid.length = 2;
        sid.type = static_cast<signed char>(value);
        // Pairs are read until one cannot be; more than the payload holds is
        // no SID of ours.
        for (const char *p = end + 1; hex_digit(p[0]) >= 0 && hex_digit(p[1]) >= 0; p += 2) {
            if (sid.length == CREDUTL_SID_SIZE)
                return 1;
            sid.data[sid.length - 2] =
                static_cast<unsigned char>(hex_digit(p[0]) << 4 | hex_digit(p[1]));
            ++sid.length;
        }
        // A Unix SID of seven bytes must name a uid or a gid: its text form
        // knows no other kind.
        if (sid.type == CREDUTL_SID_TYPE_UNIX && sid.length == kUnixSidLength &&
            sid.data[4] != CREDUTL_SID_UNIX_UID && sid.data[4] != CREDUTL_SID_UNIX_GID)
            return 1;
        *out = sid;
        return 0;
    }
    return 1;
}

// ---- Numeric credentials ----

extern "C" int credutl_init_credentials_throttled(int limit, uint32_t uid, uint32_t gid, int n,
                                                  const uint32_t *ids, credutl_credentials_t *out)
{
    if (limit >= 0)
        KS_ASSERT(n <= limit, "ngroup <= maxgroups");
    size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    auto *work = static_cast<uint32_t *>(stg_malloc(std::max<size_t>(count, 1) * sizeof(uint32_t)));
    if (work == nullptr) {
        errno = ENOMEM;
        return ENOMEM;
    }
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
        if (ids[i] != gid)
            work[kept++] = ids[i];
    std::sort(work, work + kept);
    kept = static_cast<size_t>(std::unique(work, work + kept) - work);
    out->uid = uid;
    out->gid = gid;
    std::memset(out->groups, 0, sizeof out->groups);
    // The record holds 32 groups, whatever the limit allowed.
    kept = std::min<size_t>(kept, CREDUTL_MAX_GROUPS);
    std::copy(work, work + kept, out->groups);
    out->ngroups = static_cast<int32_t>(kept);
    stg_free(work);
    return 0;
}

extern "C" int credutl_init_credentials(uint32_t uid, uint32_t gid, int n, const uint32_t *ids,
                                        credutl_credentials_t *out)
{
    return credutl_init_credentials_throttled(CREDUTL_MAX_GROUPS, uid, gid, n, ids, out);
}

extern "C" int credutl_init_credentials_vxro(uint32_t uid, uint32_t gid, int n, const uint32_t *ids,
                                             credutl_credentials_t *out)
{
    return credutl_init_credentials_throttled(-1, uid, gid, n, ids, out);
}

extern "C" int credutl_get_credentials_throttled(int limit, credutl_credentials_t *out)
{
    uid_t uid = geteuid();
    gid_t gid = getegid();
    int n = getgroups(0, nullptr);
    if (n < 0) {
        report_getgroups(errno);
        return 1;
    }
    auto *list = static_cast<gid_t *>(stg_malloc(std::max(n, 1) * sizeof(gid_t)));
    if (list == nullptr) {
        report_getgroups(ENOMEM);
        return 1;
    }
    n = getgroups(n, list);
    if (n < 0) {
        int error = errno;
        stg_free(list);
        report_getgroups(error);
        return 1;
    }
    int kept = limit >= 0 ? std::min(limit, n) : n;
    static_assert(sizeof(gid_t) == sizeof(uint32_t));
    int r = credutl_init_credentials_throttled(limit, uid, gid, kept,
                                               reinterpret_cast<const uint32_t *>(list), out);
    stg_free(list);
    return r == 0 ? 0 : 1;
}

extern "C" int credutl_get_credentials(credutl_credentials_t *out)
{
    return credutl_get_credentials_throttled(CREDUTL_MAX_GROUPS, out);
}

extern "C" int credutl_get_credentials_vxro(credutl_credentials_t *out)
{
    return credutl_get_credentials_throttled(-1, out);
}

namespace {

// Setting groups needs an effective uid of root. A process that dropped
// only its effective uid (seteuid(1000) with a saved uid of 0) gets root
// back first; for any other process this fails harmlessly and the steps
// below report the real refusal.
void regain_root()
{
    if (geteuid() != 0 && seteuid(0) != 0) {
        // Not ours to take back: setgroups says why.
    }
}

int group_count(int limit, int32_t ngroups)
{
    int n = std::clamp<int>(ngroups, 0, CREDUTL_MAX_GROUPS);
    return limit >= 0 ? std::min(limit, n) : n;
}

}  // namespace

extern "C" int credutl_set_credentials_throttled(int limit, const credutl_credentials_t *creds)
{
    gid_t groups[CREDUTL_MAX_GROUPS];
    int n = group_count(limit, creds->ngroups);
    std::copy(creds->groups, creds->groups + n, groups);
    regain_root();
    if (setgroups(static_cast<size_t>(n), groups) != 0) {
        print_error(kMsgSetgroupsFailed, imsg_strerror(errno));
        return 1;
    }
    if (setgid(creds->gid) != 0) {
        print_error(kMsgSetgidFailed, static_cast<int>(creds->gid), imsg_strerror(errno));
        return 1;
    }
    if (setuid(creds->uid) != 0) {
        print_error(kMsgSetuidFailed, static_cast<int>(creds->uid), imsg_strerror(errno));
        return 1;
    }
    return 0;
}

extern "C" int credutl_set_credentials(const credutl_credentials_t *creds)
{
    return credutl_set_credentials_throttled(CREDUTL_MAX_GROUPS, creds);
}

extern "C" int credutl_set_credentials_vxro(const credutl_credentials_t *creds)
{
    return credutl_set_credentials_throttled(-1, creds);
}

extern "C" int credutl_set_effective_credentials(credutl_credentials_t *creds)
{
    if (creds->ngroups > CREDUTL_MAX_GROUPS)
        creds->ngroups = CREDUTL_MAX_GROUPS;
    gid_t groups[CREDUTL_MAX_GROUPS];
    int n = group_count(-1, creds->ngroups);
    std::copy(creds->groups, creds->groups + n, groups);
    regain_root();
    if (setgroups(static_cast<size_t>(n), groups) != 0) {
        print_error(kMsgSetgroupsFailed, imsg_strerror(errno));
        return 1;
    }
    if (setegid(creds->gid) != 0) {
        print_error(kMsgSetgidFailed, static_cast<int>(creds->gid), imsg_strerror(errno));
        return 1;
    }
    if (seteuid(creds->uid) != 0) {
        print_error(kMsgSetuidFailed, static_cast<int>(creds->uid), imsg_strerror(errno));
        return 1;
    }
    return 0;
}

// ---- SID credentials ----

extern "C" credutl_sid_t *credutl_getusid(void)
{
    credutl_unix_uid_to_sid(geteuid(), &static_usid);
    return &static_usid;
}

extern "C" credutl_sid_t *credutl_getgsid(void)
{
    credutl_unix_gid_to_sid(getegid(), &static_gsid);
    return &static_gsid;
}

extern "C" int credutl_getgroups(int limit, credutl_sid_t *out)
{
    if (limit < 0) {
        report_getgroups(EINVAL);
        return -1;
    }
    int n = getgroups(0, nullptr);
    if (n < 0) {
        report_getgroups(errno);
        return n;
    }
    if (limit == 0)
        return n;
    auto *list = static_cast<gid_t *>(stg_malloc(std::max(n, 1) * sizeof(gid_t)));
    if (list == nullptr) {
        report_getgroups(ENOMEM);
        return -1;
    }
    int r = getgroups(n, list);
    if (r < 0) {
        int error = errno;
        stg_free(list);
        report_getgroups(error);
        return r;
    }
    // The caller's array holds `limit` SIDs.
    int kept = std::min(r, limit);
    for (int i = 0; i < kept; ++i)
        credutl_unix_gid_to_sid(list[i], &out[i]);
    stg_free(list);
    return kept;
}

extern "C" void credutl_init_sid_credentials(const credutl_sid_t *usid, const credutl_sid_t *gsid,
                                             int n, const credutl_sid_t *groups,
                                             credutl_sid_credentials_t *out)
{
    credutl_sid_t taken[CREDUTL_MAX_GROUPS];
    int count = 0;
    for (int i = 0; i < n && count < CREDUTL_MAX_GROUPS; ++i) {
        const credutl_sid_t *g = &groups[i];
        if (g != gsid && !credutl_sid_eq(g, gsid) && g->type >= CREDUTL_SID_TYPE_UNIX)
            taken[count++] = *g;
    }
    std::sort(taken, taken + count,
              [](const credutl_sid_t &a, const credutl_sid_t &b) { return sid_order(&a, &b) < 0; });
    credutl_sid_t user = *usid;
    credutl_sid_t group = *gsid;
    std::memset(out->groups, 0, sizeof out->groups);
    out->usid = user;
    out->gsid = group;
    int stored = 0;
    for (int i = 0; i < count; ++i)
        if (stored == 0 || !credutl_sid_eq(&taken[i], &out->groups[stored - 1]))
            out->groups[stored++] = taken[i];
    out->ngroups = stored;
}

extern "C" int credutl_get_sid_credentials(credutl_sid_credentials_t *out)
{
    credutl_sid_t groups[CREDUTL_MAX_GROUPS];
    // credutl_getgroups has printed its message.
    int n = credutl_getgroups(CREDUTL_MAX_GROUPS, groups);
    if (n < 0)
        return 1;
    credutl_init_sid_credentials(credutl_getusid(), credutl_getgsid(), n, groups, out);
    return 0;
}

extern "C" int credutl_get_whole_credentials(credutl_whole_credentials_t *out)
{
    int n = credutl_getgroups(0, nullptr);
    if (n < 0)
        return 1;
    credutl_sid_t *groups = nullptr;
    int kept = 0;
    if (n > 0) {
        groups = static_cast<credutl_sid_t *>(stg_malloc(static_cast<size_t>(n) * sizeof *groups));
        if (groups == nullptr) {
            imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgUnableToAllocate);
            return 1;
        }
        int r = credutl_getgroups(n, groups);
        if (r < 0) {
            stg_free(groups);
            return 1;
        }
        kept = std::min(n, r);
        credutl_sid_t gsid;
        credutl_unix_gid_to_sid(getegid(), &gsid);
        for (int i = 0; i < kept; ++i) {
            if (credutl_sid_eq(&groups[i], &gsid)) {
                std::memmove(&groups[i], &groups[i + 1], (kept - i - 1) * sizeof *groups);
                --kept;
                break;
            }
        }
        if (kept == 0) {
            stg_free(groups);
            groups = nullptr;
        }
    }
    credutl_unix_uid_to_sid(geteuid(), &out->usid);
    credutl_unix_gid_to_sid(getegid(), &out->gsid);
    out->ngroups = kept;
    out->groups = groups;
    return 0;
}

extern "C" void credutl_free_whole_credentials(credutl_whole_credentials_t *creds)
{
    stg_free(creds->groups);
    creds->groups = nullptr;
    creds->ngroups = 0;
}

// ---- Conversions ----

extern "C" int credutl_credentials_to_sid_credentials(const credutl_credentials_t *in,
                                                      credutl_sid_credentials_t *out)
{
    credutl_credentials_t src = *in;
    std::memset(out, 0, sizeof *out);
    out->usid = credutl_uid_to_sid(src.uid);
    out->gsid = credutl_gid_to_sid(src.gid);
    int n = group_count(-1, src.ngroups);
    for (int i = 0; i < n; ++i)
        out->groups[i] = credutl_gid_to_sid(src.groups[i]);
    out->ngroups = n;
    return 0;
}

extern "C" int credutl_sid_credentials_to_credentials(const credutl_sid_credentials_t *in,
                                                      credutl_credentials_t *out)
{
    credutl_sid_credentials_t src = *in;
    std::memset(out, 0, sizeof *out);
    out->uid = credutl_sid_to_uid(&src.usid);
    out->gid = credutl_sid_to_gid(&src.gsid);
    int n = group_count(-1, src.ngroups);
    int stored = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t gid = credutl_sid_to_gid(&src.groups[i]);
        if (gid == CREDUTL_ID_NOBODY && keep_nobody_groups == 0)
            continue;
        out->groups[stored++] = gid;
    }
    out->ngroups = stored;
    return 0;
}

namespace {

char *name_copy(const char *name)
{
    return strdup(name);
}

char *user_name_of(const credutl_fq_passwd_t *pw)
{
    return name_copy(pw != nullptr ? pw->name : "nobody");
}

char *group_name_of(const credutl_fq_group_t *gr)
{
    return name_copy(gr != nullptr ? gr->name : "nobody");
}

credutl_fq_passwd_t *lookup_uid(uint32_t uid)
{
    return uid == CREDUTL_ID_NOBODY ? nullptr : credutl_getpwuid(uid);
}

credutl_fq_group_t *lookup_gid(uint32_t gid)
{
    return gid == CREDUTL_ID_NOBODY ? nullptr : credutl_getgrgid(gid);
}

uint32_t uid_of_name(const char *name)
{
    if (name == nullptr || name[0] == '\0')
        return CREDUTL_ID_NOBODY;
    credutl_fq_passwd_t *pw = credutl_getpwnam(name);
    return pw != nullptr ? pw->uid : CREDUTL_ID_NOBODY;
}

uint32_t gid_of_name(const char *name)
{
    if (name == nullptr || name[0] == '\0')
        return CREDUTL_ID_NOBODY;
    credutl_fq_group_t *gr = credutl_getgrnam(name);
    return gr != nullptr ? gr->gid : CREDUTL_ID_NOBODY;
}

}  // namespace

extern "C" int credutl_credentials_to_string_credentials(const credutl_credentials_t *in,
                                                         credutl_string_credentials_t *out)
{
    credutl_credentials_t src = *in;
    std::memset(out, 0, sizeof *out);
    out->user = user_name_of(lookup_uid(src.uid));
    out->group = group_name_of(lookup_gid(src.gid));
    int n = group_count(-1, src.ngroups);
    for (int i = 0; i < n; ++i)
        out->groups[i] = group_name_of(lookup_gid(src.groups[i]));
    out->ngroups = n;
    return 0;
}

extern "C" int credutl_sid_credentials_to_string_credentials(const credutl_sid_credentials_t *in,
                                                             credutl_string_credentials_t *out)
{
    credutl_sid_credentials_t src = *in;
    std::memset(out, 0, sizeof *out);
    out->user = user_name_of(credutl_getpwsid(&src.usid));
    out->group = group_name_of(credutl_getgrsid(&src.gsid));
    int n = group_count(-1, src.ngroups);
    for (int i = 0; i < n; ++i)
        out->groups[i] = group_name_of(credutl_getgrsid(&src.groups[i]));
    out->ngroups = n;
    return 0;
}

extern "C" int credutl_string_credentials_to_credentials(const credutl_string_credentials_t *in,
                                                         credutl_credentials_t *out)
{
    credutl_credentials_t r;
    std::memset(&r, 0, sizeof r);
    r.uid = uid_of_name(in->user);
    r.gid = gid_of_name(in->group);
    int n = group_count(-1, in->ngroups);
    for (int i = 0; i < n; ++i)
        r.groups[i] = gid_of_name(in->groups[i]);
    r.ngroups = n;
    *out = r;
    return 0;
}

extern "C" int credutl_string_credentials_to_sid_credentials(const credutl_string_credentials_t *in,
                                                             credutl_sid_credentials_t *out)
{
    credutl_credentials_t numeric;
    credutl_string_credentials_to_credentials(in, &numeric);
    return credutl_credentials_to_sid_credentials(&numeric, out);
}

extern "C" void credutl_copy_string_credentials(const credutl_string_credentials_t *src,
                                                credutl_string_credentials_t *dst)
{
    credutl_string_credentials_t r;
    std::memset(&r, 0, sizeof r);
    r.user = src->user != nullptr ? name_copy(src->user) : nullptr;
    r.group = src->group != nullptr ? name_copy(src->group) : nullptr;
    int n = group_count(-1, src->ngroups);
    for (int i = 0; i < n; ++i)
        r.groups[i] = src->groups[i] != nullptr ? name_copy(src->groups[i]) : nullptr;
    r.ngroups = n;
    *dst = r;
}

extern "C" void credutl_free_string_credentials(credutl_string_credentials_t *creds)
{
    std::free(creds->user);
    std::free(creds->group);
    for (char *name : creds->groups)
        std::free(name);
    std::memset(creds, 0, sizeof *creds);
}

extern "C" char *credutl_credentials_to_str(const credutl_credentials_t *creds, char *out)
{
    constexpr size_t size = CREDUTL_CREDENTIALS_STR_SIZE;
    size_t len = 0;
    out[0] = '\0';
    append_msg(out, size, &len, kMsgCredIds, static_cast<int>(creds->uid),
               static_cast<int>(creds->gid));
    int n = group_count(-1, creds->ngroups);
    if (n > 0 && append_msg(out, size, &len, kMsgCredGroups))
        for (int i = 0; i < n; ++i)
            if (!append_msg(out, size, &len, kMsgCredGroup, static_cast<int>(creds->groups[i])))
                break;
    return out;
}

extern "C" char *credutl_sid_credentials_to_str(const credutl_sid_credentials_t *creds, char *out)
{
    constexpr size_t size = CREDUTL_SID_CREDENTIALS_STR_SIZE;
    char user[CREDUTL_SID_STR_SIZE];
    char group[CREDUTL_SID_STR_SIZE];
    size_t len = 0;
    out[0] = '\0';
    append_msg(out, size, &len, kMsgSidCredIds, credutl_sid_to_str(&creds->usid, user),
               credutl_sid_to_str(&creds->gsid, group));
    int n = group_count(-1, creds->ngroups);
    if (n == 0 || !append_msg(out, size, &len, kMsgCredGroups))
        return out;
    for (int i = 0; i < n; ++i) {
        if (!append_msg(out, size, &len, kMsgSidCredGroup,
                        credutl_sid_to_str(&creds->groups[i], group))) {
            // The list goes on past what fits: say so with a "+".
            if (!append_msg(out, size, &len, kMsgSidCredGroup, "+"))
                out[len - 1] = '+';
            break;
        }
    }
    return out;
}

// ---- Membership and privilege ----

extern "C" int credutl_has_group(uint32_t gid, const credutl_credentials_t *creds)
{
    if (gid == creds->gid)
        return 1;
    int n = group_count(-1, creds->ngroups);
    return std::find(creds->groups, creds->groups + n, gid) != creds->groups + n ? 1 : 0;
}

namespace {

bool in_sid_list(const credutl_sid_t *sid, const credutl_sid_t *gsid, int n,
                 const credutl_sid_t *groups)
{
    if (credutl_sid_eq(sid, gsid))
        return true;
    for (int i = 0; i < n; ++i)
        if (credutl_sid_eq(sid, &groups[i]))
            return true;
    return false;
}

bool is_user(const credutl_sid_t *sid, const credutl_sid_t *usid, const credutl_sid_t *gsid, int n,
             const credutl_sid_t *groups)
{
    if (sid->type == CREDUTL_SID_TYPE_NOBODY || sid->type == CREDUTL_SID_TYPE_DONTCARE)
        return false;
    if (credutl_sid_eq(sid, usid))
        return true;
    return sid->type == CREDUTL_SID_TYPE_OTHER && in_sid_list(sid, gsid, n, groups);
}

}  // namespace

extern "C" int credutl_has_group_sid(const credutl_sid_t *sid,
                                     const credutl_sid_credentials_t *creds)
{
    return in_sid_list(sid, &creds->gsid, group_count(-1, creds->ngroups), creds->groups) ? 1 : 0;
}

extern "C" int credutl_has_group_whole(const credutl_sid_t *sid,
                                       const credutl_whole_credentials_t *creds)
{
    return in_sid_list(sid, &creds->gsid, std::max(creds->ngroups, 0), creds->groups) ? 1 : 0;
}

extern "C" int credutl_has_user_sid(const credutl_sid_t *sid,
                                    const credutl_sid_credentials_t *creds)
{
    return is_user(sid, &creds->usid, &creds->gsid, group_count(-1, creds->ngroups), creds->groups)
               ? 1
               : 0;
}

extern "C" int credutl_has_user(const credutl_sid_t *sid, const credutl_whole_credentials_t *creds)
{
    return is_user(sid, &creds->usid, &creds->gsid, std::max(creds->ngroups, 0), creds->groups) ? 1
                                                                                                : 0;
}

extern "C" int credutl_add_group_sid_to_group_list(credutl_sid_credentials_t *creds,
                                                   const credutl_sid_t *sid)
{
    if (creds->ngroups >= CREDUTL_MAX_GROUPS)
        return 1;
    int n = std::max(creds->ngroups, 0);
    creds->groups[n] = *sid;
    creds->ngroups = n + 1;
    return 0;
}

extern "C" int credutl_remove_group_sid_from_group_list(credutl_sid_credentials_t *creds,
                                                        const credutl_sid_t *sid)
{
    int n = group_count(-1, creds->ngroups);
    for (int i = 0; i < n; ++i) {
        if (credutl_sid_eq(&creds->groups[i], sid)) {
            creds->groups[i] = creds->groups[n - 1];
            std::memset(&creds->groups[n - 1], 0, sizeof creds->groups[0]);
            creds->ngroups = n - 1;
            break;
        }
    }
    return 0;
}

extern "C" int credutl_is_root(void)
{
    return geteuid() == 0 ? 1 : 0;
}

extern "C" int credutl_is_privileged(void)
{
    return credutl_is_root();
}

extern "C" int credutl_is_privileged_screds(const credutl_string_credentials_t *creds)
{
    if (creds->user == nullptr)
        return 0;
    char domain[CREDUTL_FQ_NAME_SIZE];
    char user[CREDUTL_FQ_NAME_SIZE];
    credutl_crack_fq_name(creds->user, domain, sizeof domain, user, sizeof user);
    return strutl_stricoll(domain, credutl_get_domain()) == 0 && std::strcmp(user, "root") == 0;
}

// ---- Lookups ----

extern "C" credutl_fq_passwd_t *credutl_getpwnam(const char *name)
{
    if (name == nullptr)
        return nullptr;
    const char *local = local_part(name);
    if (local == nullptr)
        return nullptr;
    credutl_fq_passwd_t *r = nullptr;
    ks_sysutl::passwd_entry(
        local, 0,
        [](const struct passwd *pw, void *p) {
            *static_cast<credutl_fq_passwd_t **>(p) = passwd_found(pw);
        },
        &r);
    return r;
}

extern "C" credutl_fq_passwd_t *credutl_getpwuid(uint32_t uid)
{
    credutl_fq_passwd_t *r = nullptr;
    ks_sysutl::passwd_entry(
        nullptr, uid,
        [](const struct passwd *pw, void *p) {
            *static_cast<credutl_fq_passwd_t **>(p) = passwd_found(pw);
        },
        &r);
    return r;
}

extern "C" credutl_fq_passwd_t *credutl_getpwsid(const credutl_sid_t *sid)
{
    if (sid->type != CREDUTL_SID_TYPE_UNIX)
        return nullptr;
    uint32_t uid = credutl_sid_to_unix_uid(sid);
    return uid == CREDUTL_ID_NOBODY ? nullptr : credutl_getpwuid(uid);
}

extern "C" credutl_fq_group_t *credutl_getgrnam(const char *name)
{
    if (name == nullptr)
        return nullptr;
    const char *local = local_part(name);
    if (local == nullptr)
        return nullptr;
    bool found = false;
    ks_sysutl::group_entry(local, 0, take_group, &found);
    return found ? &fq_group : nullptr;
}

extern "C" credutl_fq_group_t *credutl_getgrgid(uint32_t gid)
{
    bool found = false;
    ks_sysutl::group_entry(nullptr, gid, take_group, &found);
    return found ? &fq_group : nullptr;
}

extern "C" credutl_fq_group_t *credutl_getgrsid(const credutl_sid_t *sid)
{
    if (sid->type != CREDUTL_SID_TYPE_UNIX)
        return nullptr;
    uint32_t gid = credutl_sid_to_unix_gid(sid);
    return gid == CREDUTL_ID_NOBODY ? nullptr : credutl_getgrgid(gid);
}

extern "C" void credutl_crack_fq_name(const char *fq_name, char *domain, size_t domain_size,
                                      char *user, size_t user_size)
{
    const char *sep = std::strpbrk(fq_name, "/\\");
    if (sep == nullptr) {
        strutl_cpy_buf(domain, kUnknownDomain, domain_size);
        strutl_cpy_buf(user, fq_name, user_size);
        return;
    }
    strutl_ncpy_buf(domain, fq_name, static_cast<size_t>(sep - fq_name), domain_size);
    strutl_cpy_buf(user, sep + 1, user_size);
}

extern "C" const char *credutl_get_domain(void)
{
    const char *domain = nis_domain();
    return domain[0] != '\0' ? domain : kUnknownDomain;
}

extern "C" int credutl_string_eq(const char *a, const char *b)
{
    if (a == b)
        return 1;
    if (a == nullptr || b == nullptr) {
        const char *login = sysutl_myloginname();
        if (login == nullptr)
            return 0;
        (a == nullptr ? a : b) = login;
    }
    if (strutl_stricoll(a, b) == 0)
        return 1;
    char domain[CREDUTL_FQ_NAME_SIZE];
    char user_a[CREDUTL_FQ_NAME_SIZE];
    char user_b[CREDUTL_FQ_NAME_SIZE];
    credutl_crack_fq_name(a, domain, sizeof domain, user_a, sizeof user_a);
    credutl_crack_fq_name(b, domain, sizeof domain, user_b, sizeof user_b);
    return strutl_stricoll(user_a, user_b) == 0 ? 1 : 0;
}
