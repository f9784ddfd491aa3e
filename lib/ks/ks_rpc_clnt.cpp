// Layer 3: above the message core.
//
// RPC clients: libtirpc's constructors under the layer's names, and
// constructors by socket address for IPv6 and for either family.
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ks/ks_rpc.h"
#include "ks/sysutl.h"

namespace {

void creation_error(enum clnt_stat stat, int error)
{
    rpc_createerr.cf_stat = stat;
    rpc_createerr.cf_error.re_errno = error;
    errno = error;
}

enum class Proto { kTcp, kUdp };

CLIENT *create_ipv6(Proto proto, struct sockaddr_in6 *addr, rpcprog_t prog, rpcvers_t vers,
                    int *sock, u_int sendsz, u_int recvsz)
{
    if (addr == nullptr || sock == nullptr || addr->sin6_family != AF_INET6 ||
        addr->sin6_port == 0) {
        creation_error(RPC_SYSTEMERROR, EINVAL);
        return nullptr;
    }
    int fd = *sock;
    bool owned = fd == RPC_ANYSOCK;
    if (owned) {
        fd =
            ::socket(AF_INET6, (proto == Proto::kTcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            creation_error(RPC_SYSTEMERROR, errno);
            return nullptr;
        }
        // A reserved source port is what tells a server that the peer may
        // speak for root; without the privilege any port will do.
        (void)ks_bindresvport(fd);
    }
    struct netbuf nb = {sizeof *addr, sizeof *addr, addr};
    struct netconfig *nconf = getnetconfigent(proto == Proto::kTcp ? "tcp6" : "udp6");
    CLIENT *clnt;
    if (nconf != nullptr) {
        clnt = clnt_tli_create(fd, nconf, &nb, prog, vers, sendsz, recvsz);
        freenetconfigent(nconf);
    } else if (proto == Proto::kTcp) {
        clnt = clnt_vc_create(fd, &nb, prog, vers, sendsz, recvsz);
    } else {
        clnt = clnt_dg_create(fd, &nb, prog, vers, sendsz, recvsz);
    }
    if (clnt == nullptr) {
        if (owned)
            ::close(fd);
        return nullptr;
    }
    if (proto == Proto::kTcp) {
        int one = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (owned) {
        (void)clnt_control(clnt, CLSET_FD_CLOSE, nullptr);
        (void)sysutl_set_cloexec_file(fd, 1);
        *sock = fd;
    } else {
        (void)clnt_control(clnt, CLSET_FD_NCLOSE, nullptr);
    }
    return clnt;
}

}  // namespace

extern "C" {

#pragma push_macro("rpc_createerr")
#undef rpc_createerr
struct rpc_createerr *ks_rpc_createerr_get(void)
{
    return __rpc_createerr();
}
#pragma pop_macro("rpc_createerr")

CLIENT *ks_clnt_create(const char *host, rpcprog_t prog, rpcvers_t vers, const char *nettype)
{
    return clnt_create(host, prog, vers, nettype);
}

CLIENT *ks_clnttcp_create(struct sockaddr_in *addr, rpcprog_t prog, rpcvers_t vers, int *sock,
                          u_int sendsz, u_int recvsz)
{
    return clnttcp_create(addr, prog, vers, sock, sendsz, recvsz);
}

CLIENT *ks_clntudp_create(struct sockaddr_in *addr, rpcprog_t prog, rpcvers_t vers,
                          struct timeval wait, int *sock)
{
    return clntudp_create(addr, prog, vers, wait, sock);
}

CLIENT *ks_clntudp_bufcreate(struct sockaddr_in *addr, rpcprog_t prog, rpcvers_t vers,
                             struct timeval wait, int *sock, u_int sendsz, u_int recvsz)
{
    return clntudp_bufcreate(addr, prog, vers, wait, sock, sendsz, recvsz);
}

CLIENT *ks_clnttcp_create_ipv6(struct sockaddr_in6 *addr, rpcprog_t prog, rpcvers_t vers,
                               long /*unused*/, int *sock, u_int sendsz, u_int recvsz)
{
    return create_ipv6(Proto::kTcp, addr, prog, vers, sock, sendsz, recvsz);
}

CLIENT *ks_clntudp_create_ipv6(struct sockaddr_in6 *addr, rpcprog_t prog, rpcvers_t vers,
                               struct timeval wait, int *sock, u_int sendsz, u_int recvsz)
{
    CLIENT *clnt = create_ipv6(Proto::kUdp, addr, prog, vers, sock, sendsz, recvsz);
    if (clnt != nullptr)
        (void)clnt_control(clnt, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&wait));
    return clnt;
}

CLIENT *ks_clnttcp_create_sockaddr(struct sockaddr *addr, rpcprog_t prog, rpcvers_t vers, int *sock,
                                   u_int sendsz, u_int recvsz)
{
    if (addr != nullptr && addr->sa_family == AF_INET)
        return ks_clnttcp_create(reinterpret_cast<struct sockaddr_in *>(addr), prog, vers, sock,
                                 sendsz, recvsz);
    if (addr != nullptr && addr->sa_family == AF_INET6)
        return ks_clnttcp_create_ipv6(reinterpret_cast<struct sockaddr_in6 *>(addr), prog, vers, 0,
                                      sock, sendsz, recvsz);
    creation_error(RPC_UNKNOWNADDR, EAFNOSUPPORT);
    return nullptr;
}

CLIENT *ks_clntudp_create_sockaddr(struct sockaddr *addr, rpcprog_t prog, rpcvers_t vers,
                                   struct timeval wait, int *sock)
{
    constexpr u_int kSize = 8800;
    if (addr != nullptr && addr->sa_family == AF_INET)
        return ks_clntudp_bufcreate(reinterpret_cast<struct sockaddr_in *>(addr), prog, vers, wait,
                                    sock, kSize, kSize);
    if (addr != nullptr && addr->sa_family == AF_INET6)
        return ks_clntudp_create_ipv6(reinterpret_cast<struct sockaddr_in6 *>(addr), prog, vers,
                                      wait, sock, kSize, kSize);
    creation_error(RPC_UNKNOWNADDR, EAFNOSUPPORT);
    return nullptr;
}

enum clnt_stat ks_clnt_call(CLIENT *clnt, rpcproc_t proc, xdrproc_t xargs, void *args,
                            xdrproc_t xres, void *res, struct timeval timeout)
{
    return clnt_call(clnt, proc, xargs, static_cast<caddr_t>(args), xres, static_cast<caddr_t>(res),
                     timeout);
}

void ks_clnt_destroy(CLIENT *clnt)
{
    if (clnt != nullptr)
        clnt_destroy(clnt);
}

int ks_bindresvport(int sock)
{
    return bindresvport_sa(sock, nullptr);
}

void ks_xdrmem_create(XDR *xdrs, char *addr, u_int size, enum xdr_op op)
{
    xdrmem_create(xdrs, addr, size, op);
}

void ks_xdrrec_create(XDR *xdrs, u_int sendsz, u_int recvsz, void *handle,
                      int (*readit)(void *, void *, int), int (*writeit)(void *, void *, int))
{
    xdrrec_create(xdrs, sendsz, recvsz, handle, readit, writeit);
}

}  // extern "C"
