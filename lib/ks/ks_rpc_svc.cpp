// Layer 3: above the message core.
//
// The RPC server: transports for TCP connections, TCP listeners and UDP
// sockets on libtirpc's XDR memory and record streams, the transport table,
// registrations with rpcbind, the dispatch of requests and their replies
// (RFC 5531), streamed replies, and the dispatch loop.
//
// Each transport kind has a table of operations. A request is served on
// the frame of process_request: its reply context (xid, the UDP peer) is
// the transport's while it is served, and the outer request's context is
// put back when a nested request on the same transport is done, so that a
// procedure that waits in a nested loop still replies to its own caller.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "ks/ks_rpc.h"
#include "ks/stg_heap.h"
#include "ks/sysutl.h"
#include "ks_rpc_internal.h"

namespace {

// A listener accepts connections, a kConn carries TCP requests and replies, and a kDgram is a UDP
// socket. The kind picks the operation table in new_xprt and decides who may be served in a nested
// loop (eligible) and who can be closed as idle.
enum class Kind { kListener, kConn, kDgram };
// What a transport reports after one request: kMoreReqs keeps process_request in its loop, kDied
// makes it mark the transport for destruction.
enum class Stat { kIdle, kMoreReqs, kDied };

// A read or write on a connection that makes no progress for this long
// ends the connection: one stalled peer must not hold up the server.
constexpr int kIoTimeoutMs = 35000;
// A request larger than this ends its connection (a fragment header may
// claim up to 2^31 bytes).
constexpr uint64_t kMaxRequestBytes = 64u << 20;
// Used in place of a size of 0 given to the create functions.
constexpr u_int kDefaultStreamSize = 64 * 1024;
constexpr u_int kDefaultDgramSize = 8800;
// How long a listener rests after accept found no free descriptor.
constexpr long kAcceptBackoffSeconds = 1;

// What a reply needs to reach its caller. It is copied as a whole by process_request, so anything
// a nested request may overwrite belongs here.
struct ReplyContext {
    uint32_t xid;
    struct sockaddr_storage peer;
    socklen_t peerlen;
};

struct Ops;

}  // namespace

// One transport, allocated zeroed by new_xprt. Its address is the handle that the record stream
// passes to conn_read and conn_write, so the object must stay where it is for as long as the
// stream exists.
struct ks_svcxprt {
    Kind kind;
    const Ops *ops;
    int fd;
    // In host byte order; 0 when the local address or its port could not be read.
    int port;
    u_int sendsz;
    u_int recvsz;
    ReplyContext ctx;
    XDR xdrs;  // a connection's record stream; a datagram's memory stream
    bool has_xdrs;
    char *rbuf;  // datagram buffers
    char *sbuf;
    // Monotonic seconds of the creation or the last request received; clean_idle measures from
    // here.
    long last_active;
    // For a listener: the monotonic second before which it is left out of the read set. 0 means no
    // rest.
    long backoff_until;
    int busy;     // requests of this transport being served (nested ones count)
    bool dead;    // destroy once no request is served
    bool broken;  // a connection whose stream can no longer be trusted
    // Bytes received since conn_recv began the current request, checked against kMaxRequestBytes.
    uint64_t request_bytes;
    // Nonzero between ks_svc_sendreply_start and its finish. While it is set, conn_reply leaves
    // the record open and other replies are refused.
    int reply_in_progress;
    // The heap copy of the streamed reply's header, owned by the transport and released by
    // free_pending.
    struct rpc_msg *pending;
};

namespace {

// The operations of one transport kind. recv returns false when there is no request to serve; when
// it returns true, the status tells whether the header was usable. Kinds that lack an operation
// have a stub that returns false or null, so callers need no null checks on the table.
struct Ops {
    bool (*recv)(ks_svcxprt_t *, struct rpc_msg *, ks_rpc::CredArea *, ks_rpc::CallStatus *);
    Stat (*stat)(ks_svcxprt_t *);
    bool (*getargs)(ks_svcxprt_t *, xdrproc_t, void *);
    bool (*reply)(ks_svcxprt_t *, struct rpc_msg *);
    XDR *(*reply_get_xdrs)(ks_svcxprt_t *);
    bool (*reply_finish)(ks_svcxprt_t *);
};

// One registered program version. New entries go to the front of the list, and ks_svc_register
// keeps each pair of program and version unique.
struct Callout {
    rpcprog_t prog;
    rpcvers_t vers;
    ks_svc_dispatch_fn dispatch;
    Callout *next;
};

ks_svcxprt_t **xports;  // SYSUTL_FD_SETSIZE entries, on the first registration
// The highest registered descriptor, or -1 when no transport is registered, which is also how
// ks_svc_run knows it has nothing left to serve.
int max_fd = -1;
// A bit is set here exactly while the matching slot of xports is filled; collect_readable
// dereferences the slot on the strength of the bit alone.
sysutl_fd_set_t active;
Callout *callouts;
bool exit_requested;

bool call_xdr(xdrproc_t proc, XDR *xdrs, void *p)
{
    // The routines take (XDR *, T *); xdrproc_t is declared variadic.
    return reinterpret_cast<bool_t (*)(XDR *, void *)>(proc)(xdrs, p) != 0;
}

// Takes the value by copy because the XDR routine wants an address; this lets callers pass
// enumerators and fields of other integer types.
bool put(XDR *xdrs, uint32_t v)
{
    return xdr_u_int32_t(xdrs, &v) != 0;
}

// The reply message `m` for `xid` (RFC 5531 section 9).
bool encode_reply(XDR *xdrs, uint32_t xid, struct rpc_msg *m)
{
    if (!put(xdrs, xid) || !put(xdrs, REPLY) || !put(xdrs, m->rm_reply.rp_stat))
        return false;
    // An accepted reply carries a verifier before its status, a denied one does not, so the two
    // branches diverge right after rp_stat.
    if (m->rm_reply.rp_stat == MSG_ACCEPTED) {
        struct opaque_auth &verf = m->acpted_rply.ar_verf;
        if (!put(xdrs, verf.oa_flavor) || !put(xdrs, verf.oa_length) ||
            (verf.oa_length > 0 && !xdr_opaque(xdrs, verf.oa_base, verf.oa_length)) ||
            !put(xdrs, m->acpted_rply.ar_stat))
            return false;
        switch (m->acpted_rply.ar_stat) {
        // A null result routine means a reply without results: the message ends after the status.
        case SUCCESS:
            return m->acpted_rply.ar_results.proc == nullptr ||
                   call_xdr(m->acpted_rply.ar_results.proc, xdrs, m->acpted_rply.ar_results.where);
        case PROG_MISMATCH:
            return put(xdrs, m->acpted_rply.ar_vers.low) && put(xdrs, m->acpted_rply.ar_vers.high);
        // The other accept statuses, such as PROC_UNAVAIL or GARBAGE_ARGS, have no body.
        default: return true;
        }
    }
    if (!put(xdrs, m->rjcted_rply.rj_stat))
        return false;
    // A version mismatch is followed by the supported range; any other rejection by the single
    // word that says why authentication failed.
    if (m->rjcted_rply.rj_stat == RPC_MISMATCH)
        return put(xdrs, m->rjcted_rply.rj_vers.low) && put(xdrs, m->rjcted_rply.rj_vers.high);
    return put(xdrs, m->rjcted_rply.rj_why);
}

// Starts an accepted reply with an empty AUTH_NONE verifier. The clearing leaves the result
// routine null and the verifier length 0, so a caller sets just the fields its status needs.
void accepted(struct rpc_msg *m, enum accept_stat stat)
{
    std::memset(m, 0, sizeof *m);
    m->rm_direction = REPLY;
    m->rm_reply.rp_stat = MSG_ACCEPTED;
    m->acpted_rply.ar_verf.oa_flavor = AUTH_NONE;
    m->acpted_rply.ar_stat = stat;
}

void denied(struct rpc_msg *m, enum reject_stat stat)
{
    std::memset(m, 0, sizeof *m);
    m->rm_direction = REPLY;
    m->rm_reply.rp_stat = MSG_DENIED;
    m->rjcted_rply.rj_stat = stat;
}

// Waits up to kIoTimeoutMs for the descriptor. An error or hangup also counts as ready, so that
// the caller's next recv or send reports it. A signal restarts the wait with the full time.
bool wait_fd(int fd, short events)
{
    struct pollfd p = {fd, events, 0};
    for (;;) {
        int n = poll(&p, 1, kIoTimeoutMs);
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// ---- TCP connections ----

int conn_read(void *handle, void *buf, int len)
{
    auto *x = static_cast<ks_svcxprt_t *>(handle);
    for (;;) {
        ssize_t n = ::recv(x->fd, buf, static_cast<size_t>(len), 0);
        if (n > 0) {
            x->request_bytes += static_cast<uint64_t>(n);
            // The count is taken before the test: a total of exactly 67108864 bytes passes, and
            // one byte more ends the connection.
            if (x->request_bytes > kMaxRequestBytes)
                break;
            return static_cast<int>(n);
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_fd(x->fd, POLLIN))
            break;
    }
    x->broken = true;
    return -1;
}

// The record stream's write callback. It returns the full length or -1, because part of a record
// on the wire can't be taken back. Each stall gets its own timeout, so a slow peer that keeps
// reading is not cut off.
int conn_write(void *handle, void *buf, int len)
{
    auto *x = static_cast<ks_svcxprt_t *>(handle);
    const char *p = static_cast<const char *>(buf);
    size_t left = static_cast<size_t>(len);
    while (left > 0) {
        // MSG_NOSIGNAL: a peer that has gone away is an error here, never
        // a SIGPIPE that ends the server.
        ssize_t n = ::send(x->fd, p, left, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_fd(x->fd, POLLOUT))
            continue;
        x->broken = true;
        return -1;
    }
    return len;
}

bool conn_recv(ks_svcxprt_t *x, struct rpc_msg *msg, ks_rpc::CredArea *area,
               ks_rpc::CallStatus *status)
{
    x->xdrs.x_op = XDR_DECODE;
    // A descriptor reported readable may have nothing to read (a new
    // connection on the number of one closed in the same pass): then there
    // is no request, and the read must not wait.
    if (xdrrec_eof(&x->xdrs)) {
        struct pollfd p = {x->fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return false;
    }
    // Reset before the skip, since that call may already read from the socket on behalf of the new
    // request.
    x->request_bytes = 0;
    if (!xdrrec_skiprecord(&x->xdrs))
        return false;
    *status = ks_rpc::decode_call(&x->xdrs, msg, area);
    return !x->broken;
}

Stat conn_stat(ks_svcxprt_t *x)
{
    if (x->broken)
        return Stat::kDied;
    // Requests sent back to back can land in the stream's buffer with one read. select would not
    // report those bytes again, so they must be served before process_request returns.
    return xdrrec_eof(&x->xdrs) ? Stat::kIdle : Stat::kMoreReqs;
}

bool conn_getargs(ks_svcxprt_t *x, xdrproc_t proc, void *args)
{
    x->xdrs.x_op = XDR_DECODE;
    return call_xdr(proc, &x->xdrs, args) && !x->broken;
}

// Sends a reply over the record stream. With no streamed reply in progress the record is closed
// and flushed; otherwise it stays open for more data. A failure breaks the connection, because a
// half-encoded record would misalign all that follows.
bool conn_reply(ks_svcxprt_t *x, struct rpc_msg *m)
{
    // One XDR handle serves both directions, so every user sets the operation first; the last one
    // may have been decoding arguments.
    x->xdrs.x_op = XDR_ENCODE;
    bool ok = encode_reply(&x->xdrs, x->ctx.xid, m);
    if (ok && !x->reply_in_progress)
        ok = xdrrec_endofrecord(&x->xdrs, TRUE) != 0;
    if (!ok)
        x->broken = true;
    return ok && !x->broken;
}

XDR *conn_reply_get_xdrs(ks_svcxprt_t *x)
{
    if (!x->reply_in_progress)
        return nullptr;
    x->xdrs.x_op = XDR_ENCODE;
    return &x->xdrs;
}

// Closes the record that ks_svc_sendreply_start left open and flushes it. The flag is cleared
// first, so the streamed reply counts as over even when the flush fails.
bool conn_reply_finish(ks_svcxprt_t *x)
{
    if (!x->reply_in_progress)
        return false;
    x->reply_in_progress = 0;
    x->xdrs.x_op = XDR_ENCODE;
    bool ok = xdrrec_endofrecord(&x->xdrs, TRUE) != 0 && !x->broken;
    if (!ok)
        x->broken = true;
    return ok;
}

const Ops conn_ops = {conn_recv,  conn_stat,           conn_getargs,
                      conn_reply, conn_reply_get_xdrs, conn_reply_finish};

// ---- UDP sockets ----

bool dgram_recv(ks_svcxprt_t *x, struct rpc_msg *msg, ks_rpc::CredArea *area,
                ks_rpc::CallStatus *status)
{
    ssize_t n;
    do {
        // The length is both input and output of recvfrom, so it is set again for each attempt.
        x->ctx.peerlen = sizeof x->ctx.peer;
        n = ::recvfrom(x->fd, x->rbuf, x->recvsz, MSG_DONTWAIT,
                       reinterpret_cast<struct sockaddr *>(&x->ctx.peer), &x->ctx.peerlen);
    } while (n < 0 && errno == EINTR);
    // An empty datagram is dropped like a failed read. MSG_DONTWAIT makes the call return when the
    // datagram that select reported is no longer there.
    if (n <= 0)
        return false;
    if (x->has_xdrs)
        XDR_DESTROY(&x->xdrs);
    // The stream is bounded by the bytes received, not by the buffer size, so decoding stops at
    // the end of this datagram and can't run into remains of an earlier one.
    xdrmem_create(&x->xdrs, x->rbuf, static_cast<u_int>(n), XDR_DECODE);
    x->has_xdrs = true;
    *status = ks_rpc::decode_call(&x->xdrs, msg, area);
    return true;
}

// One datagram is served per call; select reports the socket again if more are queued.
Stat dgram_stat(ks_svcxprt_t *)
{
    return Stat::kIdle;
}

bool dgram_getargs(ks_svcxprt_t *x, xdrproc_t proc, void *args)
{
    return x->has_xdrs && call_xdr(proc, &x->xdrs, args);
}

// Encodes into sbuf through a stream of its own, which leaves the request's decoding stream alone.
// A reply that does not fit in sendsz fails to encode, and nothing is sent.
bool dgram_reply(ks_svcxprt_t *x, struct rpc_msg *m)
{
    XDR out;
    xdrmem_create(&out, x->sbuf, x->sendsz, XDR_ENCODE);
    bool ok = encode_reply(&out, x->ctx.xid, m);
    // The position is the length of the message; it has to be read before the stream is destroyed.
    size_t len = xdr_getpos(&out);
    XDR_DESTROY(&out);
    if (!ok)
        return false;
    ssize_t n;
    do {
        n = ::sendto(x->fd, x->sbuf, len, MSG_NOSIGNAL,
                     reinterpret_cast<const struct sockaddr *>(&x->ctx.peer), x->ctx.peerlen);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(len);
}

XDR *no_reply_get_xdrs(ks_svcxprt_t *)
{
    return nullptr;
}

bool no_reply_finish(ks_svcxprt_t *)
{
    return false;
}

const Ops dgram_ops = {dgram_recv,  dgram_stat,        dgram_getargs,
                       dgram_reply, no_reply_get_xdrs, no_reply_finish};

// ---- Listeners ----

bool no_recv(ks_svcxprt_t *, struct rpc_msg *, ks_rpc::CredArea *, ks_rpc::CallStatus *)
{
    return false;
}

bool no_getargs(ks_svcxprt_t *, xdrproc_t, void *)
{
    return false;
}

bool no_reply(ks_svcxprt_t *, struct rpc_msg *)
{
    return false;
}

const Ops listener_ops = {no_recv,  dgram_stat,        no_getargs,
                          no_reply, no_reply_get_xdrs, no_reply_finish};

// ---- Transports ----

ks_svcxprt_t *new_xprt(Kind kind, int fd, u_int sendsz, u_int recvsz)
{
    auto *x = static_cast<ks_svcxprt_t *>(stg_malloc(sizeof(ks_svcxprt_t)));
    if (x == nullptr)
        return nullptr;
    std::memset(x, 0, sizeof *x);
    x->kind = kind;
    x->ops = kind == Kind::kConn ? &conn_ops : kind == Kind::kDgram ? &dgram_ops : &listener_ops;
    x->fd = fd;
    x->sendsz = sendsz;
    x->recvsz = recvsz;
    x->last_active = ks_rpc::mono_seconds();
    struct sockaddr_storage local;
    socklen_t len = sizeof local;
    uint16_t port = 0;
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&local), &len) == 0 &&
        sysutl_sockaddr_get_port(reinterpret_cast<struct sockaddr *>(&local), &port) == 0)
        x->port = ntohs(port);
    return x;
}

void free_pending(ks_svcxprt_t *x)
{
    stg_free(x->pending);
    x->pending = nullptr;
}

// Frees the transport and closes its descriptor at once. Call it only when busy is 0, since a
// frame that serves the transport still uses it; ks_svc_destroy and process_request see to that.
void destroy_now(ks_svcxprt_t *x)
{
    // Must come before the close: the slot is found by the descriptor number, which the system may
    // hand out again as soon as it is closed.
    ks_xprt_unregister(x);
    if (x->has_xdrs)
        XDR_DESTROY(&x->xdrs);
    ::close(x->fd);
    stg_free(x->rbuf);
    stg_free(x->sbuf);
    free_pending(x);
    stg_free(x);
}

// A socket of the given type, bound to any IPv4 address and a free port,
// for RPC_ANYSOCK.
int any_socket(int type)
{
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void report_create_failure(const char *what)
{
    imsg_print(IMSG_ERROR, "%s: %s\n", -1, what, imsg_strerror(errno));
}

// Registers the transport or frees it and returns null. The descriptor is left open on failure;
// the create functions close it if they made it themselves.
ks_svcxprt_t *register_or_drop(ks_svcxprt_t *x, const char *what)
{
    if (ks_xprt_register(x))
        return x;
    report_create_failure(what);
    x->fd = -1;  // the caller's socket stays open
    stg_free(x->rbuf);
    stg_free(x->sbuf);
    if (x->has_xdrs)
        XDR_DESTROY(&x->xdrs);
    stg_free(x);
    return nullptr;
}

// Prepares an accepted socket as a connection. Non-blocking mode is required because conn_read and
// conn_write rely on EAGAIN to reach their bounded wait. On failure the descriptor is still the
// caller's to close.
ks_svcxprt_t *new_conn(int fd, u_int sendsz, u_int recvsz)
{
    if (sysutl_set_socket_nonblocking(fd, 1) != 0)
        return nullptr;
    int one = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ks_svcxprt_t *x = new_xprt(Kind::kConn, fd, sendsz, recvsz);
    if (x == nullptr)
        return nullptr;
    x->ctx.peerlen = sizeof x->ctx.peer;
    // The peer is asked once here and stays in the context for the connection's life. A length of
    // 0 marks it unknown, and ks_svc_getcaller then returns null.
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&x->ctx.peer), &x->ctx.peerlen) != 0)
        x->ctx.peerlen = 0;
    xdrrec_create(&x->xdrs, sendsz, recvsz, x, conn_read, conn_write);
    x->has_xdrs = true;
    return x;
}

void accept_one(ks_svcxprt_t *listener)
{
    struct sockaddr_storage addr;
    socklen_t len = sizeof addr;
    int fd = sysutl_accept(listener->fd, reinterpret_cast<struct sockaddr *>(&addr), &len);
    if (fd < 0) {
        // With no descriptor or memory to spare, the pending connection stays queued and the
        // listener stays readable. Without the rest, the loop would spin on it. Other accept
        // failures are simply dropped.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            listener->backoff_until = ks_rpc::mono_seconds() + kAcceptBackoffSeconds;
        return;
    }
    // Such a number has no slot in xports and no bit in the descriptor sets.
    if (fd >= SYSUTL_FD_SETSIZE) {
        ::close(fd);
        return;
    }
    ks_svcxprt_t *x = new_conn(fd, listener->sendsz, listener->recvsz);
    if (x == nullptr || !ks_xprt_register(x)) {
        if (x != nullptr) {
            XDR_DESTROY(&x->xdrs);
            stg_free(x);
        }
        ::close(fd);
    }
}

// Used for the error replies, whose callers get no result. A failed send on a connection is still
// noticed, because conn_reply marks it broken.
void reply_with(ks_svcxprt_t *x, struct rpc_msg *m)
{
    if (x->reply_in_progress)
        return;  // a streamed reply holds the record open
    (void)x->ops->reply(x, m);
}

// Serves one decoded call.
void serve(ks_svcxprt_t *x, struct rpc_msg *msg, ks_rpc::CredArea *area, ks_rpc::CallStatus st)
{
    struct rpc_msg r;
    if (st == ks_rpc::CallStatus::kGarbage)
        return;
    // Answered before any other field of the call is used; low and high are both 2, the one
    // message version spoken here.
    if (st == ks_rpc::CallStatus::kRpcMismatch) {
        denied(&r, RPC_MISMATCH);
        r.rjcted_rply.rj_vers.low = RPC_MSG_VERSION;
        r.rjcted_rply.rj_vers.high = RPC_MSG_VERSION;
        reply_with(x, &r);
        return;
    }
    ks_svc_req_t req;
    req.rq_prog = msg->rm_call.cb_prog;
    req.rq_vers = msg->rm_call.cb_vers;
    req.rq_proc = msg->rm_call.cb_proc;
    req.rq_cred = msg->rm_call.cb_cred;
    req.rq_clntcred = nullptr;
    req.rq_xprt = x;
    // Settles the credential before the program lookup. AUTH_SYS must decode, and its parameters
    // then live in the caller's area until the request ends; AUTH_NONE passes with no parameters;
    // any other flavor is rejected.
    enum auth_stat why = AUTH_OK;
    if (st == ks_rpc::CallStatus::kBadCred)
        why = AUTH_BADCRED;
    else if (req.rq_cred.oa_flavor == AUTH_SYS) {
        if (ks_rpc::decode_authsys(req.rq_cred.oa_base, req.rq_cred.oa_length, area))
            req.rq_clntcred = &area->sys;
        else
            why = AUTH_BADCRED;
    } else if (req.rq_cred.oa_flavor != AUTH_NONE)
        why = AUTH_REJECTEDCRED;
    if (why != AUTH_OK) {
        ks_svcerr_auth(x, why);
        return;
    }
    bool prog_found = false;
    // The range starts inverted so that the first version found sets both ends. With versions 2
    // and 4 registered and 3 called, the loop leaves low 2 and high 4, which go into the
    // PROG_MISMATCH reply.
    rpcvers_t low = ~rpcvers_t{0}, high = 0;
    for (Callout *c = callouts; c != nullptr; c = c->next) {
        if (c->prog != req.rq_prog)
            continue;
        if (c->vers == req.rq_vers) {
            c->dispatch(&req, x);
            return;
        }
        prog_found = true;
        low = c->vers < low ? c->vers : low;
        high = c->vers > high ? c->vers : high;
    }
    if (prog_found)
        ks_svcerr_progvers(x, low, high);
    else
        ks_svcerr_noprog(x);
}

// Serves what is ready on one transport: one accept for a listener, one datagram, or the buffered
// requests of a connection. It can be entered again for a UDP socket or a listener while an outer
// frame is still serving it, so busy counts the frames and the context is kept on this one.
void process_request(ks_svcxprt_t *x)
{
    ks_rpc::Pass pass;
    ks_rpc::begin_pass(&pass, x);
    ReplyContext saved = x->ctx;
    ++x->busy;
    if (x->kind == Kind::kListener) {
        accept_one(x);
    } else {
        Stat stat;
        do {
            struct rpc_msg msg;
            ks_rpc::CredArea area;
            ks_rpc::CallStatus st = ks_rpc::CallStatus::kGarbage;
            if (x->ops->recv(x, &msg, &area, &st)) {
                x->last_active = ks_rpc::mono_seconds();
                // A dropped message was not decoded far enough to rely on its xid, and gets no
                // reply that would need one.
                if (st != ks_rpc::CallStatus::kGarbage)
                    x->ctx.xid = msg.rm_xid;
                serve(x, &msg, &area, st);
                if (x->reply_in_progress) {
                    // The procedure began a streamed reply and never ended
                    // it: the record can't be completed, so the connection
                    // goes.
                    x->reply_in_progress = 0;
                    free_pending(x);
                    x->broken = true;
                }
            }
            // For a connection this also moves past the rest of the request just served. A
            // procedure may have called ks_svc_destroy meanwhile, hence the test of dead before
            // the next round.
            stat = x->ops->stat(x);
        } while (stat == Stat::kMoreReqs && !x->dead);
        if (stat == Stat::kDied)
            x->dead = true;
    }
    --x->busy;
    x->ctx = saved;
    ks_rpc::end_pass(&pass);
    // Only the outermost frame gets here with busy at 0. The transport may be gone afterwards, so
    // nothing may touch it past this point.
    if (x->busy == 0 && x->dead)
        destroy_now(x);
}

bool eligible(const ks_svcxprt_t *x, long now, long *backoff)
{
    // A busy connection is left out because a nested request would read from the same record
    // stream as the procedure in progress. A UDP socket has no such limit here.
    if (x->dead || (x->kind == Kind::kConn && x->busy > 0))
        return false;
    if (x->kind == Kind::kListener && x->backoff_until > now) {
        // Keeps the shortest rest among the listeners, with a negative value meaning none yet.
        // With now at 100 and backoff_until at 101, one second is reported.
        long left = x->backoff_until - now;
        if (*backoff < 0 || left < *backoff)
            *backoff = left;
        return false;
    }
    return true;
}

// Maps the socket's family and protocol to a netconfig entry; any protocol other than TCP is taken
// as UDP. The result is null for other families, and otherwise must be released with
// freenetconfigent.
const struct netconfig *netconfig_for(int family, int protocol)
{
    const char *id = nullptr;
    if (family == AF_INET)
        id = protocol == IPPROTO_TCP ? "tcp" : "udp";
    else if (family == AF_INET6)
        id = protocol == IPPROTO_TCP ? "tcp6" : "udp6";
    return id == nullptr ? nullptr : getnetconfigent(id);
}

}  // namespace

namespace ks_rpc {

long mono_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec);
}

int collect_readable(sysutl_fd_set_t *set, long *backoff)
{
    sysutl_fd_zero(set);
    long now = mono_seconds();
    int n = 0;
    for (int fd = 0; fd <= max_fd; ++fd) {
        if (sysutl_fd_isset(fd, &active) && eligible(xports[fd], now, backoff)) {
            sysutl_fd_set(fd, set);
            // Descriptors are visited in ascending order, so the last one taken decides: with 3
            // and 7 eligible the result is 8. It is 0 when none is.
            n = fd + 1;
        }
    }
    return n;
}

// The bound is exclusive: with 30 seconds, a connection idle for 30 stays and one idle for 31
// goes. Closing one may lower max_fd, which the loop reads again on each round.
void clean_idle(long seconds)
{
    long now = mono_seconds();
    for (int fd = 0; fd <= max_fd; ++fd) {
        ks_svcxprt_t *x = xports[fd];
        if (x != nullptr && x->kind == Kind::kConn && x->busy == 0 &&
            now - x->last_active > seconds)
            destroy_now(x);
    }
}

}  // namespace ks_rpc

extern "C" {

// Enters the transport in the table and the active set. It returns 0 without having entered it
// when the table can't be allocated or the descriptor is out of range (EBADF); the transport then
// remains the caller's.
int ks_xprt_register(ks_svcxprt_t *xprt)
{
    if (xports == nullptr) {
        size_t size = SYSUTL_FD_SETSIZE * sizeof(ks_svcxprt_t *);
        xports = static_cast<ks_svcxprt_t **>(stg_malloc(size));
        if (xports == nullptr)
            return 0;
        std::memset(xports, 0, size);
        sysutl_fd_zero(&active);
    }
    int fd = xprt->fd;
    if (fd < 0 || fd >= SYSUTL_FD_SETSIZE) {
        errno = EBADF;
        return 0;
    }
    xports[fd] = xprt;
    if (fd > max_fd)
        max_fd = fd;
    sysutl_fd_set(fd, &active);
    (void)sysutl_set_cloexec_file(fd, 1);
    return 1;
}

void ks_xprt_unregister(ks_svcxprt_t *xprt)
{
    int fd = xprt->fd;
    // The slot is cleared only if it holds this very transport, so a transport that was not
    // registered, or whose number now belongs to another, removes nothing.
    if (xports == nullptr || fd < 0 || fd >= SYSUTL_FD_SETSIZE || xports[fd] != xprt)
        return;
    xports[fd] = nullptr;
    sysutl_fd_clr(fd, &active);
    // Keeps max_fd exact: with 3 and 7 registered, removing 7 brings it to 3, and removing 3 then
    // brings it to -1.
    while (max_fd >= 0 && xports[max_fd] == nullptr)
        --max_fd;
}

// Creates a listener. The sizes are not used by the listener itself; accept_one hands them to the
// record stream of each connection.
ks_svcxprt_t *ks_svctcp_create(int sock, u_int sendsz, u_int recvsz)
{
    // A socket made here is closed again on failure; one passed in stays open for the caller.
    bool owned = sock == RPC_ANYSOCK;
    if (owned && (sock = any_socket(SOCK_STREAM)) < 0) {
        report_create_failure("ks_svctcp_create: socket");
        return nullptr;
    }
    // Non-blocking, because a client may be gone between select and accept, and accept would then
    // hold up the loop.
    if (::listen(sock, SOMAXCONN) != 0 || sysutl_set_socket_nonblocking(sock, 1) != 0) {
        report_create_failure("ks_svctcp_create: listen");
        if (owned)
            ::close(sock);
        return nullptr;
    }
    ks_svcxprt_t *x = new_xprt(Kind::kListener, sock, sendsz ? sendsz : kDefaultStreamSize,
                               recvsz ? recvsz : kDefaultStreamSize);
    if (x != nullptr)
        x = register_or_drop(x, "ks_svctcp_create");
    if (x == nullptr && owned)
        ::close(sock);
    return x;
}

ks_svcxprt_t *ks_svcudp_bufcreate(int sock, u_int sendsz, u_int recvsz)
{
    bool owned = sock == RPC_ANYSOCK;
    if (owned && (sock = any_socket(SOCK_DGRAM)) < 0) {
        report_create_failure("ks_svcudp_create: socket");
        return nullptr;
    }
    sendsz = sendsz ? sendsz : kDefaultDgramSize;
    recvsz = recvsz ? recvsz : kDefaultDgramSize;
    ks_svcxprt_t *x = new_xprt(Kind::kDgram, sock, sendsz, recvsz);
    if (x != nullptr) {
        x->rbuf = static_cast<char *>(stg_malloc(recvsz));
        x->sbuf = static_cast<char *>(stg_malloc(sendsz));
        if (x->rbuf == nullptr || x->sbuf == nullptr) {
            stg_free(x->rbuf);
            stg_free(x->sbuf);
            stg_free(x);
            x = nullptr;
        } else {
            x = register_or_drop(x, "ks_svcudp_create");
        }
    }
    if (x == nullptr && owned)
        ::close(sock);
    return x;
}

ks_svcxprt_t *ks_svcudp_create(int sock)
{
    return ks_svcudp_bufcreate(sock, 0, 0);
}

// Defers the destruction while a request is being served, so a procedure may destroy the transport
// it is called on; process_request then finishes the job.
void ks_svc_destroy(ks_svcxprt_t *xprt)
{
    if (xprt == nullptr)
        return;
    if (xprt->busy > 0)
        xprt->dead = true;
    else
        destroy_now(xprt);
}

int ks_svc_fd(const ks_svcxprt_t *xprt)
{
    return xprt->fd;
}

int ks_svc_port(const ks_svcxprt_t *xprt)
{
    return xprt->port;
}

// The pointer leads into the transport's context: it is valid while the transport lives, and on a
// UDP socket its contents change with the next datagram.
const struct sockaddr *ks_svc_getcaller(const ks_svcxprt_t *xprt)
{
    if (xprt == nullptr || xprt->ctx.peerlen == 0)
        return nullptr;
    return reinterpret_cast<const struct sockaddr *>(&xprt->ctx.peer);
}

int ks_svc_is_stream(const ks_svcxprt_t *xprt)
{
    return xprt != nullptr && xprt->kind == Kind::kConn;
}

bool_t ks_svc_register(ks_svcxprt_t *xprt, rpcprog_t prog, rpcvers_t vers,
                       ks_svc_dispatch_fn dispatch, int protocol)
{
    Callout *found = nullptr;
    for (Callout *c = callouts; c != nullptr; c = c->next)
        if (c->prog == prog && c->vers == vers)
            found = c;
    // Registering the same dispatch function again is accepted, for instance to add the rpcbind
    // entry for a second protocol. A different function for the same program and version is
    // refused.
    if (found != nullptr && found->dispatch != dispatch)
        return FALSE;
    if (found == nullptr) {
        auto *c = static_cast<Callout *>(stg_malloc(sizeof(Callout)));
        if (c == nullptr)
            return FALSE;
        *c = Callout{prog, vers, dispatch, callouts};
        callouts = c;
    }
    // Protocol 0 asks for local dispatch only, with no entry in rpcbind; the transport is not
    // looked at in that case.
    if (protocol == 0)
        return TRUE;
    struct sockaddr_storage local;
    socklen_t len = sizeof local;
    if (getsockname(xprt->fd, reinterpret_cast<struct sockaddr *>(&local), &len) != 0)
        return FALSE;
    const struct netconfig *nconf = netconfig_for(local.ss_family, protocol);
    if (nconf == nullptr)
        return FALSE;
    struct netbuf nb = {len, len, &local};
    bool_t ok = rpcb_set(prog, vers, nconf, &nb);
    freenetconfigent(const_cast<struct netconfig *>(nconf));
    return ok;
}

void ks_svc_unregister(rpcprog_t prog, rpcvers_t vers)
{
    // Walks the links rather than the entries, so removing the head needs no special case: the
    // link that led to the entry is pointed past it.
    for (Callout **p = &callouts; *p != nullptr;) {
        Callout *c = *p;
        if (c->prog == prog && c->vers == vers) {
            *p = c->next;
            stg_free(c);
        } else {
            p = &c->next;
        }
    }
    (void)rpcb_unset(prog, vers, nullptr);
}

bool_t ks_svc_getargs(ks_svcxprt_t *xprt, xdrproc_t xargs, void *args)
{
    return xprt->ops->getargs(xprt, xargs, args);
}

// Frees what decoding allocated inside the arguments. An XDR_FREE pass reads no stream, so an
// otherwise empty handle is enough.
bool_t ks_svc_freeargs(ks_svcxprt_t *, xdrproc_t xargs, void *args)
{
    XDR x;
    std::memset(&x, 0, sizeof x);
    x.x_op = XDR_FREE;
    return call_xdr(xargs, &x, args);
}

bool_t ks_svc_sendreply(ks_svcxprt_t *xprt, xdrproc_t xres, void *results)
{
    if (xprt->reply_in_progress)
        return FALSE;  // a streamed reply holds the record open
    struct rpc_msg r;
    accepted(&r, SUCCESS);
    r.acpted_rply.ar_results.where = static_cast<caddr_t>(results);
    r.acpted_rply.ar_results.proc = xres;
    return xprt->ops->reply(xprt, &r);
}

void ks_svcerr_noproc(ks_svcxprt_t *xprt)
{
    struct rpc_msg r;
    accepted(&r, PROC_UNAVAIL);
    reply_with(xprt, &r);
}

void ks_svcerr_decode(ks_svcxprt_t *xprt)
{
    struct rpc_msg r;
    accepted(&r, GARBAGE_ARGS);
    reply_with(xprt, &r);
}

void ks_svcerr_systemerr(ks_svcxprt_t *xprt)
{
    struct rpc_msg r;
    accepted(&r, SYSTEM_ERR);
    reply_with(xprt, &r);
}

void ks_svcerr_noprog(ks_svcxprt_t *xprt)
{
    struct rpc_msg r;
    accepted(&r, PROG_UNAVAIL);
    reply_with(xprt, &r);
}

void ks_svcerr_progvers(ks_svcxprt_t *xprt, rpcvers_t low, rpcvers_t high)
{
    struct rpc_msg r;
    accepted(&r, PROG_MISMATCH);
    r.acpted_rply.ar_vers.low = low;
    r.acpted_rply.ar_vers.high = high;
    reply_with(xprt, &r);
}

void ks_svcerr_auth(ks_svcxprt_t *xprt, enum auth_stat why)
{
    struct rpc_msg r;
    denied(&r, AUTH_ERROR);
    r.rjcted_rply.rj_why = why;
    reply_with(xprt, &r);
}

void ks_svcerr_weakauth(ks_svcxprt_t *xprt)
{
    ks_svcerr_auth(xprt, AUTH_TOOWEAK);
}

// Begins a reply whose results are sent in pieces. After it succeeds, the caller encodes more
// through ks_svc_sendreply_get_xdrs and must call ks_svc_sendreply_finish before the procedure
// returns, or process_request drops the connection. Only TCP connections can do this.
bool_t ks_svc_sendreply_start(ks_svcxprt_t *xprt, xdrproc_t xres, void *results)
{
    if (xprt == nullptr || xprt->kind != Kind::kConn || xprt->reply_in_progress)
        return FALSE;
    auto *m = static_cast<struct rpc_msg *>(stg_malloc(sizeof(struct rpc_msg)));
    if (m == nullptr)
        return FALSE;
    accepted(m, SUCCESS);
    m->rm_xid = xprt->ctx.xid;
    m->acpted_rply.ar_results.where = static_cast<caddr_t>(results);
    m->acpted_rply.ar_results.proc = xres;
    xprt->pending = m;
    // Set before the reply is encoded, since conn_reply looks at it to decide whether to end the
    // record.
    xprt->reply_in_progress = 1;
    if (xprt->ops->reply(xprt, m))
        return TRUE;
    xprt->reply_in_progress = 0;
    free_pending(xprt);
    return FALSE;
}

XDR *ks_svc_sendreply_get_xdrs(ks_svcxprt_t *xprt)
{
    return xprt == nullptr ? nullptr : xprt->ops->reply_get_xdrs(xprt);
}

// Encodes a last piece if data is given, then ends the record. With null data the record is just
// closed. The pending header is freed on success and failure alike.
bool_t ks_svc_sendreply_finish(ks_svcxprt_t *xprt, xdrproc_t xres, void *data)
{
    if (xprt == nullptr)
        return FALSE;
    bool ok = xprt->reply_in_progress != 0;
    if (ok && data != nullptr) {
        XDR *xdrs = xprt->ops->reply_get_xdrs(xprt);
        ok = xdrs != nullptr && call_xdr(xres, xdrs, data) && !xprt->broken;
        // Part of the piece may already be in the record, so it can't be completed as a valid
        // reply; the connection is given up instead.
        if (!ok) {
            xprt->reply_in_progress = 0;
            xprt->broken = true;
        }
    }
    if (ok)
        ok = xprt->ops->reply_finish(xprt);
    free_pending(xprt);
    return ok;
}

void ks_svc_getreqset(sysutl_fd_set_t *readfds)
{
    for (int fd = 0; fd <= max_fd; ++fd) {
        if (!sysutl_fd_isset(fd, readfds))
            continue;
        ks_svcxprt_t *x = xports[fd];
        long ignored = -1;
        // The set was computed before this pass began. A request served earlier in the loop may
        // have destroyed this transport, or an outer frame may be busy with it, so both are
        // checked again.
        if (x != nullptr && eligible(x, ks_rpc::mono_seconds(), &ignored))
            process_request(x);
    }
}

void ks_svc_exit(void)
{
    exit_requested = true;
}

// Serves until ks_svc_exit is called, no transport is left, or select fails for a reason other
// than a signal. The exit flag is tested between rounds, so the requests of the current round are
// still served.
void ks_svc_run(void)
{
    exit_requested = false;
    while (!exit_requested) {
        sysutl_fd_set_t set;
        long backoff = -1;
        int nfds = ks_rpc::collect_readable(&set, &backoff);
        // An empty read set alone does not end the loop, since a listener may be resting or a
        // connection busy in an outer frame; there must be no transport registered at all.
        if (nfds == 0 && backoff < 0 && max_fd < 0)
            return;
        // Wakes when the first resting listener may accept again, or after 30 seconds so that idle
        // connections are looked at.
        struct timeval tv = {backoff >= 0 ? backoff : 30, 0};
        int n = sysutl_select(nfds, &set, nullptr, nullptr, &tv);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            imsg_print(IMSG_WARNING, "ks_svc_run: - select failed\n", -1);
            return;
        }
        if (n == 0)
            ks_rpc::clean_idle(30);
        else
            ks_svc_getreqset(&set);
    }
}

}  // extern "C"
