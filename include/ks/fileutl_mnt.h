/* Layer 3: above the message core. */
/* fileutl host-qualified paths and the mount table.
 *
 * A global path names a file across hosts: a host name, `:` and the
 * absolute path of the file on that host (server:/export/home/dev/a.c).
 * fileutl_where turns a local path into its global path, the unwhere
 * operations turn a global path back into a path usable here; both rest on
 * a cached copy of the system's mount table (a remote mount's special,
 * server:/dir, tells where a local directory really is), the automounter's
 * lead directories /net, /hosts and /nfs, the directories of the variable
 * BRENN_GPATH_HINTS, and the alternate names of this host in the host
 * configuration file alternate_hostnames (one name a line).
 *
 * The mount-table cache is read once and used again as long as the table
 * is unchanged: opening a handle on it costs one poll of the table. A
 * handle keeps the copy it was opened on alive after a newer one has
 * replaced it.
 *
 * Threads: the module keeps process-wide state without locks of its own
 * (the mount-table cache, the automount prefix, whether the alternate-names
 * file exists). A threaded program serialises its calls through the library
 * critical section (vxthread_enter_critical_section /
 * vxthread_leave_critical_section); a handle belongs to one thread. */
#ifndef KS_FILEUTL_MNT_H
#define KS_FILEUTL_MNT_H

#include <stddef.h>
#include <stdint.h>

#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* ---- The mount table ---------------------------------------------- */

/* One mount. The texts are owned by the cache and live as long as the
 * handle that handed the entry out (until fileutl_endmntent). */
typedef struct fileutl_mntent {
    char *mnt_special; /* device path, or host:/dir for a remote mount; for a
                          bind mount the directory that it shows */
    char *mnt_mountp;  /* the local mount directory */
    char *mnt_fstype;  /* the file-system type name */
    char *mnt_mntopts; /* comma-separated options ("bind" on a bind mount) */
    uint64_t mnt_dev;  /* device number of the mount (as st_dev), all ones
                          when unknown */
} fileutl_mntent_t;

typedef struct fileutl_mnthandle fileutl_mnthandle_t;

/* A handle on the current copy of the mount table, its cursor at the first
 * entry; the table is read again only when it has changed since. Released
 * with fileutl_endmntent. Null when the table cannot be read (errno set).
 * Ends the process through pfm_panic, after "malloc failed", when the heap
 * has no room for the copy. */
KS_API fileutl_mnthandle_t *fileutl_setmntent(void);

/* The next entry of `handle` (owned by the cache, see fileutl_mntent_t), or
 * null after the last. */
KS_API fileutl_mntent_t *fileutl_getmntent(fileutl_mnthandle_t *handle);

/* The option `option` in the entry's options, as a whole option (soft
 * finds soft and soft=1, not softer; dev does not find nodev): a pointer to
 * it inside entry->mnt_mntopts, or null. */
KS_API char *fileutl_hasmntopt(const fileutl_mntent_t *entry, const char *option);

/* Releases `handle` (null is ignored); the copy it read goes too when no
 * other handle reads it and a newer copy has replaced it. A handle is
 * closed once; a copy whose count of handles is already 0 fails an
 * assertion. */
KS_API void fileutl_endmntent(fileutl_mnthandle_t *handle);

/* Drops the current copy so that the next open reads the table: 0, or -1
 * (nothing dropped) while a handle is open on it. */
KS_API int fileutl_flushmntent(void);

/* 1 when some mount directory equals the text `path`, else 0 (also when
 * the table cannot be read). */
KS_API int fileutl_is_mount_point(const char *path);

/* ---- Global paths --------------------------------------------------- */

/* The global path of `path` into `out`: on a remote mount of
 * server:/export at /mnt, /mnt/a gives server:/export/a; on a bind mount
 * of /export/home at /home, /home/u gives <this host>:/export/home/u;
 * anything else <this host>:<absolute link-free path>. Returns 0, or -1
 * with errno: EINVAL for a `size` of 0, ENAMETOOLONG when the result does
 * not fit, else that of fileutl_abspn or of reading the mount table
 * (printed: "Unable to open mount table: ..."). */
KS_API int fileutl_where(const char *path, char *out, size_t size);

/* The host part of the global path of `path` into `out`. Returns 0, or -1
 * as fileutl_where. */
KS_API int fileutl_path_host(const char *path, char *out, size_t size);

/* A path usable here for the global path `global`: its path part when the
 * host is this host (or one of its alternate names), else through a remote
 * mount of the table, else through a lead directory (/net/<host>/<path>
 * and the like) or the login user's home directory, where those give the
 * same global path. Returns 0, or -1 (quietly) when no mapping is found or
 * the result does not fit `size` (errno ENAMETOOLONG). */
KS_API int fileutl_unwhere(const char *global, char *out, size_t size);

/* As fileutl_unwhere, but a path that is valid on every host (under a
 * directory of BRENN_GPATH_HINTS or a lead directory) is preferred to a
 * local one for a path of this host. Returns 0, or -1. */
KS_API int fileutl_global_unwhere(const char *global, char *out, size_t size);

/* The mount directory of the mount that holds `path` into `out`: / when it
 * is on none of the others. Returns 0, or -1 with errno (ENAMETOOLONG,
 * that of fileutl_abspn, or of reading the table, then printed). */
KS_API int fileutl_mount_pname(const char *path, char *out, size_t size);

/* *same = 1 when `path` lives on the host `host` (null: this host), else
 * 0. Returns 0, or -1 (with *same 0) when the path's host is not found. */
KS_API int fileutl_path_host_cmp(const char *path, const char *host, int *same);

/* The host, the path on that host and the path here of `path`, each cut to
 * its size (sizes of 0 are allowed). With BRENN_GPATH_HINTS set and empty,
 * the path here is `path` as given. Returns 0; or 1 when the global path
 * has no host part; or -1 with all three outputs emptied when the global
 * path cannot be had or mapped back. */
KS_API int fileutl_path_locate(const char *path, char *host, size_t host_size, char *host_path,
                               size_t host_path_size, char *local, size_t local_size);

/* The host of `path` (empty for this host) and the directory of its mount:
 * for this host the local mount directory, for another host the directory
 * that the server exports. Returns 0, or -1 when `path` cannot be made
 * absolute or the local mount directory cannot be had; errno EINVAL when
 * `mount_size` is 0 for a path on another host (nothing is written). */
KS_API int fileutl_get_location(const char *path, char *host, size_t host_size, char *mount,
                                size_t mount_size);

/* Sets *local to null: there is no local path apart from the path. Returns
 * 0. */
KS_API int fileutl_get_local_path(const char *path, char **local);

/* Copies `local` into `out` when `host` is given and is this host; else
 * `out` is emptied. Returns 0, or -1 with errno ENAMETOOLONG (and `out`
 * emptied) when the path does not fit. */
KS_API int fileutl_pick_path(const char *host, const char *local, char *out, size_t size);

/* 1 when `path` lies on a remote mount with the option "soft", else 0. */
KS_API int fileutl_is_softmnt(const char *path);

/* 1 when `host` names this host (by its name, its addresses, or one of the
 * alternate names), else 0. */
KS_API int fileutl_is_localhost(const char *host);

/* 1 when `a` and `b` name the same host: equal ignoring case, or some
 * address of the one is an address of the other. A name that does not
 * resolve is only equal to itself. Else 0. */
KS_API int fileutl_hosts_equal(const char *a, const char *b);

/* 1 when the host names are equal ignoring case (whole names), else 0. */
KS_API int fileutl_hostnames_equal(const char *a, const char *b);

KS_END_DECLS

#endif
