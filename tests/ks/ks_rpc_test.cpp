// The RPC layer against real peers: a server of ours in a child process,
// registered with a real rpcbind in the test's private network, reached by
// libtirpc clients, by rpcinfo and by hand-built records over TCP and UDP,
// IPv4 and IPv6.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "ks/credutl.h"
#include "ks/ks_rpc.h"
#include "ks/sysutl.h"
#include "rpc_server.h"
#include "rpc_world.h"
#include "run.h"

namespace {

using namespace rpcserver;

const struct timeval kTimeout = {25, 0};

// The identity procedure of the server: "<result> <uid> <gid> <groups>
// <domain> <host>" of credutl_crack_rpc_auth.
void ident(ks_svc_req_t *req, ks_svcxprt_t *xprt)
{
    credutl_sid_credentials_t creds;
    char domain[256], host[256];
    int rc = credutl_crack_rpc_auth(req, &creds, sizeof domain, domain, sizeof host, host);
    char out[KS_SVC_RESUME_KEY_SIZE];
    std::snprintf(out, sizeof out, "%d %u %u %d %.20s %.20s", rc, credutl_sid_to_uid(&creds.usid),
                  credutl_sid_to_gid(&creds.gsid), static_cast<int>(creds.ngroups), domain, host);
    (void)ks_svc_sendreply(xprt, proc(xdr_key), out);
}
[[maybe_unused]] const bool ident_installed = (ident_hook = ident, true);

class Rpc : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!rpcworld::enter().empty())
            return;
        server = start(&ports);
    }
    static void TearDownTestSuite()
    {
        stop(server);
        server = -1;
    }
    void SetUp() override
    {
        ASSERT_EQ(rpcworld::enter(), "");
        ASSERT_GT(server, 0) << "the test server did not start";
    }
    void TearDown() override
    {
        int status = 0;
        if (server > 0) {
            EXPECT_TRUE(running(server, &status)) << "the server ended, status " << status;
        }
    }
    static pid_t server;
    static Ports ports;
};
pid_t Rpc::server = -1;
Ports Rpc::ports;

// A client through rpcbind: `nettype` "tcp" or "udp" (IPv4), or a netid
// ("tcp6", "udp6").
CLIENT *client(const char *host, const char *nettype)
{
    if (std::strchr(nettype, '6') == nullptr)
        return clnt_create(host, kProg, kVers, nettype);
    struct netconfig *nconf = getnetconfigent(nettype);
    CLIENT *c = nconf == nullptr ? nullptr : clnt_tp_create(host, kProg, kVers, nconf);
    if (nconf != nullptr)
        freenetconfigent(nconf);
    return c;
}

int echo(CLIENT *c, int v, enum clnt_stat *stat = nullptr)
{
    int out = -1;
    enum clnt_stat s = ks_clnt_call(c, kEcho, proc(xdr_int_p), &v, proc(xdr_int_p), &out, kTimeout);
    if (stat != nullptr)
        *stat = s;
    return s == RPC_SUCCESS ? out : -1;
}

std::string call_key(CLIENT *c, rpcproc_t p, const std::string &arg = "")
{
    char out[KS_SVC_RESUME_KEY_SIZE] = "";
    char in[KS_SVC_RESUME_KEY_SIZE] = "";
    std::snprintf(in, sizeof in, "%s", arg.c_str());
    if (ks_clnt_call(c, p, proc(xdr_key), in, proc(xdr_key), out, kTimeout) != RPC_SUCCESS)
        return "<call failed>";
    return out;
}

int call_int(CLIENT *c, rpcproc_t p, int arg, enum clnt_stat *stat = nullptr)
{
    int out = -1;
    enum clnt_stat s = ks_clnt_call(c, p, proc(xdr_int_p), &arg, proc(xdr_int_p), &out, kTimeout);
    if (stat != nullptr)
        *stat = s;
    return s == RPC_SUCCESS ? out : -1000 - static_cast<int>(s);
}

int call_key_int(CLIENT *c, rpcproc_t p, const std::string &key)
{
    char in[KS_SVC_RESUME_KEY_SIZE];
    std::snprintf(in, sizeof in, "%s", key.c_str());
    int out = -1;
    if (ks_clnt_call(c, p, proc(xdr_key), in, proc(xdr_int_p), &out, kTimeout) != RPC_SUCCESS)
        return -1000;
    return out;
}

// ---- Transports, rpcbind and black-box peers ----

TEST_F(Rpc, EveryTransportIsRegisteredAndAnswersRpcinfoAndLibtirpc)
{
    struct Row {
        const char *netid, *host;
    } rows[] = {{"tcp", "127.0.0.1"}, {"udp", "127.0.0.1"}, {"tcp6", "::1"}, {"udp6", "::1"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.netid);
        auto r = testsupport::run({rpcworld::program("rpcinfo"), "-T", row.netid, row.host,
                                   std::to_string(kProg), std::to_string(kVers)});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("ready and waiting"), std::string::npos) << r.out;
        CLIENT *c = client(row.host, row.netid);
        ASSERT_NE(c, nullptr) << clnt_spcreateerror(row.netid);
        EXPECT_EQ(echo(c, 4711), 4711);
        EXPECT_EQ(echo(c, -5), -5);
        ks_clnt_destroy(c);
    }
    auto r = testsupport::run({rpcworld::program("rpcinfo"), "-p", "127.0.0.1"});
    EXPECT_NE(r.out.find(std::to_string(ports.tcp4)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::to_string(ports.udp4)), std::string::npos) << r.out;
}

TEST_F(Rpc, UnknownProcedureVersionAndProgramGetTheirErrors)
{
    CLIENT *c = client("127.0.0.1", "tcp");
    ASSERT_NE(c, nullptr);
    int v = 0;
    EXPECT_EQ(ks_clnt_call(c, 99, proc(xdr_int_p), &v, proc(xdr_int_p), &v, kTimeout),
              RPC_PROCUNAVAIL);
    ks_clnt_destroy(c);
    struct sockaddr_in a = v4(ports.tcp4);
    int sock = RPC_ANYSOCK;
    c = ks_clnttcp_create(&a, kProg, 7, &sock, 0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ks_clnt_call(c, kEcho, proc(xdr_int_p), &v, proc(xdr_int_p), &v, kTimeout),
              RPC_PROGVERSMISMATCH);
    ks_clnt_destroy(c);
    sock = RPC_ANYSOCK;
    c = ks_clnttcp_create(&a, kProg + 1, 1, &sock, 0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ks_clnt_call(c, kEcho, proc(xdr_int_p), &v, proc(xdr_int_p), &v, kTimeout),
              RPC_PROGUNAVAIL);
    ks_clnt_destroy(c);
}

// ---- Client constructors by address ----

TEST_F(Rpc, Ipv6ConstructorsNeedAPortAndOwnTheSocketTheyMake)
{
    struct sockaddr_in6 a = v6(0);
    int sock = RPC_ANYSOCK;
    errno = 0;
    EXPECT_EQ(ks_clnttcp_create_ipv6(&a, kProg, kVers, 0, &sock, 0, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ks_rpc_createerr.cf_stat, RPC_SYSTEMERROR);
    EXPECT_EQ(sock, RPC_ANYSOCK);

    a = v6(ports.tcp6);
    CLIENT *c = ks_clnttcp_create_ipv6(&a, kProg, kVers, 0, &sock, 0, 0);
    ASSERT_NE(c, nullptr) << clnt_spcreateerror("tcp6");
    ASSERT_GE(sock, 0);
    EXPECT_TRUE(fcntl(sock, F_GETFD) & FD_CLOEXEC);
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    getsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_NE(nodelay, 0);
    struct sockaddr_in6 local;
    len = sizeof local;
    getsockname(sock, reinterpret_cast<struct sockaddr *>(&local), &len);
    EXPECT_LT(ntohs(local.sin6_port), 1024) << "root clients bind a reserved port";
    EXPECT_EQ(echo(c, 66), 66);
    ks_clnt_destroy(c);
    EXPECT_EQ(fcntl(sock, F_GETFD), -1) << "the owned socket is closed with the client";

    struct sockaddr_in6 u = v6(ports.udp6);
    sock = RPC_ANYSOCK;
    c = ks_clntudp_create_ipv6(&u, kProg, kVers, {1, 0}, &sock, 8800, 8800);
    ASSERT_NE(c, nullptr) << clnt_spcreateerror("udp6");
    EXPECT_EQ(echo(c, 67), 67);
    ks_clnt_destroy(c);

    // A socket of the caller's stays the caller's.
    int mine = socket(AF_INET6, SOCK_STREAM, 0);
    c = ks_clnttcp_create_ipv6(&a, kProg, kVers, 0, &mine, 0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(echo(c, 68), 68);
    ks_clnt_destroy(c);
    EXPECT_NE(fcntl(mine, F_GETFD), -1);
    close(mine);
}

TEST_F(Rpc, SockaddrConstructorsTakeBothFamiliesAndRefuseOthers)
{
    struct sockaddr_in a4 = v4(ports.tcp4);
    struct sockaddr_in6 a6 = v6(ports.tcp6);
    struct sockaddr_in u4 = v4(0);  // port 0: through rpcbind
    struct sockaddr_in6 u6 = v6(ports.udp6);
    for (struct sockaddr *a :
         {reinterpret_cast<struct sockaddr *>(&a4), reinterpret_cast<struct sockaddr *>(&a6)}) {
        int sock = RPC_ANYSOCK;
        CLIENT *c = ks_clnttcp_create_sockaddr(a, kProg, kVers, &sock, 0, 0);
        ASSERT_NE(c, nullptr) << a->sa_family;
        EXPECT_EQ(echo(c, a->sa_family), a->sa_family);
        ks_clnt_destroy(c);
    }
    for (struct sockaddr *a :
         {reinterpret_cast<struct sockaddr *>(&u4), reinterpret_cast<struct sockaddr *>(&u6)}) {
        int sock = RPC_ANYSOCK;
        CLIENT *c = ks_clntudp_create_sockaddr(a, kProg, kVers, {1, 0}, &sock);
        ASSERT_NE(c, nullptr) << a->sa_family;
        EXPECT_EQ(echo(c, 100 + a->sa_family), 100 + a->sa_family);
        ks_clnt_destroy(c);
    }
    struct sockaddr_un un = {};
    un.sun_family = AF_UNIX;
    int sock = RPC_ANYSOCK;
    EXPECT_EQ(ks_clnttcp_create_sockaddr(reinterpret_cast<struct sockaddr *>(&un), kProg, kVers,
                                         &sock, 0, 0),
              nullptr);
    EXPECT_EQ(ks_rpc_createerr.cf_stat, RPC_UNKNOWNADDR);
    EXPECT_EQ(ks_clntudp_create_sockaddr(reinterpret_cast<struct sockaddr *>(&un), kProg, kVers,
                                         {1, 0}, &sock),
              nullptr);
    EXPECT_EQ(ks_rpc_createerr.cf_stat, RPC_UNKNOWNADDR);
}

TEST_F(Rpc, SysutlClientsConnectAboveTheStdioRangeFromAReservedPort)
{
    struct sockaddr_in a4 = v4(ports.tcp4);
    struct sockaddr_in6 a6 = v6(ports.tcp6);
    struct sockaddr_in u4 = v4(ports.udp4);
    struct sockaddr_in6 u6 = v6(ports.udp6);
    struct Row {
        struct sockaddr *addr;
        bool tcp;
    } rows[] = {{reinterpret_cast<struct sockaddr *>(&a4), true},
                {reinterpret_cast<struct sockaddr *>(&a6), true},
                {reinterpret_cast<struct sockaddr *>(&u4), false},
                {reinterpret_cast<struct sockaddr *>(&u6), false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.addr->sa_family) + (row.tcp ? " tcp" : " udp"));
        int sock = -7;
        CLIENT *c = row.tcp ? sysutl_clnttcp_create(row.addr, kProg, kVers, &sock, 0, 0)
                            : sysutl_clntudp_create(row.addr, kProg, kVers, 1, 0, &sock);
        ASSERT_NE(c, nullptr);
        EXPECT_GE(sock, 256);
        struct sockaddr_storage local;
        socklen_t len = sizeof local;
        getsockname(sock, reinterpret_cast<struct sockaddr *>(&local), &len);
        uint16_t port = 0;
        sysutl_sockaddr_get_port(reinterpret_cast<struct sockaddr *>(&local), &port);
        EXPECT_LT(ntohs(port), 1024);
        EXPECT_EQ(echo(c, 9), 9);
        ks_clnt_destroy(c);
        EXPECT_EQ(fcntl(sock, F_GETFD), -1) << "the client closes its socket";
    }
}

TEST_F(Rpc, SysutlClientFailuresPrintTheirMessageAndLeaveNoSocket)
{
    auto r = testsupport::run_in_child([] {
        struct sockaddr_in refused = v4(1);  // nobody listens on port 1
        int sock = 5;
        CLIENT *c = sysutl_clnttcp_create(reinterpret_cast<struct sockaddr *>(&refused), kProg,
                                          kVers, &sock, 0, 0);
        struct sockaddr_un un = {};
        un.sun_family = AF_UNIX;
        int sock2 = 5;
        CLIENT *c2 = sysutl_clnttcp_create(reinterpret_cast<struct sockaddr *>(&un), kProg, kVers,
                                           &sock2, 0, 0);
        return c == nullptr && sock == -1 && c2 == nullptr && sock2 == -1 ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << testsupport::describe(r);
    EXPECT_NE(r.err.find("Connect failed."), std::string::npos) << r.err;
}

TEST(SysutlNetbuf, AddressTextOfANetworkBuffer)
{
    struct sockaddr_in a = v4(80);
    struct netbuf nb = {sizeof a, sizeof a, &a};
    char out[64];
    EXPECT_STREQ(sysutl_netbuf_to_str(&nb, sizeof out, out), "[127.0.0.1]:80");
    struct sockaddr_in6 b = v6(2049);
    nb = {sizeof b, sizeof b, &b};
    EXPECT_STREQ(sysutl_netbuf_to_str(&nb, sizeof out, out), "[::1]:2049");
    nb.len = sizeof a;  // too short for an IPv6 record
    EXPECT_STREQ(sysutl_netbuf_to_str(&nb, sizeof out, out), "<unresolvable address>");
    EXPECT_STREQ(sysutl_netbuf_to_str(nullptr, sizeof out, out), "<unresolvable address>");
}

// ---- Resumable operations ----

TEST(RpcResumeKeys, MalformedForeignAndUnknownKeysAndOperations)
{
    char key[KS_SVC_RESUME_KEY_SIZE];
    ks_svc_resume_get_key(nullptr, key);
    int pid, check, pass;
    ASSERT_EQ(std::sscanf(key, "%d.%d.%d", &pid, &check, &pass), 3) << key;
    EXPECT_EQ(pid, getpid());
    uintptr_t v = 1;
    struct Row {
        int op;
        std::string key;
        int result;
    } rows[] = {
        {KS_SVC_RESUME_RESUME, "1.2", KS_SVC_RESUME_BADKEY},
        {KS_SVC_RESUME_RESUME, std::string(key) + "x", KS_SVC_RESUME_BADKEY},
        {KS_SVC_RESUME_RESUME, "", KS_SVC_RESUME_BADKEY},
        {KS_SVC_RESUME_RESUME, std::to_string(getpid() + 1) + ".0.1", KS_SVC_RESUME_OTHERPROCESS},
        {5, key, KS_SVC_RESUME_BADOP},
        {KS_SVC_RESUME_RESUME, key, KS_SVC_RESUME_NOTWAITING},
        {KS_SVC_RESUME_GET, key, KS_SVC_RESUME_NOTWAITING},
        // The old form of a key, with 0 in the middle, is not one of ours.
        {KS_SVC_RESUME_RESUME, std::to_string(getpid()) + ".0." + std::to_string(pass),
         KS_SVC_RESUME_NOTWAITING},
    };
    for (const Row &row : rows)
        EXPECT_EQ(ks_svc_resume_operation(row.op, row.key.c_str(), &v), row.result)
            << row.op << " " << row.key;
    EXPECT_EQ(v, 1u) << "failed operations hand nothing over";
}

TEST_F(Rpc, KeysOfTwoPassesDifferInTheirNumberAndTheirCheck)
{
    CLIENT *c = client("127.0.0.1", "tcp");
    ASSERT_NE(c, nullptr);
    std::string k1 = call_key(c, kKey), k2 = call_key(c, kKey);
    ks_clnt_destroy(c);
    int p1, c1, n1, p2, c2, n2;
    ASSERT_EQ(std::sscanf(k1.c_str(), "%d.%d.%d", &p1, &c1, &n1), 3) << k1;
    ASSERT_EQ(std::sscanf(k2.c_str(), "%d.%d.%d", &p2, &c2, &n2), 3) << k2;
    EXPECT_EQ(p1, server);
    EXPECT_EQ(p2, server);
    EXPECT_EQ(n2, n1 + 1);
    EXPECT_NE(c1, c2);
    EXPECT_GE(c1, 0);
}

// Waits until the server reports a waiting operation: its key.
std::string waiting_key_of(CLIENT *peek)
{
    for (int i = 0; i < 200; ++i) {
        std::string k = call_key(peek, kPeek);
        if (!k.empty())
            return k;
        usleep(20000);
    }
    return "";
}

TEST_F(Rpc, AnOperationSuspendedByOneClientIsResumedByAnother)
{
    int waited = -1;
    std::thread waiter([&] {
        CLIENT *a = client("127.0.0.1", "tcp");
        if (a != nullptr) {
            waited = call_int(a, kWait, 0);
            ks_clnt_destroy(a);
        }
    });
    CLIENT *b = client("127.0.0.1", "udp");
    ASSERT_NE(b, nullptr);
    std::string key = waiting_key_of(b);
    ASSERT_FALSE(key.empty());
    // While it waits, the server goes on serving others.
    EXPECT_EQ(echo(b, 5), 5);
    // A key with another check is refused and does not end the wait.
    int pid, check, pass;
    ASSERT_EQ(std::sscanf(key.c_str(), "%d.%d.%d", &pid, &check, &pass), 3);
    std::string forged =
        std::to_string(pid) + "." + std::to_string(check ^ 1) + "." + std::to_string(pass);
    EXPECT_EQ(call_key_int(b, kResume, forged), KS_SVC_RESUME_NOTWAITING);
    EXPECT_EQ(call_key(b, kPeek), key);
    EXPECT_EQ(call_key_int(b, kResume, key), KS_SVC_RESUME_DONE);
    waiter.join();
    // Wait 0, get 0, and the value came from the resuming transport.
    EXPECT_EQ(waited, 1);
    // The pass is over: its key resumes nothing now.
    EXPECT_EQ(call_key_int(b, kResume, key), KS_SVC_RESUME_NOTWAITING);
    ks_clnt_destroy(b);
}

TEST_F(Rpc, NestedWaitsKeepTheirOwnNumbersValuesAndReplies)
{
    // A waits; B waits nested in A's loop; B is resumed first, then A. Each
    // gets the answer to its own call (the reply context of the outer
    // request survives the inner one), and neither value is lost.
    int a_result = -1, b_result = -1;
    CLIENT *peek = client("127.0.0.1", "tcp");
    ASSERT_NE(peek, nullptr);
    std::thread ta([&] {
        CLIENT *c = client("127.0.0.1", "udp");
        if (c != nullptr) {
            a_result = call_int(c, kWait, 0);
            ks_clnt_destroy(c);
        }
    });
    std::string ka = waiting_key_of(peek);
    ASSERT_FALSE(ka.empty());
    std::thread tb([&] {
        CLIENT *c = client("127.0.0.1", "udp");
        if (c != nullptr) {
            b_result = call_int(c, kWait, 0);
            ks_clnt_destroy(c);
        }
    });
    std::string kb;
    for (int i = 0; i < 200 && (kb.empty() || kb == ka); ++i) {
        kb = call_key(peek, kPeek);
        usleep(20000);
    }
    ASSERT_NE(kb, ka);
    // Resuming the outer one first hands its value over; it returns only
    // after the inner wait has ended.
    EXPECT_EQ(call_key_int(peek, kResume, ka), KS_SVC_RESUME_DONE);
    EXPECT_EQ(call_key_int(peek, kResume, kb), KS_SVC_RESUME_DONE);
    tb.join();
    ta.join();
    EXPECT_EQ(b_result, 1);
    EXPECT_EQ(a_result, 1);
    ks_clnt_destroy(peek);
}

TEST_F(Rpc, AWaitTimesOutAndAResumeWithZeroDoesNotEndIt)
{
    CLIENT *a = client("127.0.0.1", "tcp");
    CLIENT *b = client("127.0.0.1", "tcp");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    int result = -1;
    std::thread waiter([&] { result = call_int(a, kWaitTimeout, 2); });
    std::string key = waiting_key_of(b);
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(call_key_int(b, kResumeZero, key), KS_SVC_RESUME_DONE);
    waiter.join();
    // Wait 6 (not resumed), get 0 with the value 0.
    EXPECT_EQ(result, KS_SVC_RESUME_NOTRESUMED * 100);
    ks_clnt_destroy(a);
    ks_clnt_destroy(b);
}

// ---- Streamed replies ----

struct Stream {
    u_int n = 0;
    u_int wrong = 0;
};

bool_t xdr_stream_result(XDR *xdrs, void *p)
{
    auto *s = static_cast<Stream *>(p);
    if (!xdr_u_int(xdrs, &s->n))
        return FALSE;
    for (u_int i = 0; i < s->n; ++i) {
        u_int v;
        if (!xdr_u_int(xdrs, &v))
            return FALSE;
        s->wrong += v != i;
    }
    return TRUE;
}

TEST_F(Rpc, AStreamedReplyOfTenMegabytesArrivesAsOneReply)
{
    CLIENT *c = client("127.0.0.1", "tcp");
    ASSERT_NE(c, nullptr);
    for (u_int n : {1u, 3u, 2621440u}) {  // 2621440 u_ints: 10 MiB across many fragments
        Stream s;
        EXPECT_EQ(
            ks_clnt_call(c, kStream, proc(xdr_u_int_p), &n, proc(xdr_stream_result), &s, {60, 0}),
            RPC_SUCCESS);
        EXPECT_EQ(s.n, n);
        EXPECT_EQ(s.wrong, 0u);
    }
    EXPECT_EQ(echo(c, 3), 3) << "the connection is in step after the streamed replies";
    ks_clnt_destroy(c);
}

TEST_F(Rpc, StreamedReplyOperationsFailWithoutAReplyAndOnUdp)
{
    CLIENT *t = client("127.0.0.1", "tcp");
    CLIENT *u = client("127.0.0.1", "udp");
    ASSERT_NE(t, nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(call_int(t, kStreamChecks, 0), 1 | 2);
    // On UDP they fail instead of ending the server.
    EXPECT_EQ(call_int(u, kStreamChecks, 1), 1 | 2 | 4 | 8 | 16);
    EXPECT_EQ(echo(u, 12), 12);
    ks_clnt_destroy(t);
    ks_clnt_destroy(u);
}

TEST_F(Rpc, AStreamedReplyLeftOpenClosesItsConnectionOnly)
{
    CLIENT *c = client("127.0.0.1", "tcp");
    ASSERT_NE(c, nullptr);
    int v = 0;
    enum clnt_stat st = ks_clnt_call(c, kAbandon, proc(xdr_int_p), &v, proc(xdr_int_p), &v, {5, 0});
    EXPECT_NE(st, RPC_SUCCESS);
    EXPECT_NE(st, RPC_TIMEDOUT) << "the server closes the connection at once";
    ks_clnt_destroy(c);
    c = client("127.0.0.1", "tcp");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(echo(c, 8), 8);
    ks_clnt_destroy(c);
}

// ---- Client identity ----

std::string ident_of(CLIENT *c)
{
    return call_key(c, kIdent);
}

// A TCP client from a privileged local port (any free one below 1024:
// a fixed one may be taken by rpcbind's or the server's own reserved
// ports) or, for 0, from any unprivileged one, authenticating with
// AUTH_SYS uid / gid and two gids.
CLIENT *sys_client(int server_port, int local_port, uid_t uid, const char *machname, int *fd)
{
    *fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in local = v4(0);
    int bound = local_port != 0
                    ? bindresvport(*fd, &local)
                    : bind(*fd, reinterpret_cast<struct sockaddr *>(&local), sizeof local);
    if (bound != 0)
        return nullptr;
    struct sockaddr_in a = v4(server_port);
    if (connect(*fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0)
        return nullptr;
    CLIENT *c =
        ks_clnttcp_create_sockaddr(reinterpret_cast<struct sockaddr *>(&a), kProg, kVers, fd, 0, 0);
    if (c == nullptr)
        return nullptr;
    gid_t gids[2] = {20, 30};
    auth_destroy(c->cl_auth);
    c->cl_auth = authunix_create(const_cast<char *>(machname), uid, 10, 2, gids);
    return c;
}

TEST_F(Rpc, IdentityOfRealClients)
{
    std::string me = std::string(credutl_get_domain()) + "/" + sysutl_myhostname();
    const std::string nobody = std::to_string(CREDUTL_ID_NOBODY);
    CLIENT *none = client("127.0.0.1", "tcp");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(ident_of(none), "2 " + nobody + " " + nobody + " 0  ");
    ks_clnt_destroy(none);

    struct Row {
        const char *what;
        int port;  // 1: from a privileged source port, 0: an unprivileged one
        uid_t uid;
        std::string want;
    } rows[] = {
        {"root from a local privileged port", 1, 0, "0 0 10 2 d h"},
        {"root from a local unprivileged port", 0, 0, "0 " + nobody + " " + nobody + " 0 d h"},
        {"another uid from an unprivileged port stays as claimed", 0, 4321, "0 4321 10 2 d h"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        int fd = -1;
        CLIENT *c = sys_client(ports.tcp4, row.port, row.uid, "d/h", &fd);
        ASSERT_NE(c, nullptr) << std::strerror(errno);
        EXPECT_EQ(ident_of(c), row.want);
        auth_destroy(c->cl_auth);
        ks_clnt_destroy(c);
        close(fd);
    }

    // Our own root client binds a reserved port, so root on this host stays
    // root through it.
    struct sockaddr_in a = v4(ports.tcp4);
    int sock = -1;
    CLIENT *c =
        sysutl_clnttcp_create(reinterpret_cast<struct sockaddr *>(&a), kProg, kVers, &sock, 0, 0);
    ASSERT_NE(c, nullptr);
    auth_destroy(c->cl_auth);
    c->cl_auth = authunix_create(const_cast<char *>(me.c_str()), 0, 0, 0, nullptr);
    EXPECT_EQ(ident_of(c).substr(0, 6), "0 0 0 ");
    auth_destroy(c->cl_auth);
    ks_clnt_destroy(c);
}

TEST_F(Rpc, RootClaimingThisHostsNameFromAnotherHostIsNobody)
{
    // A hand-built AUTH_SYS call from the peer namespace (10.211.0.2, an
    // address of no interface of this host), from a privileged port, with
    // uid 0 and this host's own machine name.
    std::string me = std::string(credutl_get_domain()) + "/" + sysutl_myhostname();
    int tcp4 = ports.tcp4;
    int result = rpcworld::in_peer([&] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in local = v4(701, rpcworld::kPeerAddress);
        struct sockaddr_in a = v4(tcp4, rpcworld::kLocalVethAddress);
        if (bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof local) != 0 ||
            connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0)
            return 2;
        CLIENT *c = ks_clnttcp_create_sockaddr(reinterpret_cast<struct sockaddr *>(&a), kProg,
                                               kVers, &fd, 0, 0);
        if (c == nullptr)
            return 3;
        auth_destroy(c->cl_auth);
        c->cl_auth = authunix_create(const_cast<char *>(me.c_str()), 0, 0, 0, nullptr);
        std::string got = ident_of(c);
        // The same peer's other uids stay as claimed: the call did get through.
        auth_destroy(c->cl_auth);
        c->cl_auth = authunix_create(const_cast<char *>(me.c_str()), 4321, 0, 0, nullptr);
        std::string other = ident_of(c);
        auth_destroy(c->cl_auth);
        ks_clnt_destroy(c);
        std::string nobody = std::to_string(CREDUTL_ID_NOBODY);
        if (other.rfind("0 4321 ", 0) != 0)
            return 5;
        return got.rfind("0 " + nobody + " " + nobody + " 0 ", 0) == 0 ? 0 : 4;
    });
    EXPECT_EQ(result, 0) << "2: no connection from the peer namespace, 3: no client, 4: root "
                            "was believed, 5: uid 4321 was not";
}

// ---- Hostile records ----

void put32(std::vector<unsigned char> &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<unsigned char>(v >> s));
}

// A call of kEcho with an AUTH_SYS credential of `ngids` gids and a
// machine name of `name`; `cred_len` overrides the credential's length
// word when not 0.
std::vector<unsigned char> echo_call(uint32_t xid, int ngids, const std::string &name,
                                     uint32_t rpcvers = 2, uint32_t cred_len = 0)
{
    std::vector<unsigned char> body;
    put32(body, 0);  // stamp
    put32(body, static_cast<uint32_t>(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    while (body.size() % 4 != 0)
        body.push_back(0);
    put32(body, 0);  // uid
    put32(body, 0);  // gid
    put32(body, static_cast<uint32_t>(ngids));
    for (int i = 0; i < ngids; ++i)
        put32(body, static_cast<uint32_t>(100 + i));
    std::vector<unsigned char> m;
    put32(m, xid);
    put32(m, 0);  // CALL
    put32(m, rpcvers);
    put32(m, kProg);
    put32(m, kVers);
    put32(m, kEcho);
    put32(m, AUTH_SYS);
    put32(m, cred_len != 0 ? cred_len : static_cast<uint32_t>(body.size()));
    m.insert(m.end(), body.begin(), body.end());
    put32(m, AUTH_NONE);
    put32(m, 0);
    put32(m, 77);  // the argument
    return m;
}

std::vector<unsigned char> record(const std::vector<unsigned char> &m)
{
    std::vector<unsigned char> r(4 + m.size());
    uint32_t mark = 0x80000000u | static_cast<uint32_t>(m.size());
    for (int i = 0; i < 4; ++i)
        r[static_cast<size_t>(i)] = static_cast<unsigned char>(mark >> (24 - 8 * i));
    std::copy(m.begin(), m.end(), r.begin() + 4);
    return r;
}

int connect_tcp(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = v4(port);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool read_n(int fd, unsigned char *p, size_t n)
{
    while (n > 0) {
        struct pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, 10000) != 1)
            return false;
        ssize_t k = read(fd, p, n);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// The words of one reply record; empty when the connection ended first.
std::vector<uint32_t> read_reply(int fd)
{
    unsigned char h[4];
    if (!read_n(fd, h, 4))
        return {};
    uint32_t len = ((h[0] & 0x7fu) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    std::vector<unsigned char> b(len);
    if (len > 1 << 20 || !read_n(fd, b.data(), len))
        return {};
    std::vector<uint32_t> w;
    for (size_t i = 0; i + 4 <= b.size(); i += 4)
        w.push_back((uint32_t{b[i]} << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
    return w;
}

// True when the peer closes the connection within 10 seconds (whatever it
// sent before).
bool closed_by_peer(int fd)
{
    unsigned char b[4096];
    for (;;) {
        struct pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, 10000) != 1)
            return false;
        ssize_t k = read(fd, b, sizeof b);
        if (k <= 0)
            return true;
    }
}

bool send_all(int fd, const std::vector<unsigned char> &b)
{
    return send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

TEST_F(Rpc, HostileCallsAreAnsweredOrDroppedAndTheServerGoesOn)
{
    // Words of the reply: xid, REPLY, then MSG_ACCEPTED (0), verifier
    // (flavour, length 0), accept_stat and the result; or MSG_DENIED (1),
    // reject_stat and auth_stat / the versions.
    struct Row {
        const char *what;
        std::vector<unsigned char> call;
        std::vector<uint32_t> reply;  // after xid and REPLY
    } rows[] = {
        {"16 gids", echo_call(1, 16, "d/h"), {MSG_ACCEPTED, AUTH_NONE, 0, SUCCESS, 77}},
        {"17 gids", echo_call(2, 17, "d/h"), {MSG_DENIED, AUTH_ERROR, AUTH_BADCRED}},
        {"a credential of 401 bytes",
         echo_call(3, 0, std::string(401 - 20, 'm')),
         {MSG_DENIED, AUTH_ERROR, AUTH_BADCRED}},
        {"a length word over 400",
         echo_call(4, 0, "d/h", 2, 0x7fffffff),
         {MSG_DENIED, AUTH_ERROR, AUTH_BADCRED}},
        {"a machine name of 256 bytes",
         echo_call(5, 0, std::string(256, 'm')),
         {MSG_DENIED, AUTH_ERROR, AUTH_BADCRED}},
        {"RPC version 3", echo_call(6, 0, "d/h", 3), {MSG_DENIED, RPC_MISMATCH, 2, 2}},
    };
    int fd = connect_tcp(ports.tcp4);
    ASSERT_GE(fd, 0);
    uint32_t xid = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ++xid;
        ASSERT_TRUE(send_all(fd, record(row.call)));
        std::vector<uint32_t> w = read_reply(fd);
        ASSERT_GE(w.size(), 2u);
        EXPECT_EQ(w[0], xid);
        EXPECT_EQ(w[1], 1u);
        EXPECT_EQ(std::vector<uint32_t>(w.begin() + 2, w.end()), row.reply);
    }
    close(fd);

    // Records that break off: the connection goes, the server stays.
    std::vector<unsigned char> call = echo_call(9, 0, "d/h");
    std::vector<std::vector<unsigned char>> broken;
    std::vector<unsigned char> truncated = record(call);
    truncated.resize(truncated.size() - 10);
    broken.push_back(truncated);
    std::vector<unsigned char> huge;
    put32(huge, 0x7fffffffu);  // a fragment of 2^31 - 1 bytes, then the end
    huge.insert(huge.end(), call.begin(), call.end());
    broken.push_back(huge);
    std::vector<unsigned char> last_huge;
    put32(last_huge, 0xffffffffu);
    last_huge.insert(last_huge.end(), call.begin(), call.begin() + 12);
    broken.push_back(last_huge);
    broken.push_back({0x80, 0, 0});  // a cut record mark
    for (const auto &b : broken) {
        fd = connect_tcp(ports.tcp4);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, b));
        shutdown(fd, SHUT_WR);
        EXPECT_TRUE(closed_by_peer(fd));
        close(fd);
    }
    // The same over UDP: truncated datagrams get no answer.
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = v4(ports.udp4);
    for (size_t cut : {size_t{3}, size_t{20}, size_t{30}}) {
        sendto(u, call.data(), cut, 0, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
    }
    std::vector<unsigned char> g17 = echo_call(10, 17, "d/h");
    sendto(u, g17.data(), g17.size(), 0, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
    unsigned char buf[512];
    struct pollfd pf = {u, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 5000), 1);
    ssize_t n = recv(u, buf, sizeof buf, 0);
    ASSERT_EQ(n, 20) << "only the whole call with 17 gids is answered (AUTH_BADCRED)";
    EXPECT_EQ(buf[3], 10);
    EXPECT_EQ(buf[19], AUTH_BADCRED);
    close(u);

    CLIENT *c = client("127.0.0.1", "tcp");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(echo(c, 21), 21);
    ks_clnt_destroy(c);
}

TEST_F(Rpc, ClientsKilledMidCallAndMidStreamCostTheServerNothing)
{
    // A client that sends a streamed-reply call and closes without reading:
    // the server's writes fail (never SIGPIPE) and it closes the connection.
    for (int i = 0; i < 3; ++i) {
        int fd = connect_tcp(ports.tcp4);
        ASSERT_GE(fd, 0);
        std::vector<unsigned char> m;
        put32(m, 50 + i);
        put32(m, 0);
        put32(m, 2);
        put32(m, kProg);
        put32(m, kVers);
        put32(m, kStream);
        put32(m, AUTH_NONE);
        put32(m, 0);
        put32(m, AUTH_NONE);
        put32(m, 0);
        put32(m, 4000000);
        ASSERT_TRUE(send_all(fd, record(m)));
        unsigned char some[1000];
        (void)read_n(fd, some, sizeof some);
        struct linger l = {1, 0};  // a reset, as a killed process's socket
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(fd);
    }
    CLIENT *c = client("127.0.0.1", "tcp");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(echo(c, 22), 22);
    ks_clnt_destroy(c);
}

TEST_F(Rpc, AConnectionBeyondTheTransportTableIsClosedAndTheServerGoesOn)
{
    // A server whose descriptors 256 to 16383 are all taken: an accepted
    // connection can only be moved to 16384 or above, past the table.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        struct rlimit rl = {20000, 20000};
        int null = open("/dev/null", O_RDONLY);
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0 || null < 0)
            _exit(2);
        for (int fd = 256; fd < SYSUTL_FD_SETSIZE; ++fd)
            if (fcntl(fd, F_GETFD) == -1 && dup2(null, fd) != fd)
                _exit(3);
        ks_svcxprt_t *t = ks_svctcp_create(bound_socket(AF_INET, SOCK_STREAM), 0, 0);
        ks_svcxprt_t *u = ks_svcudp_create(bound_socket(AF_INET, SOCK_DGRAM));
        if (t == nullptr || u == nullptr || !ks_svc_register(t, kProg, kVers, dispatch, 0))
            _exit(4);
        int p[2] = {ks_svc_port(t), ks_svc_port(u)};
        if (write(fds[1], p, sizeof p) != static_cast<ssize_t>(sizeof p))
            _exit(5);
        ks_svc_run();
        _exit(0);
    }
    close(fds[1]);
    int p[2] = {0, 0};
    ASSERT_EQ(read(fds[0], p, sizeof p), static_cast<ssize_t>(sizeof p));
    close(fds[0]);
    struct sockaddr_in a = v4(p[0]);
    int sock = RPC_ANYSOCK;
    CLIENT *c = ks_clnttcp_create(&a, kProg, kVers, &sock, 0, 0);
    ASSERT_NE(c, nullptr);
    enum clnt_stat st;
    EXPECT_EQ(echo(c, 1, &st), -1);
    EXPECT_NE(st, RPC_TIMEDOUT) << "the connection is closed at once";
    ks_clnt_destroy(c);
    struct sockaddr_in b = v4(p[1]);
    sock = RPC_ANYSOCK;
    c = ks_clntudp_create(&b, kProg, kVers, {1, 0}, &sock);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(echo(c, 2), 2);
    ks_clnt_destroy(c);
    int status = 0;
    EXPECT_TRUE(running(pid, &status)) << status;
    stop(pid);
}

}  // namespace
