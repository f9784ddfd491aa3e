// Layer 3: above the message core.
//
// What the sources of the file utilities share. Not installed.
#ifndef KS_FILEUTL_INTERNAL_H
#define KS_FILEUTL_INTERNAL_H

#include <cerrno>
#include <cstddef>
#include <dirent.h>
#include <sys/stat.h>

#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks_msg.h"

// The handle behind fileutl_dir_t.
struct fileutl_dir {
    int flags;  // always 1: names are returned as stored
    DIR *stream;
    const char *path;  // the directory's path, for reports; owned when own_path
    bool own_path;
    fileutl_dirent_t entry;
    unsigned char type;  // d_type of the last entry read (DT_UNKNOWN where the system gives none)
};

namespace ks_fileutl {

// The type of the entry that the last fileutl_readdir of `dir` returned, as
// the directory gave it (DT_DIR, DT_LNK, ...; DT_UNKNOWN when the file system
// does not say): a lister that only needs to know "directory or not" can
// spare a status call per name.
inline unsigned char entry_type(const fileutl_dir_t *dir)
{
    return dir->type;
}

// The longest path the walks, searches and unique names handle, in
// characters (their buffers hold 1024 bytes with the terminator).
constexpr size_t kPathMax = 1023;

// Prints "%s: %s" with `path` and the text of `error`, keeping errno.
inline void report_path(const char *path, int error)
{
    int saved = errno;
    imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgLabelledLine, path, imsg_strerror(error));
    errno = saved;
}

// A record of a successful status call that says "directory".
inline bool is_dir(const struct stat &st)
{
    return st.st_nlink != 0 && S_ISDIR(st.st_mode);
}

// A handle on the open directory descriptor `fd` (taken over: closed on
// failure too), whose path `path` stays the caller's and must outlive the
// handle. Null with errno.
fileutl_dir_t *dir_from_fd(int fd, const char *path);

// The next entry of `dir` whose name fits the entry record; each longer
// name is skipped and counted in *skipped. Null at the end (errno 0) or on
// a read error (errno set).
fileutl_dirent_t *read_entry(fileutl_dir_t *dir, unsigned *skipped);

// Closes and releases `dir`. False (handle kept) with errno when the close
// fails.
bool close_dir(fileutl_dir_t *dir);

}  // namespace ks_fileutl

#endif
