// The RPC layer under load, one program in two roles (run by rpc_load.sh in
// a private network namespace):
//
//   rpc_load server                 serves echo and streamed replies over TCP
//                                   on 127.0.0.1, prints its port
//   rpc_load clients PORT N CALLS   N concurrent clients (threads), CALLS
//                                   echo calls each; prints calls/s, p50/p99
//                                   latency and the errors
//   rpc_load kill PORT N            N processes that start a 64 MiB streamed
//                                   reply (or a call) and are killed in it
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ks/ks_rpc.h"

namespace {

// The server registers dispatch for one program and version and answers by procedure number: 0 is
// empty, 1 echoes an integer, 2 streams as many words as asked for. The two client roles reach it
// through connect_client, so they share these numbers and need the port that the server prints.
// clients times procedure 1 from many threads and checks each echo, while kill_clients starts
// processes and kills them while they are connected.
constexpr rpcprog_t kProg = 0x20000b22;
constexpr rpcvers_t kVers = 1;

// Takes void * like its neighbour below, so that proc has a single function type to cast to
// xdrproc_t.
bool_t xdr_int_p(XDR *x, void *p)
{
    return xdr_int(x, static_cast<int *>(p));
}

bool_t xdr_u_int_p(XDR *x, void *p)
{
    return xdr_u_int(x, static_cast<u_int *>(p));
}

xdrproc_t proc(bool_t (*f)(XDR *, void *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

void dispatch(ks_svc_req_t *req, ks_svcxprt_t *xprt)
{
    if (req->rq_proc == 0) {
        (void)ks_svc_sendreply(xprt, nullptr, nullptr);
    } else if (req->rq_proc == 1) {
        int v = 0;
        if (!ks_svc_getargs(xprt, proc(xdr_int_p), &v))
            return ks_svcerr_decode(xprt);
        (void)ks_svc_sendreply(xprt, proc(xdr_int_p), &v);
    } else if (req->rq_proc == 2) {
        u_int n = 0;
        // Zero is refused because the start of the reply already carries one word.
        if (!ks_svc_getargs(xprt, proc(xdr_u_int_p), &n) || n == 0)
            return ks_svcerr_decode(xprt);
        // The count itself is the first word and the loop adds 1 to n - 1, so n words go out in
        // all: for n = 4 they are 4, 1, 2, 3.
        if (!ks_svc_sendreply_start(xprt, proc(xdr_u_int_p), &n))
            return;
        for (u_int i = 1; i < n; ++i) {
            // The stream is fetched anew for each word. A null stream or a failed encoding ends
            // the loop early, and the reply is still finished.
            XDR *x = ks_svc_sendreply_get_xdrs(xprt);
            if (x == nullptr || !xdr_u_int(x, &i))
                break;
        }
        (void)ks_svc_sendreply_finish(xprt, nullptr, nullptr);
    } else {
        ks_svcerr_noproc(xprt);
    }
}

int server()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the kernel picks a free one; ks_svc_port tells which.
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0)
        return 1;
    ks_svcxprt_t *t = ks_svctcp_create(fd, 0, 0);
    if (t == nullptr || !ks_svc_register(t, kProg, kVers, dispatch, 0))
        return 1;
    std::printf("%d\n", ks_svc_port(t));
    // Standard output is buffered when it is not a terminal, and ks_svc_run comes next: without
    // the flush a script waiting for the port might not see it.
    std::fflush(stdout);
    ks_svc_run();
    return 0;
}

CLIENT *connect_client(int port)
{
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // RPC_ANYSOCK leaves it to the library to open the socket.
    int sock = RPC_ANYSOCK;
    return ks_clnttcp_create_sockaddr(reinterpret_cast<struct sockaddr *>(&a), kProg, kVers, &sock,
                                      0, 0);
}

int clients(int port, int n, int calls)
{
    // Sized before the threads start and not resized later: each thread appends only to its own
    // element, so no lock is needed, and the results are read after the joins.
    std::vector<std::vector<double>> lat(static_cast<size_t>(n));
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < n; ++t) {
        threads.emplace_back([&, t] {
            CLIENT *c = nullptr;
            // Up to 50 attempts with 100 ms between them, so clients may be started some 5 seconds
            // before the server accepts.
            for (int attempt = 0; attempt < 50 && c == nullptr; ++attempt) {
                c = connect_client(port);
                if (c == nullptr)
                    usleep(100000);
            }
            if (c == nullptr) {
                // A client that never connects counts all its calls as errors but adds no
                // latencies.
                errors += calls;
                return;
            }
            auto &mine = lat[static_cast<size_t>(t)];
            for (int i = 0; i < calls; ++i) {
                // The value differs between threads while CALLS is at most 100000 (thread 3, call
                // 7 sends 300007), so a reply meant for another client shows up as an error.
                int in = t * 100000 + i, out = -1;
                auto t0 = std::chrono::steady_clock::now();
                enum clnt_stat st =
                    ks_clnt_call(c, 1, proc(xdr_int_p), &in, proc(xdr_int_p), &out, {60, 0});
                auto t1 = std::chrono::steady_clock::now();
                if (st != RPC_SUCCESS || out != in)
                    ++errors;
                // Failed calls are recorded too, so they count in the latencies and in calls/s.
                mine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
            ks_clnt_destroy(c);
        });
    }
    for (auto &th : threads)
        th.join();
    // Measured from before the threads start, so connecting and its retries lower the calls/s.
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    for (auto &v : lat)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    // Picks the sample at p times the count, held to the last index: of 1000 samples p50 is index
    // 500 and p99 index 990. With no samples it gives 0.
    auto pct = [&](double p) {
        return all.empty() ? 0.0
                           : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))];
    };
    std::printf("clients %d calls %zu  %.0f calls/s  p50 %.0f us  p99 %.0f us  max %.0f us  "
                "errors %d\n",
                n, all.size(), all.size() / secs, pct(0.50), pct(0.99),
                all.empty() ? 0.0 : all.back(), errors.load());
    return errors.load() == 0 ? 0 : 1;
}

int kill_clients(int port, int n)
{
    for (int i = 0; i < n; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            CLIENT *c = connect_client(port);
            if (c == nullptr)
                _exit(1);
            // Odd ones die in a streamed reply of 64 MiB, even ones in a
            // call whose arguments never come (the record cut short).
            u_int n_words = 16u << 20;
            if (i % 2 == 1) {
                (void)ks_clnt_call(c, 2, proc(xdr_u_int_p), &n_words, proc(xdr_u_int_p), &n_words,
                                   {60, 0});
            } else {
                pause();
            }
            // Reached only if the call returns before the signal comes. _exit keeps the child from
            // flushing stdio buffers copied from the parent.
            _exit(0);
        }
        // Decides how far the child gets before it is killed: 30 ms for the streamed reply, 5 ms
        // for the one that only waits.
        usleep(i % 2 == 1 ? 30000 : 5000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::printf("killed %d clients mid-call and mid-stream\n", n);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "server") == 0)
        return server();
    if (argc >= 5 && std::strcmp(argv[1], "clients") == 0)
        return clients(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc >= 4 && std::strcmp(argv[1], "kill") == 0)
        return kill_clients(std::atoi(argv[2]), std::atoi(argv[3]));
    // Bad usage exits with 2, apart from the 1 that the roles return on failure.
    std::fprintf(stderr, "usage: rpc_load server | clients PORT N CALLS | kill PORT N\n");
    return 2;
}
