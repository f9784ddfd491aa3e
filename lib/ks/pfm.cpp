// Layer 1: the framework and the storage.
//
// The process framework: exit handlers, the framework's signal handler
// with inhibition (deferral) of asynchronous signals and of the terminal
// stop, and cleanup records unwound by pfm_raise. Assertions and panics are
// in pfm_assert.cpp, in the base layer.
//
// pfm_raise leaves frames with siglongjmp, also out of a signal handler:
// nothing in this file keeps an object with a destructor in a frame that a
// raise can skip. The state shared with the signal handler is in lock-free
// atomics (read and written with relaxed order: one thread and its
// handler) or in signal sets that outside the handler change only with the
// asynchronous signals blocked.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/select.h>
#include <unistd.h>

#include "ks/pfm.h"
#include "ks_assert.h"
#include "ks_report.h"

namespace {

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
        pfm_exit_handler_t handler = e->handler;
        void *arg = e->arg;
        std::free(e);
        handler(code, arg);
    }
}

void atexit_handler()
{
    run_exit_handlers(0);
}

// ---- Signal state -----------------------------------------------------------

// Every signal number the platform has (1 .. NSIG - 1), real-time ones too.
constexpr int kSignals = NSIG;
constexpr int kSynchronous[] = {SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGTRAP};
constexpr int kUserSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGTSTP};

// The caller's handler of each signal, or PFM_SIG_DFL / PFM_SIG_IGN.
pfm_signal_t handler_sigvec[kSignals];
// Whether the framework's own handler is the system-level handler of the
// signal. The table alone cannot tell: at initialisation it records foreign
// handlers that the framework did not install.
bool installed[kSignals];

sigset_t deferred_signals;
sigset_t all_async_signals;
sigset_t all_user_signals;

template <typename T>
struct Shared {
    std::atomic<T> value;
    static_assert(std::atomic<T>::is_always_lock_free);
    T get() const { return value.load(std::memory_order_relaxed); }
    void set(T v) { value.store(v, std::memory_order_relaxed); }
};

Shared<int> pending_count{0};    // signals in deferred_signals
Shared<int> inh_count{0};        // inhibition depth
Shared<int> inh_susp_count{0};   // suspend-inhibition depth
Shared<int> last_inh_signal{0};  // the last signal deferred
Shared<int> select_sleeping{0};  // waiting in pfm_select_inhibited
Shared<pfm_cl_rec_t *> cl_rec_root{nullptr};
// The code of a pfm_raise_deferred waiting behind the deferred SIGINT.
Shared<int> deferred_raise{0};
bool inited;

bool is_function(pfm_signal_t h)
{
    return h != PFM_SIG_DFL && h != PFM_SIG_IGN;
}

bool is_synchronous(int sig)
{
    for (int s : kSynchronous)
        if (s == sig)
            return true;
    return false;
}

void remove_deferred(int sig)
{
    sigdelset(&deferred_signals, sig);
    pending_count.set(pending_count.get() - 1);
    KS_ASSERT(pending_count.get() >= 0, "--pfm_pending_count >= 0");
}

void add_deferred(int sig)
{
    if (!sigismember(&deferred_signals, sig)) {
        sigaddset(&deferred_signals, sig);
        pending_count.set(pending_count.get() + 1);
    }
}

bool delivery_allowed(int sig)
{
    return inh_count.get() == 0 && !(sig == SIGTSTP && inh_susp_count.get() != 0);
}

// Delivers `sig` to its table entry. A raise that was deferred behind
// SIGINT comes out as itself, whatever SIGINT's own entry is (ignored at
// start, say).
void deliver(int sig)
{
    if (int code = deferred_raise.get(); sig == SIGINT && code != 0) {
        deferred_raise.set(0);
        pfm_raise(code);
    }
    if (is_function(handler_sigvec[sig]))
        handler_sigvec[sig](sig);
    else
        raise(sig);  // in trigger_pending: takes effect when the mask is restored
}

// The system-level handler of every signal set through pfm_signal. It runs
// with the asynchronous signals blocked.
void signal_handler(int sig)
{
    int saved_errno = errno;
    pfm_signal_t h = handler_sigvec[sig];
    KS_ASSERT(h != PFM_SIG_DFL, "handler_sigvec[sig-1] != (pfm_signal_t)SIG_DFL");
    KS_ASSERT(h != PFM_SIG_IGN, "handler_sigvec[sig-1] != (pfm_signal_t)SIG_IGN");

    // A synchronous signal is never deferred: returning would only run the
    // faulting instruction again, and it would fault again for ever.
    if (is_synchronous(sig) || delivery_allowed(sig)) {
        if (sigismember(&deferred_signals, sig))
            remove_deferred(sig);
        deliver(sig);
        errno = saved_errno;
        return;
    }

    if (sig == last_inh_signal.get() && sigismember(&all_user_signals, sig))
        ks_report::RawLine()
            .add("pfm_signal_handler: got signal ")
            .add(sig)
            .add(", inhibited\n")
            .write_out();
    last_inh_signal.set(sig);
    add_deferred(sig);
    if (select_sleeping.get()) {
        select_sleeping.set(0);
        pfm_raise(PFM_CODE_SELECT_WAKE);
    }
    errno = saved_errno;
}

// Delivers the deferred signals once each, in increasing order, with the
// asynchronous signals blocked.
void trigger_pending()
{
    KS_ASSERT(inh_count.get() == 0, "pfm_inh_count == 0");
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &all_async_signals, &old);
    last_inh_signal.set(0);
    for (int sig = 1; sig < kSignals; sig++) {
        if (!sigismember(&deferred_signals, sig) || (sig == SIGTSTP && inh_susp_count.get() != 0))
            continue;
        remove_deferred(sig);
        deliver(sig);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void quit_signal_catcher(int)
{
    pfm_raise(4);
}

// Stops the process as the default action would, and afterwards puts the
// catcher back.
void suspend_signal_catcher(int sig)
{
    pfm_signal_t previous = pfm_signal(sig, PFM_SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    pfm_signal(sig, previous);
}

}  // namespace

// ---- Exit -----------------------------------------------------------------

namespace {

// Reports of the layers below the message core inhibit signals while they
// print, through this gate.
[[gnu::constructor]] void install_report_gate()
{
    ks_report::set_gate(pfm_inhibit, pfm_enable);
}

}  // namespace

extern "C" void pfm_on_exit(pfm_exit_handler_t handler, void *arg)
{
    pfm_init();
    auto e = static_cast<ExitEntry *>(std::malloc(sizeof(ExitEntry)));
    KS_ASSERT(e != nullptr,
              "(new = (struct on_exit_entry *)malloc(sizeof(struct on_exit_entry))) != NULL");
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

// ---- Signals ----------------------------------------------------------------

extern "C" void pfm_init(void)
{
    if (inited)
        return;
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
    for (int sig : kSynchronous)
        sigdelset(&all_async_signals, sig);
    sigemptyset(&all_user_signals);
    for (int sig : kUserSignals)
        sigaddset(&all_user_signals, sig);
    sigemptyset(&deferred_signals);
    inited = true;

    // By default an interrupt, hang-up or terminate raises code 4: it
    // unwinds through the cleanup records or ends the process with 4.
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_IGN)
            pfm_signal(sig, quit_signal_catcher);
    }
    // SIGCHLD keeps its handler and mask, without flags such as
    // SA_NOCLDSTOP; a three-argument handler keeps SA_SIGINFO, or it would
    // be called with the wrong arguments, and SA_RESTART stays where the
    // program set it: without it a child's end interrupts output that
    // blocks, and stdio drops what it had buffered.
    struct sigaction chld;
    if (sigaction(SIGCHLD, nullptr, &chld) == 0) {
        chld.sa_flags &= SA_SIGINFO | SA_RESTART;
        sigaction(SIGCHLD, &chld, nullptr);
    }
    pfm_signal(SIGTSTP, suspend_signal_catcher);
    std::atexit(atexit_handler);
}

extern "C" pfm_signal_t pfm_signal(int sig, pfm_signal_t handler)
{
    pfm_init();
    if (sig < 1 || sig >= kSignals || handler == PFM_SIG_ERR) {
        errno = EINVAL;
        return PFM_SIG_ERR;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_mask = all_async_signals;
    // Restarted: a signal that is deferred, or whose handler returns, must
    // not make the call it interrupted fail. A stream's write that fails
    // with EINTR loses the stream's buffered text. Waits that the system
    // never restarts (select, poll, sleeps) still end with EINTR.
    sa.sa_flags = SA_RESTART;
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
    bool function = is_function(handler);
    if (!(function && installed[sig])) {
        if (sigaction(sig, &sa, nullptr) != 0) {
            // Refused (SIGKILL, SIGSTOP, the system library's own): nothing
            // changes, not even the mask.
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            errno = EINVAL;
            return PFM_SIG_ERR;
        }
        installed[sig] = function;
    }
    handler_sigvec[sig] = handler;
    sigdelset(&old, sig);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return previous;
}

extern "C" void pfm_inhibit(void)
{
    pfm_init();
    inh_count.set(inh_count.get() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

namespace {

// Takes one level off an inhibition depth; true when that ended it. A depth
// below zero, an enable without its inhibit, fails `assertion`.
bool leave(Shared<int> &depth, const char *assertion)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    int count = depth.get() - 1;
    depth.set(count);
    KS_ASSERT(count >= 0, assertion);
    return count == 0;
}

}  // namespace

extern "C" void pfm_enable(void)
{
    if (leave(inh_count, "inh_count >= 0") && pending_count.get() != 0)
        trigger_pending();
}

extern "C" void pfm_inhibit_suspend(void)
{
    pfm_init();
    inh_susp_count.set(inh_susp_count.get() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

extern "C" void pfm_enable_suspend(void)
{
    // Deferred signals still wait while the other inhibition lasts.
    if (leave(inh_susp_count, "pfm_inh_susp_count >= 0") && inh_count.get() == 0 &&
        pending_count.get() != 0)
        trigger_pending();
}

extern "C" int pfm_inhibit_count(void)
{
    return inh_count.get();
}

extern "C" int pfm_inhibit_suspend_count(void)
{
    return inh_susp_count.get();
}

extern "C" int pfm_blocked_count(void)
{
    return pending_count.get();
}

// ---- Cleanup records --------------------------------------------------------

extern "C" int pfm_cleanup_start(pfm_cl_rec_t *rec, int inhibit)
{
    if (rec->status == 0) {
        pfm_init();
        rec->inh = inh_count.get();
        rec->inh_susp = inh_susp_count.get();
        if (inhibit)
            pfm_inhibit();
        // Only the stack tells whether the record is armed already: a fresh
        // record is a local whose magic nobody has set, and its garbage may
        // read as MAGIC_SET.
        for (pfm_cl_rec_t *r = cl_rec_root.get(); r != nullptr; r = r->next)
            KS_ASSERT(r != rec, "cl_tmp != cl_rec");
        rec->next = cl_rec_root.get();
        rec->magic = PFM_MAGIC_SET;
        cl_rec_root.set(rec);
        return 0;
    }
    if (rec->status < 0)
        return rec->status;
    KS_ASSERT(rec == cl_rec_root.get() && rec->magic == PFM_MAGIC_SET,
              "cl_rec == cl_rec_root && cl_rec->magic == MAGIC_SET");
    KS_ASSERT(inh_count.get() >= rec->inh, "pfm_inh_count >= cl_rec->inh");
    // The trip is handled one inhibition level above the depth at arming,
    // so that deferred signals wait until the handling code is done.
    if (inh_count.get() == rec->inh)
        pfm_inhibit();
    while (inh_count.get() > rec->inh + 1)
        pfm_enable();
    KS_ASSERT(inh_susp_count.get() >= rec->inh_susp, "pfm_inh_susp_count >= cl_rec->inh_susp");
    while (inh_susp_count.get() > rec->inh_susp)
        pfm_enable_suspend();
    rec->magic = PFM_MAGIC_TRIPPED;
    cl_rec_root.set(rec->next);
    return rec->status;
}

extern "C" int pfm_cleanup_rls(pfm_cl_rec_t *rec)
{
    KS_ASSERT(rec == cl_rec_root.get() && rec->magic == PFM_MAGIC_SET,
              "cl_rec == cl_rec_root && cl_rec->magic == MAGIC_SET");
    rec->magic = PFM_MAGIC_TRIPPED;
    cl_rec_root.set(rec->next);
    return 0;
}

extern "C" int pfm_cleanup_reset(pfm_cl_rec_t *rec)
{
    KS_ASSERT(rec->magic == PFM_MAGIC_TRIPPED, "cl_rec->magic == MAGIC_TRIPPED");
    rec->magic = PFM_MAGIC_SET;
    rec->next = cl_rec_root.get();
    cl_rec_root.set(rec);
    pfm_enable();
    return 0;
}

extern "C" void pfm_raise(int code)
{
    pfm_cl_rec_t *rec = cl_rec_root.get();
    if (rec == nullptr) {
        pfm_exit(code);
        _exit(code & 0xff);  // a replaced exit routine returned
    }
    // A record released or tripped (its magic says so), or one whose magic
    // was overwritten, has no context to resume. A record still marked set
    // cannot be told from a live one: its address may be static or heap
    // memory as well as a frame, so nothing shows that its arming function
    // has returned.
    KS_ASSERT(rec->magic == PFM_MAGIC_SET, "cl_rec->magic == MAGIC_SET");
    // The code travels in the jump too: a caller that stores what
    // sigsetjmp returns in `status` gets it from there.
    rec->status = code == 0 ? 1 : code;
    siglongjmp(rec->env, rec->status);
}

extern "C" void pfm_raise_deferred(int code)
{
    if (inh_count.get() == 0)
        pfm_raise(code);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &all_async_signals, &old);
    add_deferred(SIGINT);
    // The first deferred raise is the one delivered; 0 would mean none.
    if (deferred_raise.get() == 0)
        deferred_raise.set(code == 0 ? 1 : code);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

extern "C" int pfm_select_inhibited(int nfds, fd_set *readfds, fd_set *writefds,
                                    fd_set *exceptfds, struct timeval *timeout)
{
    KS_ASSERT(inh_count.get() == 1, "pfm_inh_count == 1");
    pfm_cl_rec_t rec;
    PFM_CLEANUP_ARM(&rec);
    if (int code = pfm_cleanup_start(&rec, 0); code != 0) {
        select_sleeping.set(0);
        if (code != PFM_CODE_SELECT_WAKE)
            pfm_raise(code);
        pfm_enable();  // back to the caller's one level
        errno = EINTR;
        return -1;
    }
    // Set before the pending test: a signal arriving after it ends the wait
    // through the reserved code, never lost between the test and select.
    select_sleeping.set(1);
    int result;
    if (pending_count.get() != 0) {
        errno = EINTR;
        result = -1;
    } else {
        result = select(nfds, readfds, writefds, exceptfds, timeout);
    }
    select_sleeping.set(0);
    int saved_errno = errno;
    pfm_cleanup_rls(&rec);
    errno = saved_errno;
    return result;
}
