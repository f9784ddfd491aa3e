/* Layer 3: above the message core. */
/* credutl: one portable notion of "who". A security identifier (SID) of
 * fixed size stands for a Unix user or group, nobody, don't care, or another
 * platform's identifier carried as raw bytes; four forms of a process's
 * credentials are built on it: numeric (uid, gid, groups), SID, whole (all
 * groups, on the heap) and string (names). Users and groups may be named
 * fully qualified, "domain/name" (or "domain\name"), the domain being this
 * host's NIS domain.
 *
 * Threads: the lookups return one static record each, and the SID readers
 * fill static SIDs; a threaded program serialises its calls of this module
 * (and of sysutl, which shares its caches) through the library critical
 * section (vxthread_enter_critical_section / vxthread_leave_critical_section).
 * The conversions between caller-owned records keep no state. */
#ifndef KS_CREDUTL_H
#define KS_CREDUTL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "ks/imsg.h"
#include "ks/ks_api.h"

KS_BEGIN_DECLS

KS_API extern const ks_msg_table_t _credutl_ks_msg_table; /* "credutl", set 18 */

/* SID types (signed byte 1 of the record); other values are invalid. */
#define CREDUTL_SID_TYPE_NOBODY 0
#define CREDUTL_SID_TYPE_DONTCARE 1
#define CREDUTL_SID_TYPE_UNIX 2
#define CREDUTL_SID_TYPE_OTHER 3
/* The id kind of a Unix SID (its byte 6). */
#define CREDUTL_SID_UNIX_UID 1
#define CREDUTL_SID_UNIX_GID 2

#define CREDUTL_SID_SIZE 34      /* the whole record */
#define CREDUTL_SID_DATA_SIZE 32 /* its payload */
#define CREDUTL_SID_STR_SIZE 185 /* a SID's text, terminator included */
#define CREDUTL_MAX_GROUPS 32    /* group slots of the fixed records */
#define CREDUTL_CREDENTIALS_STR_SIZE 427
#define CREDUTL_SID_CREDENTIALS_STR_SIZE 1024

/* Numeric ids reserved for nobody and don't care. */
#define CREDUTL_ID_NOBODY ((uint32_t)-2)
#define CREDUTL_ID_DONTCARE ((uint32_t)-1)

/* A security identifier, compared and copied as bytes. `length` counts the
 * significant bytes, header included (2 to 34); bytes beyond it are zero.
 * A Unix SID: length 7, type 2, the id big-endian in data[0..3], the kind
 * in data[4]. A length byte above 34 in a record from outside is read as
 * 34: no operation looks past the record. */
typedef struct credutl_sid {
    unsigned char length;
    signed char type;
    unsigned char data[CREDUTL_SID_DATA_SIZE];
} credutl_sid_t;

/* Length 2, type 0 / type 1, the rest zero. */
KS_API extern const credutl_sid_t CREDUTL_SID_NOBODY;
KS_API extern const credutl_sid_t CREDUTL_SID_DONTCARE;

/* Numeric credentials. Built by credutl_init_credentials, the group list
 * holds no copy of the primary gid, is sorted ascending and holds no
 * duplicates. */
typedef struct credutl_credentials {
    uint32_t uid;
    uint32_t gid;
    int32_t ngroups;
    uint32_t groups[CREDUTL_MAX_GROUPS];
} credutl_credentials_t;

/* SID credentials. Built by credutl_init_sid_credentials, the list holds no
 * SID equal to the group SID, none of type nobody or don't care, and is
 * sorted (type, then length, then payload) without duplicates. */
typedef struct credutl_sid_credentials {
    credutl_sid_t usid;
    credutl_sid_t gsid;
    int32_t ngroups;
    credutl_sid_t groups[CREDUTL_MAX_GROUPS];
} credutl_sid_credentials_t;

/* Whole credentials: every group. `groups` is a heap array owned by the
 * record (null when ngroups is 0), released by
 * credutl_free_whole_credentials. */
typedef struct credutl_whole_credentials {
    credutl_sid_t usid;
    credutl_sid_t gsid;
    int32_t ngroups;
    credutl_sid_t *groups;
} credutl_whole_credentials_t;

/* String credentials: fully qualified names. Every text is a separate
 * allocation of the system allocator (strdup) owned by the record and
 * released by credutl_free_string_credentials; unknown users and groups are
 * named "nobody". */
typedef struct credutl_string_credentials {
    char *user;
    char *group;
    int32_t ngroups;
    char *groups[CREDUTL_MAX_GROUPS];
} credutl_string_credentials_t;

#define CREDUTL_FQ_NAME_SIZE 256
#define CREDUTL_FQ_HOME_SIZE 1024

/* The user record of the lookups, one static instance per process that
 * every lookup overwrites. Names are "domain/name" when this host has a NIS
 * domain, else the plain name; group_name is empty when the primary group
 * is unknown; placeholder is always "<credutl_fq_passwd unknown>". */
typedef struct credutl_fq_passwd {
    char name[CREDUTL_FQ_NAME_SIZE];
    uint32_t uid;
    credutl_sid_t usid;
    char group_name[CREDUTL_FQ_NAME_SIZE];
    uint32_t gid;
    credutl_sid_t gsid;
    const char *placeholder;
    char home_dir[CREDUTL_FQ_HOME_SIZE];
} credutl_fq_passwd_t;

/* The group record of the lookups, one static instance. */
typedef struct credutl_fq_group {
    char name[CREDUTL_FQ_NAME_SIZE];
    uint32_t gid;
    credutl_sid_t gsid;
} credutl_fq_group_t;

/* Set once at start-up: nonzero keeps groups that map to nobody when SID
 * credentials become numeric ones. Initially 0. */
KS_API extern int keep_nobody_groups;

/* ---- SIDs ---- */

/* Fills `out` with the Unix SID of `id` of `kind` (CREDUTL_SID_UNIX_UID or
 * _GID). */
KS_API void credutl_unix_id_to_sid(uint32_t id, credutl_sid_t *out, int kind);
KS_API void credutl_unix_uid_to_sid(uint32_t uid, credutl_sid_t *out);
KS_API void credutl_unix_gid_to_sid(uint32_t gid, credutl_sid_t *out);
/* -2 gives CREDUTL_SID_NOBODY, -1 CREDUTL_SID_DONTCARE, anything else the
 * Unix SID. */
KS_API credutl_sid_t credutl_uid_to_sid(uint32_t uid);
KS_API credutl_sid_t credutl_gid_to_sid(uint32_t gid);
/* The id of a Unix SID, or -2 when its length is not 7 or its kind is not
 * the one asked. A SID of another type fails the assertion
 * "sid_p->type == CREDUTL_SID_TYPE_UNIX". */
KS_API uint32_t credutl_sid_to_unix_uid(const credutl_sid_t *sid);
KS_API uint32_t credutl_sid_to_unix_gid(const credutl_sid_t *sid);
/* Nobody gives -2, don't care -1, a Unix SID as above, other types -2. */
KS_API uint32_t credutl_sid_to_uid(const credutl_sid_t *sid);
KS_API uint32_t credutl_sid_to_gid(const credutl_sid_t *sid);
/* 1 when `a` and `b` are the same record, or have equal lengths and equal
 * significant bytes; else 0. */
KS_API int credutl_sid_eq(const credutl_sid_t *a, const credutl_sid_t *b);
/* A hash consistent with credutl_sid_keycmp_fn. */
KS_API uint32_t credutl_sid_hash_fn(const credutl_sid_t *sid);
/* 1 when equal as hash keys: same type, and for nobody and don't care
 * nothing else counts; Unix and other SIDs also need equal lengths and
 * bytes. Invalid types are never equal. */
KS_API int credutl_sid_keycmp_fn(const credutl_sid_t *a, const credutl_sid_t *b);
/* The text of `sid` into `out` (CREDUTL_SID_STR_SIZE bytes): "NOBODY",
 * "DONTCARE", "UNIX:UID-1001", "UNIX:GID-4", or the raw form. Returns
 * `out`. A Unix SID of length 7 with a kind other than uid or gid fails the
 * assertion "type == CREDUTL_SID_UNIX_UID || type == CREDUTL_SID_UNIX_GID". */
KS_API char *credutl_sid_to_str(const credutl_sid_t *sid, char *out);
/* The raw form "SID:<type>.<payload in hex>", e.g. "SID:3.0a0b". Returns
 * `out` (CREDUTL_SID_STR_SIZE bytes). */
KS_API char *credutl_sid_to_str_raw(const credutl_sid_t *sid, char *out);
/* Parses what credutl_sid_to_str writes. The number of a "UNIX:UID-" or
 * "UNIX:GID-" text must be a complete decimal number of 32 bits (signed or
 * unsigned); the type of a "SID:" text a decimal number from -128 to 255
 * followed by "."; its payload pairs of hex digits, reading stopping at the
 * first character that is not one, at most 32 bytes. 0 with `out` filled,
 * or 1 (`out` unchanged) when `text` is null or not a SID. */
KS_API int credutl_str_to_sid(const char *text, credutl_sid_t *out);

/* ---- Credentials of the process and records ---- */

/* Reads the effective uid, gid and supplementary groups into `out`: the
 * plain form keeps up to 32 groups; _throttled keeps the first `limit`
 * (-1: all that fit in the record's 32 slots). 0, or 1 after the message
 * "getgroups failed: ..." (errno from the system, ENOMEM when memory is
 * short). */
KS_API int credutl_get_credentials(credutl_credentials_t *out);
KS_API int credutl_get_credentials_vxro(credutl_credentials_t *out);
KS_API int credutl_get_credentials_throttled(int limit, credutl_credentials_t *out);
/* Builds `out` from `uid`, `gid` and the `n` ids: the gid is dropped from
 * the list, which is sorted and made unique; at most 32 are stored. With
 * limit >= 0, `n` above the limit fails the assertion "ngroup <= maxgroups"
 * (the plain form has limit 32; _vxro has none). 0, or ENOMEM (errno set). */
KS_API int credutl_init_credentials(uint32_t uid, uint32_t gid, int n, const uint32_t *ids,
                                    credutl_credentials_t *out);
KS_API int credutl_init_credentials_vxro(uint32_t uid, uint32_t gid, int n, const uint32_t *ids,
                                         credutl_credentials_t *out);
KS_API int credutl_init_credentials_throttled(int limit, uint32_t uid, uint32_t gid, int n,
                                              const uint32_t *ids, credutl_credentials_t *out);
/* Sets the supplementary groups (the first min(limit, ngroups); all with
 * -1), the real and effective gid, then the uid. A process whose effective
 * uid was dropped while its saved uid is root takes root back first, which
 * setting groups needs. 0, or 1 after the message of the failing step
 * ("setgroups failed", "setgid %d failed", "setuid %d failed"), errno from
 * the system. */
KS_API int credutl_set_credentials(const credutl_credentials_t *creds);
KS_API int credutl_set_credentials_vxro(const credutl_credentials_t *creds);
KS_API int credutl_set_credentials_throttled(int limit, const credutl_credentials_t *creds);
/* The same for the effective ids only (groups, effective gid, effective
 * uid); a group count above 32 is first lowered to 32 in `creds`. 0, or 1
 * as above. */
KS_API int credutl_set_effective_credentials(credutl_credentials_t *creds);
/* SID credentials of the effective ids and up to 32 groups. 0, or 1 after
 * "getgroups failed: ...". */
KS_API int credutl_get_sid_credentials(credutl_sid_credentials_t *out);
/* Builds `out` from the two SIDs and `n` SIDs of `groups` (see the record). */
KS_API void credutl_init_sid_credentials(const credutl_sid_t *usid, const credutl_sid_t *gsid,
                                         int n, const credutl_sid_t *groups,
                                         credutl_sid_credentials_t *out);
/* Every group of the process, the effective gid's own entry removed; the
 * array is on the heap, owned by `out` until credutl_free_whole_credentials.
 * 0, or 1 after a message ("getgroups failed: ...", or "Unable to allocate
 * storage."); `out` is then untouched. */
KS_API int credutl_get_whole_credentials(credutl_whole_credentials_t *out);
/* Releases the array; count 0, pointer null. Twice is harmless. */
KS_API void credutl_free_whole_credentials(credutl_whole_credentials_t *creds);

/* Conversions between caller-owned records; they return 0. Group SIDs that
 * map to nobody (-2) become numeric groups only while keep_nobody_groups is
 * set. */
KS_API int credutl_credentials_to_sid_credentials(const credutl_credentials_t *in,
                                                  credutl_sid_credentials_t *out);
KS_API int credutl_sid_credentials_to_credentials(const credutl_sid_credentials_t *in,
                                                  credutl_credentials_t *out);
/* Names through the lookups ("nobody" for -2 or unknown); every text is a
 * fresh strdup owned by `out`. */
KS_API int credutl_credentials_to_string_credentials(const credutl_credentials_t *in,
                                                     credutl_string_credentials_t *out);
KS_API int credutl_sid_credentials_to_string_credentials(const credutl_sid_credentials_t *in,
                                                         credutl_string_credentials_t *out);
/* Ids of the names: -2 for an empty, unknown or foreign-domain name. */
KS_API int credutl_string_credentials_to_credentials(const credutl_string_credentials_t *in,
                                                     credutl_credentials_t *out);
KS_API int credutl_string_credentials_to_sid_credentials(const credutl_string_credentials_t *in,
                                                         credutl_sid_credentials_t *out);
/* Clears `dst` and copies every text of `src` (strdup; a failed copy leaves
 * a null name). */
KS_API void credutl_copy_string_credentials(const credutl_string_credentials_t *src,
                                            credutl_string_credentials_t *dst);
/* Releases every text and clears the record; twice is harmless. */
KS_API void credutl_free_string_credentials(credutl_string_credentials_t *creds);
/* "UID: 1 GID: 2 Groups: 3 4 " into `out` of CREDUTL_CREDENTIALS_STR_SIZE
 * bytes. Returns `out`. */
KS_API char *credutl_credentials_to_str(const credutl_credentials_t *creds, char *out);
/* "UID: UNIX:UID-1 GID: UNIX:GID-2 Groups: ..." into `out` of
 * CREDUTL_SID_CREDENTIALS_STR_SIZE bytes; a list that does not fit ends in
 * "+". Returns `out`. */
KS_API char *credutl_sid_credentials_to_str(const credutl_sid_credentials_t *creds, char *out);

/* ---- Membership and privilege ---- */

/* 1 when `gid` is the primary gid or in the list. */
KS_API int credutl_has_group(uint32_t gid, const credutl_credentials_t *creds);
/* 1 when `sid` equals the group SID or one of the group SIDs. */
KS_API int credutl_has_group_sid(const credutl_sid_t *sid, const credutl_sid_credentials_t *creds);
KS_API int credutl_has_group_whole(const credutl_sid_t *sid,
                                   const credutl_whole_credentials_t *creds);
/* 1 when `sid` is the record's user: equal to its user SID, or an other-type
 * SID among its groups; nobody and don't care never are. */
KS_API int credutl_has_user_sid(const credutl_sid_t *sid, const credutl_sid_credentials_t *creds);
KS_API int credutl_has_user(const credutl_sid_t *sid, const credutl_whole_credentials_t *creds);
/* Appends `sid` (no duplicate check): 0, or 1 when the list is full. */
KS_API int credutl_add_group_sid_to_group_list(credutl_sid_credentials_t *creds,
                                               const credutl_sid_t *sid);
/* Removes the first equal entry, moving the last into its place. 0. */
KS_API int credutl_remove_group_sid_from_group_list(credutl_sid_credentials_t *creds,
                                                    const credutl_sid_t *sid);
/* 1 when the effective uid is 0. */
KS_API int credutl_is_root(void);
KS_API int credutl_is_privileged(void);
/* 1 when the user name is "root" qualified by this host's NIS domain
 * (case-insensitive), else 0. */
KS_API int credutl_is_privileged_screds(const credutl_string_credentials_t *creds);

/* ---- Lookups under qualified names ---- */

/* The static fq user record of the user, or null when unknown (or when the
 * name is qualified by another domain than this host's, or this host has
 * none). Overwritten by the next user lookup. */
KS_API credutl_fq_passwd_t *credutl_getpwnam(const char *name);
KS_API credutl_fq_passwd_t *credutl_getpwuid(uint32_t uid);
/* Null also for nobody, don't care and SIDs that are not user SIDs. */
KS_API credutl_fq_passwd_t *credutl_getpwsid(const credutl_sid_t *sid);
/* The static fq group record, or null; overwritten by the next group
 * lookup. */
KS_API credutl_fq_group_t *credutl_getgrnam(const char *name);
KS_API credutl_fq_group_t *credutl_getgrgid(uint32_t gid);
KS_API credutl_fq_group_t *credutl_getgrsid(const credutl_sid_t *sid);
/* A static SID of the effective uid / gid, overwritten by the next call and
 * by the credential readers. Never null. */
KS_API credutl_sid_t *credutl_getusid(void);
KS_API credutl_sid_t *credutl_getgsid(void);
/* GID SIDs of the process's supplementary groups into `out`, at most
 * `limit` of them; limit 0 only counts. The number of groups stored (or
 * counted), or a negative value after "getgroups failed: ..." (-1 with
 * ENOMEM when memory is short, EINVAL for a negative limit). */
KS_API int credutl_getgroups(int limit, credutl_sid_t *out);
/* Splits "domain/user" or "domain\user" at the first separator; without one
 * the domain is "<unknown>" and the user the whole name. Both are copied
 * with truncation into the buffers (sizes in bytes, terminator included). */
KS_API void credutl_crack_fq_name(const char *fq_name, char *domain, size_t domain_size, char *user,
                                  size_t user_size);
/* This host's NIS domain, or "<unknown>". Static text. */
KS_API const char *credutl_get_domain(void);
/* 1 when both name the same user: a null name is the login name; names
 * equal case-insensitively, or whose user parts are (domains ignored). */
KS_API int credutl_string_eq(const char *a, const char *b);

/* ---- The client of a request ---- */

/* Who calls a server: an RPC request's authentication, the product's own
 * client record, or nobody. AUTH_SYS identities are claims: the peer
 * writes its own uid, gids and machine name, and this module takes the
 * uid and gids as claimed (that is the flavour's nature; use a stronger
 * flavour where that matters), except uid 0: root is accepted only from a
 * peer whose address is this host's (loopback or one of its interfaces)
 * and whose source port is privileged, and is nobody otherwise. The
 * claimed machine name never grants anything. */
#define CREDUTL_AUTH_FAMILY_NONE 0
#define CREDUTL_AUTH_FAMILY_TESSEL 1
#define CREDUTL_AUTH_FAMILY_ONC 2
#define CREDUTL_CLIENT_NAME_SIZE 256

struct ks_svc_req; /* ks/ks_rpc.h */

/* `client`: a credutl_tessel_client_t for TESSEL, the struct ks_svc_req
 * being served for ONC; not used for NONE (any other family is nobody). */
typedef struct credutl_client {
    uint32_t auth_family;
    void *client;
} credutl_client_t;

/* Kind 1 carries the credentials of the process that made it; others
 * carry none. */
typedef struct credutl_tessel_client {
    int32_t kind;
    char domain[CREDUTL_CLIENT_NAME_SIZE];
    char host[CREDUTL_CLIENT_NAME_SIZE];
    credutl_string_credentials_t creds;
} credutl_tessel_client_t;

/* The client's credentials: *sid_form set with `sid_creds` filled (nobody
 * and ONC clients) or *string_form set with `str_creds` filled (Tessel
 * clients; the caller releases them with credutl_free_string_credentials);
 * the domain and host (a size of 0: not wanted). 0, or the failure of the
 * Tessel conversion. */
KS_API int credutl_crack_client(const credutl_client_t *client, int *sid_form, int *string_form,
                                credutl_sid_credentials_t *sid_creds,
                                credutl_string_credentials_t *str_creds, size_t domain_size,
                                char *domain, size_t host_size, char *host);
/* The identity of an RPC request: 0 for AUTH_SYS (the claim, or nobody for
 * a root claim that is not accepted), 1 for an unsupported flavour, 2 for
 * AUTH_NONE (nobody in both). The domain and host are those of the
 * claimed machine name ("" when none). */
KS_API int credutl_crack_rpc_auth(const struct ks_svc_req *req, credutl_sid_credentials_t *out,
                                  size_t domain_size, char *domain, size_t host_size, char *host);
/* Nobody: user and group nobody, no groups, domain and host "<unknown>". */
KS_API void credutl_get_client_nobody(credutl_sid_credentials_t *out, size_t domain_size,
                                      char *domain, size_t host_size, char *host);
/* Fills `rec` for this process (kind 1: with its credentials in name form,
 * released by credutl_free_client_tessel) and points `client` at it. 0, or
 * 1 when the host name or the credentials could not be read. */
KS_API int credutl_mk_client_tessel(int kind, credutl_tessel_client_t *rec,
                                    credutl_client_t *client);
KS_API void credutl_free_client_tessel(credutl_tessel_client_t *rec);
/* Releases a Tessel client's record and makes the client nobody. */
KS_API void credutl_free_client(credutl_client_t *client);
/* *flag 1 for root on this host: an ONC client whose identity is uid 0
 * (accepted only as above), a Tessel client of this host whose user is
 * root of this host's domain. 0, or the error of credutl_crack_client
 * after "Operation credutl_crack_client: ...". */
KS_API int credutl_client_is_privileged(const credutl_client_t *client, int *flag);
/* This host's AUTH_SYS machine name "domain/host" into `out`; when it does
 * not fit, a warning and "<credutl authunix machname too long>" (cut). */
KS_API void credutl_mk_authunix_machname(char *out, size_t size);
/* Splits a machine name at its first "/" (none: empty domain, the whole
 * host; null: both empty), each part cut to its size. */
KS_API void credutl_crack_authunix_machname(const char *name, char *domain, size_t domain_size,
                                            char *host, size_t host_size);

KS_END_DECLS

#endif
