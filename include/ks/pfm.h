/* Layer 1: the framework; its assertions and panics are in layer 0. */
/* pfm: the process framework: assertions and panics, exit handlers and the
 * exit routine; signal handlers dispatched by the framework, inhibition
 * (deferral) of asynchronous signals, and cleanup records through which
 * pfm_raise unwinds.
 *
 * A protected region, armed in the function that owns the record:
 *
 *     pfm_cl_rec_t rec;
 *     PFM_CLEANUP_ARM(&rec);
 *     if (pfm_cleanup_start(&rec, 0) != 0) {
 *         ... release what the region holds ...
 *         pfm_raise(rec.status);            (or handle it and go on)
 *     }
 *     ... the region's work ...
 *     pfm_cleanup_rls(&rec);
 *
 * pfm_raise jumps back with siglongjmp: no C++ object with a destructor may
 * live in a frame it can skip, and locals changed after arming and read after
 * a jump must be volatile. The record must be released (or left through
 * pfm_raise) before the arming function returns.
 *
 * Signals: a handler set with pfm_signal is called from the framework's own
 * system-level handler. While signals are inhibited (pfm_inhibit), the
 * asynchronous ones are deferred and delivered once each by the pfm_enable
 * that ends the inhibition; the synchronous ones (SIGSEGV, SIGBUS, SIGFPE,
 * SIGILL, SIGTRAP) are delivered at once, since returning from them would
 * only fault again. The suspend inhibition (pfm_inhibit_suspend) defers
 * SIGTSTP alone. After initialisation SIGINT, SIGHUP and SIGTERM (unless
 * ignored at start) raise code 4, and SIGTSTP stops the process in an
 * orderly way.
 *
 * The framework's handlers are installed with SA_RESTART: a deferred signal,
 * or one whose handler returns, does not make the read or write it
 * interrupted fail with EINTR (a stream whose write fails loses its buffered
 * text). Waits the system never restarts (select, poll, sleeps) still end
 * with EINTR.
 *
 * The state is process-wide and unlocked; one thread handles signals and
 * uses cleanup records (other threads block the asynchronous signals with
 * pthread_sigmask).
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_PFM_H
#define KS_PFM_H

#include <setjmp.h>
#include <stdint.h>
#include <sys/select.h>

#include "ks/imsg.h"
#include "ks/ks_api.h"

KS_BEGIN_DECLS

KS_API extern const ks_msg_table_t _pfm_ks_msg_table; /* "pfm", set 19 */

/* ---- Assertions and panic -----------------------------------------------*/

/* Prints "PFM_ASSERT:(%s) failed: '%s':%d\n" as an error and aborts. A
 * failure while that message is printed writes the raw line to descriptor 2
 * and aborts. Does not return. */
KS_API KS_NORETURN void pfm_assert_fail(const char *condition, const char *file, int line);
/* Prints "***ABORT***  '%s':%d\n" as an error and aborts. Does not return. */
KS_API KS_NORETURN void pfm_panic(const char *file, int line);

#define PFM_ASSERT(cond) ((cond) ? (void)0 : pfm_assert_fail(#cond, __FILE__, __LINE__))
#define PFM_PANIC() pfm_panic(__FILE__, __LINE__)

/* ---- Exit handlers ------------------------------------------------------*/
typedef void (*pfm_exit_handler_t)(int code, void *arg);
typedef void (*pfm_exit_routine_t)(int code);

/* Registers `handler` to run at exit, before the handlers registered earlier.
 * An allocation failure is a failed assertion. */
KS_API void pfm_on_exit(pfm_exit_handler_t handler, void *arg);
/* Runs the exit handlers with `code`, then the exit routine. */
KS_API void pfm_exit(int code);
/* Replaces the exit routine (initially the system's exit); returns the old. */
KS_API pfm_exit_routine_t pfm_set_exit(pfm_exit_routine_t routine);

/* ---- Signals ------------------------------------------------------------*/
typedef void (*pfm_signal_t)(int sig);
#define PFM_SIG_DFL ((pfm_signal_t)0)
#define PFM_SIG_IGN ((pfm_signal_t)1)
#define PFM_SIG_ERR ((pfm_signal_t)-1)

/* The code that ends a wait in pfm_select_inhibited; not for other raises. */
#define PFM_CODE_SELECT_WAKE 0x5CF0

/* Initialises the framework once: records every signal's disposition, makes
 * SIGINT, SIGHUP and SIGTERM raise 4 (unless ignored), clears the flags of
 * SIGCHLD's action but SA_SIGINFO and SA_RESTART, catches
 * SIGTSTP and registers the exit handlers with atexit. Later calls do
 * nothing; every operation below calls it when needed. */
KS_API void pfm_init(void);

/* Makes `handler` (a function, PFM_SIG_DFL or PFM_SIG_IGN) the handler of
 * `sig`; a function is called from the framework's own handler, deferred
 * while signals are inhibited. Returns the previous entry: for a signal not
 * yet set through the framework, the disposition found at initialisation
 * (an extended three-argument handler counts as PFM_SIG_DFL).
 * PFM_SIG_ERR with errno EINVAL, and nothing changed, for a signal number
 * the platform does not have, one the system refuses (SIGKILL, SIGSTOP, the
 * system library's own) or PFM_SIG_ERR as the handler. */
KS_API pfm_signal_t pfm_signal(int sig, pfm_signal_t handler);

/* Inhibition: while the depth is above 0, asynchronous signals are deferred
 * (each once, however often it arrives; a second arrival of SIGINT, SIGQUIT,
 * SIGTERM or SIGTSTP writes "pfm_signal_handler: got signal %d,
 * inhibited\n" to descriptor 2); the pfm_enable that brings the depth to 0
 * delivers each deferred signal once, in increasing order. A pfm_enable
 * without its pfm_inhibit is a failed assertion. */
KS_API void pfm_inhibit(void);
KS_API void pfm_enable(void);
/* The same for SIGTSTP alone: deferred while the suspend depth is above 0,
 * delivered by the pfm_enable_suspend that brings it to 0 (when signals are
 * not inhibited otherwise). */
KS_API void pfm_inhibit_suspend(void);
KS_API void pfm_enable_suspend(void);
/* The inhibition depth, the suspend-inhibition depth, and the number of
 * signals waiting for delivery. */
KS_API int pfm_inhibit_count(void);
KS_API int pfm_inhibit_suspend_count(void);
KS_API int pfm_blocked_count(void);

/* select() for a caller that holds exactly one level of inhibition (else a
 * failed assertion): a signal that is pending, or that arrives during the
 * wait, ends it at once with -1 and errno EINTR, and is delivered when the
 * caller lowers the inhibition. Otherwise select's result and errno. */
KS_API int pfm_select_inhibited(int nfds, fd_set *readfds, fd_set *writefds,
                                fd_set *exceptfds, struct timeval *timeout);

/* ---- Cleanup records ----------------------------------------------------*/
#define PFM_MAGIC_SET 0xFA01BEEFu
#define PFM_MAGIC_TRIPPED 0x05FE4110u

typedef struct pfm_cl_rec {
    uint32_t magic;           /* PFM_MAGIC_SET while on the stack of records */
    struct pfm_cl_rec *next;  /* the next outer active record */
    sigjmp_buf env;           /* where pfm_raise resumes, with the signal mask */
    int inh;                  /* inhibition depth when armed */
    int inh_susp;             /* suspend-inhibition depth when armed */
    int status;               /* 0 while arming; the raised code after a trip */
} pfm_cl_rec_t;

/* Saves the jump point in the calling function's own frame. Statement form:
 * sigsetjmp may only stand as a whole expression statement. A caller may
 * also write the saving itself, as C code commonly does:
 *     rec.status = sigsetjmp(rec.env, 1);
 * pfm_raise jumps with the code it stores in `status`, so both forms see
 * the same code. */
#define PFM_CLEANUP_ARM(rec)                    \
    do {                                        \
        (rec)->status = 0;                      \
        (void)sigsetjmp((rec)->env, 1);         \
    } while (0)

/* After PFM_CLEANUP_ARM: 0 when the record is armed (pushed, inhibiting once
 * when `inhibit` is non-zero); the raised code when control came back
 * through pfm_raise (the record is then off the stack and the inhibition one
 * level above the depth at arming). */
KS_API int pfm_cleanup_start(pfm_cl_rec_t *rec, int inhibit);
/* Disarms the innermost record `rec`. Returns 0. */
KS_API int pfm_cleanup_rls(pfm_cl_rec_t *rec);
/* Re-arms a tripped record and drops the level the trip added. Returns 0. */
KS_API int pfm_cleanup_reset(pfm_cl_rec_t *rec);

/* Resumes at the innermost armed record with `code` (0 arrives as 1; a
 * negative code leaves the record armed); with none, runs the exit handlers
 * and calls the exit routine with `code` (ending with _exit should a
 * replaced routine return). An innermost record that was released, has
 * tripped or whose magic word was overwritten is a failed assertion. A
 * record still marked armed is jumped to: one whose arming function
 * returned without releasing it is not detected, and the jump then goes
 * into a frame that is gone. */
KS_API KS_NORETURN void pfm_raise(int code);
/* pfm_raise(code) when signals are not inhibited. Otherwise returns: the
 * raise waits, as a deferred SIGINT, for the end of the inhibition and then
 * comes out with `code` (the first such code while inhibited). */
KS_API void pfm_raise_deferred(int code);

KS_END_DECLS

#endif
