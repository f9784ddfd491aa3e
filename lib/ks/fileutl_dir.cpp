// Layer 3: above the message core.
//
// Directory handles with a fixed entry record, and whole directories read
// into a storage area.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "fileutl_internal.h"
#include "ks_seams.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"

namespace ks_fileutl {

fileutl_dir_t *dir_from_fd(int fd, const char *path)
{
    auto dir = static_cast<fileutl_dir_t *>(stg_malloc(sizeof(fileutl_dir_t)));
    if (dir == nullptr) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    dir->stream = fdopendir(fd);
    if (dir->stream == nullptr) {
        int saved = errno;
        ::close(fd);
        stg_free(dir);
        errno = saved;
        return nullptr;
    }
    dir->flags = 1;
    dir->type = DT_UNKNOWN;
    dir->path = path;
    dir->own_path = false;
    return dir;
}

fileutl_dirent_t *read_entry(fileutl_dir_t *dir, unsigned *skipped)
{
    for (;;) {
        errno = 0;
        struct dirent *d = ks_seams::readdir(dir->stream);
        if (d == nullptr)
            return nullptr;
        size_t len = std::strlen(d->d_name);
        if (len >= sizeof dir->entry.name) {
            // Cutting the name would hand out a different file's name (one
            // that the caller might remove); ending the reading here would
            // hide every entry after it.
            ++*skipped;
            continue;
        }
        fileutl_dirent_t &e = dir->entry;
        e.ino = d->d_ino;
        dir->type = d->d_type;
        e.namlen = static_cast<uint16_t>(len);
        e.reclen = static_cast<uint16_t>(len + 18);
        std::memcpy(e.name, d->d_name, len + 1);
        return &e;
    }
}

bool close_dir(fileutl_dir_t *dir)
{
    // closedir releases the stream even when the close underneath fails,
    // so the handle goes with it in every case: keeping it would invite a
    // second close of a released stream.
    int r = ::closedir(dir->stream);
    int saved = errno;
    if (dir->own_path)
        stg_free(const_cast<char *>(dir->path));
    stg_free(dir);
    if (r != 0 && saved == EINTR)
        r = 0;  // Linux has closed the descriptor
    errno = saved;
    return r == 0;
}

}  // namespace ks_fileutl

using namespace ks_fileutl;

extern "C" fileutl_dir_t *fileutl_opendir(const char *path)
{
    int fd;
    do
        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    char *copy = stg_strdup(path);
    if (copy == nullptr) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    fileutl_dir_t *dir = dir_from_fd(fd, copy);
    if (dir == nullptr) {
        int saved = errno;
        stg_free(copy);
        errno = saved;
        return nullptr;
    }
    dir->own_path = true;
    return dir;
}

extern "C" fileutl_dirent_t *fileutl_readdir(fileutl_dir_t *dir, int flag)
{
    (void)flag;
    unsigned skipped = 0;
    fileutl_dirent_t *e = read_entry(dir, &skipped);
    int saved = errno;
    for (unsigned i = 0; i < skipped; i++)
        report_path(dir->path, ENAMETOOLONG);
    errno = saved;
    return e;
}

extern "C" int fileutl_closedir(fileutl_dir_t *dir)
{
    return close_dir(dir) ? 0 : 1;
}

namespace {

constexpr size_t kFirstNames = 512;

// Releases a heap array of `count` names (in an area they go with it).
void release_names(stg_area_t *area, char **names, size_t count)
{
    if (area != STG_AREA_HEAP || names == nullptr)
        return;
    for (size_t i = 0; i < count; i++)
        stg_free(names[i]);
    stg_free(names);
}

}  // namespace

extern "C" int fileutl_read_whole_dir(const char *path, stg_area_t *area, char ***names)
{
    *names = nullptr;
    DIR *stream = ::opendir(path);
    if (stream == nullptr)
        return -1;
    char **array = nullptr;
    size_t count = 0, capacity = 0;
    int error = 0;
    for (;;) {
        errno = 0;
        struct dirent *d = ::readdir(stream);
        if (d == nullptr) {
            error = errno;
            break;
        }
        if (count == capacity) {
            size_t grown = capacity == 0 ? kFirstNames : capacity * 2;
            if (grown < count + 1)
                grown = count + 1;
            auto bigger = grown <= SIZE_MAX / sizeof(char *)
                              ? static_cast<char **>(stg_alloc(area, grown * sizeof(char *)))
                              : nullptr;
            if (bigger == nullptr) {
                error = ENOMEM;
                break;
            }
            if (count != 0)
                std::memcpy(bigger, array, count * sizeof(char *));
            if (area == STG_AREA_HEAP)
                stg_free(array);
            array = bigger;
            capacity = grown;
        }
        size_t len = std::strlen(d->d_name);
        auto name = static_cast<char *>(stg_alloc(area, len + 1));
        if (name == nullptr) {
            error = ENOMEM;
            break;
        }
        std::memcpy(name, d->d_name, len + 1);
        array[count++] = name;
    }
    if (::closedir(stream) != 0 && errno != EINTR && error == 0)
        error = errno;
    if (error == 0 && count > static_cast<size_t>(INT_MAX))
        error = EOVERFLOW;
    if (error != 0) {
        release_names(area, array, count);
        errno = error;
        return -1;
    }
    *names = array;
    return static_cast<int>(count);
}
