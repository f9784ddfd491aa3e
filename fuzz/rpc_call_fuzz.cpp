// The server's decoders of what a peer sends before any procedure runs, on
// arbitrary bytes: the call header and, for AUTH_SYS, the credential body,
// read from a memory stream and again from a record stream (the input cut
// into fragments as a connection delivers them). Whatever they accept stays
// within the bounds of RFC 5531 (bodies of 400 bytes, machine names of 255,
// 16 gids), and nothing is read past the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ks_rpc_internal.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void decode(XDR *xdrs)
{
    struct rpc_msg msg;
    ks_rpc::CredArea area;
    if (ks_rpc::decode_call(xdrs, &msg, &area) != ks_rpc::CallStatus::kOk)
        return;
    check(msg.rm_call.cb_cred.oa_length <= ks_rpc::kMaxAuthBytes);
    check(msg.rm_call.cb_verf.oa_length <= ks_rpc::kMaxAuthBytes);
    if (msg.rm_call.cb_cred.oa_flavor != AUTH_SYS)
        return;
    if (!ks_rpc::decode_authsys(msg.rm_call.cb_cred.oa_base, msg.rm_call.cb_cred.oa_length, &area))
        return;
    check(area.sys.aup_len <= ks_rpc::kMaxAuthSysGids);
    check(std::strlen(area.sys.aup_machname) <= ks_rpc::kMaxMachName);
}

struct Source {
    const uint8_t *p;
    size_t left;
};

int read_some(void *handle, void *buf, int len)
{
    auto *s = static_cast<Source *>(handle);
    if (s->left == 0)
        return -1;
    // Short reads, as a socket gives them.
    size_t n = std::min<size_t>({s->left, static_cast<size_t>(len), 7});
    std::memcpy(buf, s->p, n);
    s->p += n;
    s->left -= n;
    return static_cast<int>(n);
}

int write_none(void *, void *, int)
{
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> copy(data, data + size);
    XDR mem;
    xdrmem_create(&mem, copy.data(), static_cast<u_int>(copy.size()), XDR_DECODE);
    decode(&mem);
    XDR_DESTROY(&mem);

    Source src = {data, size};
    XDR rec;
    xdrrec_create(&rec, 4096, 4096, &src, read_some, write_none);
    rec.x_op = XDR_DECODE;
    for (int i = 0; i < 8 && src.left > 0; ++i) {
        if (!xdrrec_skiprecord(&rec))
            break;
        decode(&rec);
    }
    XDR_DESTROY(&rec);
    return 0;
}
