// Layer 3: above the message core.
//
// What the sources of the RPC layer share: the decoders of call headers and
// AUTH_SYS credentials (also reached by the fuzz target), and the pieces of
// the dispatch loop that the resumable operations run nested. Not installed.
#ifndef KS_RPC_INTERNAL_H
#define KS_RPC_INTERNAL_H

#include <cstdint>

#include "ks/ks_rpc.h"

namespace ks_rpc {

// RFC 5531 bounds: an opaque_auth body holds at most 400 bytes, an AUTH_SYS
// machine name 255 and its gid list 16.
constexpr unsigned kMaxAuthBytes = MAX_AUTH_BYTES;
constexpr unsigned kMaxMachName = 255;
constexpr unsigned kMaxAuthSysGids = 16;

// The storage of one request's credential: bodies of the credential and the
// verifier, and the decoded AUTH_SYS parameters that point into it.
struct CredArea {
    char cred[kMaxAuthBytes];
    char verf[kMaxAuthBytes];
    char machname[kMaxMachName + 1];
    gid_t gids[kMaxAuthSysGids];
    struct authunix_parms sys;
};

enum class CallStatus {
    kOk,
    kGarbage,      // not a call message, or cut short: dropped
    kRpcMismatch,  // rpcvers other than 2: answered with RPC_MISMATCH
    kBadCred,      // a credential or verifier over its bound: AUTH_BADCRED
};

// Decodes a call header from `xdrs` into `msg`, the credential bodies into
// `area` (rq_cred and rq_verf point there).
CallStatus decode_call(XDR *xdrs, struct rpc_msg *msg, CredArea *area);

// Decodes the AUTH_SYS parameters of a credential body into area->sys:
// false when the body is cut short or exceeds a bound (a 256-byte machine
// name, 17 gids).
bool decode_authsys(const char *body, unsigned length, CredArea *area);

// The dispatch loop's wait: the read set of the transports that may be
// served now (a TCP connection with a request in progress is left out)
// into `set`, its highest descriptor + 1 as the result, and the seconds
// until a listener that backs off may accept again into *backoff (or
// left alone).
int collect_readable(sysutl_fd_set_t *set, long *backoff);
// Closes the TCP connections that have been idle for more than `seconds`
// and serve no request.
void clean_idle(long seconds);
// Monotonic seconds.
long mono_seconds();

// The processing passes in progress, innermost first: each request's
// dispatch pushes one on its frame.
struct Pass {
    int number;
    ks_svcxprt_t *xprt;
    bool waited;      // a wait of this pass has begun
    bool waiting;     // ... and has not ended
    uintptr_t value;  // what the resuming request handed over
    Pass *outer;
};
extern Pass *innermost_pass;
extern int pass_counter;
// Takes the next pass number and pushes `pass` for `xprt`.
void begin_pass(Pass *pass, ks_svcxprt_t *xprt);
void end_pass(Pass *pass);

}  // namespace ks_rpc

#endif
