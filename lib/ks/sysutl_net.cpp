// Layer 3: above the message core.
//
// Name resolution, socket addresses, descriptor helpers, descriptor sets of
// 16384 descriptors and the NFS attribute refresh.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/ks_api.h"
#include "ks/strutl_build.h"
#include "ks/sysutl.h"
#include "ks_assert.h"
#include "ks_io.h"
#include "ks_seams.h"
#include "server_id_msg.h"

extern "C" {
const char *const ks_addrfamily_names[3] = {nullptr, "IPv4", "IPv6"};
}

namespace {

// Descriptors below this stay free for standard-I/O streams.
constexpr int kStdioRange = 256;
constexpr int kMaxFdsWanted = SYSUTL_FD_SETSIZE;

int proc_fds_limit;

// The family the resolver is asked for: BRENN_IP_VERSION "4" or "6", read
// once; anything else both.
int resolver_family()
{
    static int family = -1;
    if (family < 0) {
        const char *v = std::getenv("BRENN_IP_VERSION");
        family = v == nullptr               ? AF_UNSPEC
                 : std::strcmp(v, "4") == 0 ? AF_INET
                 : std::strcmp(v, "6") == 0 ? AF_INET6
                                            : AF_UNSPEC;
    }
    return family;
}

int resolve(const char *host, const char *service, int socktype, int flags, struct addrinfo **list)
{
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = resolver_family();
    hints.ai_socktype = socktype;
    hints.ai_flags = flags;
    *list = nullptr;
    int r = getaddrinfo(host, service, &hints, list);
    if (r != 0)
        return r;
    if (*list == nullptr)
        return EAI_FAIL;
    return 0;
}

const struct sockaddr_in *v4(const struct sockaddr *a)
{
    return reinterpret_cast<const struct sockaddr_in *>(a);
}

const struct sockaddr_in6 *v6(const struct sockaddr *a)
{
    return reinterpret_cast<const struct sockaddr_in6 *>(a);
}

int name_info(const struct sockaddr *addr, size_t host_size, char *host, size_t service_size,
              char *service, int flags)
{
    size_t size = sysutl_sockaddr_size(addr);
    int r = size == 0 ? EAI_FAMILY
                      : getnameinfo(addr, static_cast<socklen_t>(size), host,
                                    static_cast<socklen_t>(host_size), service,
                                    static_cast<socklen_t>(service_size), flags);
    if (r == 0)
        return 0;
    if (host != nullptr && host_size > 0)
        strutl_cpy_buf(host, "<unresolvable numeric address>", host_size);
    return 1;
}

}  // namespace

// ---- Resolution ----

extern "C" int sysutl_host_addr(const char *host, const char *service, int socktype,
                                struct addrinfo **list)
{
    if (resolve(host, service, socktype, AI_NUMERICHOST | AI_ADDRCONFIG, list) == 0)
        return 0;
    return resolve(host, service, socktype, AI_ADDRCONFIG, list);
}

extern "C" int sysutl_host_addr_numeric(const char *host, struct addrinfo **list)
{
    return resolve(host, nullptr, 0, AI_NUMERICHOST | AI_ADDRCONFIG, list);
}

extern "C" int sysutl_host_canonical(const char *host, char *out)
{
    KS_ASSERT(host != nullptr, "hostname != NULL");
    struct addrinfo *list = nullptr;
    int r = resolve(host, nullptr, SOCK_STREAM, AI_CANONNAME, &list);
    bool ok = r == 0 && list->ai_canonname != nullptr;
    strutl_cpy_buf(out, ok ? list->ai_canonname : "<unresolvable canonical name>",
                   SYSUTL_HOST_CANONICAL_SIZE);
    if (r == 0)
        freeaddrinfo(list);
    return ok ? 0 : 1;
}

extern "C" int sysutl_host_name(const struct sockaddr *addr, size_t host_size, char *host,
                                size_t service_size, char *service)
{
    return name_info(addr, host_size, host, service_size, service, 0);
}

extern "C" int sysutl_host_numeric(const struct sockaddr *addr, size_t host_size, char *host,
                                   size_t service_size, char *service)
{
    return name_info(addr, host_size, host, service_size, service, NI_NUMERICHOST | NI_NUMERICSERV);
}

extern "C" char *sysutl_sockaddr_to_str(const struct sockaddr *addr, size_t size, char *out)
{
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (name_info(addr, sizeof host, host, sizeof service, service,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        strutl_cpy_buf(out, "<unresolvable address>", size);
    else
        strutl_concat(out, size, 4, "[", host, "]:", service);
    return out;
}

// ---- Socket addresses ----

extern "C" size_t sysutl_sockaddr_size(const struct sockaddr *addr)
{
    switch (addr->sa_family) {
    case AF_INET: return sizeof(struct sockaddr_in);
    case AF_INET6: return sizeof(struct sockaddr_in6);
    default: return 0;
    }
}

extern "C" int sysutl_copy_sockaddr(struct sockaddr *dst, const struct sockaddr *src)
{
    size_t size = sysutl_sockaddr_size(src);
    if (size == 0)
        return 1;
    std::memcpy(dst, src, size);
    return 0;
}

extern "C" int sysutl_sockaddr_equal(const struct sockaddr *a, const struct sockaddr *b)
{
    size_t size = sysutl_sockaddr_size(a);
    return size != 0 && a->sa_family == b->sa_family && std::memcmp(a, b, size) == 0;
}

extern "C" int sysutl_sockaddr_host_equal(const struct sockaddr *a, const struct sockaddr *b)
{
    if (a->sa_family != b->sa_family)
        return 0;
    switch (a->sa_family) {
    case AF_INET: return v4(a)->sin_addr.s_addr == v4(b)->sin_addr.s_addr;
    case AF_INET6:
        return std::memcmp(&v6(a)->sin6_addr, &v6(b)->sin6_addr, sizeof(struct in6_addr)) == 0;
    default: return 0;
    }
}

extern "C" int sysutl_sockaddr_set_port(struct sockaddr *addr, uint16_t port)
{
    switch (addr->sa_family) {
    case AF_INET: reinterpret_cast<struct sockaddr_in *>(addr)->sin_port = port; return 0;
    case AF_INET6: reinterpret_cast<struct sockaddr_in6 *>(addr)->sin6_port = port; return 0;
    default: return 1;
    }
}

extern "C" int sysutl_sockaddr_get_port(const struct sockaddr *addr, uint16_t *port)
{
    switch (addr->sa_family) {
    case AF_INET: *port = v4(addr)->sin_port; return 0;
    case AF_INET6: *port = v6(addr)->sin6_port; return 0;
    default: return 1;
    }
}

namespace {

int init_address(int family, struct sockaddr *out, bool loopback)
{
    if (family == AF_INET) {
        auto *a = reinterpret_cast<struct sockaddr_in *>(out);
        std::memset(a, 0, sizeof *a);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
        return 0;
    }
    if (family == AF_INET6) {
        auto *a = reinterpret_cast<struct sockaddr_in6 *>(out);
        std::memset(a, 0, sizeof *a);
        a->sin6_family = AF_INET6;
        a->sin6_addr = loopback ? in6addr_loopback : in6addr_any;
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" int sysutl_sockaddr_any_init(int family, struct sockaddr *out)
{
    return init_address(family, out, false);
}

extern "C" int sysutl_sockaddr_loopback_init(int family, struct sockaddr *out)
{
    return init_address(family, out, true);
}

extern "C" int sysutl_is_addr_v4mapped(const struct sockaddr *addr)
{
    if (addr->sa_family != AF_INET6)
        return 0;
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(v6(addr)->sin6_addr.s6_addr, prefix, sizeof prefix) == 0;
}

extern "C" int sysutl_get_v4mapped_addr(const struct sockaddr *addr, unsigned char out[4])
{
    if (addr->sa_family != AF_INET6)
        return 1;
    std::memcpy(out, v6(addr)->sin6_addr.s6_addr + 12, 4);
    return 0;
}

extern "C" int sysutl_set_ipv4_as_ipv6mapped(const struct sockaddr_in *in4,
                                             struct sockaddr_in6 *in6)
{
    unsigned char *a = in6->sin6_addr.s6_addr;
    std::memset(a, 0, 10);
    a[10] = 0xff;
    a[11] = 0xff;
    std::memcpy(a + 12, &in4->sin_addr.s_addr, 4);
    in6->sin6_family = AF_INET6;
    return 0;
}

extern "C" int sysutl_sa_family_to_ks_addrfamily(int family)
{
    return family == AF_INET ? KS_ADDRFAMILY_IPV4 : family == AF_INET6 ? KS_ADDRFAMILY_IPV6 : 0;
}

extern "C" int sysutl_ks_addrfamily_to_sa_family(int family)
{
    return family == KS_ADDRFAMILY_IPV4 ? AF_INET : family == KS_ADDRFAMILY_IPV6 ? AF_INET6 : 0;
}

// ---- Descriptors and sockets ----

extern "C" int sysutl_dup_for_stdio(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0)
        return -1;
    if (fd >= kStdioRange)
        return fd;
    // The copy takes the close-on-exec flag in the same call, so that no
    // later step can fail between making it and closing the original.
    int copy = fcntl(fd, (flags & FD_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, kStdioRange);
    if (copy < 0)
        return fd;
    ks_io::close_fd(fd);
    return copy;
}

extern "C" int sysutl_accept(int fd, struct sockaddr *addr, socklen_t *len)
{
    int s;
    do
        s = accept(fd, addr, len);
    while (s < 0 && errno == EINTR);
    return s < 0 ? -1 : sysutl_dup_for_stdio(s);
}

namespace {

int change_flag(int fd, int get, int set, int flag, int on)
{
    int flags = fcntl(fd, get);
    if (flags < 0)
        return 1;
    int wanted = on ? flags | flag : flags & ~flag;
    if (wanted != flags && fcntl(fd, set, wanted) < 0)
        return 1;
    return 0;
}

}  // namespace

extern "C" int sysutl_set_cloexec_file(int fd, int on)
{
    return change_flag(fd, F_GETFD, F_SETFD, FD_CLOEXEC, on);
}

extern "C" int sysutl_set_socket_nonblocking(int fd, int on)
{
    return change_flag(fd, F_GETFL, F_SETFL, O_NONBLOCK, on);
}

extern "C" int sysutl_set_socket_interrupting(int fd)
{
    if (fcntl(fd, F_SETOWN, getpid()) < 0)
        return 1;
    return change_flag(fd, F_GETFL, F_SETFL, O_ASYNC, 1);
}

extern "C" int sysutl_clear_socket_interrupting(int fd)
{
    if (fcntl(fd, F_SETOWN, 0) < 0)
        return 1;
    return change_flag(fd, F_GETFL, F_SETFL, O_ASYNC, 0);
}

extern "C" int sysutl_socket_bytes_ready(int fd, int *count)
{
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) < 0)
        return 1;
    *count = n;
    return 0;
}

// The bits are laid out as the kernel reads an fd_set: descriptor d is bit
// d % 32 of word d / 32 of a little-endian machine's array of words, which
// is bit d % 8 of byte d / 8. Counting and setting go by bytes, so that the
// layout holds whatever the word size.
namespace {

unsigned char *set_bytes(sysutl_fd_set_t *set)
{
    return reinterpret_cast<unsigned char *>(set->bits);
}

const unsigned char *set_bytes(const sysutl_fd_set_t *set)
{
    return reinterpret_cast<const unsigned char *>(set->bits);
}

bool in_range(int fd)
{
    return fd >= 0 && fd < SYSUTL_FD_SETSIZE;
}

}  // namespace

extern "C" void sysutl_fd_zero(sysutl_fd_set_t *set)
{
    std::memset(set, 0, sizeof *set);
}

extern "C" void sysutl_fd_set(int fd, sysutl_fd_set_t *set)
{
    if (in_range(fd))
        set_bytes(set)[fd / 8] |= static_cast<unsigned char>(1u << (fd % 8));
}

extern "C" void sysutl_fd_clr(int fd, sysutl_fd_set_t *set)
{
    if (in_range(fd))
        set_bytes(set)[fd / 8] &= static_cast<unsigned char>(~(1u << (fd % 8)));
}

extern "C" int sysutl_fd_isset(int fd, const sysutl_fd_set_t *set)
{
    return in_range(fd) && (set_bytes(set)[fd / 8] >> (fd % 8) & 1u) != 0;
}

extern "C" int sysutl_select(int nfds, sysutl_fd_set_t *readfds, sysutl_fd_set_t *writefds,
                             sysutl_fd_set_t *exceptfds, struct timeval *timeout)
{
    if (nfds < 0 || nfds > SYSUTL_FD_SETSIZE) {
        errno = EINVAL;
        return -1;
    }
    // The kernel takes sets of any size up to nfds; only the C library's
    // fd_set type and macros stop at FD_SETSIZE.
    return select(nfds, reinterpret_cast<fd_set *>(readfds), reinterpret_cast<fd_set *>(writefds),
                  reinterpret_cast<fd_set *>(exceptfds), timeout);
}

extern "C" int sysutl_fd_set_popcount(const sysutl_fd_set_t *set, int nfds)
{
    static const unsigned char onesperbyte[256] = {
#define B2(n) n, n + 1, n + 1, n + 2
#define B4(n) B2(n), B2(n + 1), B2(n + 1), B2(n + 2)
#define B6(n) B4(n), B4(n + 1), B4(n + 1), B4(n + 2)
        B6(0), B6(1), B6(1), B6(2)
#undef B6
#undef B4
#undef B2
    };
    int n = std::clamp(nfds, 0, SYSUTL_FD_SETSIZE);
    const unsigned char *bytes = set_bytes(set);
    int count = 0;
    for (int i = 0; i < n / 8; ++i)
        count += onesperbyte[bytes[i]];
    if (n % 8 != 0)
        count += onesperbyte[bytes[n / 8] & ((1u << (n % 8)) - 1)];
    return count;
}

extern "C" int sysutl_get_max_fds(void)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        proc_fds_limit = rl.rlim_cur > INT_MAX ? INT_MAX : static_cast<int>(rl.rlim_cur);
        if (rl.rlim_cur != static_cast<rlim_t>(kMaxFdsWanted)) {
            rl.rlim_cur = std::min<rlim_t>(kMaxFdsWanted, rl.rlim_max);
            (void)setrlimit(RLIMIT_NOFILE, &rl);
        }
    }
    long max = sysconf(_SC_OPEN_MAX);
    return max < 0 ? 0 : max > INT_MAX ? INT_MAX : static_cast<int>(max);
}

extern "C" int sysutl_get_proc_fds(int *out)
{
    if (out != nullptr)
        *out = proc_fds_limit;
    return proc_fds_limit;
}

namespace {

// Closes the numeric entries of /proc/self/fd from `lowest` up; false when
// the listing cannot be opened or read.
bool close_listed(int lowest)
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return false;
    int own = dirfd(dir);
    bool ok = true;
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(dir);
        if (e == nullptr) {
            ok = errno == 0;
            break;
        }
        char *end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd < lowest || fd == own || fd > INT_MAX)
            continue;
        ks_io::close_fd(static_cast<int>(fd));
    }
    closedir(dir);
    return ok;
}

}  // namespace

extern "C" int sysutl_close_fds(int lowest)
{
    lowest = std::max(lowest, 0);
    using closefrom_fn = void (*)(int);
    if (auto fn = reinterpret_cast<closefrom_fn>(ks_seams::lookup_symbol("closefrom"))) {
        fn(lowest);
        return 0;
    }
    if (close_listed(lowest))
        return 0;
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 4)
        max = 20;
    for (long fd = lowest; fd < max; ++fd)
        ks_io::close_fd(static_cast<int>(fd));
    return 0;
}

extern "C" int sysutl_pipe(int parent_reads, int fds[2])
{
    int p[2];
    if (pipe(p) != 0) {
        fds[0] = fds[1] = -1;
        return 1;
    }
    if (sysutl_set_cloexec_file(p[parent_reads ? 0 : 1], 1) != 0) {
        int error = errno;
        ks_io::close_fd(p[0]);
        ks_io::close_fd(p[1]);
        fds[0] = fds[1] = -1;
        errno = error;
        return 1;
    }
    fds[0] = p[0];
    fds[1] = p[1];
    return 0;
}

extern "C" int sysutl_pipe_close(int fd)
{
    return ks_io::close_fd(fd) ? 0 : 1;
}

extern "C" uint32_t sysutl_sock_port_uniquifier(void)
{
    struct timeval tv;
    date_get_timeval(&tv);
    return static_cast<uint32_t>(tv.tv_sec) * 1000000u + static_cast<uint32_t>(tv.tv_usec);
}

// ---- NFS ----

extern "C" void sysutl_nfs_lock(const char *dir)
{
    char path[PATH_MAX];
    int n = std::snprintf(path, sizeof path, "%s/.nfs_lock_file.%s.%d", dir, sysutl_myhostname(),
                          static_cast<int>(getpid()));
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return;
    // O_EXCL: never a file or link that is there already.
    int fd = ks_io::open_file(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0)
        return;
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lock) == 0) {
        lock.l_type = F_UNLCK;
        (void)fcntl(fd, F_SETLK, &lock);
    }
    ks_io::close_fd(fd);
    (void)unlink(path);
}

extern "C" void sysutl_nfs_flush(const char *path)
{
    char abs[PATH_MAX];
    if (path == nullptr || path[0] != '/') {
        char cwd[1025];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, server_id_msg::kMsgAccessDirectory,
                       ".", imsg_strerror(errno));
            return;
        }
        if (path == nullptr ? strutl_cpy_buf(abs, cwd, sizeof abs) != 0
                            : strutl_concat(abs, sizeof abs, 3, cwd, "/", path) != 0)
            return;
    } else if (strutl_cpy_buf(abs, path, sizeof abs) != 0) {
        return;
    }
    // The nearest existing ancestor first, then each level down to the path:
    // a missing path's parent is refreshed before the path is looked at.
    struct stat st;
    if (stat(abs, &st) != 0) {
        char parent[PATH_MAX];
        std::memcpy(parent, abs, sizeof parent);
        char *slash = std::strrchr(parent, '/');
        if (slash != nullptr && slash != parent) {
            *slash = '\0';
            sysutl_nfs_flush(parent);
        } else if (slash == parent && parent[1] != '\0') {
            sysutl_nfs_flush("/");
        }
        if (stat(abs, &st) != 0)
            return;
    }
    if (S_ISDIR(st.st_mode))
        sysutl_nfs_lock(abs);
}
