/* Layer 3: above the message core. */
/* sysutl: who and where the process is, and how to reach others. This
 * host's name and id; users and groups by name, id and SID (ks/credutl.h)
 * through one-entry caches; the login name, full names and home
 * directories; the process's groups; name resolution and socket addresses
 * (IPv4 and IPv6; BRENN_IP_VERSION "4" or "6" restricts the resolver to one
 * family); descriptor helpers that keep descriptors 0 to 255 free for
 * standard-I/O streams; descriptor sets of 16384 descriptors for select;
 * and a forced refresh of the attributes an NFS client caches for a
 * directory.
 *
 * Threads: the caches, the static name buffers, the host name and id are
 * process-wide and take no lock (a cache entry is replaced with signals
 * inhibited, so that a signal handler never sees half of one). A threaded
 * program serialises its calls of this module through the library critical
 * section (vxthread_enter_critical_section /
 * vxthread_leave_critical_section). The address and descriptor helpers keep
 * no state. */
#ifndef KS_SYSUTL_H
#define KS_SYSUTL_H

#include <netdb.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/ks_api.h"

KS_BEGIN_DECLS

KS_API extern const ks_msg_table_t _sysutl_ks_msg_table; /* "ks/sysutl", set 14 */

/* The library's address family codes, and their names by code (null,
 * "IPv4", "IPv6"). */
typedef enum ks_addrfamily {
    KS_ADDRFAMILY_NONE = 0,
    KS_ADDRFAMILY_IPV4 = 1,
    KS_ADDRFAMILY_IPV6 = 2
} ks_addrfamily;
KS_API extern const char *const ks_addrfamily_names[3];

/* ---- This host and the process ---- */

/* This host's name, asked once; "UnknownHost" when the system gives none.
 * Static text, never null. */
KS_API const char *sysutl_myhostname(void);
/* The host's first IPv4 address as a number in host order (127.0.0.1 is
 * 0x7f000001), else the last four bytes of its first address when that is
 * IPv6; 0 when the name does not resolve. A nonzero id is kept. */
KS_API uint32_t sysutl_myhostid(void);
/* 0 with *domain pointing to this host's NIS domain (static text,
 * overwritten by the next call), or 1 when it has none. */
KS_API int sysutl_get_host_domain_name(const char **domain);
/* The UID SID of the real uid / GID SID of the real gid. */
KS_API credutl_sid_t sysutl_myusid(void);
KS_API credutl_sid_t sysutl_mygsid(void);
/* The login name: the system's when it names the real uid's user, else the
 * real uid's name; null when the real uid has no name. Cached per real uid;
 * owned by the library until the real uid changes. */
KS_API const char *sysutl_myloginname(void);
/* The effective group's name, or its number in decimal. Cached per
 * effective gid; owned by the library, never null. */
KS_API const char *sysutl_mygroupname(void);
/* The login user's full name, or the login name when there is none; null
 * without a login name. Cached; owned by the library. */
KS_API const char *sysutl_myfullname(void);
/* The first min(max, 32) supplementary groups into `groups` (unsorted, the
 * primary group kept) and their number into *count: 0. With max 0 only the
 * count of all groups is stored: 1. On failure the system's errno. */
KS_API int sysutl_getgroups(int max, int *count, gid_t *groups);
/* Every supplementary group in a heap array (*groups; caller frees with
 * stg_free; null when there are none): 0, ENOMEM or the system's errno. */
KS_API int sysutl_getgroups_vxro(int *count, gid_t **groups);
/* initgroups(user, gid): 0, or 1 with errno. */
KS_API int sysutl_initgroups(const char *user, gid_t gid);
/* 1 when `password` (null: the empty one) is `user`'s, else 0 (also for a
 * null or unknown user). PAM decides first (ks_pam_authenticate, ks/ks_pam.h):
 * when it refuses the password or the account (expired, locked, denied),
 * the answer is 0. Only when PAM cannot be used (no library or call, no
 * transaction, a failed conversation) is the password checked here against
 * the hash of the shadow entry, or of the user database entry when there is
 * no shadow entry: any hash method the system's crypt knows; an empty hash
 * accepts only the empty password. Needs to read the shadow file (root);
 * nothing is printed, the steps are traced for "ks/sysutl" at verbosity 2.
 * Threads: as ks_pam_authenticate, inside the library critical section. */
KS_API int sysutl_check_password(const char *user, const char *password);
/* 0: nothing to do on this platform. */
KS_API int sysutl_init_security(void);
/* fsync of the descriptor / of the stream after fflush (a failed flush is
 * returned without the sync): 0, or -1 with errno. */
KS_API int sysutl_fsync(int fd);
KS_API int sysutl_fsync_fptr(FILE *stream);

/* ---- Users and groups ---- */

/* The user SID of `name` into *sid: a SID text converts directly, a known
 * user (also "domain/name") gives its UID SID, a decimal number that names
 * no user the UID SID of that number. 0, or 2 for a null or unknown name
 * after "Unknown user name: ..." (nothing printed when `quiet`). */
KS_API int sysutl_user_to_usid(const char *name, int quiet, credutl_sid_t *sid);
/* The same with the GID SID of the user's primary group; a decimal name is
 * taken as a gid at once. */
KS_API int sysutl_user_to_gsid(const char *name, int quiet, credutl_sid_t *sid);
/* The GID SID of the group `name`; a decimal name is a gid at once (the
 * text "100" is gid 100 even when a group is named "100"). 0, or 2 after
 * "Unknown group name: ..." unless `quiet`. */
KS_API int sysutl_group_to_gsid(const char *name, int quiet, credutl_sid_t *sid);
/* The name of a user SID: `form` 1, 3, 5, 7 the user name, 2 or 6 the
 * qualified name, 4 the full name. Nobody and don't care give their text
 * with *found 1; a SID that names nobody known, or another type or form,
 * gives its text with *found 0. `found` may be null. A static 256-byte
 * buffer, overwritten by the next call. Never null. */
KS_API const char *sysutl_usid_to_user(const credutl_sid_t *sid, int form, int *found);
/* The same for group SIDs (form 4 has no group name: the text form). */
KS_API const char *sysutl_gsid_to_group(const credutl_sid_t *sid, int form, int *found);
/* The name of the uid / gid, or its number in decimal with *found 0
 * (`found` may be null). Cached: owned by the library until the next call
 * with another id. Never null. */
KS_API const char *sysutl_uid_to_user_flag(uid_t uid, int *found);
KS_API const char *sysutl_gid_to_group_flag(gid_t gid, int *found);
/* The full name in the user's comment field: its first 256 characters up
 * to the first comma, the first "&" replaced by the user name ("Team &,x"
 * of ops is "Team ops"). Null for an unknown user or one without the
 * field. Cached: owned by the library until the next call with another
 * user. */
KS_API const char *sysutl_user_to_fullname(const char *user);
/* 1 with the home directory in `out` of `size` bytes (cut to fit), or 0
 * when the user is unknown. */
KS_API int sysutl_get_homedir(const char *user, size_t size, char *out);

/* ---- Addresses and resolution ---- */

#define SYSUTL_HOST_CANONICAL_SIZE 256

/* The canonical name of `host` (which must not be null) into `out` of 256
 * bytes: 0, or 1 with "<unresolvable canonical name>". */
KS_API int sysutl_host_canonical(const char *host, char *out);
/* The addresses of `host` and `service` (may be null) for `socktype` (0 for
 * any): numeric hosts first, then a name lookup. 0 with *list (release
 * with freeaddrinfo), else the resolver's error code (EAI_FAIL for an
 * answer without addresses). */
KS_API int sysutl_host_addr(const char *host, const char *service, int socktype,
                            struct addrinfo **list);
/* The same for numeric hosts only. */
KS_API int sysutl_host_addr_numeric(const char *host, struct addrinfo **list);
/* Host and service of an address by reverse lookup / in numeric form into
 * the buffers (either may be null with size 0): 0, or 1 with
 * "<unresolvable numeric address>" in `host`. */
KS_API int sysutl_host_name(const struct sockaddr *addr, size_t host_size, char *host,
                            size_t service_size, char *service);
KS_API int sysutl_host_numeric(const struct sockaddr *addr, size_t host_size, char *host,
                               size_t service_size, char *service);
/* "[127.0.0.1]:80" or "[::1]:80" into `out` of `size` bytes, or
 * "<unresolvable address>". Returns `out`. */
KS_API char *sysutl_sockaddr_to_str(const struct sockaddr *addr, size_t size, char *out);
/* Copies an IPv4 or IPv6 address (the record's real size) into `dst`: 0, or
 * 1 for another family. */
KS_API int sysutl_copy_sockaddr(struct sockaddr *dst, const struct sockaddr *src);
/* 1 when family and every byte of the record are equal, else 0. */
KS_API int sysutl_sockaddr_equal(const struct sockaddr *a, const struct sockaddr *b);
/* 1 when family and the address bytes are equal (ports ignored), else 0. */
KS_API int sysutl_sockaddr_host_equal(const struct sockaddr *a, const struct sockaddr *b);
/* The size of the address record: sizeof(struct sockaddr_in) (16),
 * sizeof(struct sockaddr_in6) (28), or 0 for another family. */
KS_API size_t sysutl_sockaddr_size(const struct sockaddr *addr);
/* The port in network order: 0, or 1 for another family. */
KS_API int sysutl_sockaddr_set_port(struct sockaddr *addr, uint16_t port);
KS_API int sysutl_sockaddr_get_port(const struct sockaddr *addr, uint16_t *port);
/* The wildcard / loopback address of `family` (AF_INET, AF_INET6), port 0,
 * into `out`, which holds that family's record: 0, or 1. */
KS_API int sysutl_sockaddr_any_init(int family, struct sockaddr *out);
KS_API int sysutl_sockaddr_loopback_init(int family, struct sockaddr *out);
/* 1 for an IPv6 address ::ffff:a.b.c.d, else 0. */
KS_API int sysutl_is_addr_v4mapped(const struct sockaddr *addr);
/* The last four address bytes of an IPv6 address into `out`: 0, or 1 when
 * the address is not IPv6. */
KS_API int sysutl_get_v4mapped_addr(const struct sockaddr *addr, unsigned char out[4]);
/* Writes ::ffff:a.b.c.d of `v4` into `v6` and sets its family; its port and
 * other fields are left as they were. 0. */
KS_API int sysutl_set_ipv4_as_ipv6mapped(const struct sockaddr_in *v4, struct sockaddr_in6 *v6);
/* AF_INET <-> KS_ADDRFAMILY_IPV4, AF_INET6 <-> KS_ADDRFAMILY_IPV6; 0 for
 * any other. */
KS_API int sysutl_sa_family_to_ks_addrfamily(int family);
KS_API int sysutl_ks_addrfamily_to_sa_family(int family);

/* ---- Descriptors and sockets ---- */

/* Moves `fd` to the lowest free descriptor at or above 256, keeping its
 * close-on-exec flag, and closes `fd`: the new descriptor. A descriptor
 * already at 256 or above, or one that cannot be moved (no free number),
 * is returned as it is; -1 (errno set) only when `fd` is not open. */
KS_API int sysutl_dup_for_stdio(int fd);
/* accept, the new socket moved as sysutl_dup_for_stdio moves it: the
 * socket, or -1 with errno. */
KS_API int sysutl_accept(int fd, struct sockaddr *addr, socklen_t *len);
/* Close-on-exec / non-blocking on or off: 0, or 1 with errno. */
KS_API int sysutl_set_cloexec_file(int fd, int on);
KS_API int sysutl_set_socket_nonblocking(int fd, int on);
/* Makes the process the socket's owner and switches SIGIO signalling on;
 * clear: owner 0, signalling off. 0, or 1 with errno. */
KS_API int sysutl_set_socket_interrupting(int fd);
KS_API int sysutl_clear_socket_interrupting(int fd);
/* The number of bytes readable now into *count: 0, or 1 with errno. */
KS_API int sysutl_socket_bytes_ready(int fd, int *count);

/* Descriptor sets of 16384 descriptors: the C library's fd_set holds 1024
 * (FD_SETSIZE), and its FD_ macros must not be used past that. Use these
 * with sysutl_select. */
#define SYSUTL_FD_SETSIZE 16384
typedef struct sysutl_fdset {
    uint32_t bits[SYSUTL_FD_SETSIZE / 32];
} sysutl_fd_set_t;
KS_API void sysutl_fd_zero(sysutl_fd_set_t *set);
/* Out-of-range descriptors are ignored (isset: 0). */
KS_API void sysutl_fd_set(int fd, sysutl_fd_set_t *set);
KS_API void sysutl_fd_clr(int fd, sysutl_fd_set_t *set);
KS_API int sysutl_fd_isset(int fd, const sysutl_fd_set_t *set);
/* select over sets of 16384 descriptors (any set may be null); `nfds` at
 * most SYSUTL_FD_SETSIZE. The number ready, 0 on time-out, or -1 with errno
 * (EINVAL for nfds out of range). */
KS_API int sysutl_select(int nfds, sysutl_fd_set_t *readfds, sysutl_fd_set_t *writefds,
                         sysutl_fd_set_t *exceptfds, struct timeval *timeout);
/* The number of members among descriptors 0 to nfds - 1 (cut to the set's
 * size). */
KS_API int sysutl_fd_set_popcount(const sysutl_fd_set_t *set, int nfds);

/* The maximum number of open files; raises the soft descriptor limit to
 * 16384 (or the hard limit when that is lower) and remembers the soft limit
 * it found (sysutl_get_proc_fds). */
KS_API int sysutl_get_max_fds(void);
/* The soft limit that the last sysutl_get_max_fds found (0 before one), in
 * *out and as the result. */
KS_API int sysutl_get_proc_fds(int *out);
/* Closes every descriptor from `lowest` up: closefrom when the process has
 * it, else the entries of /proc/self/fd, else every number up to the
 * maximum number of open files. 0. */
KS_API int sysutl_close_fds(int lowest);
/* A pipe; close-on-exec is set on the parent's end (the read end when
 * `parent_reads`, else the write end). 0, or 1 with both set to -1 and
 * errno. */
KS_API int sysutl_pipe(int parent_reads, int fds[2]);
/* Closes one end: 0, or 1 with errno. */
KS_API int sysutl_pipe_close(int fd);
/* seconds * 1000000 + microseconds of now, in 32-bit arithmetic. */
KS_API uint32_t sysutl_sock_port_uniquifier(void);

/* ---- RPC clients ---- */

/* RPC types of libtirpc (ks/ks_rpc.h), named here without its headers. */
struct __rpc_client;
struct netbuf;

/* An RPC client over TCP for the server at `addr` (IPv4 or IPv6, with its
 * port): a new socket, moved to 256 or above, bound to a reserved port when
 * the process runs as root, connected, closed with the client. Its number
 * goes to *sock (-1 on failure). The client handle, released with
 * ks_clnt_destroy; null for another family, or after sysutl message 24, 25
 * or 26 (the socket closed). `_ext` is the same. */
KS_API struct __rpc_client *sysutl_clnttcp_create(struct sockaddr *addr, uint32_t prog,
                                                  uint32_t vers, int *sock, unsigned sendsz,
                                                  unsigned recvsz);
KS_API struct __rpc_client *sysutl_clnttcp_create_ext(struct sockaddr *addr, uint32_t prog,
                                                      uint32_t vers, int *sock, unsigned sendsz,
                                                      unsigned recvsz);
/* The same over UDP, retrying after the given time; messages 27 and 29. */
KS_API struct __rpc_client *sysutl_clntudp_create(struct sockaddr *addr, uint32_t prog,
                                                  uint32_t vers, long retry_seconds,
                                                  long retry_microseconds, int *sock);
/* "[host]:port" of the address in an RPC network buffer, as
 * sysutl_sockaddr_to_str; "<unresolvable address>" for a buffer too short
 * for its family. `out`. */
KS_API char *sysutl_netbuf_to_str(const struct netbuf *nb, size_t size, char *out);

/* ---- NFS ---- */

/* Creates, locks, unlocks and removes "<dir>/.nfs_lock_file.<host>.<pid>":
 * an NFS client then revalidates the directory's cached attributes. Any
 * failure is ignored. */
KS_API void sysutl_nfs_lock(const char *dir);
/* Refreshes the cached attributes of `path` (null: the current directory),
 * its parent first when it does not exist. */
KS_API void sysutl_nfs_flush(const char *path);

/* ---- Subprocesses, redirection and editors ----
 *
 * Commands run synchronously: a shell command line ("/bin/sh -c") or a
 * program with an argument vector. When an interface has taken over the
 * message output (imsg_in_gui), the child's standard output and standard
 * error are captured through pipes and passed on as messages (IMSG_OK and
 * IMSG_ERROR_NOPREFIX, in chunks of at most 16384 bytes). A listener is told
 * when the command starts, at each tick of its interval while the command
 * runs, and when it ends.
 *
 * During a run SIGCHLD is blocked; with a listener the real-time interval
 * timer (ITIMER_REAL) ticks and SIGALRM has an empty handler, unblocked only
 * inside the waits. The signal mask, the interval timer and SIGALRM's
 * handler are what they were before when the call returns.
 *
 * Threads: the interval timer, SIGALRM's handler and the shell description
 * are process-wide, and the signal mask changed is the calling thread's. A
 * threaded program runs commands from one thread at a time, inside the
 * library critical section (vxthread_enter_critical_section /
 * vxthread_leave_critical_section), and keeps SIGALRM and SIGCHLD blocked
 * in its other threads, so that the ticks and the child's end reach the
 * waiting thread. Children are made with vxthread_fork(VXTHREAD_FORK_HANDLERS):
 * the fork handlers registered with vxthread_atfork run around every fork.
 * The child only sets up its descriptors and executes the command. */

/* Listener events; the argument is 0, except for the end event, which gets
 * the error code that the command returns. */
#define SYSUTL_LISTENER_START 1
#define SYSUTL_LISTENER_TICK 2
#define SYSUTL_LISTENER_END 3

typedef void (*sysutl_listener_fn_t)(int event, void *data, int arg);
/* Owned by the caller. A null function means no timer and no events; an
 * interval of 0 ms means events at start and end only. */
typedef struct sysutl_listener {
    sysutl_listener_fn_t fn;
    void *data;
    int interval_ms;
} sysutl_listener_t;

/* Runs the command and waits for it. `use_argv` 0: `command` is a shell
 * command line (argv unused); 1: `command` is the program's path and `argv`
 * its null-terminated argument vector. The result is the child's exit
 * status (0 to 255) with *error 0, or with *error -1 when it is 255 (the
 * child could not execute the command and printed "Can't exec"). A child
 * killed by a signal or ended otherwise abnormally gives -1 with *error -1.
 * -1 with *error the errno of a failed mask, timer, fork or wait call. */
KS_API int sysutl_invoke_general_redirect_with_listener(int use_argv, const char *command,
                                                        char *const argv[],
                                                        const sysutl_listener_t *listener,
                                                        int *error);
KS_API int sysutl_invoke_general_redirect(int use_argv, const char *command, char *const argv[],
                                          int *error);
KS_API int sysutl_system_redirect(const char *command, int *error);
KS_API int sysutl_system_redirect_with_listener(const char *command,
                                                const sysutl_listener_t *listener, int *error);
KS_API int sysutl_invokev_redirect(const char *path, char *const argv[], int *error);
/* system(command), as the platform gives it. */
KS_API int sysutl_system_no_window(const char *command);

/* fork(); with the output taken over by an interface, the parent returns
 * only after the child has closed the pipes of its standard output and
 * error, their text passed on as messages. Child 0, parent the child's
 * pid, -1 with errno when fork failed. */
KS_API pid_t sysutl_fork_redirect_with_listener(const sysutl_listener_t *listener);
KS_API pid_t sysutl_fork_redirect(void);
/* Passes what arrives on `out_fd` (IMSG_OK) and `err_fd`
 * (IMSG_ERROR_NOPREFIX) on as messages until both end; -1 for none. A
 * listener gets a tick at each interrupted wait. */
KS_API void sysutl_redirect_select_loop(int out_fd, int err_fd, const sysutl_listener_t *listener);

/* The shell, described once per process: from SHELL (read with
 * secure_getenv) unless `use_default`, else /bin/sh. Pointers to static
 * texts (valid for the process) go to the non-null arguments: the path, the
 * program name and "-c". 0, or 1 when SHELL was set on the first call but
 * was too long or could not be split (the default is then used). */
KS_API int sysutl_get_shell_info(const char **path, const char **name, const char **flag,
                                 int use_default);
/* "<system> <release> (<machine>)" of uname into `buf` (at least
 * SYSUTL_PLATFORM_SIZE bytes, cut to fit), or "sun" when uname fails. */
#define SYSUTL_PLATFORM_SIZE 256
KS_API void sysutl_platform_description(char *buf);

/* The command that edits `file`: "cd /tmp; <editor> '<file>'", the editor
 * as a shell text (it may carry options), the file as an absolute path
 * quoted for the shell. `buf` has SYSUTL_EDIT_CMD_SIZE bytes. The length,
 * or -1 with errno ENAMETOOLONG when the command does not fit (buf is then
 * empty) or the error of the current directory. */
#define SYSUTL_EDIT_CMD_SIZE 1024
KS_API int sysutl_format_edit_cmd(char *buf, const char *editor, const char *file);

/* Called with the apply argument and the edited file's name; 0 on success. */
typedef int (*sysutl_apply_fn_t)(void *arg, const char *file);
/* Edits `file` with the user's editor (WINEDITOR, VISUAL, EDITOR, read with
 * secure_getenv, else "vi") and applies it; asks `proceed` (yes, no,
 * abort) before applying and `reedit` (yes, no) after a failed apply; a
 * null question is not asked. 0 when applied; 1 when the editor could not
 * be run or the user did not want to go on; else the apply function's
 * last result. Messages print under `subsys`. */
KS_API int sysutl_edit_and_apply_until_ok(const char *file, const char *subsys, const char *proceed,
                                          int proceed_default, const char *reedit,
                                          int reedit_default, void *arg, sysutl_apply_fn_t apply);
/* The same for the text of `list`, written to a temporary file that is
 * removed afterwards; both questions default to yes. 1 also when the file
 * could not be made or written. */
KS_API int sysutl_edit_content_from_imsg_list_and_apply_until_ok(const imsg_list_t *list,
                                                                 const char *subsys,
                                                                 const char *proceed,
                                                                 const char *reedit, void *arg,
                                                                 sysutl_apply_fn_t apply);

KS_END_DECLS

#endif
