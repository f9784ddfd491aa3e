// Layer 3: the reference-counted cache of the mount table.
//
// One copy of the table is current. Each handle holds the copy it was
// opened on: a refill makes a new copy current and leaves the old one to
// its handles, and the last of them to close releases it. A copy keeps the
// table's descriptor open and is used again while a poll of it reports no
// change; a forked child (which shares the descriptor and with it the
// kernel's record of the last change seen) reads its own copy.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "fileutl_path_internal.h"
#include "ks/fileutl_mnt.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg_heap.h"
#include "ks_assert.h"
#include "ks_msg.h"
#include "platform/mountinfo.h"

struct fileutl_mntcache {
    fileutl_mntent_t **entries;  // in table order
    size_t count;
    size_t capacity;
    int fd;     // the table, polled for changes; -1 when closed
    pid_t pid;  // the process that read it
    int mc_refcount;
};

struct fileutl_mnthandle {
    fileutl_mntcache *fm_cache;
    size_t fm_next;  // index of the next entry to hand out
};

namespace {

fileutl_mntcache *current = nullptr;

[[noreturn]] void out_of_memory()
{
    imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgLine, "malloc failed");
    PFM_PANIC();
}

void *allocate(size_t size)
{
    void *p = stg_malloc(size);
    if (p == nullptr)
        out_of_memory();
    return p;
}

void release(fileutl_mntcache *cache)
{
    for (size_t i = 0; i < cache->count; i++)
        stg_free(cache->entries[i]);
    stg_free(cache->entries);
    if (cache->fd >= 0)
        close(cache->fd);
    stg_free(cache);
}

// True when `options` hold `option` as a whole option, alone or with a
// value (option=...).
const char *find_option(const char *options, const char *option)
{
    size_t length = std::strlen(option);
    if (length == 0)
        return nullptr;
    for (const char *p = options; *p != '\0';) {
        size_t n = std::strcspn(p, ",");
        if (n >= length && std::memcmp(p, option, length) == 0 &&
            (n == length || p[length] == '=' || option[length - 1] == '='))
            return p;
        p += n;
        if (*p == ',')
            p++;
    }
    return nullptr;
}

// Appends one entry: the record and its four texts in one block.
void add_entry(void *context, const ks_platform::MountEntry &e)
{
    auto *cache = static_cast<fileutl_mntcache *>(context);
    if (std::strcmp(e.fstype, "ignore") == 0 || find_option(e.mntopts, "ignore") != nullptr)
        return;
    const char *special = e.special;
    if (std::strncmp(special, "xvfs=", 5) == 0)
        special += 5;
    const char *texts[] = {special, e.mountp, e.fstype, e.mntopts};
    size_t lengths[4];
    size_t bytes = sizeof(fileutl_mntent_t);
    for (int i = 0; i < 4; i++) {
        lengths[i] = std::strlen(texts[i]) + 1;
        bytes += lengths[i];
    }
    if (cache->count == cache->capacity) {
        size_t capacity = cache->capacity == 0 ? 32 : cache->capacity * 2;
        void *grown = stg_realloc(cache->entries, capacity * sizeof *cache->entries);
        if (grown == nullptr)
            out_of_memory();
        cache->entries = static_cast<fileutl_mntent_t **>(grown);
        cache->capacity = capacity;
    }
    auto *entry = static_cast<fileutl_mntent_t *>(allocate(bytes));
    char *p = reinterpret_cast<char *>(entry + 1);
    char **fields[] = {&entry->mnt_special, &entry->mnt_mountp, &entry->mnt_fstype,
                       &entry->mnt_mntopts};
    for (int i = 0; i < 4; i++) {
        std::memcpy(p, texts[i], lengths[i]);
        *fields[i] = p;
        p += lengths[i];
    }
    entry->mnt_dev = e.dev;
    cache->entries[cache->count++] = entry;
}

// Makes a new copy of the table current; null (with no copy current) when
// the table cannot be read.
fileutl_mntcache *fill_cache()
{
    if (current != nullptr && current->mc_refcount == 0)
        release(current);
    current = nullptr;
    auto *cache = static_cast<fileutl_mntcache *>(allocate(sizeof(fileutl_mntcache)));
    *cache = fileutl_mntcache{nullptr, 0, 0, ks_platform::open_mountinfo(), getpid(), 0};
    if (cache->fd < 0) {
        int error = errno;
        release(cache);
        errno = error;
        return nullptr;
    }
    // Read after the descriptor has seen the table: a change from here on
    // is reported by the next poll.
    ks_platform::mountinfo_changed(cache->fd);
    size_t length = 0;
    char *text = ks_platform::read_mountinfo(cache->fd, &length);
    if (text == nullptr) {
        if (errno == ENOMEM)
            out_of_memory();
        int error = errno;
        release(cache);
        errno = error;
        return nullptr;
    }
    bool parsed = ks_platform::parse_mountinfo(text, length, add_entry, cache);
    stg_free(text);
    if (!parsed)
        out_of_memory();
    current = cache;
    return cache;
}

}  // namespace

extern "C" fileutl_mnthandle_t *fileutl_setmntent(void)
{
    fileutl_mntcache *cache = current;
    if (cache == nullptr || cache->pid != getpid() || ks_platform::mountinfo_changed(cache->fd))
        cache = fill_cache();
    if (cache == nullptr)
        return nullptr;
    auto *handle = static_cast<fileutl_mnthandle_t *>(allocate(sizeof(fileutl_mnthandle_t)));
    handle->fm_cache = cache;
    handle->fm_next = 0;
    cache->mc_refcount++;
    return handle;
}

extern "C" fileutl_mntent_t *fileutl_getmntent(fileutl_mnthandle_t *handle)
{
    if (handle == nullptr || handle->fm_next >= handle->fm_cache->count)
        return nullptr;
    return handle->fm_cache->entries[handle->fm_next++];
}

extern "C" char *fileutl_hasmntopt(const fileutl_mntent_t *entry, const char *option)
{
    return const_cast<char *>(find_option(entry->mnt_mntopts, option));
}

extern "C" void fileutl_endmntent(fileutl_mnthandle_t *handle)
{
    if (handle == nullptr)
        return;
    fileutl_mntcache *cache = handle->fm_cache;
    KS_ASSERT(cache->mc_refcount > 0, "handle->fm_cache->mc_refcount > 0");
    cache->mc_refcount--;
    if (cache->mc_refcount == 0 && cache != current)
        release(cache);
    stg_free(handle);
}

extern "C" int fileutl_flushmntent(void)
{
    if (current == nullptr)
        return 0;
    if (current->mc_refcount > 0)
        return -1;
    release(current);
    current = nullptr;
    return 0;
}

extern "C" int fileutl_is_mount_point(const char *path)
{
    fileutl_mnthandle_t *handle = fileutl_setmntent();
    int found = 0;
    while (const fileutl_mntent_t *e = fileutl_getmntent(handle))
        if (std::strcmp(e->mnt_mountp, path) == 0) {
            found = 1;
            break;
        }
    fileutl_endmntent(handle);
    return found;
}

namespace ks_fileutl {

bool lookup_mount_point(const struct stat &child, char *out, size_t *pos)
{
    fileutl_mnthandle_t *handle = fileutl_setmntent();
    if (handle == nullptr)
        return false;
    bool found = false;
    while (const fileutl_mntent_t *e = fileutl_getmntent(handle)) {
        // Only remote mounts: asking a status of every entry of a directory
        // that holds one may hang on a server that does not answer.
        bool xvfs = std::strcmp(e->mnt_fstype, "xvfs") == 0;
        if (!xvfs && std::strcmp(e->mnt_fstype, "nfs") != 0 &&
            std::strcmp(e->mnt_fstype, "nfs3") != 0 && std::strcmp(e->mnt_fstype, "nfs4") != 0)
            continue;
        if (e->mnt_dev != UINT64_MAX ? e->mnt_dev != child.st_dev : xvfs)
            continue;
        struct stat st;
        if (lstat(e->mnt_mountp, &st) != 0 || st.st_dev != child.st_dev ||
            st.st_ino != child.st_ino)
            continue;
        // The root is placed once: / and a placed /a give /a, not //a.
        if (std::strcmp(e->mnt_mountp, "/") == 0 && out[*pos] != '\0') {
            found = true;
            break;
        }
        if (prepend(out, pos, e->mnt_mountp)) {
            found = true;
            break;
        }
    }
    fileutl_endmntent(handle);
    return found;
}

}  // namespace ks_fileutl
