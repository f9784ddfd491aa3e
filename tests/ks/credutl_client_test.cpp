// The identity of a server's client, from requests built by hand (no
// transport: a root claim is then never believed), from the product's own
// client records, and this host's AUTH_SYS machine name. The same against
// real peers over the network is in ks_rpc_test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "ks/credutl.h"
#include "ks/ks_rpc.h"
#include "ks/sysutl.h"

namespace {

// The pointers inside req and sys lead back into this same object, to sys, name and gids. A
// Request is therefore filled in place by make_sys and must stay where it is while it is in use; a
// copy would still point at the first one's fields.
struct Request {
    ks_svc_req_t req;
    struct authunix_parms sys;
    std::string name;
    std::vector<gid_t> gids;
};

// An AUTH_SYS request with no transport behind it.
void make_sys(Request &r, const std::string &name, uid_t uid, gid_t gid, std::vector<gid_t> gids)
{
    std::memset(&r.req, 0, sizeof r.req);
    r.name = name;
    r.gids = std::move(gids);
    r.sys.aup_time = 0;
    // Taken after name and gids have been stored in r, because the pointers must lead to the
    // strings and ids that live as long as the request, not to the parameters, which end with this
    // call.
    r.sys.aup_machname = r.name.data();
    r.sys.aup_uid = uid;
    r.sys.aup_gid = gid;
    r.sys.aup_len = static_cast<u_int>(r.gids.size());
    r.sys.aup_gids = r.gids.data();
    r.req.rq_cred.oa_flavor = AUTH_SYS;
    r.req.rq_clntcred = &r.sys;
}

uint32_t uid_of(const credutl_sid_t &sid)
{
    return credutl_sid_to_uid(&sid);
}

TEST(CredutlClient, AuthSysClaimsWithoutATransport)
{
    struct Row {
        const char *what;
        std::string name;
        uid_t uid;
        int ngids;
        uint32_t want_uid;
        // The -1 row is compared with CREDUTL_MAX_GROUPS exactly: 40 gids sent, a full record
        // kept.
        int want_groups;  // -1: at most 32
        const char *domain, *host;
    } rows[] = {
        {"an ordinary claim", "dom/peer", 1234, 3, 1234, 3, "dom", "peer"},
        {"40 gids keep at most 32", "dom/peer", 1234, 40, 1234, -1, "dom", "peer"},
        {"root from nowhere is nobody", "dom/peer", 0, 2, CREDUTL_ID_NOBODY, 0, "dom", "peer"},
        {"root claiming this host's name is nobody",
         std::string(credutl_get_domain()) + "/" + sysutl_myhostname(), 0, 0, CREDUTL_ID_NOBODY, 0,
         credutl_get_domain(), sysutl_myhostname()},
        {"no slash: no domain", "justhost", 77, 0, 77, 0, "", "justhost"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Request r;
        std::vector<gid_t> gids;
        // The ids start at 1000, clear of the primary gid 500 and without repeats, so each one
        // sent counts: 3 gids give 3 groups.
        for (int i = 0; i < row.ngids; ++i)
            gids.push_back(static_cast<gid_t>(1000 + i));
        make_sys(r, row.name, row.uid, 500, gids);
        credutl_sid_credentials_t creds;
        char domain[256], host[256];
        // The result is 0 for the refused root claims too. The refusal shows in the credentials,
        // which is why the checks below look at the ids and not just at the return value.
        EXPECT_EQ(credutl_crack_rpc_auth(&r.req, &creds, sizeof domain, domain, sizeof host, host),
                  0);
        EXPECT_EQ(uid_of(creds.usid), row.want_uid);
        EXPECT_EQ(creds.ngroups, row.want_groups < 0 ? CREDUTL_MAX_GROUPS : row.want_groups);
        EXPECT_STREQ(domain, row.domain);
        EXPECT_STREQ(host, row.host);
        // A refused claim loses its groups as well as its uid: gid 500 also turns into nobody, and
        // the 2 gids of the third row leave ngroups at 0.
        if (row.want_uid == CREDUTL_ID_NOBODY) {
            EXPECT_EQ(credutl_sid_to_gid(&creds.gsid), CREDUTL_ID_NOBODY);
        }

        // The same through the client: an empty domain becomes "<unknown>",
        // and no claim without a transport is privileged.
        credutl_client_t client = {CREDUTL_AUTH_FAMILY_ONC, &r.req};
        // Both flags start at -1, a value the call does not report, so a flag left unwritten fails
        // the checks below.
        int sid_form = -1, string_form = -1;
        credutl_string_credentials_t screds;
        EXPECT_EQ(credutl_crack_client(&client, &sid_form, &string_form, &creds, &screds,
                                       sizeof domain, domain, sizeof host, host),
                  0);
        // For an ONC client the answer is in creds; string_form 0 means screds holds nothing to
        // read or release.
        EXPECT_EQ(sid_form, 1);
        EXPECT_EQ(string_form, 0);
        EXPECT_STREQ(domain, row.domain[0] ? row.domain : "<unknown>");
        int privileged = -1;
        // The return value tells whether the question could be answered, the out parameter gives
        // the answer. An ordinary uid such as 1234 and a refused root both give 0.
        EXPECT_EQ(credutl_client_is_privileged(&client, &privileged), 0);
        EXPECT_EQ(privileged, 0);
    }
}

TEST(CredutlClient, OtherFlavoursAndFamiliesAreNobody)
{
    Request r;
    make_sys(r, "d/h", 5, 5, {});
    // Just the flavour changes; rq_clntcred still points at a claim for uid 5. The nobody result
    // shows that the flavour decides whether that claim is looked at.
    r.req.rq_cred.oa_flavor = AUTH_NONE;
    credutl_sid_credentials_t creds;
    char domain[256], host[256];
    // A request without AUTH_SYS gives a nonzero code, 2 for AUTH_NONE and 1 for flavour 6, yet
    // creds is still filled in with nobody, so a caller that ignores the code does not act on
    // leftover ids.
    EXPECT_EQ(credutl_crack_rpc_auth(&r.req, &creds, sizeof domain, domain, sizeof host, host), 2);
    EXPECT_EQ(uid_of(creds.usid), CREDUTL_ID_NOBODY);
    r.req.rq_cred.oa_flavor = 6;  // RPCSEC_GSS
    EXPECT_EQ(credutl_crack_rpc_auth(&r.req, &creds, sizeof domain, domain, sizeof host, host), 1);
    EXPECT_EQ(uid_of(creds.usid), CREDUTL_ID_NOBODY);

    r.req.rq_cred.oa_flavor = AUTH_NONE;
    credutl_client_t onc = {CREDUTL_AUTH_FAMILY_ONC, &r.req};
    credutl_client_t odd = {7, nullptr};
    // Three ways to be unidentified: a known family with an unusable flavour, an unknown family
    // with no client behind it, and no client at all. Each must come out as success with nobody,
    // unlike credutl_crack_rpc_auth, which gave 2 for the first.
    const credutl_client_t *clients[] = {&onc, &odd, nullptr};
    for (const credutl_client_t *c : clients) {
        int sid_form = -1, string_form = -1;
        credutl_string_credentials_t screds;
        EXPECT_EQ(credutl_crack_client(c, &sid_form, &string_form, &creds, &screds, sizeof domain,
                                       domain, sizeof host, host),
                  0);
        EXPECT_EQ(sid_form, 1);
        EXPECT_EQ(uid_of(creds.usid), CREDUTL_ID_NOBODY);
        EXPECT_EQ(creds.ngroups, 0);
        EXPECT_STREQ(domain, "<unknown>");
        EXPECT_STREQ(host, "<unknown>");
    }
}

TEST(CredutlClient, TesselRecordsCarryTheMakersCredentialsOrNone)
{
    for (int kind : {1, 0}) {
        SCOPED_TRACE(kind);
        credutl_tessel_client_t rec;
        credutl_client_t client;
        ASSERT_EQ(credutl_mk_client_tessel(kind, &rec, &client), 0);
        EXPECT_EQ(client.auth_family, uint32_t{CREDUTL_AUTH_FAMILY_TESSEL});
        int sid_form = -1, string_form = -1;
        credutl_sid_credentials_t creds;
        credutl_string_credentials_t screds;
        // Cleared first so that the null check on screds.user below means something if the call
        // fills in nothing.
        std::memset(&screds, 0, sizeof screds);
        char domain[256], host[256];
        ASSERT_EQ(credutl_crack_client(&client, &sid_form, &string_form, &creds, &screds,
                                       sizeof domain, domain, sizeof host, host),
                  0);
        // The reverse of the ONC case: the identity comes as strings, so screds must be read and
        // later released.
        EXPECT_EQ(string_form, 1);
        EXPECT_EQ(sid_form, 0);
        EXPECT_STREQ(host, rec.host);
        EXPECT_STREQ(domain, credutl_get_domain());
        ASSERT_NE(screds.user, nullptr);
        std::string user = screds.user;
        // A search and not an equality, because the user name may carry a domain in front.
        EXPECT_NE(user.find(kind == 1 ? sysutl_uid_to_user_flag(geteuid(), nullptr) : "nobody"),
                  std::string::npos)
            << user;
        credutl_free_string_credentials(&screds);
        int privileged = -1;
        EXPECT_EQ(credutl_client_is_privileged(&client, &privileged), 0);
        // Kind 1 speaks for this process, so it is privileged exactly when the tests run as root;
        // kind 0 is nobody and stays unprivileged even then.
        EXPECT_EQ(privileged, kind == 1 && geteuid() == 0 ? 1 : 0);
        credutl_free_client(&client);
        EXPECT_EQ(client.auth_family, uint32_t{CREDUTL_AUTH_FAMILY_NONE});
        EXPECT_EQ(client.client, nullptr);
    }
}

TEST(CredutlClient, MachineNamesAreMadeAndSplit)
{
    char out[512];
    credutl_mk_authunix_machname(out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(credutl_get_domain()) + "/" + sysutl_myhostname());

    // Run in a child so that the message on its error stream can be captured. The replacement text
    // is itself cut to the buffer: 10 bytes hold the 9 characters of "<credutl " and the
    // terminator.
    auto r = testsupport::run_in_child([] {
        char small[10];
        credutl_mk_authunix_machname(small, sizeof small);
        testsupport::report(small);
        return 0;
    });
    EXPECT_EQ(r.report, "<credutl ");
    EXPECT_NE(r.err.find("exceed 10 bytes.  Using bogus string \"<credutl authunix machname too "
                         "long>\""),
              std::string::npos)
        << r.err;

    // The split is at the first slash, so "a/b/c" leaves "b/c" as the host, and without a slash
    // the whole name is the host. The sizes include the terminator: 5 bytes keep "long".
    struct Row {
        const char *name;
        size_t dsize, hsize;
        const char *domain, *host;
    } rows[] = {
        {"dom/host", 256, 256, "dom", "host"},
        {"a/b/c", 256, 256, "a", "b/c"},
        {"host", 256, 256, "", "host"},
        {"/host", 256, 256, "", "host"},
        {"longdomain/longhost", 5, 5, "long", "long"},
        {nullptr, 256, 256, "", ""},
    };
    for (const Row &row : rows) {
        // Starting from "x" shows that an empty result, as for the null name, was really written.
        char d[256] = "x", h[256] = "x";
        credutl_crack_authunix_machname(row.name, d, row.dsize, h, row.hsize);
        EXPECT_STREQ(d, row.domain) << (row.name ? row.name : "(null)");
        EXPECT_STREQ(h, row.host) << (row.name ? row.name : "(null)");
    }
}

}  // namespace
