// Layer 3: what the path-name, mount-table and host-path sources share.
// Not installed.
#ifndef KS_FILEUTL_PATH_INTERNAL_H
#define KS_FILEUTL_PATH_INTERNAL_H

#include <cstddef>
#include <sys/stat.h>

namespace ks_fileutl {

// The separator-tolerant prefix test: a run of separators in `prefix`
// matches a run of any length in `path`. Returns the position in `path`
// after the prefix and the separators that follow it, or null: /a is a
// prefix of /a//b (giving b) and of /a/ and /a (giving the end), not of
// /ab; /a/ is a prefix of /a and /a/ only; the empty prefix of every
// absolute path and of the empty path.
const char *is_pn_prefix(const char *prefix, const char *path);

// Copies text[0, length) and a terminator into `out` when they fit `size`
// bytes; false (nothing written) when they do not.
bool copy_text(char *out, size_t size, const char *text, size_t length);

// The longest length, at most `length`, at which text[0, length) can be cut
// at a character boundary so that it and a terminator fit `size` (>= 1).
size_t cut_to_fit(const char *text, size_t length, size_t size);

// Names the host configuration file `name` into `out` (1024 bytes): the
// host configuration directory (ks_host_config_dir) and `name`. False when
// there is no host data directory or the name does not fit; the caller then
// treats the file as one that cannot be opened, where ks_host_config_dir
// would end the process.
bool host_config_file(const char *name, char *out);

// Reads the first line of the file `path` without its newline into `out`
// (`size` bytes; a longer line is cut). False when the file cannot be
// opened; an empty file gives the empty text.
bool read_first_line(const char *path, char *out, size_t size);

// The mount directory whose mount holds `child` (the status of a directory
// whose parent lies on another device), placed before out[*pos] as the
// physical walk places names. True when it was found and placed.
bool lookup_mount_point(const struct stat &child, char *out, size_t *pos);

// Places `name` so that it ends just before out[*pos], with a `/` before it
// unless it begins with one, and moves *pos to the start of what was
// placed. False (nothing placed) when it does not fit before *pos.
bool prepend(char *out, size_t *pos, const char *name);

}  // namespace ks_fileutl

#endif
