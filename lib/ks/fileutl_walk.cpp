// Layer 3: above the message core.
//
// Tree walks driven by a list of callbacks, over the local file system or
// over a table of file-system operations.
//
// On the local file system each directory is read through a descriptor of
// its own: entries are examined relative to it (fstatat) and a
// subdirectory is opened relative to it (openat, O_NOFOLLOW unless links
// are followed) and checked to be the directory that was examined, so
// that a directory replaced by a link to elsewhere while the walk runs is
// not entered. Ancestors are remembered by device and inode: a link or a
// bind mount that leads back up is reported, not walked without end.
//
// A callback may leave the walk with pfm_raise: no frame here holds an
// object with a destructor; what such a walk held (descriptors, path
// buffers taken from the pool) is not given back.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "fileutl_internal.h"
#include "ks/stg_heap.h"
#include "ks/sysutl.h"

using namespace ks_fileutl;

namespace {

// The pool of path buffers: a free list threaded through the buffers.
constexpr size_t kPathBuffer = 1025;
char *pool = nullptr;

char *take()
{
    if (pool == nullptr)
        return static_cast<char *>(stg_malloc(kPathBuffer));
    char *b = pool;
    std::memcpy(&pool, b, sizeof pool);
    return b;
}

void give(char *b)
{
    if (b == nullptr)
        return;
    std::memcpy(b, &pool, sizeof pool);
    pool = b;
}

struct Ancestor {
    dev_t dev;
    ino_t ino;
    const Ancestor *up;
};

struct Walk {
    const fileutl_walk_cb_t *callbacks;
    const fileutl_fsops_t *ops;  // null: the local file system
    int flags;
    const char *root;
    int result;
    bool stop;
};

// What cannot be read: reported unless quiet, the result -4, and with
// FILEUTL_WALK_STOP_ON_ERROR the end of the walk.
void mark_error(Walk &w)
{
    w.result = FILEUTL_WALK_ERROR;
    if (w.flags & FILEUTL_WALK_STOP_ON_ERROR)
        w.stop = true;
}

void fail(Walk &w, const char *path, int error)
{
    if ((w.flags & FILEUTL_WALK_QUIET) == 0)
        report_path(path, error);
    mark_error(w);
}

// fail() for the entry `name` of the directory `dir`, whose path may be
// too long for a path buffer.
void fail_entry(Walk &w, const char *dir, const char *name, int error)
{
    if ((w.flags & FILEUTL_WALK_QUIET) == 0) {
        size_t dl = std::strlen(dir), nl = std::strlen(name);
        auto text = static_cast<char *>(stg_malloc(dl + nl + 2));
        if (text != nullptr) {
            std::memcpy(text, dir, dl);
            text[dl] = '/';
            std::memcpy(text + dl + 1, name, nl + 1);
            report_path(text, error);
            stg_free(text);
        }
    }
    mark_error(w);
}

// Calls the callbacks for one visit of an entry: a pre-visit (`post`
// false) reaches every callback for a non-directory and those with
// FILEUTL_WALK_CB_PRE for a directory; a post-visit those with
// FILEUTL_WALK_CB_POST. True when the visit ends early: a prune, a stop,
// or with FILEUTL_WALK_STOP_ON_ERROR an error result (the last two also
// set w.stop).
bool visit(Walk &w, const char *path, const char *rel, const char *name, const struct stat &st,
           int code, int depth, bool dir, bool post)
{
    for (const fileutl_walk_cb_t *cb = w.callbacks; cb != nullptr; cb = cb->next) {
        int wanted = post ? FILEUTL_WALK_CB_POST : dir ? FILEUTL_WALK_CB_PRE : 0;
        if ((cb->flags & wanted) != wanted)
            continue;
        int r = cb->fn(cb->data, path, w.root, rel, name, &st, code, depth);
        int own = r & ~(FILEUTL_WALK_PRUNE | FILEUTL_WALK_STOP);
        w.result |= own;
        if ((r & FILEUTL_WALK_STOP) ||
            ((w.flags & FILEUTL_WALK_STOP_ON_ERROR) && own == FILEUTL_WALK_ERROR)) {
            w.stop = true;
            return true;
        }
        if (r & FILEUTL_WALK_PRUNE)
            return true;
    }
    return false;
}

// Opens the directory `path`, examined as `st`: on the local file system
// as the entry `name` of the open directory `parent_fd` (or as `path`
// itself for the root, parent_fd AT_FDCWD). Null after fail().
void *open_dir(Walk &w, int parent_fd, const char *name, const char *path, bool follow,
               const struct stat &st)
{
    if (w.ops != nullptr) {
        void *h = w.ops->opendir(path);
        if (h == nullptr)
            fail(w, path, errno);
        return h;
    }
    int fd;
    do
        fd = ::openat(parent_fd, name,
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(w, path, errno);
        return nullptr;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        // Replaced since it was examined (by a link to elsewhere, say).
        ::close(fd);
        fail(w, path, ESTALE);
        return nullptr;
    }
    fileutl_dir_t *dir = dir_from_fd(fd, path);
    if (dir == nullptr)
        fail(w, path, errno);
    return dir;
}

void close_dir_of(Walk &w, void *h, const char *path)
{
    bool ok =
        w.ops != nullptr ? w.ops->closedir(h) == 0 : close_dir(static_cast<fileutl_dir_t *>(h));
    if (!ok)
        fail(w, path, errno);
}

// Walks the contents of the open directory `h`, whose path is `dpath` and
// whose path relative to the root is `rel` (null for the root itself), at
// `depth`; `self` is the directory among the ancestors. Closes `h`.
void walk_dir(Walk &w, void *h, const char *dpath, const char *rel, int depth, const Ancestor *self)
{
    const bool follow = (w.flags & FILEUTL_WALK_FOLLOW) != 0;
    char *full = take();
    char *sub = take();
    if (full == nullptr || sub == nullptr) {
        fail(w, dpath, ENOMEM);
        give(full);
        give(sub);
        close_dir_of(w, h, dpath);
        return;
    }
    size_t dlen = std::strlen(dpath);
    size_t base = dlen;
    std::memcpy(full, dpath, dlen);
    if (dlen == 0 || dpath[dlen - 1] != '/')
        full[base++] = '/';
    size_t rlen = rel != nullptr ? std::strlen(rel) : 0;
    if (rel != nullptr) {
        std::memcpy(sub, rel, rlen);
        sub[rlen++] = '/';
    }
    auto local = static_cast<fileutl_dir_t *>(h);
    while (!w.stop) {
        fileutl_dirent_t *e;
        if (w.ops == nullptr) {
            unsigned skipped = 0;
            e = read_entry(local, &skipped);
            int saved = errno;
            for (unsigned i = 0; i < skipped && !w.stop; i++)
                fail(w, dpath, ENAMETOOLONG);
            errno = saved;
        } else {
            errno = 0;
            e = w.ops->readdir(h, 0);
        }
        if (e == nullptr) {
            if (errno != 0)
                fail(w, dpath, errno);
            break;
        }
        const char *name = e->name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        size_t nlen = std::strlen(name);
        if (base + nlen > kPathMax) {
            // Cut, the path would name another file, which a callback
            // might remove.
            fail_entry(w, dpath, name, ENAMETOOLONG);
            continue;
        }
        std::memcpy(full + base, name, nlen + 1);
        struct stat st;
        int r = w.ops == nullptr
                    ? ::fstatat(dirfd(local->stream), name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW)
                    : w.ops->stat(full, follow, &st);
        if (r != 0) {
            st.st_nlink = 0;
            fail(w, full, errno);
            continue;
        }
        bool dir = is_dir(st);
        if (visit(w, full, rel, name, st, FILEUTL_WALK_VISIT_PRE, depth, dir, false))
            continue;
        if (!dir)
            continue;
        bool loop = false;
        for (const Ancestor *a = self; a != nullptr; a = a->up)
            loop = loop || (a->dev == st.st_dev && a->ino == st.st_ino);
        if (loop) {
            fail(w, full, ELOOP);
        } else {
            void *child = open_dir(w, w.ops == nullptr ? dirfd(local->stream) : AT_FDCWD, name,
                                   full, follow, st);
            if (child != nullptr) {
                std::memcpy(sub + rlen, name, nlen + 1);
                Ancestor me = {st.st_dev, st.st_ino, self};
                walk_dir(w, child, full, sub, depth + 1, &me);
                // The child level wrote below `full`'s end only; `sub` is
                // rebuilt for each entry.
            }
        }
        if (w.stop)
            break;
        // Below the root a post-visit carries the visit code of a
        // pre-visit, as it always has.
        visit(w, full, rel, name, st, FILEUTL_WALK_VISIT_PRE, depth, true, true);
    }
    close_dir_of(w, h, dpath);
    give(full);
    give(sub);
}

}  // namespace

extern "C" char *fileutl_path_malloc(void)
{
    return take();
}

extern "C" void fileutl_path_free_all(void)
{
    while (pool != nullptr)
        stg_free(take());
}

extern "C" int fileutl_walk_tree_any(const char *root, const fileutl_walk_cb_t *callbacks,
                                     const fileutl_fsops_t *ops, int flags)
{
    Walk w = {callbacks, ops, flags, root, 0, false};
    bool quiet = (flags & FILEUTL_WALK_QUIET) != 0;
    size_t len = std::strlen(root);
    if (len > kPathMax) {
        if (!quiet)
            report_path(root, ENAMETOOLONG);
        return FILEUTL_WALK_ERROR;
    }
    char *copy = take();
    if (copy == nullptr)
        return FILEUTL_WALK_ERROR;
    std::memcpy(copy, root, len + 1);
    // A root on NFS is examined with the server's attributes, not with what
    // the client cached (a directory another host has just filled). A
    // relative root in a working directory that has no name any more (it
    // was removed) has nothing to refresh, and the refresh would only
    // complain about it.
    char cwd[kPathMax + 2];
    if (copy[0] == '/' || ::getcwd(cwd, sizeof cwd) != nullptr)
        sysutl_nfs_flush(copy);
    const bool follow = (flags & (FILEUTL_WALK_FOLLOW_ROOT | FILEUTL_WALK_FOLLOW)) != 0;
    struct stat st;
    int r = ops != nullptr ? ops->stat(copy, follow, &st) : fileutl_stat(copy, follow, &st);
    if (r != 0) {
        if (!quiet)
            report_path(root, errno);
        w.result = FILEUTL_WALK_ERROR;
    } else {
        bool dir = is_dir(st);
        if (!visit(w, copy, nullptr, nullptr, st, FILEUTL_WALK_VISIT_PRE, 0, dir, false) && dir) {
            if (flags & FILEUTL_WALK_RECURSE) {
                void *h = open_dir(w, AT_FDCWD, copy, copy, follow, st);
                if (h != nullptr) {
                    Ancestor me = {st.st_dev, st.st_ino, nullptr};
                    walk_dir(w, h, copy, nullptr, 1, &me);
                }
            }
            if (!w.stop)
                visit(w, copy, nullptr, nullptr, st, FILEUTL_WALK_VISIT_POST, 0, true, true);
        }
    }
    give(copy);
    fileutl_path_free_all();
    return w.result;
}

extern "C" int fileutl_walk_tree(const char *root, const fileutl_walk_cb_t *callbacks, int flags)
{
    return fileutl_walk_tree_any(root, callbacks, nullptr, flags);
}
