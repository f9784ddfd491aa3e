/* Layer 3: above the message core. */
/* fileutl path names: the arithmetic of path texts (removing `.` and `..`,
 * relative and absolute forms, splitting off a suffix or a host, scoping)
 * and the physical, link-free absolute name of a file, with a current
 * directory that is found even where getcwd fails.
 *
 * Paths use `/` as their only separator and are scanned by characters of
 * the current locale. Output buffers are given with their sizes in bytes,
 * terminator included; when an operation reports that its result does not
 * fit, the buffer's content is unspecified. Nothing returned here is
 * allocated: every pointer result points into a caller's buffer or
 * argument.
 *
 * Threads: the textual operations are reentrant. fileutl_getcwd_noauto
 * loads the automount prefix once per process, and the physical walk reads
 * the process-wide mount-table cache (ks/fileutl_mnt.h); a threaded program
 * serialises its calls of fileutl_abspn, fileutl_getcwd and
 * fileutl_getcwd_noauto through the library critical section
 * (vxthread_enter_critical_section / vxthread_leave_critical_section). */
#ifndef KS_FILEUTL_PATH_H
#define KS_FILEUTL_PATH_H

#include <stddef.h>

#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* ---- Textual operations (they never print) ------------------------- */

/* Copies `path` to `out` without its `.` components and with each `..`
 * folded into the real component before it: /a/./b/../c gives /a/c,
 * a/b//../c gives a/c, a/.. and ../x and /.. stay, a//b and a trailing `/`
 * stay, and an empty result is `/`. Dots are names only after a `/`, so a
 * leading ./ stays. Returns `out`, or null when the result (or a longer
 * text on the way to it, such as /a/long-name before a following `..`)
 * does not fit `size` bytes. */
KS_API char *fileutl_remove_embedded_dots(const char *path, char *out, size_t size);

/* Writes `path` relative to the directory `base` into `out`: /a/b/c from
 * /a/d/e gives ../../b/c with `max_levels` 2 or more, /a/b from / gives
 * a/b, a path equal to the base gives `.` when `same_gives_dot` is set.
 * `base` is cleaned of `.` and `..` first, `path` is not; at most
 * `max_levels` `..` steps are made. Where no relative form is found (or
 * either text is longer than 1023 bytes) the result is `path` itself,
 * without its trailing separators when `trim` is set, cut to fit `size`.
 * Always writes a result when `size` is not 0. */
KS_API void fileutl_make_rel_pn(char *out, size_t size, const char *path, const char *base,
                                int same_gives_dot, int trim, unsigned max_levels);

/* Writes `rel` taken against `base` into `out`, textually: ../x/./y against
 * /a/b gives /a/x/y, .. against / gives /, x against an empty base gives
 * /x; an absolute `rel` is the result itself and `base` is then not read
 * (it may be null). A null or empty `rel` gives `base`. Returns `out`, or
 * null when the result does not fit `size` bytes, a `..` has no component
 * left to remove in a relative base (.. against a), `base` is null while
 * `rel` is relative, or the heap has no room for a copy of the base. */
KS_API char *fileutl_make_abs_pn(char *out, size_t size, const char *rel, const char *base);

/* Splits the absolute `path` into its root `/` (into `root`) and the rest
 * without the leading `/` (into `rest`); a relative path has an empty root
 * and is the rest as a whole. The caller guarantees `root_size` >= 2 and
 * `rest_size` >= strlen(path): a smaller size fails an assertion. Returns
 * `rest`. */
KS_API char *fileutl_root_split(const char *path, char *root, size_t root_size, char *rest,
                                size_t rest_size);

/* The text after the last `.` of the last component is the suffix: a.tar.gz
 * gives a.tar and .gz, .profile gives an empty base and .profile, a.b/
 * gives a and .b (trailing separators are not part of either), a.b/c and
 * /a/b/ have no suffix (base /a/b). Note the order: each size comes before
 * its buffer. Returns 0, or 1 with errno ENAMETOOLONG when a part does not
 * fit its buffer. */
KS_API int fileutl_strip_suffix(const char *path, size_t base_size, char *base, size_t suffix_size,
                                char *suffix);

/* Splits a host-qualified path at its first `:` when that colon is not the
 * first character and no `/` comes before it: srv:/a/b gives srv and /a/b,
 * a:b:c gives a and b:c; /a:b and :x have an empty host and are the path
 * part as a whole. Returns 0, or 1 with errno ENAMETOOLONG when a part does
 * not fit its buffer. */
KS_API int fileutl_strip_hostname(const char *path, size_t host_size, char *host, size_t path_size,
                                  char *path_out);

/* The first `/` of `path`, or null when it has none. Points into `path`. */
KS_API char *fileutl_find_pname_sep_left(const char *path);

/* Cuts the trailing separators off `path` in place, leaving its leading
 * ones: /a/ becomes /a, a// becomes a, and a path of separators only (the
 * root) is left as it is. Returns a pointer to where the terminator stood
 * before the cut (into `path`). */
KS_API char *fileutl_strip_pname_sep(char *path);

/* The last character of `path` when it is `/`, else null (also for the
 * empty path). Points into `path`. */
KS_API char *fileutl_match_trailing_sep(const char *path);

/* 1 when the first `length` bytes of `path` (all of it when `length` is
 * (size_t)-1) are longer than 2 bytes and end in `/.`: a/. gives 1, the
 * root's /. gives 0. Else 0. */
KS_API int fileutl_ends_with_slash_dot(const char *path, size_t length);

/* 1 when `parent` equals `path` or is followed in it by `/` (textually:
 * /a gives 1 for /a/b and 0 for /ab, an empty parent gives 1 for the empty
 * path and every absolute one, the parent / gives 1 for / and //x but not
 * for /a). Else 0. */
KS_API int fileutl_pname_equal_or_parent(const char *parent, const char *path);

/* The index of the first of the `count` entries of `paths` that is equal
 * to or a parent of `path` (as fileutl_pname_equal_or_parent), or -1. */
KS_API int fileutl_pname_scoped_by_list(const char *const *paths, int count, const char *path);

/* ---- Physical names ------------------------------------------------- */

/* The absolute name of `path` without symbolic links, `.` or `..`, found
 * by walking up the file tree, into `out`. A path that does not exist
 * (ENOENT, ENOTDIR) is made absolute by text only: an absolute one is
 * copied unchanged, a relative one is put after the current directory and
 * `/`. At most 20 symbolic links are followed. Returns 0, or -1 with errno:
 * ENAMETOOLONG when `path`, a link's target or the result exceeds 1024
 * bytes or does not fit `out`, ERANGE when a component does not fit `out`
 * during the walk, ELOOP past 20 links, 0 when the walk did not find an
 * entry in its parent twice in a row (the tree changed under it), else the
 * error of the failing status, link or directory call (EACCES, ELOOP, EIO,
 * ...), which is then printed. */
KS_API int fileutl_abspn(const char *path, char *out, size_t size);

/* The current directory into `buf`: the system's answer, or where it has
 * none (a directory above is unreadable, say) the physical walk of `.`.
 * Returns 0, or -1 with errno as for fileutl_abspn. */
KS_API int fileutl_getcwd(char *buf, size_t size);

/* The current directory by the physical walk of `.`, without the automount
 * prefix: the first line of the host configuration file automount_prefix,
 * "/tmp_mnt" when there is none, loaded on the first call. /tmp_mnt/h/x
 * gives /h/x and /tmp_mnt itself the empty string; /tmp_mntx/y stays.
 * Returns 0, or -1 with errno as for fileutl_abspn. */
KS_API int fileutl_getcwd_noauto(char *buf, size_t size);

KS_END_DECLS

#endif
