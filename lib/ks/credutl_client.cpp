// Layer 3: above the message core.
//
// The identity of a server's client: from the AUTH_SYS credential of an RPC
// request, from the product's own client record, or nobody; and this
// host's AUTH_SYS machine name.
//
// An AUTH_SYS credential is whatever the peer chose to write. A uid of 0
// in it is believed only when the request came from this host (a loopback
// address or one of this host's interface addresses) and from a privileged
// source port, which only root can bind: a peer elsewhere, or an ordinary
// user here, is nobody when it claims root. The machine name is never
// evidence: any peer can write this host's name.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "credutl_msg.h"
#include "ks/credutl.h"
#include "ks/fileutl_mnt.h"
#include "ks/imsg.h"
#include "ks/ks_rpc.h"
#include "ks/strutl_build.h"
#include "ks/sysutl.h"
#include "ks_assert.h"
#include "ks_msg.h"

namespace {

constexpr const char *kUnknown = "<unknown>";
constexpr const char *kTooLong = "<credutl authunix machname too long>";
// Size of the local domain and host buffers that receive names before they are copied out or
// tested.
constexpr size_t kNameSize = CREDUTL_CLIENT_NAME_SIZE;

// A size of 0 means the caller does not want this text: nothing is written, so a null buffer may
// go with it. crack_client_tessel relies on this when it asks for nobody without names.
void put(char *out, size_t size, const char *text)
{
    if (size > 0)
        strutl_cpy_buf(out, text, size);
}

// Fills the whole groups array, not just the first ngroups entries, so no stale group id remains
// in a reused structure.
void all_nobody(credutl_sid_credentials_t *out)
{
    out->usid = CREDUTL_SID_NOBODY;
    out->gsid = CREDUTL_SID_NOBODY;
    out->ngroups = 0;
    for (credutl_sid_t &g : out->groups)
        g = CREDUTL_SID_NOBODY;
}

// Compares address bytes only; ports are ignored. Different families never match, and families
// other than IPv4 and IPv6 count as different even from themselves. A null argument is allowed
// because an interface entry can come without an address.
bool same_address(const struct sockaddr *a, const struct sockaddr *b)
{
    if (a == nullptr || b == nullptr || a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const struct sockaddr_in *>(a)->sin_addr.s_addr ==
               reinterpret_cast<const struct sockaddr_in *>(b)->sin_addr.s_addr;
    if (a->sa_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const struct sockaddr_in6 *>(a)->sin6_addr,
                           &reinterpret_cast<const struct sockaddr_in6 *>(b)->sin6_addr,
                           sizeof(struct in6_addr)) == 0;
    return false;
}

// True for a loopback address or an address of one of this host's
// interfaces (an IPv4-mapped IPv6 address counts as its IPv4 address).
bool address_is_local(const struct sockaddr *peer)
{
    // Declared outside the if block because peer may point to it for the rest of the function.
    struct sockaddr_in mapped;
    if (peer->sa_family == AF_INET6 && sysutl_is_addr_v4mapped(peer)) {
        std::memset(&mapped, 0, sizeof mapped);
        mapped.sin_family = AF_INET;
        (void)sysutl_get_v4mapped_addr(peer, reinterpret_cast<unsigned char *>(&mapped.sin_addr));
        peer = reinterpret_cast<const struct sockaddr *>(&mapped);
    }
    if (peer->sa_family == AF_INET &&
        (ntohl(reinterpret_cast<const struct sockaddr_in *>(peer)->sin_addr.s_addr) >> 24) == 127)
        return true;
    if (peer->sa_family == AF_INET6 &&
        IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const struct sockaddr_in6 *>(peer)->sin6_addr))
        return true;
    struct ifaddrs *list = nullptr;
    // If the interfaces can't be listed, the address counts as remote, so a root claim is refused
    // rather than believed.
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    // The loop stops at the first match; the list is released afterwards on both outcomes.
    for (struct ifaddrs *i = list; i != nullptr && !found; i = i->ifa_next)
        found = same_address(peer, i->ifa_addr);
    freeifaddrs(list);
    return found;
}

// Whether a root claim of this request may be believed.
bool root_claim_trusted(const struct ks_svc_req *req)
{
    const struct sockaddr *peer =
        req->rq_xprt == nullptr ? nullptr : ks_svc_getcaller(req->rq_xprt);
    // Stays in network byte order until the ntohs below.
    uint16_t port = 0;
    if (peer == nullptr || sysutl_sockaddr_get_port(peer, &port) != 0)
        return false;
    port = ntohs(port);
    // IPPORT_RESERVED is 1024, so port 1023 passes and 1024 does not; 0 is refused as no real
    // source port. The cheap port test comes first, which spares the interface walk for ordinary
    // ports.
    return port > 0 && port < IPPORT_RESERVED && address_is_local(peer);
}

// Never fails: a missing request or a credential that can't be cracked becomes nobody with both
// names unknown, and the result is still 0.
int crack_client_onc(const credutl_client_t *client, credutl_sid_credentials_t *out,
                     size_t domain_size, char *domain, size_t host_size, char *host)
{
    KS_ASSERT(client->auth_family == CREDUTL_AUTH_FAMILY_ONC,
              "client_p->auth_family == CREDUTL_AUTH_FAMILY_ONC");
    const auto *req = static_cast<const struct ks_svc_req *>(client->client);
    if (req == nullptr || credutl_crack_rpc_auth(req, out, domain_size, domain, host_size, host)) {
        credutl_get_client_nobody(out, domain_size, domain, host_size, host);
        return 0;
    }
    // A machine name without a slash leaves the domain empty, and a null one leaves both empty.
    // Callers get the unknown marker instead, so they needn't handle empty names.
    if (domain_size > 0 && domain[0] == '\0')
        put(domain, domain_size, kUnknown);
    if (host_size > 0 && host[0] == '\0')
        put(host, host_size, kUnknown);
    return 0;
}

// The names come from the record whatever its kind, but only kind 1 carries credentials to copy.
// Any other kind yields nobody, built in sid form and then converted, since the caller expects
// string form. On success the caller must release out with credutl_free_string_credentials.
int crack_client_tessel(const credutl_client_t *client, credutl_string_credentials_t *out,
                        size_t domain_size, char *domain, size_t host_size, char *host)
{
    KS_ASSERT(client->auth_family == CREDUTL_AUTH_FAMILY_TESSEL,
              "client_p->auth_family == CREDUTL_AUTH_FAMILY_TESSEL");
    const auto *rec = static_cast<const credutl_tessel_client_t *>(client->client);
    put(domain, domain_size, rec->domain);
    put(host, host_size, rec->host);
    if (rec->kind == 1) {
        credutl_copy_string_credentials(&rec->creds, out);
        return 0;
    }
    credutl_sid_credentials_t nobody;
    credutl_get_client_nobody(&nobody, 0, nullptr, 0, nullptr);
    return credutl_sid_credentials_to_string_credentials(&nobody, out);
}

}  // namespace

extern "C" {

void credutl_get_client_nobody(credutl_sid_credentials_t *out, size_t domain_size, char *domain,
                               size_t host_size, char *host)
{
    credutl_init_sid_credentials(&CREDUTL_SID_NOBODY, &CREDUTL_SID_NOBODY, 0, nullptr, out);
    put(domain, domain_size, kUnknown);
    put(host, host_size, kUnknown);
}

// Splits at the first slash: "dom/h1" gives domain "dom" and host "h1", while "a/b/c" gives "a"
// and "b/c". Without a slash the whole text is the host and the domain stays empty. Both outputs
// are emptied first, so a null name leaves empty strings.
void credutl_crack_authunix_machname(const char *name, char *domain, size_t domain_size, char *host,
                                     size_t host_size)
{
    put(domain, domain_size, "");
    put(host, host_size, "");
    if (name == nullptr)
        return;
    const char *slash = std::strchr(name, '/');
    if (slash == nullptr) {
        put(host, host_size, name);
        return;
    }
    size_t n = static_cast<size_t>(slash - name);
    if (domain_size > 0) {
        // Keeps one byte for the terminator: with domain_size 4 and "domain/h", n is 6 and k is 3,
        // giving "dom". The enclosing size test keeps domain_size - 1 from wrapping around at 0.
        size_t k = n < domain_size - 1 ? n : domain_size - 1;
        std::memcpy(domain, name, k);
        domain[k] = '\0';
    }
    put(host, host_size, slash + 1);
}

// Builds the domain/host form that credutl_crack_authunix_machname takes apart. If the parts can't
// be joined in size bytes, a warning is logged and a fixed marker text takes the name's place.
void credutl_mk_authunix_machname(char *out, size_t size)
{
    const char *domain = credutl_get_domain();
    const char *host = sysutl_myhostname();
    if (strutl_concat(out, size, 3, domain, "/", host) != 0) {
        imsg_print(IMSG_WARNING, &_credutl_ks_msg_table, credutl_msg::kMsgBogusMachineName, domain,
                   host, static_cast<int>(size), kTooLong);
        put(out, size, kTooLong);
    }
}

// Returns 0 when an AUTH_SYS credential was read, 2 for AUTH_NONE and 1 for another flavor or a
// missing credential. The outputs are set to nobody and empty names first, so each early return
// leaves them defined.
int credutl_crack_rpc_auth(const struct ks_svc_req *req, credutl_sid_credentials_t *out,
                           size_t domain_size, char *domain, size_t host_size, char *host)
{
    put(domain, domain_size, "");
    put(host, host_size, "");
    all_nobody(out);
    if (req->rq_cred.oa_flavor == AUTH_NONE)
        return 2;
    if (req->rq_cred.oa_flavor != AUTH_SYS || req->rq_clntcred == nullptr)
        return 1;
    const auto *sys = static_cast<const struct authunix_parms *>(req->rq_clntcred);
    char d[kNameSize], h[kNameSize];
    credutl_crack_authunix_machname(sys->aup_machname, d, sizeof d, h, sizeof h);
    put(domain, domain_size, d);
    put(host, host_size, h);
    // A refused root claim is not an error: the result is 0, the names stay as the peer sent them,
    // and the identity is nobody, with the claimed gid and groups dropped too.
    if (sys->aup_uid == 0 && !root_claim_trusted(req))
        return 0;
    credutl_sid_t usid = credutl_uid_to_sid(static_cast<uint32_t>(sys->aup_uid));
    credutl_sid_t gsid = credutl_gid_to_sid(static_cast<uint32_t>(sys->aup_gid));
    credutl_sid_t groups[CREDUTL_MAX_GROUPS];
    // Groups beyond CREDUTL_MAX_GROUPS are dropped silently, which keeps the loop within the local
    // array.
    int n = sys->aup_len < CREDUTL_MAX_GROUPS ? static_cast<int>(sys->aup_len) : CREDUTL_MAX_GROUPS;
    for (int i = 0; i < n; ++i)
        groups[i] = credutl_gid_to_sid(static_cast<uint32_t>(sys->aup_gids[i]));
    credutl_init_sid_credentials(&usid, &gsid, n, groups, out);
    return 0;
}

// Dispatches on the client's family and tells the caller which structure was filled: sid_form for
// sid_creds, string_form for str_creds. A null client or an unknown family is nobody in sid form.
int credutl_crack_client(const credutl_client_t *client, int *sid_form, int *string_form,
                         credutl_sid_credentials_t *sid_creds,
                         credutl_string_credentials_t *str_creds, size_t domain_size, char *domain,
                         size_t host_size, char *host)
{
    *sid_form = 0;
    *string_form = 0;
    if (client != nullptr && client->auth_family == CREDUTL_AUTH_FAMILY_ONC) {
        *sid_form = 1;
        return crack_client_onc(client, sid_creds, domain_size, domain, host_size, host);
    }
    if (client != nullptr && client->auth_family == CREDUTL_AUTH_FAMILY_TESSEL) {
        // string_form is raised only on success, so after a failure neither flag is set and
        // neither structure may be read.
        int rc = crack_client_tessel(client, str_creds, domain_size, domain, host_size, host);
        if (rc == 0)
            *string_form = 1;
        return rc;
    }
    *sid_form = 1;
    credutl_get_client_nobody(sid_creds, domain_size, domain, host_size, host);
    return 0;
}

// Describes the calling process as a client. The client keeps a pointer to rec rather than a copy,
// so rec must outlive it. Client is written only at the end and stays untouched on failure.
int credutl_mk_client_tessel(int kind, credutl_tessel_client_t *rec, credutl_client_t *client)
{
    std::memset(rec, 0, sizeof *rec);
    put(rec->domain, sizeof rec->domain, credutl_get_domain());
    if (gethostname(rec->host, sizeof rec->host) != 0)
        return 1;
    // gethostname need not terminate a name it had to truncate.
    rec->host[sizeof rec->host - 1] = '\0';
    rec->kind = kind;
    if (kind == 1) {
        credutl_sid_credentials_t mine;
        int rc = credutl_get_sid_credentials(&mine);
        if (rc == 0)
            rc = credutl_sid_credentials_to_string_credentials(&mine, &rec->creds);
        if (rc != 0)
            return rc;
    }
    client->auth_family = CREDUTL_AUTH_FAMILY_TESSEL;
    client->client = rec;
    return 0;
}

// Releases what the record holds, not the record itself, whose storage belongs to the caller.
void credutl_free_client_tessel(credutl_tessel_client_t *rec)
{
    rec->domain[0] = '\0';
    rec->host[0] = '\0';
    if (rec->kind == 1)
        credutl_free_string_credentials(&rec->creds);
}

// Only a Tessel record has contents to release; an ONC request is merely detached. Afterwards the
// client has no family, so cracking it again gives nobody.
void credutl_free_client(credutl_client_t *client)
{
    if (client->auth_family == CREDUTL_AUTH_FAMILY_TESSEL && client->client != nullptr)
        credutl_free_client_tessel(static_cast<credutl_tessel_client_t *>(client->client));
    client->auth_family = CREDUTL_AUTH_FAMILY_NONE;
    client->client = nullptr;
}

// The flag is 0 on every failure. An ONC client qualifies by uid 0 alone, while a Tessel client
// needs both a host name that is this host's and privileged string credentials.
int credutl_client_is_privileged(const credutl_client_t *client, int *flag)
{
    *flag = 0;
    int sid_form, string_form;
    credutl_sid_credentials_t sid_creds;
    credutl_string_credentials_t str_creds;
    std::memset(&str_creds, 0, sizeof str_creds);
    char domain[kNameSize], host[kNameSize];
    int rc = credutl_crack_client(client, &sid_form, &string_form, &sid_creds, &str_creds,
                                  sizeof domain, domain, sizeof host, host);
    if (rc != 0) {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgOperation, "credutl_crack_client",
                   imsg_strerror(rc));
        return rc;
    }
    // Nobody also arrives in sid form for a null or unknown client, so the family is tested before
    // the uid is looked at.
    if (sid_form) {
        // An ONC identity of uid 0 exists only when the request came from
        // root on this host (see root_claim_trusted); the machine name it
        // claims adds nothing.
        *flag = client != nullptr && client->auth_family == CREDUTL_AUTH_FAMILY_ONC &&
                        credutl_sid_to_uid(&sid_creds.usid) == 0
                    ? 1
                    : 0;
    } else {
        *flag = fileutl_is_localhost(host) && credutl_is_privileged_screds(&str_creds) ? 1 : 0;
        credutl_free_string_credentials(&str_creds);
    }
    return 0;
}

}  // extern "C"
