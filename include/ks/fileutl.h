/* Layer 3: above the message core. */
/* fileutl: the file utilities. Examining files, directory handles with a
 * fixed entry record, whole directories read into a storage area, tree
 * walks driven by a list of callbacks, a line read with a time-out,
 * directory paths, unique names, temporary files and directories, search
 * paths, pattern lists and byte-range locks; and the leaf split and
 * comparison of path names that these build on.
 *
 * Paths use `/` as their only separator and are scanned by characters of
 * the current locale. Sizes of output buffers are in bytes, terminator
 * included; a result that does not fit its buffer sets ENAMETOOLONG.
 *
 * Threads: the module keeps process-wide state without locks of its own:
 * the pool of path buffers of the tree walk, the default temporary
 * directory and the counters of temporary files and directories. A
 * threaded program serialises its calls of tree walks and temporary-name
 * operations through the library critical section
 * (vxthread_enter_critical_section / vxthread_leave_critical_section). A
 * directory handle belongs to one thread at a time. */
#ifndef KS_FILEUTL_H
#define KS_FILEUTL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "ks/ks_api.h"
#include "ks/list.h"
#include "ks/stg_area.h"

KS_BEGIN_DECLS

/* ---- Path names ---------------------------------------------------- */

/* Splits `path` into its directory and its leaf (runs of separators count
 * as one): /a/b/c gives /a/b and c, /a gives / and a, a/b/ gives a and b,
 * /a// gives / and a, / gives / and an empty leaf, a and a/ give an empty
 * directory and a. Returns 0, or 1 with errno ENAMETOOLONG when a part does
 * not fit its buffer (the buffers' contents are then unspecified). */
KS_API int fileutl_strip_leaf(const char *path, size_t dir_size, char *dir, size_t leaf_size,
                              char *leaf);

/* 1 when the two path texts are equal byte for byte (case-sensitive),
 * else 0. */
KS_API int fileutl_pname_equal(const char *a, const char *b);

/* ---- Examining files ----------------------------------------------- */

/* stat (`follow` non-zero) or lstat of `path` into `st`. Returns 0, or the
 * failing call's result (-1, errno set) with st->st_nlink set to 0, so that
 * a record of a failed call never counts as a directory. */
KS_API int fileutl_stat(const char *path, int follow, struct stat *st);

/* 1 when the status call (as fileutl_stat) succeeds, else 0 (errno set). */
KS_API int fileutl_exists(const char *path, int follow);

/* The file-system summary of fileutl_statfs, 48 bytes. */
typedef struct fileutl_statfs_rec {
    uint32_t block_size;
    uint32_t fragment_size;
    uint64_t total_blocks; /* in fragments */
    uint64_t free_blocks;
    uint64_t avail_blocks; /* available to unprivileged users */
    uint64_t total_files;
    uint64_t free_files;
} fileutl_statfs_t;

/* Summary of the file system holding `path`, copied into `out` up to
 * `size` bytes (sizeof(fileutl_statfs_t) for all of it). A block size
 * beyond 32 bits is given as UINT32_MAX. Returns 0, or -1 with errno. */
KS_API int fileutl_statfs(const char *path, void *out, size_t size);

/* The target of the link `path` into `buf` of `size` bytes, terminated.
 * Returns the length of the target plus 1, or -1 with errno (ENAMETOOLONG
 * when the target fills the buffer). */
KS_API int fileutl_readlink(const char *path, char *buf, size_t size);

/* rename(2). Returns 0, or 1 with errno. */
KS_API int fileutl_rename(const char *from, const char *to);

/* 1 when `size` is 2 GiB (2147483648) or more, after the message "File
 * \"%s\" is larger than 2GB and cannot be handled by Tessel." when `name`
 * is neither null nor empty; else 0. */
KS_API int fileutl_chk_large_file_overflow(int64_t size, const char *name);

/* ---- Locks ----------------------------------------------------------- */

/* A non-blocking exclusive (write) record lock on `length` bytes of `fd`
 * from offset `start` (a length of 0: to the end of the file, however it
 * grows), or its release. Returns 0, or the error number of the failing
 * call: EAGAIN or EACCES when another process holds a lock on the range,
 * EBADF for a descriptor not open for writing. errno is left as the call
 * left it. */
KS_API int fileutl_lockfd(int fd, int64_t start, int64_t length);
KS_API int fileutl_unlockfd(int fd, int64_t start, int64_t length);

/* ---- Directories ----------------------------------------------------- */

/* The entry record of a directory handle, overwritten by each read. */
typedef struct fileutl_dirent {
    uint64_t ino;    /* inode number from the directory entry */
    uint16_t reclen; /* namlen + 18 */
    uint16_t namlen; /* bytes in the name */
    char name[256];  /* terminated */
} fileutl_dirent_t;

typedef struct fileutl_dir fileutl_dir_t;

/* A handle on the directory `path`. Released with fileutl_closedir; null
 * with errno (the open's, or ENOMEM) when it cannot be opened. */
KS_API fileutl_dir_t *fileutl_opendir(const char *path);

/* The next entry of `dir` (`.` and `..` included), in the handle's record:
 * valid until the next read or the close. Null at the end, or on a read
 * error with errno set (errno 0 at the end). A name of 256 bytes or more
 * does not fit the record: it is skipped, with the message "%s: %s" naming
 * the directory and ENAMETOOLONG, and the reading goes on. `flag` changes
 * nothing (names are returned as stored). */
KS_API fileutl_dirent_t *fileutl_readdir(fileutl_dir_t *dir, int flag);

/* Closes `dir` and releases the handle, also when the close fails (the
 * platform releases the stream in any case: the handle must not be closed
 * again). Returns 0, or 1 with errno when the close failed. */
KS_API int fileutl_closedir(fileutl_dir_t *dir);

/* Reads every name of the directory `path` (`.` and `..` included, in the
 * directory's order) into an array of copies, array and names allocated in
 * `area`: they live until the area is freed; with STG_AREA_HEAP the caller
 * frees each name and then the array with stg_free. `*names` is null until
 * the array is allocated. Returns the number of names, or -1 with errno
 * when the directory cannot be opened, read or closed or memory is short
 * (in the heap area, whatever was collected is then released and *names
 * set to null). */
KS_API int fileutl_read_whole_dir(const char *path, stg_area_t *area, char ***names);

/* ---- Tree walks -------------------------------------------------------- */

/* Walk flags. */
#define FILEUTL_WALK_STOP_ON_ERROR 1 /* a result of -4 stops the walk */
#define FILEUTL_WALK_RECURSE 2       /* descend into directories */
#define FILEUTL_WALK_FOLLOW_ROOT 4   /* follow a symbolic link at the root */
#define FILEUTL_WALK_FOLLOW 8        /* follow symbolic links everywhere */
#define FILEUTL_WALK_QUIET 16        /* no message for what cannot be read */

/* Callback flags, and the control bits of a callback's result. */
#define FILEUTL_WALK_CB_PRE 1   /* also call it for directories before their contents */
#define FILEUTL_WALK_CB_POST 2  /* call it for directories after their contents */
#define FILEUTL_WALK_PRUNE 1    /* result bit: skip the rest of this entry */
#define FILEUTL_WALK_STOP 2     /* result bit: stop the walk */
#define FILEUTL_WALK_ERROR (-4) /* the error result; absorbs every other bit */

/* Visit codes. */
#define FILEUTL_WALK_VISIT_PRE 1
#define FILEUTL_WALK_VISIT_POST 2

/* A callback: `path` is the full path of the entry, `root` the walk's
 * root, `rel_dir` the entry's directory relative to the root and `name`
 * its name. For the root both are null and the depth is 0; for the root's
 * own entries rel_dir is null and the depth 1; below, rel_dir is "a" (depth
 * 2), "a/b" (depth 3) and so on. `st` is the entry's status. `visit` is
 * FILEUTL_WALK_VISIT_PRE for a pre-visit and for the visit of a
 * non-directory; FILEUTL_WALK_VISIT_POST for the visit of the root after
 * its contents, while below the root a post-visit carries
 * FILEUTL_WALK_VISIT_PRE too (a callback that must tell them apart takes a
 * list node for each). The result is OR-ed of FILEUTL_WALK_PRUNE,
 * FILEUTL_WALK_STOP and the callback's own bits (multiples of 4), which
 * are OR-ed into the walk's result. */
typedef int (*fileutl_walk_fn_t)(void *data, const char *path, const char *root,
                                 const char *rel_dir, const char *name, const struct stat *st,
                                 int visit, int depth);

typedef struct fileutl_walk_cb {
    struct fileutl_walk_cb *next;
    int flags; /* FILEUTL_WALK_CB_PRE, FILEUTL_WALK_CB_POST */
    fileutl_walk_fn_t fn;
    void *data;
} fileutl_walk_cb_t;

/* The file system a walk reads: status (0 on success, the record's link
 * count 0 on failure), open directory (a handle or null with errno), read
 * directory (an entry or null at the end) and close directory. */
typedef struct fileutl_fsops {
    int (*stat)(const char *path, int follow, struct stat *st);
    void *(*opendir)(const char *path);
    fileutl_dirent_t *(*readdir)(void *dir, int flag);
    int (*closedir)(void *dir);
} fileutl_fsops_t;

/* Walks the tree at `root` with `callbacks` in list order. Each entry's
 * status is taken without following links, unless FILEUTL_WALK_FOLLOW (or,
 * for the root only, FILEUTL_WALK_FOLLOW_ROOT) is set. A directory is
 * entered (with FILEUTL_WALK_RECURSE) only when it is not one of its own
 * ancestors (same device and inode; a link or a bind mount that loops),
 * which is reported with ELOOP; a path longer than 1023 characters is
 * reported with ENAMETOOLONG and not visited; a directory that is replaced
 * between its status and its opening (by a link, say) is reported and not
 * entered. A name too long for the entry record is reported and skipped.
 * Each of these, and every root, directory or entry that cannot be read,
 * makes the result -4 after the message "%s: %s" (path and system error
 * text), unless FILEUTL_WALK_QUIET; the walk goes on, unless
 * FILEUTL_WALK_STOP_ON_ERROR is set. Returns the OR of the callbacks' own
 * result bits (bits 0 and 1 always clear), or -4. */
KS_API int fileutl_walk_tree(const char *root, const fileutl_walk_cb_t *callbacks, int flags);

/* fileutl_walk_tree over the file system of `ops` (null: the local one,
 * with fileutl_stat, fileutl_opendir, fileutl_readdir, fileutl_closedir).
 * The check that a directory opened is the one examined is made for the
 * local file system only. */
KS_API int fileutl_walk_tree_any(const char *root, const fileutl_walk_cb_t *callbacks,
                                 const fileutl_fsops_t *ops, int flags);

/* A path buffer of 1025 bytes from the walk's pool (a new heap block when
 * the pool is empty). The caller owns it and frees it with stg_free; null
 * when memory is short (message printed). */
KS_API char *fileutl_path_malloc(void);

/* Frees every buffer in the pool (not those in use by a walk in
 * progress). */
KS_API void fileutl_path_free_all(void);

/* ---- Reading a line with a time-out -------------------------------- */

/* Reads a line (fgets) of at most `size` - 1 bytes from `fp` into `buf`,
 * waiting at most `timeout` (null: without limit) for input on its
 * descriptor. Input that already waits in the stream's buffer is read at
 * once; a hang-up of the writer counts as input (the end of the file). The
 * buffer and both flags are cleared first. Returns 0: a line was read; or
 * *eof is 1 at the end of the file; or *timed_out is 1 when nothing came in
 * time. Returns 1 with errno on a read error, after 100 interrupted reads,
 * or when the wait fails or reports an error on the descriptor ("Unexpected
 * error." printed). An interrupted wait goes on with the time that is
 * left. */
KS_API int fileutl_fgets_or_timeout(FILE *fp, const struct timeval *timeout, int size, char *buf,
                                    int *eof, int *timed_out);

/* ---- Directory paths and unique names ------------------------------ */

/* Creates the missing directories above `path` with `mode` (a directory
 * that exists, or that another process creates meanwhile, is fine), and
 * with `create_last` also `path` itself, which must not exist yet. Returns
 * 0, or 1 with errno (EEXIST when `path` exists and `create_last` is set;
 * ENAMETOOLONG for a path of more than 1023 characters). */
KS_API int fileutl_mkpath(const char *path, int mode, int create_last);

/* Renames `from` to a name that no file has: `from` and `suffix` (null:
 * empty), or when that exists, `from`, `suffix`, `.` and 1, 2, ... (a
 * suffix-less call therefore gives from.1 or the first free number). The
 * rename never replaces a file, even one created meanwhile by another
 * process. The new name is copied to `out` of `size` bytes (out may be null
 * when size is 0). Returns 0 (errno 0), or 1 with errno: the rename's, or
 * ENAMETOOLONG when a candidate has more than 1023 characters or does not
 * fit `out` (then nothing is renamed). */
KS_API int fileutl_rename_unique(const char *from, const char *suffix, size_t size, char *out);

/* fileutl_rename_unique with the separator `sep` before the number (`.`
 * when sep is 0). */
KS_API int fileutl_rename_unique_ext(const char *from, const char *suffix, int sep, size_t size,
                                     char *out);

/* Suffix controls of fileutl_make_unique_pn. */
#define FILEUTL_UNIQUE_DATE 0   /* base suffix "." date and time */
#define FILEUTL_UNIQUE_NUMBER 1 /* base suffix, or base suffix .1 to .998 */

/* A name made from `base` and `suffix` (null: empty), copied to `out`:
 * with control 0, base, suffix, `.` and the current date and time in the
 * path-name form of the date module (not tested for existence); with
 * control 1, the first of base suffix, base suffix .1, ... .998 that names
 * no file. Returns 0, or 1 with errno: EEXIST when all 999 exist,
 * ENAMETOOLONG when the name does not fit (1023 characters, or `size`),
 * EINVAL for another control (after "Internal error:
 * fileutl_make_unique_pn: bad suffix control value '%d'"). */
KS_API int fileutl_make_unique_pn(const char *base, const char *suffix, int control, size_t size,
                                  char *out);

/* ---- Temporary files and directories -------------------------------- */

/* The temporary directory for a call: `preferred` when it is not null nor
 * empty, its length plus 15 is below `size` and the process may write to
 * it; else the process's default (chosen once: TMPDIR, "/var/tmp/",
 * "/tmp", "." whichever is first writable and short enough), without its
 * trailing separators. Its length goes to *length when `length` is not
 * null. Returns 0, or 2 with errno ENAMETOOLONG when the default does not
 * leave 15 bytes of `size`. */
KS_API int fileutl_get_tmpdir(const char *preferred, char *out, size_t size, size_t *length);

/* A new temporary file in `dir` (as fileutl_get_tmpdir), named prefix
 * (null: "tmp"), five digits of the process's counter, and `.` and `ext`
 * when `ext` is neither null nor empty; the prefix is shortened when the
 * name would not fit `size` (nor 1024 bytes). The counter starts at a
 * random number and steps by one with every name tried. The file is
 * created exclusively (never through a link) with `mode` (-1: 0600) less
 * the umask, and opened for update. With `out` null the file is removed
 * at once and disappears with the stream; otherwise its name is copied to
 * `out`. The stream is the caller's, closed with fclose. Null with errno
 * when no name is free, the name does not fit (ENAMETOOLONG) or the file
 * cannot be made. `binary` changes nothing. */
KS_API FILE *fileutl_tmpfile_ext_opt(const char *dir, const char *prefix, const char *ext,
                                     char *out, size_t size, int binary, int mode);
KS_API FILE *fileutl_tmpfile_ext(const char *dir, const char *prefix, const char *ext, char *out,
                                 size_t size);
KS_API FILE *fileutl_tmpfile_ext_binary(const char *dir, const char *prefix, const char *ext,
                                        char *out, size_t size);

/* A new temporary directory, named as a temporary file (without an
 * extension) with a counter of its own, created with `mode` (-1: 0700)
 * less the umask; its name is copied to `out`. Returns 0, or 1 with errno
 * as fileutl_tmpfile_ext_opt. */
KS_API int fileutl_tmpdir(const char *dir, const char *prefix, char *out, size_t size, int mode);

/* ---- Search paths ------------------------------------------------------ */

/* The access mode that collects names without an access check
 * (fileutl_resolve_pattern_index). */
#define FILEUTL_ACCESS_NONE (-8)

/* A search path is a list of directories separated by `:`; an empty entry
 * (two adjacent colons) is no directory and is skipped, but counts for the
 * indexes. A candidate is a directory, `/` (unless the directory ends with
 * one) and the name; it is found when access(2) with `mode` succeeds.
 * Candidates of more than 1023 characters are skipped (errno
 * ENAMETOOLONG). */

/* The first candidate found, copied to `out`. Returns 0, or 2 (errno
 * ENOENT, or ENAMETOOLONG when a candidate was too long or the result does
 * not fit `out`). */
KS_API int fileutl_resolve_pathname(const char *search, const char *name, int mode, size_t size,
                                    char *out);

/* As fileutl_resolve_pathname from the entry `start` (0: the first) on;
 * the index of the entry that held the name goes to *index when `index` is
 * not null. Returns 0 or 2. */
KS_API int fileutl_resolve_pathname_index(const char *search, const char *name, int start, int mode,
                                          size_t size, char *out, int *index);

/* `path` itself, then `path` with each extension of the `:`-separated
 * list `exts` (may be null) appended as it is (no dot added). Returns 0,
 * 1 with errno ENAMETOOLONG when the result does not fit `out`, or 2. */
KS_API int fileutl_resolve_pathname_by_ext(const char *path, int mode, const char *exts,
                                           size_t size, char *out);

/* For each entry from `start` on: the candidate, then the candidate with
 * each extension of `exts`. Returns 0 or 2, the entry's index in *index
 * (when not null). */
KS_API int fileutl_resolve_pathname_index_with_ext(const char *search, const char *name, int start,
                                                   int mode, const char *exts, size_t size,
                                                   char *out, int *index);

/* Every name matching the wildcard `pattern` in the first entry (from
 * `start` on) that yields one: an entry that is a regular file is a
 * candidate of its own (when its leaf matches); a directory gives each of
 * its matching names. Collected are the candidates that pass the access
 * check (all of them with FILEUTL_ACCESS_NONE), into a null-terminated
 * array in `area`, sorted by the locale's collation when `sort` is set:
 * array and texts live until the area is freed (STG_AREA_HEAP: released
 * with fileutl_resolve_pattern_free). The entry's index goes to *index
 * (when not null). Returns 0, 1 with errno (EINVAL for a malformed
 * pattern, ENOMEM), or 2 when nothing was found (*result null). */
KS_API int fileutl_resolve_pattern_index(const char *search, const char *pattern, int start,
                                         int mode, stg_area_t *area, int sort, char ***result,
                                         int *index);

/* Frees a heap result array of fileutl_resolve_pattern_index and its
 * texts. Null does nothing. */
KS_API void fileutl_resolve_pattern_free(char **result);

/* When `path` is a symbolic link: its target, a relative one joined to the
 * link's directory, into `out`; otherwise an empty `out`. Returns 0, or 1
 * with errno (the status or link read failed, or ENAMETOOLONG). */
KS_API int fileutl_resolve_symlink(const char *path, size_t size, char *out);

/* ---- Pattern lists ----------------------------------------------------- */

/* `list` holds patterns (the elements' data, const char *): path texts
 * that may hold one `%` standing for any text. A pattern with k separators
 * is compared with the last k + 1 components of `name`: with a `%`, the
 * text before it must begin them and the text after it (without a `/`)
 * end them, *exact 0; without, they must equal the pattern, *exact 1. The
 * first matching pattern decides. Returns 1 on a match, else 0 (*exact
 * then 0). A null `name` or `exact` is a failed assertion. */
KS_API int fileutl_patt_list_match(const list_t *list, const char *name, int *exact);

/* As fileutl_patt_list_match, also giving the matching element in *cursor
 * (null when nothing matches). A null `cursor` is a failed assertion. */
KS_API int fileutl_patt_list_matched_cell(const list_t *list, const char *name,
                                          list_elem_t **cursor, int *exact);

KS_END_DECLS

#endif
