// Layer 3: above the message core.
//
// Decoders of what a peer sends before any procedure runs: the call header
// (RFC 5531 section 9) and the AUTH_SYS credential body (RFC 5531 appendix
// A). Both read into fixed storage and refuse whatever exceeds the bounds
// of the RFC, so that a peer's claimed lengths never size an allocation.
#include <cstring>

#include "ks_rpc_internal.h"

namespace {

bool get(XDR *xdrs, uint32_t *v)
{
    return xdr_u_int32_t(xdrs, v) != 0;
}

// An opaque_auth: flavour, then a body of at most 400 bytes into `body`.
// False when cut short; *too_long when the length exceeds the bound.
bool get_auth(XDR *xdrs, struct opaque_auth *auth, char *body, bool *too_long)
{
    uint32_t flavor, length;
    if (!get(xdrs, &flavor) || !get(xdrs, &length))
        return false;
    if (length > ks_rpc::kMaxAuthBytes) {
        *too_long = true;
        return false;
    }
    auth->oa_flavor = static_cast<enum_t>(flavor);
    auth->oa_length = length;
    auth->oa_base = body;
    return length == 0 || xdr_opaque(xdrs, body, length) != 0;
}

}  // namespace

namespace ks_rpc {

CallStatus decode_call(XDR *xdrs, struct rpc_msg *msg, CredArea *area)
{
    std::memset(msg, 0, sizeof *msg);
    uint32_t xid, type, rpcvers, prog, vers, proc;
    if (!get(xdrs, &xid) || !get(xdrs, &type) || type != CALL || !get(xdrs, &rpcvers))
        return CallStatus::kGarbage;
    msg->rm_xid = xid;
    msg->rm_direction = CALL;
    if (rpcvers != RPC_MSG_VERSION)
        return CallStatus::kRpcMismatch;
    if (!get(xdrs, &prog) || !get(xdrs, &vers) || !get(xdrs, &proc))
        return CallStatus::kGarbage;
    msg->rm_call.cb_rpcvers = rpcvers;
    msg->rm_call.cb_prog = prog;
    msg->rm_call.cb_vers = vers;
    msg->rm_call.cb_proc = proc;
    bool too_long = false;
    if (!get_auth(xdrs, &msg->rm_call.cb_cred, area->cred, &too_long) ||
        !get_auth(xdrs, &msg->rm_call.cb_verf, area->verf, &too_long))
        return too_long ? CallStatus::kBadCred : CallStatus::kGarbage;
    return CallStatus::kOk;
}

bool decode_authsys(const char *body, unsigned length, CredArea *area)
{
    XDR xdrs;
    xdrmem_create(&xdrs, const_cast<char *>(body), length, XDR_DECODE);
    uint32_t stamp, namelen, uid, gid, ngids;
    bool ok = get(&xdrs, &stamp) && get(&xdrs, &namelen) && namelen <= kMaxMachName &&
              (namelen == 0 || xdr_opaque(&xdrs, area->machname, namelen)) && get(&xdrs, &uid) &&
              get(&xdrs, &gid) && get(&xdrs, &ngids) && ngids <= kMaxAuthSysGids;
    for (uint32_t i = 0; ok && i < ngids; ++i) {
        uint32_t g;
        ok = get(&xdrs, &g);
        area->gids[i] = static_cast<gid_t>(g);
    }
    XDR_DESTROY(&xdrs);
    if (!ok)
        return false;
    area->machname[namelen] = '\0';
    // A name with a zero byte inside would be read shorter than it was
    // sent: refuse it rather than let two names compare equal.
    if (std::strlen(area->machname) != namelen)
        return false;
    area->sys.aup_time = stamp;
    area->sys.aup_machname = area->machname;
    area->sys.aup_uid = static_cast<uid_t>(uid);
    area->sys.aup_gid = static_cast<gid_t>(gid);
    area->sys.aup_len = ngids;
    area->sys.aup_gids = area->gids;
    return true;
}

}  // namespace ks_rpc
