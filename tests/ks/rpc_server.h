// The RPC suites' server: a child process of the test (in the test's
// private network, see rpc_world.h) that serves one test program over TCP
// and UDP, IPv4 and IPv6, registered with the private rpcbind, and ends
// with the test process.
#ifndef KS_TESTS_RPC_SERVER_H
#define KS_TESTS_RPC_SERVER_H

#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ks/ks_rpc.h"

namespace rpcserver {

constexpr rpcprog_t kProg = 0x20000a11;
constexpr rpcvers_t kVers = 1;

enum Proc : rpcproc_t {
    kNull = 0,
    kEcho = 1,          // int -> the same int
    kKey = 2,           // void -> this request's resume key
    kWait = 3,          // void -> suspends; r*100 + get*10 + (value from another transport)
    kPeek = 4,          // void -> the key of the operation waiting now ("" when none)
    kResume = 5,        // key -> the resume result, handing over this transport
    kStream = 6,        // n -> a streamed reply of n u_ints 0 .. n-1 after n
    kStreamChecks = 7,  // mode -> bits of what the streamed-reply operations gave
    kAbandon = 8,       // void -> begins a streamed reply and never ends it
    kIdent = 9,         // void -> the caller's identity (ks_rpc_test: ident hook)
    kWaitTimeout = 10,  // seconds -> the wait's result with that time-out
    kResumeZero = 11,   // key -> the resume result, handing over 0
};

struct Ports {
    int tcp4 = 0, udp4 = 0, tcp6 = 0, udp6 = 0;
};

// The identity procedure's work, set by a suite that wants it: it replies
// itself.
inline void (*ident_hook)(ks_svc_req_t *, ks_svcxprt_t *) = nullptr;

inline char waiting_key[KS_SVC_RESUME_KEY_SIZE];

inline bool_t xdr_key(XDR *xdrs, void *p)
{
    char *s = static_cast<char *>(p);
    return xdr_string(xdrs, &s, KS_SVC_RESUME_KEY_SIZE);
}

inline bool_t xdr_int_p(XDR *xdrs, void *p)
{
    return xdr_int(xdrs, static_cast<int *>(p));
}

inline bool_t xdr_u_int_p(XDR *xdrs, void *p)
{
    return xdr_u_int(xdrs, static_cast<u_int *>(p));
}

inline xdrproc_t proc(bool_t (*f)(XDR *, void *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

inline void reply_int(ks_svcxprt_t *xprt, int v)
{
    (void)ks_svc_sendreply(xprt, proc(xdr_int_p), &v);
}

inline void dispatch(ks_svc_req_t *req, ks_svcxprt_t *xprt)
{
    char key[KS_SVC_RESUME_KEY_SIZE] = "";
    int arg = 0;
    switch (req->rq_proc) {
    case kNull: (void)ks_svc_sendreply(xprt, nullptr, nullptr); return;
    case kEcho:
        if (!ks_svc_getargs(xprt, proc(xdr_int_p), &arg))
            return ks_svcerr_decode(xprt);
        return reply_int(xprt, arg);
    case kKey:
        ks_svc_resume_get_key(xprt, key);
        (void)ks_svc_sendreply(xprt, proc(xdr_key), key);
        return;
    case kWait:
    case kWaitTimeout: {
        if (req->rq_proc == kWaitTimeout) {
            if (!ks_svc_getargs(xprt, proc(xdr_int_p), &arg))
                return ks_svcerr_decode(xprt);
            ks_svc_resume_set_timeout(arg);
        }
        ks_svc_resume_get_key(xprt, key);
        char outer[KS_SVC_RESUME_KEY_SIZE];
        std::memcpy(outer, waiting_key, sizeof outer);
        std::memcpy(waiting_key, key, sizeof key);
        int r = ks_svc_resume_operation(KS_SVC_RESUME_WAIT, key, nullptr);
        std::memcpy(waiting_key, outer, sizeof outer);
        ks_svc_resume_set_timeout(315);
        uintptr_t value = 0;
        int g = ks_svc_resume_operation(KS_SVC_RESUME_GET, key, &value);
        bool other = value != 0 && value != reinterpret_cast<uintptr_t>(xprt);
        return reply_int(xprt, r * 100 + g * 10 + (other ? 1 : 0));
    }
    case kPeek: (void)ks_svc_sendreply(xprt, proc(xdr_key), waiting_key); return;
    case kResume:
    case kResumeZero: {
        char *p = key;
        if (!ks_svc_getargs(xprt, proc(xdr_key), p))
            return ks_svcerr_decode(xprt);
        uintptr_t value = req->rq_proc == kResume ? reinterpret_cast<uintptr_t>(xprt) : 0;
        return reply_int(xprt, ks_svc_resume_operation(KS_SVC_RESUME_RESUME, key, &value));
    }
    case kStream: {
        u_int n = 0;
        if (!ks_svc_getargs(xprt, proc(xdr_u_int_p), &n) || n == 0)
            return ks_svcerr_decode(xprt);
        if (!ks_svc_sendreply_start(xprt, proc(xdr_u_int_p), &n))
            return;
        for (u_int i = 0; i + 1 < n; ++i) {
            XDR *x = ks_svc_sendreply_get_xdrs(xprt);
            if (x == nullptr || !xdr_u_int(x, &i))
                break;
        }
        u_int last = n - 1;
        (void)ks_svc_sendreply_finish(xprt, proc(xdr_u_int_p), &last);
        return;
    }
    case kStreamChecks: {
        if (!ks_svc_getargs(xprt, proc(xdr_int_p), &arg))
            return ks_svcerr_decode(xprt);
        int bits = 0;
        u_int v = 1;
        bits |= ks_svc_sendreply_get_xdrs(xprt) == nullptr ? 1 : 0;
        bits |= !ks_svc_sendreply_finish(xprt, proc(xdr_u_int_p), &v) ? 2 : 0;
        if (arg == 1) {
            bits |= !ks_svc_sendreply_start(xprt, proc(xdr_u_int_p), &v) ? 4 : 0;
            bits |= ks_svc_sendreply_get_xdrs(xprt) == nullptr ? 8 : 0;
            bits |= !ks_svc_sendreply_finish(xprt, proc(xdr_u_int_p), &v) ? 16 : 0;
        }
        return reply_int(xprt, bits);
    }
    case kAbandon: {
        u_int n = 5;
        (void)ks_svc_sendreply_start(xprt, proc(xdr_u_int_p), &n);
        return;
    }
    case kIdent:
        if (ident_hook != nullptr)
            return ident_hook(req, xprt);
        return ks_svcerr_systemerr(xprt);
    default: return ks_svcerr_noproc(xprt);
    }
}

inline int bound_socket(int family, int type)
{
    int fd = socket(family, type, 0);
    if (fd < 0)
        return -1;
    if (family == AF_INET6) {
        int one = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        struct sockaddr_in6 a;
        std::memset(&a, 0, sizeof a);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0)
            return -1;
    } else {
        struct sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0)
            return -1;
    }
    return fd;
}

// Starts the server: its pid (killed with SIGKILL by stop), the ports in
// *ports; -1 when it did not come up.
inline pid_t start(Ports *ports)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        (void)ks_svc_unregister(kProg, kVers);
        ks_svcxprt_t *t4 = ks_svctcp_create(bound_socket(AF_INET, SOCK_STREAM), 0, 0);
        ks_svcxprt_t *u4 = ks_svcudp_create(bound_socket(AF_INET, SOCK_DGRAM));
        ks_svcxprt_t *t6 = ks_svctcp_create(bound_socket(AF_INET6, SOCK_STREAM), 0, 0);
        ks_svcxprt_t *u6 = ks_svcudp_create(bound_socket(AF_INET6, SOCK_DGRAM));
        Ports p;
        if (t4 == nullptr || u4 == nullptr || t6 == nullptr || u6 == nullptr ||
            !ks_svc_register(t4, kProg, kVers, dispatch, IPPROTO_TCP) ||
            !ks_svc_register(u4, kProg, kVers, dispatch, IPPROTO_UDP) ||
            !ks_svc_register(t6, kProg, kVers, dispatch, IPPROTO_TCP) ||
            !ks_svc_register(u6, kProg, kVers, dispatch, IPPROTO_UDP))
            _exit(3);
        p.tcp4 = ks_svc_port(t4);
        p.udp4 = ks_svc_port(u4);
        p.tcp6 = ks_svc_port(t6);
        p.udp6 = ks_svc_port(u6);
        if (write(fds[1], &p, sizeof p) != static_cast<ssize_t>(sizeof p))
            _exit(4);
        close(fds[1]);
        ks_svc_run();
        _exit(0);
    }
    close(fds[1]);
    ssize_t n = pid < 0 ? -1 : read(fds[0], ports, sizeof *ports);
    close(fds[0]);
    if (n != static_cast<ssize_t>(sizeof *ports)) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    return pid;
}

// 1 while the server runs, 0 when it has ended (its status in *status).
inline bool running(pid_t pid, int *status)
{
    return waitpid(pid, status, WNOHANG) == 0;
}

inline void stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

inline struct sockaddr_in v4(int port, const char *host = "127.0.0.1")
{
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

inline struct sockaddr_in6 v6(int port)
{
    struct sockaddr_in6 a;
    std::memset(&a, 0, sizeof a);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    return a;
}

}  // namespace rpcserver

#endif
