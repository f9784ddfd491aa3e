// Layer 3: above the message core.
//
// RPC clients over TCP and UDP for a server's socket address (IPv4 or
// IPv6), on sockets moved above the standard-I/O range, and the text of an
// RPC network buffer's address.
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "ks/ks_rpc.h"
#include "ks/strutl_build.h"
#include "ks/sysutl.h"
#include "sysutl_msg.h"

namespace {

using namespace sysutl_msg;

constexpr const char *kSubsys = "ks/sysutl";

void report(int num)
{
    imsg_print_shared(IMSG_ERROR, kSubsys, &_sysutl_ks_msg_table, num);
}

void report_value(int num, int value)
{
    imsg_print_shared(IMSG_ERROR, kSubsys, &_sysutl_ks_msg_table, num, value);
}

bool supported(const struct sockaddr *addr)
{
    return addr != nullptr && (addr->sa_family == AF_INET || addr->sa_family == AF_INET6);
}

// A socket of the address's family, moved to 256 or above, and bound to a
// reserved port when the process runs as root: a server trusts a root
// identity only from a privileged port. The socket, or -1 after the
// message.
int client_socket(const struct sockaddr *addr, int type, int msg)
{
    int fd = ::socket(addr->sa_family, type | SOCK_CLOEXEC, 0);
    if (fd >= 0)
        fd = sysutl_dup_for_stdio(fd);
    if (fd < 0) {
        report_value(msg, fd);
        return -1;
    }
    if (geteuid() == 0)
        (void)ks_bindresvport(fd);
    return fd;
}

bool connect_to(int fd, const struct sockaddr *addr)
{
    socklen_t len = static_cast<socklen_t>(sysutl_sockaddr_size(addr));
    if (::connect(fd, addr, len) == 0)
        return true;
    if (errno != EINTR)
        return false;
    // An interrupted connect goes on in the background: wait for its end.
    fd_set set;
    FD_ZERO(&set);
    if (fd >= FD_SETSIZE)
        return false;
    FD_SET(fd, &set);
    int error = 0;
    socklen_t elen = sizeof error;
    return ::select(fd + 1, nullptr, &set, nullptr, nullptr) == 1 &&
           getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &elen) == 0 && error == 0;
}

}  // namespace

extern "C" {

CLIENT *sysutl_clnttcp_create(struct sockaddr *addr, uint32_t prog, uint32_t vers, int *sock,
                              unsigned sendsz, unsigned recvsz)
{
    if (sock != nullptr)
        *sock = -1;
    if (!supported(addr))
        return nullptr;
    int fd = client_socket(addr, SOCK_STREAM, kMsgTcpSocket);
    if (fd < 0)
        return nullptr;
    if (!connect_to(fd, addr)) {
        report(kMsgConnectFailed);
        ::close(fd);
        return nullptr;
    }
    CLIENT *clnt = ks_clnttcp_create_sockaddr(addr, prog, vers, &fd, sendsz, recvsz);
    if (clnt == nullptr) {
        report(kMsgClnttcpNull);
        ::close(fd);
        return nullptr;
    }
    (void)clnt_control(clnt, CLSET_FD_CLOSE, nullptr);
    if (sock != nullptr)
        *sock = fd;
    return clnt;
}

CLIENT *sysutl_clnttcp_create_ext(struct sockaddr *addr, uint32_t prog, uint32_t vers, int *sock,
                                  unsigned sendsz, unsigned recvsz)
{
    return sysutl_clnttcp_create(addr, prog, vers, sock, sendsz, recvsz);
}

CLIENT *sysutl_clntudp_create(struct sockaddr *addr, uint32_t prog, uint32_t vers,
                              long retry_seconds, long retry_microseconds, int *sock)
{
    if (sock != nullptr)
        *sock = -1;
    if (!supported(addr))
        return nullptr;
    int fd = client_socket(addr, SOCK_DGRAM, kMsgUdpSocket);
    if (fd < 0)
        return nullptr;
    if (!connect_to(fd, addr)) {
        report(kMsgClntudpNull);
        ::close(fd);
        return nullptr;
    }
    struct timeval wait = {retry_seconds, retry_microseconds};
    CLIENT *clnt = ks_clntudp_create_sockaddr(addr, prog, vers, wait, &fd);
    if (clnt == nullptr) {
        report(kMsgClntudpNull);
        ::close(fd);
        return nullptr;
    }
    (void)clnt_control(clnt, CLSET_FD_CLOSE, nullptr);
    if (sock != nullptr)
        *sock = fd;
    return clnt;
}

char *sysutl_netbuf_to_str(const struct netbuf *nb, size_t size, char *out)
{
    const auto *addr = nb == nullptr ? nullptr : static_cast<const struct sockaddr *>(nb->buf);
    size_t need = addr == nullptr || nb->len < sizeof(sa_family_t) ? 0 : sysutl_sockaddr_size(addr);
    if (need == 0 || nb->len < need) {
        strutl_cpy_buf(out, "<unresolvable address>", size);
        return out;
    }
    return sysutl_sockaddr_to_str(addr, size, out);
}

}  // extern "C"
