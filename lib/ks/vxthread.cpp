// Layer 3: above the message core.
//
// Threads: recursive mutexes over normal system mutexes, the library critical
// section, fork handlers and the thread trace.
//
// A recursive mutex's owner and count are changed only by the thread that
// holds the system mutex, but other threads read them: the lock compares the
// owner with itself before it waits, and the release of the critical section
// asks whether the caller is inside at all. They are therefore read and
// written as relaxed atomics (std::atomic_ref on the fields of the public
// record); a thread that reads them without the lock only ever learns
// whether it is the owner itself, and that answer cannot change under it.
//
// Lock order: the fork mutex, then any recursive mutex a fork handler takes.
// The trace lock is innermost and is never held while calling out.
#include "ks/vxthread.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include "ks/date.h"
#include "ks/llist.h"
#include "ks/stg_heap.h"
#include "ks/strutl_build.h"
#include "ks_assert.h"
#include "ks_io.h"
#include "vxthread_msg.h"

namespace {

constexpr size_t kMinStackSize = 0x100000;
constexpr size_t kTraceLineSize = 4096;
constexpr const char *kTraceTimeFormat = "%H:%M:%S";

// ---- Module state -------------------------------------------------------

std::atomic<bool> vxthread_inited{false};
std::atomic<bool> vxthread_trace_enabled{false};
pthread_once_t module_once = PTHREAD_ONCE_INIT;

// Serialises the formatting of trace lines: the message core keeps state of
// its own while it formats, and threads trace at once.
pthread_mutex_t trace_lock = PTHREAD_MUTEX_INITIALIZER;

vxthread_mutex_t vxthread_critical_section_mutex = VXTHREAD_MUTEX_INITIALIZER;
pthread_once_t vxthread_init_control = PTHREAD_ONCE_INIT;
std::atomic<pthread_t> vxthread_lib_attached_tid{0};

// A registered fork handler: a heap record that lives as long as the
// process, linked into one of the three lists.
struct ForkHandler {
    void (*fn)(void);
    llist_d_node_t link;
};

// Held while the lists change and throughout vxthread_fork.
pthread_mutex_t vxthread_fork_mutex = PTHREAD_MUTEX_INITIALIZER;
llist_d_node_t vxthread_fork_prepare_list;
llist_d_node_t vxthread_fork_parent_list;
llist_d_node_t vxthread_fork_child_list;

// Fork bookkeeping: written under the fork mutex, read by every lock and
// unlock (hence atomic).
std::atomic<pthread_t> vxthread_fork_thread_id{0};
std::atomic<pthread_t> vxthread_post_fork_thread_id{0};
std::atomic<bool> vxthread_mutex_update{false};

void init_module()
{
    vxthread_check_trace_status();
    // The trace formats through the message core: set it up now, once,
    // rather than in whichever thread happens to trace first.
    if (vxthread_trace_enabled.load(std::memory_order_relaxed))
        imsg_initialize();
    vxthread_inited.store(true, std::memory_order_release);
}

inline void ensure_init()
{
    if (!vxthread_inited.load(std::memory_order_acquire))
        pthread_once(&module_once, init_module);
}

inline bool tracing()
{
    ensure_init();
    return vxthread_trace_enabled.load(std::memory_order_relaxed);
}

// The trace texts print addresses with "%u" and "0x%x": the low 32 bits.
unsigned trace_address(const void *p)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

[[gnu::noinline]] void trace_line(const void *msg, int num, va_list ap)
{
    char line[kTraceLineSize];
    struct timeval now;
    date_get_timeval(&now);
    time_t seconds = now.tv_sec;
    struct tm local;
    char clock[32] = "";
    if (localtime_r(&seconds, &local) != nullptr)
        std::strftime(clock, sizeof clock, kTraceTimeFormat, &local);
    int n = std::snprintf(line, sizeof line, ">>> %s.%.3ld (vxthread): [P%u][T%lu]", clock,
                          static_cast<long>(now.tv_usec / 1000), static_cast<unsigned>(getpid()),
                          static_cast<unsigned long>(pthread_self()));
    size_t used = n < 0 ? 0 : static_cast<size_t>(n);
    if (used >= sizeof line)
        used = sizeof line - 1;

    // Trace lines are written from outside the library critical section
    // too ("Will enter ..."), while its holder uses the message core. A
    // literal is formatted without the core, so the line touches none of
    // its state; the catalogued texts (failures only) go through it.
    size_t room = sizeof line - used;
    int m;
    if (num == -1) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        m = strutl_vsnprintf(line + used, room, static_cast<const char *>(msg), ap);
#pragma GCC diagnostic pop
    } else {
        pthread_mutex_lock(&trace_lock);
        m = imsg_vsnprintf(line + used, static_cast<int>(room), msg, num, ap);
        pthread_mutex_unlock(&trace_lock);
    }
    if (m > 0)
        used += static_cast<size_t>(m) < room ? static_cast<size_t>(m) : room - 1;
    (void)ks_io::write_all(2, line, used);
}

// Traces message `index` of the module with the failing call's name and the
// system's text for `error`. Out of line, as every path of the trace: the
// lock and unlock stay small.
[[gnu::noinline, gnu::cold]] void trace_failure(int index, const char *call, int error)
{
    if (!tracing())
        return;
    // imsg_strerror may answer from a static buffer: copy it under the lock.
    char text[256];
    pthread_mutex_lock(&trace_lock);
    std::snprintf(text, sizeof text, "%s", imsg_strerror(error));
    pthread_mutex_unlock(&trace_lock);
    vxthread_trace(&_vxthread_ks_msg_table, index, call, text);
}

// ---- Recursive mutex fields ---------------------------------------------

// The calling thread's id, kept in a variable of the thread's static TLS
// block: reading it is one load, where pthread_self is a call into the
// system library on every lock and unlock. A forked child's thread keeps
// the id and the variable alike.
[[gnu::tls_model("initial-exec")]] thread_local pthread_t cached_self = 0;

inline pthread_t self_id()
{
    pthread_t self = cached_self;
    if (self == 0)
        self = cached_self = pthread_self();
    return self;
}

pthread_t owner_of(vxthread_mutex_t *m)
{
    return std::atomic_ref<pthread_t>(m->owner).load(std::memory_order_relaxed);
}

void set_owner(vxthread_mutex_t *m, pthread_t owner)
{
    std::atomic_ref<pthread_t>(m->owner).store(owner, std::memory_order_relaxed);
}

int count_of(vxthread_mutex_t *m)
{
    return std::atomic_ref<int>(m->count).load(std::memory_order_relaxed);
}

void set_count(vxthread_mutex_t *m, int count)
{
    std::atomic_ref<int>(m->count).store(count, std::memory_order_relaxed);
}

bool owned_by(vxthread_mutex_t *m, pthread_t thread)
{
    pthread_t owner = owner_of(m);
    return owner != 0 && pthread_equal(owner, thread);
}

// In a child whose thread has another id than the thread that forked, a
// mutex that thread held is the child's thread's now.
void fix_owner_after_fork(vxthread_mutex_t *m)
{
    if (vxthread_mutex_update.load(std::memory_order_relaxed) &&
        owned_by(m, vxthread_fork_thread_id.load(std::memory_order_relaxed)))
        set_owner(m, vxthread_post_fork_thread_id.load(std::memory_order_relaxed));
}

// ---- Fork handler lists -------------------------------------------------

void run_handlers(llist_d_node_t *head, bool last_first)
{
    if (head->next == nullptr)
        return;
    for (llist_d_node_t *node = last_first ? head->prev : head->next; node != head;
         node = last_first ? node->prev : node->next)
        static_cast<ForkHandler *>(node->data)->fn();
}

void dump_handlers(const char *title, llist_d_node_t *head)
{
    vxthread_trace(title, -1);
    if (head->next == nullptr)
        return;
    for (llist_d_node_t *node = head->next; node != head; node = node->next) {
        auto fn = static_cast<ForkHandler *>(node->data)->fn;
        vxthread_trace("  ->{handler: 0x%x}\n", -1,
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(fn)));
    }
}

}  // namespace

// ---- Set-up and tracing -------------------------------------------------

extern "C" void vxthread_init(void)
{
    ensure_init();
}

extern "C" void vxthread_check_trace_status(void)
{
    const char *value = std::getenv("TRACE_VXTHREAD");
    if (value != nullptr && *value != '\0' && strcasecmp(value, "TRUE") == 0)
        vxthread_trace_enabled.store(true, std::memory_order_relaxed);
}

extern "C" void vxthread_trace(const void *msg, int num, ...)
{
    if (!tracing())
        return;
    va_list ap;
    va_start(ap, num);
    trace_line(msg, num, ap);
    va_end(ap);
}

extern "C" void vxthread_dump_fork_handlers(void)
{
    if (!tracing())
        return;
    pthread_mutex_lock(&vxthread_fork_mutex);
    dump_handlers("Prepare handler:\n", &vxthread_fork_prepare_list);
    dump_handlers("Parent handler:\n", &vxthread_fork_parent_list);
    dump_handlers("Child handler:\n", &vxthread_fork_child_list);
    pthread_mutex_unlock(&vxthread_fork_mutex);
}

// ---- Recursive mutexes --------------------------------------------------

extern "C" int vxthread_mutex_init(vxthread_mutex_t *mutex)
{
    pthread_mutexattr_t attr;
    int error = pthread_mutexattr_init(&attr);
    if (error != 0) {
        trace_failure(vxthread_msg::kMsgMutexAttrInit, "pthread_mutexattr_init", error);
        return error;
    }
    error = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
    if (error != 0) {
        trace_failure(vxthread_msg::kMsgMutexSetType, "pthread_mutexattr_settype", error);
        pthread_mutexattr_destroy(&attr);
        return error;
    }
    error = pthread_mutex_init(&mutex->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (error != 0) {
        trace_failure(vxthread_msg::kMsgMutexInit, "pthread_mutex_init", error);
        return error;
    }
    set_owner(mutex, 0);
    set_count(mutex, 0);
    return 0;
}

namespace {

// True when a lock or unlock needs neither the trace nor the fix-up after a
// fork: the one test of the fast paths below.
inline bool plain_path()
{
    return vxthread_inited.load(std::memory_order_acquire) &&
           !vxthread_trace_enabled.load(std::memory_order_relaxed) &&
           !vxthread_mutex_update.load(std::memory_order_relaxed);
}

// The whole lock, with the trace and the fix-up after a fork.
[[gnu::noinline]] int lock_in_full(vxthread_mutex_t *mutex)
{
    bool trace = tracing();
    unsigned address = trace_address(mutex);
    if (trace) [[unlikely]]
        vxthread_trace("Try to lock mutex %u\n", -1, address);
    fix_owner_after_fork(mutex);

    pthread_t self = self_id();
    if (owned_by(mutex, self)) {
        int count = count_of(mutex);
        if (count == INT_MAX)
            return EAGAIN;  // as a recursive system mutex answers
        set_count(mutex, count + 1);
        if (trace) [[unlikely]]
            vxthread_trace("Mutex %u is locked for %d times\n", -1, address, count + 1);
        return 0;
    }
    int error = pthread_mutex_lock(&mutex->mutex);
    if (error != 0) {
        trace_failure(vxthread_msg::kMsgMutexLock, "pthread_mutex_lock", error);
        return error;
    }
    set_owner(mutex, self);
    set_count(mutex, 1);
    if (trace) [[unlikely]]
        vxthread_trace("Mutex %u is locked\n", -1, address);
    return 0;
}

// The whole unlock, with the trace and the fix-up after a fork.
[[gnu::noinline]] int unlock_in_full(vxthread_mutex_t *mutex)
{
    bool trace = tracing();
    unsigned address = trace_address(mutex);
    fix_owner_after_fork(mutex);

    if (!owned_by(mutex, self_id())) {
        if (trace) [[unlikely]]
            vxthread_trace("Fail to unlock mutex %u, for it's not the owner\n", -1, address);
        return 1;
    }
    int count = count_of(mutex);
    if (count > 1) {
        set_count(mutex, count - 1);
        if (trace) [[unlikely]]
            vxthread_trace("Mutex %u recursion count decrease to %d\n", -1, address, count - 1);
        return 0;
    }
    set_count(mutex, 0);
    set_owner(mutex, 0);
    int error = pthread_mutex_unlock(&mutex->mutex);
    if (error != 0) {
        trace_failure(vxthread_msg::kMsgMutexUnlock, "pthread_mutex_unlock", error);
        return error;
    }
    if (trace) [[unlikely]]
        vxthread_trace("Mutex %u is unlocked\n", -1, address);
    return 0;
}

}  // namespace

// Lock and unlock are what a threaded program calls most: without trace
// and fork bookkeeping they take the short way, which is the full one with
// those steps left out (keep the two alike).
extern "C" int vxthread_mutex_lock(vxthread_mutex_t *mutex)
{
    if (!plain_path()) [[unlikely]]
        return lock_in_full(mutex);
    pthread_t self = self_id();
    if (owned_by(mutex, self)) {
        int count = count_of(mutex);
        if (count == INT_MAX) [[unlikely]]
            return EAGAIN;
        set_count(mutex, count + 1);
        return 0;
    }
    int error = pthread_mutex_lock(&mutex->mutex);
    if (error != 0) [[unlikely]]
        return error;
    set_owner(mutex, self);
    set_count(mutex, 1);
    return 0;
}

extern "C" int vxthread_mutex_unlock(vxthread_mutex_t *mutex)
{
    if (!plain_path()) [[unlikely]]
        return unlock_in_full(mutex);
    if (!owned_by(mutex, self_id()))
        return 1;
    int count = count_of(mutex);
    if (count > 1) {
        set_count(mutex, count - 1);
        return 0;
    }
    set_count(mutex, 0);
    set_owner(mutex, 0);
    return pthread_mutex_unlock(&mutex->mutex);
}

// ---- The library critical section ---------------------------------------

namespace {

void init_critical_section_once()
{
    // The record's static initialiser already made a free mutex of the
    // normal type; a failure here leaves that one in place.
    (void)vxthread_mutex_init(&vxthread_critical_section_mutex);
}

}  // namespace

extern "C" void vxthread_init_critical_section(void)
{
    pthread_once(&vxthread_init_control, init_critical_section_once);
}

extern "C" void vxthread_enter_critical_section(void)
{
    vxthread_init_critical_section();
    bool trace = tracing();
    if (trace) [[unlikely]]
        vxthread_trace("Will enter Tessel critical section\n", -1);
    // Going on without the lock would let two threads into the library at
    // once; a normal mutex that is set up cannot fail to lock.
    if (vxthread_mutex_lock(&vxthread_critical_section_mutex) != 0)
        PFM_PANIC();
    vxthread_lib_attached_tid.store(pthread_self(), std::memory_order_relaxed);
    if (trace) [[unlikely]]
        vxthread_trace("Has entered Tessel critical section\n", -1);
}

extern "C" void vxthread_leave_critical_section(void)
{
    vxthread_mutex_t *section = &vxthread_critical_section_mutex;
    pthread_t self = pthread_self();
    fix_owner_after_fork(section);
    KS_ASSERT(pthread_equal(vxthread_lib_attached_tid.load(std::memory_order_relaxed), self),
              "vxthread_lib_attached_tid == vxthread_self()");
    // The count is the caller's only while it owns the section: a thread
    // that took the attachment by force holds no level of it.
    KS_ASSERT(owned_by(section, self) && count_of(section) > 0, "CRITICAL_SECTION_RECUR_COUNT > 0");
    if (count_of(section) == 1)
        vxthread_lib_attached_tid.store(0, std::memory_order_relaxed);
    vxthread_mutex_unlock(section);
    if (tracing())
        vxthread_trace("Has left Tessel critical section\n", -1);
}

extern "C" void vxthread_release_critical_section(void)
{
    vxthread_mutex_t *section = &vxthread_critical_section_mutex;
    pthread_t self = pthread_self();
    fix_owner_after_fork(section);
    // Only the levels this thread holds: while another thread is inside,
    // the count is that thread's, and leaving would never bring it down.
    while (owned_by(section, self) && count_of(section) > 0)
        vxthread_leave_critical_section();
}

// ---- Attachment ---------------------------------------------------------

extern "C" int vxthread_attach_lib(int force)
{
    pthread_t self = pthread_self();
    if (force) {
        vxthread_lib_attached_tid.store(self, std::memory_order_relaxed);
        return 0;
    }
    // One exchange, so that of two threads attaching at once one wins.
    pthread_t current = 0;
    if (vxthread_lib_attached_tid.compare_exchange_strong(current, self, std::memory_order_relaxed))
        return 0;
    return pthread_equal(current, self) ? 0 : 1;
}

extern "C" int vxthread_try_attach_lib(void)
{
    return vxthread_attach_lib(0);
}

extern "C" int vxthread_force_attach_lib(void)
{
    return vxthread_attach_lib(1);
}

extern "C" pthread_t vxthread_attached_tid(void)
{
    return vxthread_lib_attached_tid.load(std::memory_order_relaxed);
}

// ---- Threads ------------------------------------------------------------

extern "C" pthread_t vxthread_self(void)
{
    return pthread_self();
}

extern "C" int vxthread_once(pthread_once_t *control, void (*init)(void))
{
    if (control == nullptr) {
        vxthread_trace(&_vxthread_ks_msg_table, vxthread_msg::kMsgNullOnceControl);
        return EINVAL;
    }
    if (init == nullptr)
        return EINVAL;
    return pthread_once(control, init);
}

extern "C" int vxthread_kill(pthread_t thread, int sig)
{
    return pthread_kill(thread, sig);
}

extern "C" int vxthread_create(pthread_t *thread, pthread_attr_t *attr, void *(*start)(void *),
                               void *arg)
{
    pthread_attr_t local;
    bool own = attr == nullptr;
    if (own) {
        int error = pthread_attr_init(&local);
        if (error != 0) {
            trace_failure(vxthread_msg::kMsgCreateThread, "pthread_attr_init", error);
            return error;
        }
        attr = &local;
    }
    int error = 0;
    size_t size = 0;
    if (pthread_attr_getstacksize(attr, &size) != 0 || size < kMinStackSize) {
        error = pthread_attr_setstacksize(attr, kMinStackSize);
        if (error != 0)
            trace_failure(vxthread_msg::kMsgCreateThread, "pthread_attr_setstacksize", error);
    }
    if (error == 0) {
        error = pthread_create(thread, attr, start, arg);
        if (error != 0)
            trace_failure(vxthread_msg::kMsgCreateThread, "pthread_create", error);
    }
    if (own)
        pthread_attr_destroy(&local);
    return error;
}

extern "C" void vxthread_exit(void *value)
{
    pthread_t self = pthread_self();
    if (pthread_equal(vxthread_lib_attached_tid.load(std::memory_order_relaxed), self)) {
        vxthread_release_critical_section();
        // An attachment taken without the section would otherwise outlive
        // the thread and keep every other thread out of vxthread_try_attach_lib.
        pthread_t attached = self;
        vxthread_lib_attached_tid.compare_exchange_strong(attached, 0, std::memory_order_relaxed);
    }
    pthread_exit(value);
}

extern "C" int vxthread_join(pthread_t thread, void **value)
{
    int error = pthread_join(thread, value);
    if (error != 0)
        trace_failure(vxthread_msg::kMsgJoinThread, "pthread_join", error);
    return error;
}

// ---- Fork handlers ------------------------------------------------------

extern "C" int vxthread_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void))
{
    void (*const fns[3])(void) = {prepare, parent, child};
    llist_d_node_t *const lists[3] = {&vxthread_fork_prepare_list, &vxthread_fork_parent_list,
                                      &vxthread_fork_child_list};
    ForkHandler *records[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; i++) {
        if (fns[i] == nullptr)
            continue;
        records[i] = static_cast<ForkHandler *>(stg_malloc(sizeof(ForkHandler)));
        if (records[i] == nullptr) {
            for (int j = 0; j < i; j++)
                stg_free(records[j]);
            return ENOMEM;
        }
        records[i]->fn = fns[i];
        records[i]->link = llist_d_node_t{nullptr, nullptr, nullptr};
    }
    pthread_mutex_lock(&vxthread_fork_mutex);
    for (int i = 0; i < 3; i++) {
        if (records[i] != nullptr)
            llist_d_insert(lists[i], records[i], &records[i]->link, LLIST_D_AT_TAIL);
    }
    pthread_mutex_unlock(&vxthread_fork_mutex);
    return 0;
}

extern "C" pid_t vxthread_fork(int mode)
{
    pthread_mutex_lock(&vxthread_fork_mutex);
    pid_t pid;
    if (mode < VXTHREAD_FORK_HANDLERS || mode > VXTHREAD_FORK_HANDLERS_ALL) {
        pid = fork();
    } else {
        run_handlers(&vxthread_fork_prepare_list, true);
        if (!vxthread_mutex_update.load(std::memory_order_relaxed))
            vxthread_fork_thread_id.store(pthread_self(), std::memory_order_relaxed);
        pid = fork();
        if (pid == 0) {
            pthread_t self = pthread_self();
            pthread_t forker = vxthread_fork_thread_id.load(std::memory_order_relaxed);
            if (!vxthread_mutex_update.load(std::memory_order_relaxed) &&
                !pthread_equal(self, forker))
                vxthread_mutex_update.store(true, std::memory_order_relaxed);
            vxthread_post_fork_thread_id.store(self, std::memory_order_relaxed);
            pthread_t attached = vxthread_lib_attached_tid.load(std::memory_order_relaxed);
            if (attached != 0 && pthread_equal(attached, forker))
                vxthread_attach_lib(1);
            run_handlers(&vxthread_fork_child_list, false);
        } else if (pid > 0 && mode != VXTHREAD_FORK_CHILD_ONLY) {
            run_handlers(&vxthread_fork_parent_list, false);
        }
    }
    int saved = errno;
    pthread_mutex_unlock(&vxthread_fork_mutex);
    errno = saved;
    return pid;
}
