/* Layer 3: above the message core; uses the file, date and identity modules. */
/* imsg_log: log files and daemon logging for the message module.
 *
 * A log file, opened with imsg_start_log_file, takes every message of every
 * type while it is open; it is locked against other writers that use the
 * same lock and may begin with an entry header:
 *
 *     *******************************************************************
 *     Sat Jan  2 12:38:56 2027. host "build7", pid 4711, user "ops"
 *
 * A daemon (imsg_init_daemon) writes its messages to a daemon log: the
 * module's standard output and error are that file, the process's
 * descriptors 1 and 2 are pipes whose lines are copied into the log with a
 * prefix and a time stamp at the next message, and the log is re-opened at
 * most once an hour so that it can be rotated.
 *
 * Threads: the log and daemon state is process-wide and unlocked, as the
 * rest of the message module. A threaded program makes these calls, and
 * every message while a log is open or the process is a daemon, inside the
 * library's critical section (vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h). */
#ifndef KS_IMSG_LOG_H
#define KS_IMSG_LOG_H

#include <stdio.h>

#include "ks/imsg.h"
#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* ---- Log files ---------------------------------------------------------*/

/* Opens the log file `path` when none is open: appended to (created with
 * mode 0644 less the umask when missing) and locked with imsg_set_lock. The
 * second argument is ignored. With `header` non-zero the entry header is
 * written, also into a log that was open already; with 0, a daemon stamps
 * each message of the log with the time instead. The nesting count becomes
 * 1 at the first open; a log already open is neither opened again nor
 * counted.
 *
 * Returns the log stream, owned by the module until imsg_end_log_file.
 * A path that is a symbolic link (refused with a message), a file that
 * cannot be opened or whose lock another process holds makes the log the
 * module's standard error, silently: the count is 1 all the same. Never
 * null while the module's standard error is set. */
KS_API FILE *imsg_start_log(const char *path, int ignored, int header);
/* imsg_start_log with `header` 1. */
KS_API FILE *imsg_start_log_file(const char *path, int ignored);

/* Lowers the nesting count; at 0 the log is flushed, unlocked and closed.
 * Without a log open it does nothing. */
KS_API void imsg_end_log_file(int ignored);
KS_API void imsg_end_log(int ignored);

/* While a log is open, drained pipe lines are written to it without an
 * added newline until it is closed. Returns the nesting count. */
KS_API int imsg_set_log_nextra_nls(void);

/* Sets the nesting count to `count`. A count below 1 closes an open log
 * (as one imsg_end_log_file); a count of 1 or more is taken only while a log
 * stream is open: without one the count stays 0. */
KS_API void imsg_sync_log(int count);

/* -1, after the message "Unable to open log file \"%s\": pathname must not
 * be a symbolic link." on the module's standard error, when `path` names a
 * symbolic link; else 0. */
KS_API int imsg_disallow_log_slink(const char *path);

/* A write lock over the whole of `fd`, without waiting: tried 20 times in
 * a row. 0, or -1 when another process holds a lock on the file (errno
 * EAGAIN or EACCES) or `fd` is not open for writing (EBADF). */
KS_API int imsg_set_lock(int fd);

/* ---- Daemon logging ----------------------------------------------------*/

/* Turns the process into a daemon logging to `path`: standard input is
 * made valid ("/dev/null" on descriptor 0 when it was closed), the saved
 * terminal settings are restored, the log is opened (imsg_open_daemon) as
 * the module's standard output and error, and descriptors 1 and 2 become
 * non-blocking pipes that imsg_drain_pipes copies into the log. `IMSG_OK`
 * messages then carry the application name and "Ok: ". Irreversible; a
 * second call only re-opens the log.
 *
 * 0, or -1: the log could not be opened (the module's streams stay the
 * process's), or the pipes could not be set up (reported with perror;
 * descriptors 1 and 2 are put back; the log stays the module's). */
KS_API int imsg_init_daemon(const char *path);

/* Daemon logging without pipes: one stream on `path` serves as the
 * module's standard output and error (close-on-exec); descriptors 1 and 2
 * are left alone. 0, or -1 when the log could not be opened. */
KS_API int imsg_init_abe(const char *path);

/* Opens the daemon log `path` for appending on the module's standard
 * streams, or re-opens it there: the new file is opened first and the
 * streams switch only when that succeeded. The file is made mode 0644 and
 * is due for re-opening an hour later. 0, or -1 for a symbolic link
 * (refused with a message) or a file that cannot be opened (perror); after
 * a failed re-open the old streams stay and the next try is an hour
 * later. */
KS_API int imsg_open_daemon(const char *path);

/* Around work that needs the process's own standard streams: the module's
 * streams become stdout and stderr, and back. Suspending twice is as once;
 * resuming without a suspension does nothing. In a process that is not a
 * daemon, reported with perror and nothing changes. While suspended the
 * pipes are not drained (their lines wait for the resumption) and the log
 * is not re-opened. */
KS_API void imsg_suspend_daemon_logging(void);
KS_API void imsg_resume_daemon_logging(void);

/* Re-opens the daemon log when it is due, as the next message would; called
 * before starting a child process so that the child inherits a current
 * log. */
KS_API void imsg_starting_process(void);

/* Copies the lines waiting in the daemon's pipes into the log: each with
 * the prefix of `IMSG_OK` (descriptor 1) or `IMSG_ERROR` (descriptor 2)
 * and the time stamp, or as they are while a log file is open. A pipe
 * whose writers have all gone is dropped. Nothing for a process that is
 * not a daemon. */
KS_API void imsg_drain_pipes(void);

KS_END_DECLS

#endif
