/* Layer 3: above the message core. */
/* vxthread: the library's layer over POSIX threads: recursive mutexes, the
 * library critical section, fork handlers run around vxthread_fork, and a
 * trace of every mutex and critical-section operation.
 *
 * The library critical section is what makes the rest of the library usable
 * from a threaded program. The other modules keep process-wide state (the
 * heap's and the areas' registers, the message core's settings, the
 * framework's cleanup records and inhibition depth) without locks of their
 * own, so a program with several threads brackets every stretch of library
 * calls with
 *
 *     vxthread_enter_critical_section();
 *     char *path = strutl_expand_evs("$HOME/notes");
 *     ...
 *     stg_free(path);
 *     vxthread_leave_critical_section();
 *
 * The section is recursive: a function that enters it may call another that
 * enters it again. While a thread is inside, it is the thread attached to
 * the library (vxthread_attached_tid); leaving the last level detaches it.
 * A program that knows only one thread uses the library may instead attach
 * that thread (vxthread_attach_lib) without locking anything. Signals that
 * the process framework handles are best blocked (pthread_sigmask) in every
 * thread but one, which then also owns the cleanup records it arms.
 *
 * Failures of the system's thread calls are returned as its error numbers;
 * their messages appear only in the trace. The trace is on when the
 * environment variable TRACE_VXTHREAD is "TRUE" (in any case) at the
 * module's first use or at vxthread_check_trace_status. Trace lines are
 * formatted through the message core from whichever thread locks: set the
 * message core up before threads start and do not change its settings while
 * the trace is on.
 */
#ifndef KS_VXTHREAD_H
#define KS_VXTHREAD_H

#include <pthread.h>
#include <sys/types.h>

#include "ks/imsg.h"
#include "ks/ks_api.h"

KS_BEGIN_DECLS

KS_API extern const ks_msg_table_t _vxthread_ks_msg_table; /* "ks/vxthread", set 70 */

/* A recursive mutex over a system mutex of the normal type. Free: owner 0,
 * count 0. Held: the owner thread and how many times it has locked it. The
 * owner and count are the module's; read them only for diagnosis. */
typedef struct vxthread_mutex {
    pthread_mutex_t mutex; /* the lock */
    pthread_t owner;       /* the holder, 0 when free */
    int count;             /* recursion count, 0 when free */
} vxthread_mutex_t;

/* A free mutex without vxthread_mutex_init, for static storage. */
#define VXTHREAD_MUTEX_INITIALIZER      \
    {                                   \
        PTHREAD_MUTEX_INITIALIZER, 0, 0 \
    }

/* Modes of vxthread_fork. */
#define VXTHREAD_FORK_PLAIN 0        /* fork alone: no handlers, no bookkeeping */
#define VXTHREAD_FORK_HANDLERS 1     /* prepare, then parent or child handlers */
#define VXTHREAD_FORK_CHILD_ONLY 2   /* prepare, then child handlers only */
#define VXTHREAD_FORK_HANDLERS_ALL 3 /* as VXTHREAD_FORK_HANDLERS */

/* ---- Set-up and tracing -------------------------------------------------*/

/* Initialises the module once per process: reads TRACE_VXTHREAD. Every
 * operation below runs it when needed; later calls do nothing. */
KS_API void vxthread_init(void);
/* Sets the trace on when TRACE_VXTHREAD is "TRUE", ignoring case; never
 * sets it off. */
KS_API void vxthread_check_trace_status(void);
/* With the trace on, writes one line to descriptor 2: ">>> ", the time of
 * day with milliseconds, " (vxthread): [P<pid>][T<thread id>]", then the
 * message (`msg` a printf format when `num` is -1, else the module's table
 * and an index into it) cut to fit 4096 bytes. Nothing when the trace is
 * off; a failing write is ignored. */
KS_API void vxthread_trace(const void *msg, int num, ...);
/* Traces the registered fork handlers, each list from first to last. */
KS_API void vxthread_dump_fork_handlers(void);

/* ---- Recursive mutexes --------------------------------------------------
 * Any thread may lock a mutex; only its owner unlocks it. A mutex must not
 * be copied or initialised again while a thread holds it. */

/* Makes `mutex` a free recursive mutex. 0, or the system's error number
 * (then `mutex` is not usable). */
KS_API int vxthread_mutex_init(vxthread_mutex_t *mutex);
/* Locks `mutex`, or counts one more level when the calling thread holds it
 * already. 0, or the system's error number (nothing changed). */
KS_API int vxthread_mutex_lock(vxthread_mutex_t *mutex);
/* Gives up one level of `mutex`; the last level unlocks it. 0; 1, with
 * nothing changed, when the calling thread does not hold it; or the
 * system's error number. */
KS_API int vxthread_mutex_unlock(vxthread_mutex_t *mutex);

/* ---- The library critical section ---------------------------------------*/

/* Sets up the critical section once; the other operations do it on their
 * own first use. Cannot fail: a system that cannot set up a mutex leaves the
 * section as its static initialiser made it. */
KS_API void vxthread_init_critical_section(void);
/* Waits for and enters the section (again, when the calling thread is in it
 * already), and attaches the calling thread. */
KS_API void vxthread_enter_critical_section(void);
/* Leaves one level of the section; leaving the last level detaches the
 * thread. A caller that is not the attached thread, or that holds no level,
 * fails an assertion (the process aborts). */
KS_API void vxthread_leave_critical_section(void);
/* Leaves every level of the section that the calling thread holds; nothing
 * when it holds none (whoever else is inside stays there). */
KS_API void vxthread_release_critical_section(void);

/* ---- Attachment (no lock) -----------------------------------------------*/

/* Attaches the calling thread to the library unless another thread is
 * attached and `force` is 0. 0 when the calling thread is (now) attached,
 * 1 when another one is. A plain check and store: for a program that knows
 * that no other thread uses the library. */
KS_API int vxthread_attach_lib(int force);
/* vxthread_attach_lib(0). */
KS_API int vxthread_try_attach_lib(void);
/* vxthread_attach_lib(1): always 0. */
KS_API int vxthread_force_attach_lib(void);
/* The attached thread, 0 for none. */
KS_API pthread_t vxthread_attached_tid(void);

/* ---- Threads ------------------------------------------------------------*/

/* pthread_self, pthread_once, pthread_kill. vxthread_once returns EINVAL for
 * a null control or function. */
KS_API pthread_t vxthread_self(void);
KS_API int vxthread_once(pthread_once_t *control, void (*init)(void));
KS_API int vxthread_kill(pthread_t thread, int sig);
/* pthread_create with a stack of at least 1 MiB (0x100000 bytes): a smaller
 * stack size in `attr` is raised there, in the caller's attributes. `attr`
 * may be null. 0, or the system's error number (no thread). */
KS_API int vxthread_create(pthread_t *thread, pthread_attr_t *attr, void *(*start)(void *),
                           void *arg);
/* Ends the calling thread with `value`. The attached thread first leaves
 * every level of the critical section it holds and gives up the
 * attachment. Does not return. */
KS_API KS_NORETURN void vxthread_exit(void *value);
/* pthread_join: 0, or the system's error number. `value` may be null. */
KS_API int vxthread_join(pthread_t thread, void **value);

/* ---- Fork handlers ------------------------------------------------------*/

/* Registers the handlers given (each may be null) for vxthread_fork, for the
 * life of the process. Prepare handlers run last registered first, parent
 * and child handlers first registered first. The records come from the
 * library's heap, which reports a failure through the message core: call it
 * before other threads start or inside the critical section. 0, or ENOMEM
 * when a record could not be allocated (then none of the three is
 * registered). */
KS_API int vxthread_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void));
/* fork(), with the handlers of `mode` (VXTHREAD_FORK_*): the prepare
 * handlers before it; then in the child the child handlers, and in the
 * parent the parent handlers for modes 1 and 3. Any other mode forks
 * without handlers. The handler lists stay locked throughout: a handler must
 * not call vxthread_atfork or vxthread_fork. In the child, recursive
 * mutexes held by the forking thread and the attachment stay that thread's.
 * The process id as fork gives it: 0 in the child, -1 with errno when fork
 * failed (then no parent or child handler runs). */
KS_API pid_t vxthread_fork(int mode);

KS_END_DECLS

#endif
