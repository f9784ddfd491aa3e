// The process framework: assertions and panics, exit handlers, the
// framework's signal handler with inhibition (deferral), and cleanup records
// unwound by pfm_raise.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ks/imsg.h"
#include "ks/pfm.h"

namespace {

// ---- Assertions -----------------------------------------------------------

// Set while an assertion or panic prints: one that fails again meanwhile
// must not print through the same path, or it recurses until the stack
// overflows.
std::atomic<bool> failing{false};

// Writes a text straight to descriptor 2, for the nested failure.
void write_raw(const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

[[noreturn]] void fail(int index, const char *condition, const char *file, int line)
{
    if (failing.exchange(true)) {
        char text[1024];
        if (condition != nullptr)
            std::snprintf(text, sizeof text, "PFM_ASSERT:(%s) failed: '%s':%d\n", condition, file,
                          line);
        else
            std::snprintf(text, sizeof text, "***ABORT***  '%s':%d\n", file, line);
        write_raw(text);
        std::abort();
    }
    if (condition != nullptr)
        imsg_print(IMSG_ERROR, &_pfm_ks_msg_table, index, condition, file, line);
    else
        imsg_print(IMSG_ERROR, &_pfm_ks_msg_table, index, file, line);
    std::abort();
}

// ---- Exit handlers --------------------------------------------------------

struct ExitEntry {
    pfm_exit_handler_t handler;
    void *arg;
    ExitEntry *next;
};
ExitEntry *on_exit_list;
pfm_exit_routine_t exit_routine = std::exit;

void run_exit_handlers(int code)
{
    while (ExitEntry *e = on_exit_list) {
        // Unlinked before the call: each handler runs once, and one that
        // registers another makes that one run next.
        on_exit_list = e->next;
        e->handler(code, e->arg);
        std::free(e);
    }
}

void atexit_handler()
{
    run_exit_handlers(0);
}

// ---- Signals --------------------------------------------------------------

constexpr int kSignals = NSIG;  // entries 1 .. NSIG-1

pfm_signal_t handler_sigvec[kSignals];
sigset_t deferred_signals;
volatile sig_atomic_t pending_count;
sigset_t all_async_signals;
volatile sig_atomic_t inh_count;
bool inited;
pfm_cl_rec_t *cl_rec_root;

bool is_function(pfm_signal_t h)
{
    return h != PFM_SIG_DFL && h != PFM_SIG_IGN;
}

void signal_handler(int sig)
{
    int saved_errno = errno;
    pfm_signal_t h = handler_sigvec[sig];
    if (!is_function(h)) {
        errno = saved_errno;
        return;
    }
    // A synchronous signal is never deferred: the faulting instruction
    // would only run again and fault again.
    if (inh_count == 0 || !sigismember(&all_async_signals, sig)) {
        if (sigismember(&deferred_signals, sig)) {
            sigdelset(&deferred_signals, sig);
            pending_count = pending_count - 1;
        }
        h(sig);
    } else if (!sigismember(&deferred_signals, sig)) {
        sigaddset(&deferred_signals, sig);
        pending_count = pending_count + 1;
    }
    errno = saved_errno;
}

void trigger_pending()
{
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &all_async_signals, &old);
    for (int sig = 1; sig < kSignals; sig++) {
        if (!sigismember(&deferred_signals, sig))
            continue;
        sigdelset(&deferred_signals, sig);
        pending_count = pending_count - 1;
        if (is_function(handler_sigvec[sig]))
            handler_sigvec[sig](sig);
        else
            raise(sig);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

extern "C" void pfm_assert_fail(const char *condition, const char *file, int line)
{
    fail(1, condition != nullptr ? condition : "", file, line);
}

extern "C" void pfm_panic(const char *file, int line)
{
    fail(0, nullptr, file, line);
}

extern "C" void pfm_init(void)
{
    if (inited)
        return;
    inited = true;
    for (int sig = 1; sig < kSignals; sig++) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) != 0 || (sa.sa_flags & SA_SIGINFO))
            handler_sigvec[sig] = PFM_SIG_DFL;
        else if (sa.sa_handler == SIG_IGN)
            handler_sigvec[sig] = PFM_SIG_IGN;
        else if (sa.sa_handler == SIG_DFL)
            handler_sigvec[sig] = PFM_SIG_DFL;
        else
            handler_sigvec[sig] = sa.sa_handler;
    }
    sigfillset(&all_async_signals);
    for (int sig : {SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGTRAP})
        sigdelset(&all_async_signals, sig);
    sigemptyset(&deferred_signals);
    std::atexit(atexit_handler);
}

extern "C" pfm_signal_t pfm_signal(int sig, pfm_signal_t handler)
{
    pfm_init();
    if (sig < 1 || sig >= kSignals) {
        errno = EINVAL;
        return reinterpret_cast<pfm_signal_t>(SIG_ERR);
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_mask = all_async_signals;
    sa.sa_flags = 0;  // interrupted system calls are not restarted
    if (handler == PFM_SIG_DFL)
        sa.sa_handler = SIG_DFL;
    else if (handler == PFM_SIG_IGN)
        sa.sa_handler = SIG_IGN;
    else
        sa.sa_handler = signal_handler;

    sigset_t one, old;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_BLOCK, &one, &old);
    pfm_signal_t previous = handler_sigvec[sig];
    if (sigaction(sig, &sa, nullptr) != 0) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        errno = EINVAL;
        return reinterpret_cast<pfm_signal_t>(SIG_ERR);
    }
    handler_sigvec[sig] = handler;
    sigdelset(&old, sig);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return previous;
}

extern "C" void pfm_inhibit(void)
{
    pfm_init();
    inh_count = inh_count + 1;
}

extern "C" void pfm_enable(void)
{
    inh_count = inh_count - 1;
    if (inh_count > 0)
        return;
    if (inh_count < 0)
        pfm_assert_fail("inh_count >= 0", __FILE__, __LINE__);
    if (pending_count != 0)
        trigger_pending();
}

extern "C" int pfm_inhibit_count(void)
{
    return inh_count;
}

extern "C" int pfm_blocked_count(void)
{
    return pending_count;
}

extern "C" int pfm_cleanup_start(pfm_cl_rec_t *rec, int inhibit)
{
    if (rec->status == 0) {
        pfm_init();
        rec->inh = inh_count;
        rec->inh_susp = 0;
        if (inhibit)
            pfm_inhibit();
        if (rec->magic == PFM_MAGIC_SET)
            for (pfm_cl_rec_t *r = cl_rec_root; r != nullptr; r = r->next)
                if (r == rec)
                    pfm_assert_fail("cl_tmp != cl_rec", __FILE__, __LINE__);
        rec->next = cl_rec_root;
        cl_rec_root = rec;
        rec->magic = PFM_MAGIC_SET;
        return 0;
    }
    if (rec->status < 0)
        return rec->status;
    if (rec != cl_rec_root || rec->magic != PFM_MAGIC_SET)
        pfm_assert_fail("cl_rec == cl_rec_root && cl_rec->magic == MAGIC_SET", __FILE__, __LINE__);
    if (inh_count < rec->inh)
        pfm_assert_fail("pfm_inh_count >= cl_rec->inh", __FILE__, __LINE__);
    // The trip is handled one inhibition level above the depth at arming.
    if (inh_count == rec->inh)
        pfm_inhibit();
    while (inh_count > rec->inh + 1)
        pfm_enable();
    rec->magic = PFM_MAGIC_TRIPPED;
    cl_rec_root = rec->next;
    return rec->status;
}

extern "C" int pfm_cleanup_rls(pfm_cl_rec_t *rec)
{
    if (rec != cl_rec_root || rec->magic != PFM_MAGIC_SET)
        pfm_assert_fail("cl_rec == cl_rec_root && cl_rec->magic == MAGIC_SET", __FILE__, __LINE__);
    rec->magic = PFM_MAGIC_TRIPPED;
    cl_rec_root = rec->next;
    return 0;
}

extern "C" int pfm_cleanup_reset(pfm_cl_rec_t *rec)
{
    if (rec->magic != PFM_MAGIC_TRIPPED)
        pfm_assert_fail("cl_rec->magic == MAGIC_TRIPPED", __FILE__, __LINE__);
    rec->magic = PFM_MAGIC_SET;
    rec->next = cl_rec_root;
    cl_rec_root = rec;
    pfm_enable();
    return 0;
}

extern "C" void pfm_raise(int code)
{
    pfm_cl_rec_t *rec = cl_rec_root;
    if (rec == nullptr) {
        pfm_exit(code);
        _exit(code & 0xff);  // a replaced exit routine returned
    }
    if (rec->magic != PFM_MAGIC_SET)
        pfm_assert_fail("cl_rec->magic == MAGIC_SET", __FILE__, __LINE__);
    rec->status = code == 0 ? 1 : code;
    siglongjmp(rec->env, 1);
}

extern "C" void pfm_on_exit(pfm_exit_handler_t handler, void *arg)
{
    pfm_init();
    auto e = static_cast<ExitEntry *>(std::malloc(sizeof(ExitEntry)));
    if (e == nullptr)
        pfm_assert_fail("(new = (struct on_exit_entry *)malloc(sizeof(struct on_exit_entry))) != NULL",
                        __FILE__, __LINE__);
    *e = {handler, arg, on_exit_list};
    on_exit_list = e;
}

extern "C" void pfm_exit(int code)
{
    run_exit_handlers(code);
    exit_routine(code);
}

extern "C" pfm_exit_routine_t pfm_set_exit(pfm_exit_routine_t routine)
{
    pfm_exit_routine_t previous = exit_routine;
    exit_routine = routine;
    return previous;
}
