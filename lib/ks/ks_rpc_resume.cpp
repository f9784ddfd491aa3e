// Layer 3: above the message core.
//
// Resumable server operations. A request's processing pass has a number,
// never reused in the process; its key is "<pid>.<check>.<pass>", where
// the check is SipHash-2-4 of the pass number under a random secret of
// this process, cut to 31 bits: a party that holds one key cannot make
// another, so it can neither resume nor read the value of an operation
// whose key it was not given.
//
// The passes in progress form a stack on the dispatch frames (Pass, pushed
// by each request's dispatch). A wait marks its own pass; a resume finds the
// waiting pass by number wherever it is in the stack. The value stays with
// the pass until the pass ends, so that the resumed procedure can read it,
// and a nested wait never overwrites an outer one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "ks/ks_rpc.h"
#include "ks_io.h"
#include "ks_rpc_internal.h"

namespace ks_rpc {

Pass *innermost_pass;
int pass_counter;

void begin_pass(Pass *pass, ks_svcxprt_t *xprt)
{
    *pass = Pass{++pass_counter, xprt, false, false, 0, innermost_pass};
    innermost_pass = pass;
}

void end_pass(Pass *pass)
{
    // Passes end in the reverse order of their beginning: each is on the
    // frame of a dispatch nested in the one of its outer pass.
    innermost_pass = pass->outer;
}

}  // namespace ks_rpc

namespace {

int resume_timeout = 315;
uint64_t secret[2];
bool have_secret;

uint64_t rotl(uint64_t x, int b)
{
    return (x << b) | (x >> (64 - b));
}

void sip_round(uint64_t &v0, uint64_t &v1, uint64_t &v2, uint64_t &v3)
{
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

// SipHash-2-4 of one 8-byte message.
uint64_t siphash(const uint64_t key[2], uint64_t m)
{
    uint64_t v0 = key[0] ^ 0x736f6d6570736575ULL, v1 = key[1] ^ 0x646f72616e646f6dULL;
    uint64_t v2 = key[0] ^ 0x6c7967656e657261ULL, v3 = key[1] ^ 0x7465646279746573ULL;
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
    const uint64_t last = uint64_t{8} << 56;  // the length byte, no tail
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

bool read_secret()
{
    char *p = reinterpret_cast<char *>(secret);
    size_t left = sizeof secret;
    while (left > 0) {
        ssize_t n = getrandom(p, left, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (left == 0)
        return true;
    int fd = ks_io::open_file("/dev/urandom", O_RDONLY, 0);
    if (fd < 0)
        return false;
    while (left > 0) {
        ssize_t n = ::read(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    (void)ks_io::close_fd(fd);
    return left == 0;
}

int check_of(int pass)
{
    if (!have_secret) {
        // Without a source of randomness no key can be made safe: every
        // key then fails its check (-1 is never a check).
        if (!read_secret())
            return -1;
        have_secret = true;
    }
    return static_cast<int>(siphash(secret, static_cast<uint32_t>(pass)) & 0x7fffffff);
}

ks_rpc::Pass *find_pass(int number)
{
    for (ks_rpc::Pass *p = ks_rpc::innermost_pass; p != nullptr; p = p->outer)
        if (p->number == number)
            return p;
    return nullptr;
}

// Three decimal numbers separated by dots and nothing else.
bool parse_key(const char *key, int *pid, int *check, int *pass)
{
    int end = -1;
    if (key == nullptr || std::sscanf(key, "%d.%d.%d%n", pid, check, pass, &end) != 3)
        return false;
    return end >= 0 && key[end] == '\0';
}

}  // namespace

extern "C" {

int ks_svc_resume_get_key(ks_svcxprt_t *xprt, char *buf)
{
    ks_rpc::Pass *current = ks_rpc::innermost_pass;
    int pass = current != nullptr && current->xprt == xprt ? current->number : ks_rpc::pass_counter;
    std::snprintf(buf, KS_SVC_RESUME_KEY_SIZE, "%d.%d.%d", static_cast<int>(getpid()),
                  check_of(pass), pass);
    return 1;
}

void ks_svc_resume_set_timeout(int seconds)
{
    if (seconds > 0)
        resume_timeout = seconds;
}

int ks_svc_run_until_resume(int number)
{
    ks_rpc::Pass local;
    ks_rpc::Pass *pass = find_pass(number);
    if (pass == nullptr) {
        // A wait of a pass that is not in progress (a caller's own loop):
        // it gets a record of its own for the time it waits.
        local = ks_rpc::Pass{number, nullptr, false, false, 0, ks_rpc::innermost_pass};
        ks_rpc::innermost_pass = &local;
        pass = &local;
    }
    pass->waited = true;
    pass->waiting = true;
    pass->value = 0;
    long deadline = ks_rpc::mono_seconds() + resume_timeout;
    int result = 0;
    for (;;) {
        long left = deadline - ks_rpc::mono_seconds();
        if (left <= 0)
            break;
        sysutl_fd_set_t set;
        long backoff = -1;
        int nfds = ks_rpc::collect_readable(&set, &backoff);
        long wait = left < 30 ? left : 30;
        if (backoff >= 0 && backoff < wait)
            wait = backoff;
        struct timeval tv = {wait, 0};
        int n = sysutl_select(nfds, &set, nullptr, nullptr, &tv);
        if (n > 0) {
            ks_svc_getreqset(&set);
        } else if (n == 0) {
            ks_rpc::clean_idle(30);
        } else if (errno != EINTR) {
            imsg_print(IMSG_WARNING, "ks_svc_run_until_resume: - select failed\n", -1);
            break;
        }
        if (pass->value != 0) {
            result = 1;
            break;
        }
    }
    pass->waiting = false;
    if (pass == &local)
        ks_rpc::innermost_pass = local.outer;
    return result;
}

int ks_svc_resume_operation(int op, const char *key, uintptr_t *value)
{
    int pid, check, number;
    if (!parse_key(key, &pid, &check, &number))
        return KS_SVC_RESUME_BADKEY;
    if (pid != static_cast<int>(getpid()))
        return KS_SVC_RESUME_OTHERPROCESS;
    if (op < KS_SVC_RESUME_WAIT || op > KS_SVC_RESUME_GET)
        return KS_SVC_RESUME_BADOP;
    if (check < 0 || check != check_of(number))
        return KS_SVC_RESUME_NOTWAITING;
    if (op == KS_SVC_RESUME_WAIT)
        return ks_svc_run_until_resume(number) ? KS_SVC_RESUME_DONE : KS_SVC_RESUME_NOTRESUMED;
    ks_rpc::Pass *pass = find_pass(number);
    if (op == KS_SVC_RESUME_RESUME) {
        if (pass == nullptr || !pass->waiting)
            return KS_SVC_RESUME_NOTWAITING;
        pass->value = *value;
        return KS_SVC_RESUME_DONE;
    }
    if (pass == nullptr)
        return KS_SVC_RESUME_NOTWAITING;
    *value = pass->waited ? pass->value : reinterpret_cast<uintptr_t>(pass->xprt);
    return KS_SVC_RESUME_DONE;
}

}  // extern "C"
