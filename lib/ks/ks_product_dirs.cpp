// Layer 3: above the message core (file utilities, prompts, threads).
//
// Product settings: the installation, tool, host data and configuration
// directories, the monitoring product's directory, and the library's
// process initialisation.
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>

#include "ks/fileutl.h"
#include "ks/fileutl_path.h"
#include "ks/imsg.h"
#include "ks/imsg_prompt.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "ks/stg_heap.h"
#include "ks/sysutl.h"
#include "ks/vxthread.h"
#include "ks_assert.h"
#include "ks_msg.h"
#include "ks_product_internal.h"

extern "C" {
const char *const product_dir_evs[] = {"TESSELHOME", "NORVAHOME", nullptr};
const char *const hostdata_dirs[] = {"/var/adm/velden/tessel", "/var/adm/norva", nullptr};
}

namespace {

constexpr size_t kPathSize = KS_PRODUCT_PATH_SIZE;
constexpr const char *kDefaultProductDir = "/opt/velden/tessel";
constexpr const char *kHostDataVariable = "BRENN_HOSTDATA_DIR";
// Where the monitoring product keeps one entry per installed version, each
// with a link "lib" into that version's tree three levels down
// (/opt/velden/kmon/links/2.1/lib -> ../../../kmon-2.1/arch/x86_64/lib).
constexpr const char *kKmonLinkDir = "/opt/velden/kmon/links";

// `first`, then "/" and each part that is not null, into `buf` of `size`
// bytes. A path that does not fit is not cut, since a cut path names a
// different file: -1 with errno ENAMETOOLONG and the empty text.
int join(char *buf, size_t size, const char *first, std::initializer_list<const char *> parts)
{
    size_t at = std::strlen(first);
    bool fits = at < size;
    if (fits)
        std::memmove(buf, first, at);
    for (const char *part : parts) {
        if (!fits || part == nullptr)
            continue;
        size_t n = std::strlen(part);
        if (n + 1 >= size - at) {
            fits = false;
            break;
        }
        buf[at] = '/';
        std::memcpy(buf + at + 1, part, n);
        at += n + 1;
    }
    if (!fits) {
        if (size > 0)
            buf[0] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    buf[at] = '\0';
    return 0;
}

// The installation directory, found once. secure_getenv: the tool
// directory names programs that the library runs (the prompting tool), so
// in a set-id program the caller's environment must not choose it.
const char *installation_dir()
{
    static const char *kept = nullptr;
    if (kept == nullptr) {
        const char *found = nullptr;
        for (const char *const *name = product_dir_evs; *name != nullptr && found == nullptr;
             name++)
            found = secure_getenv(*name);
        if (found == nullptr)
            found = kDefaultProductDir;
        char *copy = stg_strdup(found);
        if (copy == nullptr)
            imsg_print(IMSG_WARNING, &_ks_ks_msg_table, ks_msg::kMsgUnableToAllocate);
        kept = copy != nullptr ? copy : found;
    }
    return kept;
}

// The host data directory, or null (errno ENOENT) when none exists. Only
// an answer that could be copied is kept; otherwise the next call looks
// again.
const char *find_hostdata_dir()
{
    static const char *kept = nullptr;
    if (kept != nullptr)
        return kept;
    const char *found = nullptr;
    for (const char *const *dir = hostdata_dirs; *dir != nullptr && found == nullptr; dir++)
        if (fileutl_exists(*dir, 1))
            found = *dir;
    if (found == nullptr) {
        const char *value = secure_getenv(kHostDataVariable);
        if (value != nullptr && std::strlen(value) < kPathSize && fileutl_exists(value, 1))
            found = value;
    }
    if (found == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    char *copy = stg_strdup(found);
    if (copy == nullptr) {
        int error = errno;
        imsg_print(IMSG_WARNING, &_ks_ks_msg_table, ks_msg::kMsgOperation, "stg_strdup",
                   imsg_strerror(error));
        return found;
    }
    kept = copy;
    return kept;
}

[[noreturn]] void exit_not_installed()
{
    imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgNotInstalled);
    for (const char *const *dir = hostdata_dirs; *dir != nullptr; dir++)
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgNoHostDataDir, *dir);
    if (imsg_in_gui()) {
        char text[256];
        if (imsg_snprintf(text, sizeof text, &_ks_ks_msg_table, ks_msg::kMsgApplicationWillExit) <
            0)
            text[0] = '\0';
        imsg_prompt_proceed(IMSG_ERROR, text, IMSG_CHOICE_PROCEED, IMSG_CHOICE_PROCEED);
    }
    pfm_exit(2);
    std::exit(2);  // pfm_exit does not come back; this says so to the compiler
}

// Walks the monitoring product's link directory for the first entry that
// leads to an existing directory, into `out` (kPathSize bytes). False with
// errno ENOENT when none does, ENAMETOOLONG when a path does not fit (which
// ends the walk).
bool find_kmon_dir(char *out)
{
    fileutl_dir_t *dir = fileutl_opendir(kKmonLinkDir);
    if (dir == nullptr) {
        errno = ENOENT;
        return false;
    }
    int error = ENOENT;
    bool found = false;
    while (!found && error == ENOENT) {
        fileutl_dirent_t *entry = fileutl_readdir(dir, 0);
        if (entry == nullptr)
            break;
        if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0)
            continue;
        char link[kPathSize], target[kPathSize], up[kPathSize];
        struct stat st;
        if (join(link, sizeof link, kKmonLinkDir, {entry->name, "lib"}) != 0) {
            error = ENAMETOOLONG;
            break;
        }
        if (!fileutl_exists(link, 1) || fileutl_stat(link, 0, &st) != 0 || !S_ISLNK(st.st_mode))
            continue;
        if (fileutl_readlink(link, target, sizeof target) < 0) {
            if (errno == ENAMETOOLONG)
                error = ENAMETOOLONG;
            continue;
        }
        // A relative target is relative to the link's own directory, not
        // to the current one: ../../../kmon-2.1/arch/x86_64/lib.
        int built = target[0] == '/'
                        ? join(up, sizeof up, target, {"../../.."})
                        : join(up, sizeof up, kKmonLinkDir, {entry->name, target, "../../.."});
        if (built != 0 || fileutl_abspn(up, out, kPathSize) != 0) {
            if (errno == ENAMETOOLONG)
                error = ENAMETOOLONG;
            continue;
        }
        found = fileutl_stat(out, 1, &st) == 0;
    }
    fileutl_closedir(dir);
    if (!found)
        errno = error;
    return found;
}

}  // namespace

namespace ks_product {

int hostdata_path(char *buf, size_t size, const char *sub1, const char *sub2)
{
    const char *dir = find_hostdata_dir();
    if (dir == nullptr) {
        if (size > 0)
            buf[0] = '\0';
        return -1;
    }
    return join(buf, size, dir, {sub1, sub2});
}

}  // namespace ks_product

extern "C" int ks_product_dir(char *buf, const char *sub)
{
    return join(buf, kPathSize, installation_dir(), {sub});
}

extern "C" int ks_product_tool_dir(char *buf, const char *sub)
{
    return join(buf, kPathSize, installation_dir(), {"bin", sub});
}

extern "C" int ks_product_tool_dir_quoted(char *buf, const char *sub)
{
    return ks_product_tool_dir(buf, sub);
}

extern "C" int ks_hostdata_dir(char *buf, const char *sub1, const char *sub2)
{
    if (ks_product::hostdata_path(buf, kPathSize, sub1, sub2) == 0)
        return 0;
    if (errno == ENOENT)
        exit_not_installed();
    return -1;
}

extern "C" int ks_host_config_dir(char *buf, const char *sub)
{
    return ks_hostdata_dir(buf, "config", sub);
}

extern "C" char *ks_kmon_product_dir(char *buf, const char *sub)
{
    static bool decided = false;
    static const char *kept = nullptr;
    static int kept_error = ENOENT;
    if (!decided) {
        decided = true;
        char found[kPathSize];
        if (!find_kmon_dir(found)) {
            kept_error = errno;
        } else if ((kept = stg_strdup(found)) == nullptr) {
            kept_error = errno;
            imsg_print(IMSG_WARNING, &_ks_ks_msg_table, ks_msg::kMsgUnableToAllocate);
        }
    }
    if (kept == nullptr) {
        errno = kept_error;
        return nullptr;
    }
    return join(buf, kPathSize, kept, {sub}) == 0 ? buf : nullptr;
}

extern "C" int ks_system_init(void)
{
    vxthread_init();
    vxthread_init_critical_section();
    vxthread_enter_critical_section();
    int did = 0;
    if (!ks_system_initialized) {
        pfm_init();
        const char *locale = std::setlocale(LC_ALL, nullptr);
        if (locale != nullptr && std::strcmp(locale, "C") == 0)
            std::setlocale(LC_ALL, "");
        (void)sysutl_get_max_fds();
        ks_system_initialized = 1;
        did = 1;
    }
    vxthread_leave_critical_section();
    KS_ASSERT(vxthread_try_attach_lib() == 0, "vxthread_try_attach_lib() == 0");
    return did;
}
