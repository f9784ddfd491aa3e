/* Layer 3: above the message core (directories, home directories). */
/* wild_glob: expansion of a command-like text of words, some holding
 * wildcards (ks/wild.h), into the existing path names they match, as one
 * text of blank-separated words.
 *
 * Words are separated by blanks, tabs and newlines outside single or double
 * quotes (a backslash escapes a quote, never a blank). A word is expanded
 * path component by path component, descending only into directories:
 *   - `~` and `~user` at the start of a word stand for the home directory of
 *     the login name or of `user` (taken literally, never as a pattern);
 *   - `...` as a whole component walks any number of directory levels
 *     (`.../x.c`, `src/...`); hidden directories (names beginning with `.`)
 *     are not walked, and a symbolic link to a directory is searched but
 *     not walked further;
 *   - names beginning with `.` match only a component that begins with `.`
 *     (`.*` also gives `.` and `..`);
 *   - the names of each directory are taken in byte order (strcmp);
 *   - a trailing `/` after a wildcard keeps only directories (`* /` gives
 *     `a/ b/`, written here with a blank to keep this comment closed).
 * Each reported path is quoted for a shell-like reader: in double quotes
 * when it holds white space, with a backslash before every `"` and `\`.
 * A word beginning with a quote, and one without wildcards, is copied as
 * it is (its existence is not tested); a wildcard word that matches nothing
 * fails the whole text.
 *
 * Example, in a directory holding b.c, a.c and .x.c: the text `x *.c y`
 * gives "x a.c b.c y", `.*.c` gives ".x.c".
 *
 * Status codes of every function here:
 *    0  success: *result is a heap text (the empty string for a text
 *       without words); the caller frees it with stg_free
 *   -1  a pattern or one of its components is malformed (`[a`, `a]`)
 *   -3  no memory (errno ENOMEM); a component over 1023 bytes, a user name
 *       over 254 bytes, a home directory or a wildcard word that does not
 *       fit a path of 4095 bytes (errno ENAMETOOLONG); more than 4095
 *       matching names in one directory (errno E2BIG)
 *   -4  the home directory of `~` or `~user` is unknown
 *   -5  the starting directory of a wildcard word cannot be opened (errno
 *       from the open); directories below it that cannot be opened count
 *       as empty
 *   -6  a wildcard word matched nothing
 * On every failure *result is null and nothing is kept; nothing is printed
 * except the heap's own message when memory runs out. A path that would
 * exceed 4095 bytes is neither reported nor entered.
 *
 * The walk is not protected against concurrent changes of the file system:
 * a name listed and then removed is still reported in the last component.
 *
 * Threads: an expansion keeps its walk in its own record, but allocates
 * from the checked heap, arms a cleanup record (ks/pfm.h) and looks home
 * directories up through the identity caches (ks/sysutl.h), all of which
 * are process-wide and unlocked. A threaded program serialises its calls
 * through the library critical section (vxthread_enter_critical_section /
 * vxthread_leave_critical_section, ks/vxthread.h).
 *
 * Signals: a pfm_raise through an expansion (from a signal handler) closes
 * its directory and releases its buffers on the way to the caller's
 * record. */
#ifndef KS_WILD_GLOB_H
#define KS_WILD_GLOB_H

#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* Expands the words of `text`; relative words from the directory `dir`
 * (null or empty: "."), absolute ones from "/". The result: caller frees
 * with stg_free; null on failure. Returns a status code above. */
KS_API int wild_glob(const char *text, const char *dir, char **result);

/* As wild_glob, but the whole text after its leading white space is one
 * word (its blanks are part of it): `  a b*` is the pattern `a b*`. */
KS_API int wild_glob_single(const char *text, const char *dir, char **result);

/* The general form: `multi_word` non-zero splits the text into words, 0
 * takes it as one word; an absolute word is expanded from the directory
 * `root` instead of "/" when `root` is neither null nor empty (`/x*` with
 * root /srv gives /srv/x1). wild_glob is wild_glob_ext(text, dir, NULL, 1,
 * result), wild_glob_single the same with 0. The result: caller frees with
 * stg_free; null on failure. Returns a status code above. */
KS_API int wild_glob_ext(const char *text, const char *dir, const char *root, int multi_word,
                         char **result);

KS_END_DECLS

#endif
