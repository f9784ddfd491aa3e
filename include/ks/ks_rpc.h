/* Layer 3: above the message core. */
/* ks_rpc: the library's ONC RPC layer (RFC 5531, rpcbind RFC 1833).
 *
 * Clients are libtirpc's, under ks_ names, plus constructors by socket
 * address for IPv4 and IPv6. The server side is the library's own, on
 * libtirpc's XDR streams, record marking and rpcbind calls: transports for
 * TCP connections (and their listening sockets) and UDP sockets, kept in a
 * table indexed by descriptor (16384 entries; descriptors beyond cannot be
 * registered), a dispatch loop, and two additions:
 *
 * - resumable operations: a procedure takes a key (ks_svc_resume_get_key),
 *   hands it to a party that will call back, and suspends itself
 *   (ks_svc_resume_operation with KS_SVC_RESUME_WAIT) in a nested dispatch
 *   loop; the procedure serving the callback resumes it with a value
 *   (KS_SVC_RESUME_RESUME); the waiting procedure reads that value
 *   (KS_SVC_RESUME_GET). A key is "<pid>.<check>.<pass>": the check is a
 *   number derived from a secret of this process, so that a key is
 *   accepted only as this process issued it. Waits nest: each has its own
 *   number and value, and ends (resumed or timed out) before the wait that
 *   it interrupted can return.
 * - streamed replies on a TCP connection: ks_svc_sendreply_start writes
 *   the reply header and a first part, the procedure writes any amount
 *   more through ks_svc_sendreply_get_xdrs (record marking sends full
 *   fragments as the buffer fills), and ks_svc_sendreply_finish ends the
 *   record. On a UDP transport these operations fail.
 *
 * A procedure that suspends must take its arguments (ks_svc_getargs)
 * first: a nested request on the same UDP socket reuses its buffer. While a
 * request of a TCP connection is being served (also while it waits), no
 * further request of that connection is read, and the connection is never
 * closed as idle. A procedure must not leave the dispatch by pfm_raise.
 *
 * Threads: the server's transport table, registrations, dispatch loop and
 * resume state are process-wide and take no lock. One thread runs the loop
 * (ks_svc_run, or ks_svc_getreqset from a loop of its own) and serves every
 * request, nested loops included, on its own stack; no other thread calls
 * the server operations while it runs. Threads serialise their other
 * library calls through the library critical section
 * (vxthread_enter_critical_section / vxthread_leave_critical_section).
 * Client handles are libtirpc's: one handle is used by one thread at a
 * time. */
#ifndef KS_KS_RPC_H
#define KS_KS_RPC_H

#include <netinet/in.h>
#include <rpc/rpc.h>
#include <stdint.h>
#include <sys/socket.h>

#include "ks/ks_api.h"
#include "ks/sysutl.h"

KS_BEGIN_DECLS

/* ---- Clients (libtirpc's) ---- */

/* The creation error of the calling thread: what the last failed client
 * constructor left (libtirpc's rpc_createerr, which libtirpc defines as a
 * macro: it is set aside to name the record's type). */
#pragma push_macro("rpc_createerr")
#undef rpc_createerr
KS_API struct rpc_createerr *ks_rpc_createerr_get(void);
#pragma pop_macro("rpc_createerr")
#define ks_rpc_createerr (*ks_rpc_createerr_get())

/* libtirpc's constructors (clnt_create, clnttcp_create, clntudp_create,
 * clntudp_bufcreate): a client handle, released with ks_clnt_destroy; null
 * with ks_rpc_createerr set. */
KS_API CLIENT *ks_clnt_create(const char *host, rpcprog_t prog, rpcvers_t vers,
                              const char *nettype);
KS_API CLIENT *ks_clnttcp_create(struct sockaddr_in *addr, rpcprog_t prog, rpcvers_t vers,
                                 int *sock, u_int sendsz, u_int recvsz);
KS_API CLIENT *ks_clntudp_create(struct sockaddr_in *addr, rpcprog_t prog, rpcvers_t vers,
                                 struct timeval wait, int *sock);
KS_API CLIENT *ks_clntudp_bufcreate(struct sockaddr_in *addr, rpcprog_t prog, rpcvers_t vers,
                                    struct timeval wait, int *sock, u_int sendsz, u_int recvsz);

/* A TCP client for an IPv6 address that carries its port (port 0: null,
 * errno EINVAL, RPC_SYSTEMERROR; no rpcbind lookup). With *sock -1 a new
 * socket is made, bound to a reserved port when the process may, owned by
 * the client (closed by ks_clnt_destroy), close-on-exec, and stored in
 * *sock; otherwise *sock is used and stays the caller's. TCP_NODELAY is set.
 * `unused` is ignored. The client handle, released with ks_clnt_destroy;
 * null with ks_rpc_createerr set (an owned socket is then closed). */
KS_API CLIENT *ks_clnttcp_create_ipv6(struct sockaddr_in6 *addr, rpcprog_t prog, rpcvers_t vers,
                                      long unused, int *sock, u_int sendsz, u_int recvsz);
/* The same over UDP, with `wait` as the retry time-out. */
KS_API CLIENT *ks_clntudp_create_ipv6(struct sockaddr_in6 *addr, rpcprog_t prog, rpcvers_t vers,
                                      struct timeval wait, int *sock, u_int sendsz, u_int recvsz);
/* By socket address: IPv4 through ks_clnttcp_create (a port of 0 asks
 * rpcbind), IPv6 through ks_clnttcp_create_ipv6; another family gives null
 * with RPC_UNKNOWNADDR. The UDP form uses buffers of 8800 bytes. */
KS_API CLIENT *ks_clnttcp_create_sockaddr(struct sockaddr *addr, rpcprog_t prog, rpcvers_t vers,
                                          int *sock, u_int sendsz, u_int recvsz);
KS_API CLIENT *ks_clntudp_create_sockaddr(struct sockaddr *addr, rpcprog_t prog, rpcvers_t vers,
                                          struct timeval wait, int *sock);

/* clnt_call and clnt_destroy as functions. */
KS_API enum clnt_stat ks_clnt_call(CLIENT *clnt, rpcproc_t proc, xdrproc_t xargs, void *args,
                                   xdrproc_t xres, void *res, struct timeval timeout);
KS_API void ks_clnt_destroy(CLIENT *clnt);

/* Binds `sock` to a free reserved port (below 1024) of its family: 0, or
 * -1 with errno (EACCES without the privilege). */
KS_API int ks_bindresvport(int sock);

/* libtirpc's XDR memory and record streams. */
KS_API void ks_xdrmem_create(XDR *xdrs, char *addr, u_int size, enum xdr_op op);
KS_API void ks_xdrrec_create(XDR *xdrs, u_int sendsz, u_int recvsz, void *handle,
                             int (*readit)(void *, void *, int),
                             int (*writeit)(void *, void *, int));

/* ---- Server ---- */

/* A server transport: opaque, made by ks_svctcp_create or
 * ks_svcudp_create, released by ks_svc_destroy. */
typedef struct ks_svcxprt ks_svcxprt_t;

/* The request being served, as the dispatch routine gets it. rq_cred is
 * the credential as it came (flavour, body, length). For AUTH_SYS,
 * rq_clntcred points to the decoded parameters (struct authunix_parms:
 * machine name, uid, gid and at most 16 gids, as RFC 5531 bounds them);
 * for other flavours it is null. The record and what it points to live
 * until the dispatch routine returns. */
typedef struct ks_svc_req {
    rpcprog_t rq_prog;
    rpcvers_t rq_vers;
    rpcproc_t rq_proc;
    struct opaque_auth rq_cred;
    void *rq_clntcred;
    ks_svcxprt_t *rq_xprt;
} ks_svc_req_t;

typedef void (*ks_svc_dispatch_fn)(ks_svc_req_t *req, ks_svcxprt_t *xprt);

/* Transports. `sock` RPC_ANYSOCK makes an IPv4 socket bound to any
 * address and a free port; otherwise `sock` (IPv4 or IPv6, bound or not) is
 * taken over and closed by ks_svc_destroy. A TCP socket is listened on; its
 * connections get transports of their own with the same buffer sizes (0:
 * defaults). The transport, registered in the table; null on failure
 * (message printed; a socket of the caller's stays open). */
KS_API ks_svcxprt_t *ks_svctcp_create(int sock, u_int sendsz, u_int recvsz);
KS_API ks_svcxprt_t *ks_svcudp_bufcreate(int sock, u_int sendsz, u_int recvsz);
KS_API ks_svcxprt_t *ks_svcudp_create(int sock);
/* Unregisters and closes the transport; one whose request is being served
 * is closed when that request is done. */
KS_API void ks_svc_destroy(ks_svcxprt_t *xprt);
/* The transport's descriptor, its local port (host order), and the address
 * of the peer of the request being served (of the connection, for TCP;
 * owned by the transport, valid while the request is served). */
KS_API int ks_svc_fd(const ks_svcxprt_t *xprt);
KS_API int ks_svc_port(const ks_svcxprt_t *xprt);
KS_API const struct sockaddr *ks_svc_getcaller(const ks_svcxprt_t *xprt);
/* 1 for a TCP connection, 0 otherwise. */
KS_API int ks_svc_is_stream(const ks_svcxprt_t *xprt);

/* Serves program `prog` version `vers` on `xprt` with `dispatch`; with
 * `protocol` IPPROTO_TCP or IPPROTO_UDP also registers the transport's port
 * with rpcbind (for its address family); 0 registers nothing. TRUE, or
 * FALSE when the rpcbind registration failed or the program is served by
 * another routine. */
KS_API bool_t ks_svc_register(ks_svcxprt_t *xprt, rpcprog_t prog, rpcvers_t vers,
                              ks_svc_dispatch_fn dispatch, int protocol);
/* Forgets every registration of `prog` / `vers`, here and with rpcbind. */
KS_API void ks_svc_unregister(rpcprog_t prog, rpcvers_t vers);

/* The transport table: stores `xprt` at its descriptor and makes the
 * descriptor close-on-exec. ks_xprt_register fails (0, errno EBADF for a
 * descriptor of 16384 or more, ENOMEM) or gives 1. */
KS_API int ks_xprt_register(ks_svcxprt_t *xprt);
KS_API void ks_xprt_unregister(ks_svcxprt_t *xprt);

/* Decodes / frees the arguments of the request being served. TRUE or
 * FALSE. */
KS_API bool_t ks_svc_getargs(ks_svcxprt_t *xprt, xdrproc_t xargs, void *args);
KS_API bool_t ks_svc_freeargs(ks_svcxprt_t *xprt, xdrproc_t xargs, void *args);
/* A successful reply with `results`. FALSE when it could not be sent (a
 * TCP connection is then closed after the request: its stream would hold a
 * broken record). */
KS_API bool_t ks_svc_sendreply(ks_svcxprt_t *xprt, xdrproc_t xres, void *results);
/* Error replies (RFC 5531). */
KS_API void ks_svcerr_noproc(ks_svcxprt_t *xprt);
KS_API void ks_svcerr_decode(ks_svcxprt_t *xprt);
KS_API void ks_svcerr_systemerr(ks_svcxprt_t *xprt);
KS_API void ks_svcerr_noprog(ks_svcxprt_t *xprt);
KS_API void ks_svcerr_progvers(ks_svcxprt_t *xprt, rpcvers_t low, rpcvers_t high);
KS_API void ks_svcerr_auth(ks_svcxprt_t *xprt, enum auth_stat why);
KS_API void ks_svcerr_weakauth(ks_svcxprt_t *xprt);

/* Serves the readable descriptors of `readfds`. */
KS_API void ks_svc_getreqset(sysutl_fd_set_t *readfds);
/* The dispatch loop: serves requests until ks_svc_exit is called from a
 * procedure (or no transport is left). */
KS_API void ks_svc_run(void);
KS_API void ks_svc_exit(void);

/* ---- Resumable operations ---- */

#define KS_SVC_RESUME_KEY_SIZE 80
#define KS_SVC_RESUME_WAIT 0
#define KS_SVC_RESUME_RESUME 1
#define KS_SVC_RESUME_GET 2

#define KS_SVC_RESUME_DONE 0
#define KS_SVC_RESUME_BADKEY 1       /* not "%d.%d.%d" */
#define KS_SVC_RESUME_OTHERPROCESS 2 /* the key belongs to another process */
#define KS_SVC_RESUME_NOTWAITING 3   /* no such operation (or not this process's key) */
#define KS_SVC_RESUME_NOTRESUMED 6   /* the wait timed out or failed */
#define KS_SVC_RESUME_BADOP 7

/* The key of the request being served on `xprt` (or of the last pass, for
 * another transport) into `buf` (at least KS_SVC_RESUME_KEY_SIZE bytes).
 * 1. */
KS_API int ks_svc_resume_get_key(ks_svcxprt_t *xprt, char *buf);
/* WAIT: suspends until resumed with a non-zero value or timed out; RESUME:
 * hands *value to the waiting operation of `key`; GET: the value handed
 * over (after a wait of that key) or else that request's transport, into
 * *value. A result code above. */
KS_API int ks_svc_resume_operation(int op, const char *key, uintptr_t *value);
/* The time a wait lasts, in seconds (315 at start); 0 or less is ignored. */
KS_API void ks_svc_resume_set_timeout(int seconds);
/* Serves requests in a nested loop until the operation of pass `pass` is
 * resumed (1) or the time-out passes or select fails (0). */
KS_API int ks_svc_run_until_resume(int pass);

/* ---- Streamed replies (TCP connections only) ---- */

/* Writes the reply header and `results` without ending the record. TRUE;
 * FALSE on a UDP transport, when a reply is in progress already, or when
 * the write failed (the connection is then closed after the request). */
KS_API bool_t ks_svc_sendreply_start(ks_svcxprt_t *xprt, xdrproc_t xres, void *results);
/* The stream to write further parts with, while a streamed reply is in
 * progress (owned by the transport); null otherwise. */
KS_API XDR *ks_svc_sendreply_get_xdrs(ks_svcxprt_t *xprt);
/* Writes `data` (when not null) and ends the record. TRUE; FALSE without a
 * reply in progress or when a write failed (the connection is closed after
 * the request). The reply is over in any case. */
KS_API bool_t ks_svc_sendreply_finish(ks_svcxprt_t *xprt, xdrproc_t xres, void *data);

KS_END_DECLS

#endif
