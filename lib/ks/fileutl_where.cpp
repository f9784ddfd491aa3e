// Layer 3: global paths (host:/path): where a local path really is, and a
// local path for a global one; calls the mount-table cache, the physical
// path names and the host identity of sysutl.
//
// where: the mount holding the path decides. On a remote mount
// (special server:/export at /mnt) /mnt/a is server:/export/a; on a bind
// mount the mounted directory replaces the mount directory; anything else
// is this host, `:` and the absolute path.
// unwhere, in turn: this host's paths are their own path part; another
// host's are found through a remote mount of its directory, else under an
// automounter's lead directory (/net/<host>/<path>) or the login user's
// home directory, each tried by checking that its where gives the global
// path back.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fileutl_path_internal.h"
#include "ks/fileutl_mnt.h"
#include "ks/fileutl_path.h"
#include "ks/imsg.h"
#include "ks/sysutl.h"
#include "ks_msg.h"

using ks_fileutl::copy_text;

namespace {

constexpr size_t kPath = 1024;
constexpr size_t kHost = 1025;  // a host name, an alternate name's line
// heuristic_unwhere tries these in this order and the first that passes the check wins, so the
// order decides between two that both work.
const char *const kLeadNames[] = {"/net", "/hosts", "/nfs"};

// Takes the error by value and puts it back into errno at the end, because the printing in between
// may change errno and callers return -1 with errno as the reason.
void report_no_table(int error)
{
    imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgUnableToOpen, "mount table",
               imsg_strerror(error));
    errno = error;
}

// This host's name into `out` (kHost bytes), as gethostname gives it.
bool this_host(char *out)
{
    if (gethostname(out, kHost - 1) != 0) {
        int error = errno;
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgOperation, "gethostname",
                   imsg_strerror(error));
        errno = error;
        return false;
    }
    // gethostname may leave a cut name without a terminator. It was given one byte less than the
    // buffer, so this last byte is free for one.
    out[kHost - 1] = '\0';
    return true;
}

// Whole-component prefix test: /mnt holds /mnt and /mnt/a but not /mnta. Equal first `n` bytes
// prove that `path` is at least `n` long, so reading path[n] stays inside the text. `length` is
// set even when the answer is false.
inline bool holds(const char *dir, const char *path, size_t *length)
{
    size_t n = std::strlen(dir);
    *length = n;
    return std::strncmp(dir, path, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// The entry of `handle` whose mount directory is the longest that holds the
// absolute path `abs` (the path equals it or goes on with `/` after it; a
// mount directory / thus holds only / itself, and a path on no other mount
// has none). Of mounts stacked on one directory the last, the one on top.
const fileutl_mntent_t *holding_mount(fileutl_mnthandle_t *handle, const char *abs)
{
    const fileutl_mntent_t *best = nullptr;
    size_t best_length = 0;
    while (const fileutl_mntent_t *e = fileutl_getmntent(handle)) {
        size_t n;
        // With `>=` a later entry of equal length replaces the earlier one, which picks the top of
        // a stack of mounts. The entry returned belongs to `handle`, so callers take what they
        // need from it before fileutl_endmntent.
        if (holds(e->mnt_mountp, abs, &n) && (best == nullptr || n >= best_length)) {
            best = e;
            best_length = n;
        }
    }
    return best;
}

inline bool is_loopback(const fileutl_mntent_t *e)
{
    return std::strcmp(e->mnt_fstype, "lofs") == 0 || std::strcmp(e->mnt_fstype, "namefs") == 0 ||
           fileutl_hasmntopt(e, "bind") != nullptr;
}

// Turns an snprintf result into 0 or -1. snprintf returns the length it wanted to write, without
// the terminator, so n == size is already a cut text: 8 bytes hold at most 7 characters. On
// failure `out` may hold the cut text.
int fits_or_fail(int n, size_t size)
{
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

// Common body of fileutl_where and fileutl_path_host. It makes the path absolute, finds the
// holding mount, and writes either the whole global path or, with `host_only`, just the host.
// Returns 0, or -1 on failure.
int where_int(const char *path, char *out, size_t size, bool host_only)
{
    if (size == 0) {
        errno = EINVAL;
        return -1;
    }
    char abs[kPath];
    if (fileutl_abspn(path, abs, sizeof abs) != 0)
        return -1;
    fileutl_mnthandle_t *handle = fileutl_setmntent();
    if (handle == nullptr) {
        report_no_table(errno);
        return -1;
    }
    char special[kPath] = "";
    size_t mount_length = 0;
    bool loopback = false;
    const fileutl_mntent_t *e = holding_mount(handle, abs);
    if (e != nullptr) {
        mount_length = std::strlen(e->mnt_mountp);
        loopback = is_loopback(e);
        // The special is copied because the entry is not read once the handle is closed. After
        // fileutl_endmntent `e` is only compared with null, and the length and the loopback flag
        // were taken beforehand too.
        bool fits = copy_text(special, sizeof special, e->mnt_special, std::strlen(e->mnt_special));
        if (!fits) {
            fileutl_endmntent(handle);
            errno = ENAMETOOLONG;
            return -1;
        }
    }
    fileutl_endmntent(handle);
    const char *rest = abs + mount_length;  // "" or "/..."
    // A colon in the special is what marks a mount as remote. This test comes before the loopback
    // one, and it needs no name of this host.
    const char *colon = std::strchr(special, ':');
    if (e != nullptr && colon != nullptr) {
        if (host_only)
            return fits_or_fail(
                std::snprintf(out, size, "%.*s", static_cast<int>(colon - special), special), size);
        // server:/ and /x give server:/x.
        if (std::strcmp(colon + 1, "/") == 0 && rest[0] == '/')
            special[std::strlen(special) - 1] = '\0';
        // At the mount directory itself `rest` is empty, so a special of server:/ keeps its slash
        // and the result is server:/ rather than a bare server: text.
        return fits_or_fail(std::snprintf(out, size, "%s%s", special, rest), size);
    }
    char host[kHost];
    if (!this_host(host))
        return -1;
    if (host_only)
        return fits_or_fail(std::snprintf(out, size, "%s", host), size);
    if (e != nullptr && loopback) {
        if (std::strcmp(special, "/") == 0 && rest[0] == '/')
            special[0] = '\0';
        return fits_or_fail(std::snprintf(out, size, "%s:%s%s", host, special, rest), size);
    }
    return fits_or_fail(std::snprintf(out, size, "%s:%s", host, abs), size);
}

// The host part of a global path (empty when it has none) and its text
// from the colon on (the whole text when there is no colon).
struct Global {
    char host[kHost];
    // Points into the text given to split_global, which must outlive this struct. The colon is
    // included: server:/a gives `:/a`, while a plain /a gives `/a`, so the two never compare
    // equal.
    const char *from_colon;
    bool has_host;
};

// Splits at the first colon. A text that starts with a colon has no host but keeps the colon in
// `from_colon`. A host too long for the buffer is cut to 1024 bytes.
void split_global(const char *g, Global *out)
{
    const char *colon = std::strchr(g, ':');
    out->has_host = colon != nullptr && colon != g;
    size_t n = out->has_host ? static_cast<size_t>(colon - g) : 0;
    if (n >= kHost)
        n = kHost - 1;
    std::memcpy(out->host, g, n);
    out->host[n] = '\0';
    out->from_colon = colon != nullptr ? colon : g;
}

// Two paths without a host agree. If only one lacks it, its host is the empty string, which
// fileutl_hosts_equal finds different from any name that is not empty.
bool same_hosts(const Global &a, const Global &b)
{
    if (!a.has_host && !b.has_host)
        return true;
    return fileutl_hosts_equal(a.host, b.host) != 0;
}

// Two global paths name the same file.
bool where_pn_equal(const char *a, const char *b)
{
    Global ga, gb;
    split_global(a, &ga);
    split_global(b, &gb);
    // The path text is compared first, since comparing hosts may need an address look-up for each
    // name.
    return std::strcmp(ga.from_colon, gb.from_colon) == 0 && same_hosts(ga, gb);
}

// `g` begins with `prefix` (from the colons on, by whole components) on the
// same host: the rest of `g` ("" or "/..."), or null. server:/home/u does
// not begin server:/home/users, another directory.
const char *where_pn_prefix(const char *g, const char *prefix)
{
    Global gg, gp;
    split_global(g, &gg);
    split_global(prefix, &gp);
    size_t n = std::strlen(gp.from_colon);
    if (std::strncmp(gg.from_colon, gp.from_colon, n) != 0)
        return nullptr;
    const char *rest = gg.from_colon + n;
    // A prefix ending in a slash has consumed the slash that the rest must start with, so step
    // back onto it: for server:/ and server:/x, `n` is 2, the rest is first `x` and then `/x`.
    if (n > 0 && gp.from_colon[n - 1] == '/')
        rest--;
    else if (*rest != '\0' && *rest != '/')
        return nullptr;
    return same_hosts(gg, gp) ? rest : nullptr;
}

// Calls `fn` with each line of the alternate-names file until it returns
// true. The file is looked for until the first time it cannot be opened.
template <typename Fn>
bool any_alternate_name(Fn fn)
{
    // A static of a function template exists once for each `Fn`, so each lambda type passed in has
    // its own flag. Once cleared it stays so for the process.
    static bool look = true;
    if (!look)
        return false;
    char file[1024];
    FILE *f = ks_fileutl::host_config_file("alternate_hostnames", file) ? std::fopen(file, "re")
                                                                        : nullptr;
    if (f == nullptr) {
        look = false;
        return false;
    }
    char line[kHost];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        if (line[0] != '\0')
            found = fn(line);
    }
    std::fclose(f);
    return found;
}

// The automount prefix of the unwhere operations, loaded once.
const char *automount_prefix()
{
    // Read at the first call and kept, so a later change of the file has no effect on a running
    // process. If the file gives nothing, /tmp_mnt is the prefix.
    static bool loaded = false;
    static char prefix[1025];
    if (!loaded) {
        char file[1024];
        if (!ks_fileutl::host_config_file("automount_prefix", file) ||
            !ks_fileutl::read_first_line(file, prefix, sizeof prefix))
            std::strcpy(prefix, "/tmp_mnt");
        loaded = true;
    }
    return prefix;
}

int put(char *out, size_t size, const char *text)
{
    return fits_or_fail(std::snprintf(out, size, "%s", text), size);
}

// Resolves a global path from the host names and the mount table alone. A path on this host, by
// its own or an alternate name, is returned as its path part without a look at the table.
// Otherwise the remote mount with the longest matching special supplies the local directory. A
// miss is -1 with no message, and the callers go on to heuristic_unwhere.
int mtab_unwhere(const char *g, char *out, size_t size)
{
    const char *prefix = automount_prefix();
    char host[kHost];
    if (!this_host(host))
        return -1;
    Global gg;
    split_global(g, &gg);
    const char *g_path = gg.from_colon + (*gg.from_colon == ':' ? 1 : 0);
    if (gg.has_host &&
        (fileutl_hosts_equal(gg.host, host) || any_alternate_name([&](const char *alt) {
             return fileutl_hosts_equal(gg.host, alt) != 0;
         })))
        return put(out, size, g_path);

    fileutl_mnthandle_t *handle = fileutl_setmntent();
    if (handle == nullptr)
        return -1;
    size_t prefix_length = std::strlen(prefix);
    char best_dir[kPath] = "";
    const char *best_rest = nullptr;
    size_t best_length = 0;
    while (const fileutl_mntent_t *e = fileutl_getmntent(handle)) {
        // Mounts under the automounter's prefix give no result here, which leaves such paths to
        // the lead directories of heuristic_unwhere. An empty prefix would match every mount, so
        // the length test turns the skipping off.
        if (prefix_length > 0 && std::strncmp(e->mnt_mountp, prefix, prefix_length) == 0)
            continue;
        const char *colon = std::strchr(e->mnt_special, ':');
        if (colon == nullptr)
            continue;
        // The length counts the colon, so it is at least 1 and colon[n - 1] below is a valid read.
        size_t n = std::strlen(colon);
        if (std::strncmp(colon, gg.from_colon, n) != 0)
            continue;
        // A special of server:/ holds every path of the server; server:/a
        // holds /a and /a/b, not /ab.
        const char *rest = gg.from_colon + n;
        if (colon[n - 1] == '/')
            rest--;
        else if (*rest != '\0' && *rest != '/')
            continue;
        // The longest special wins: with server:/a on /m1 and server:/a/b on /m2, server:/a/b/c
        // matches with lengths 3 and 5 and gives /m2/c. Of equal lengths the first entry stays,
        // unlike in holding_mount. Testing this before the hosts spares look-ups for entries that
        // could not win.
        if (best_rest != nullptr && n <= best_length)
            continue;
        Global ge;
        split_global(e->mnt_special, &ge);
        if (!same_hosts(ge, gg))
            continue;
        if (!copy_text(best_dir, sizeof best_dir, e->mnt_mountp, std::strlen(e->mnt_mountp)))
            continue;
        best_rest = rest;
        best_length = n;
    }
    fileutl_endmntent(handle);
    if (best_rest == nullptr)
        return -1;
    // A mount on / would otherwise give //x. With an empty rest the slash stays, as it is the
    // whole result.
    if (std::strcmp(best_dir, "/") == 0 && best_rest[0] == '/')
        best_dir[0] = '\0';
    return fits_or_fail(std::snprintf(out, size, "%s%s", best_dir, best_rest), size);
}

// True when the where of `candidate` is `g` (or, with `or_self`, the host
// of `g`, `:` and the candidate itself).
bool maps_to(const char *candidate, const char *g, const Global &gg, bool or_self)
{
    // Room for the longest plain host:path: 1024 bytes of host, the colon, 1023 of path and the
    // terminator make 2049, which is kPath + kHost.
    char where[kPath + kHost];
    if (fileutl_where(candidate, where, sizeof where) != 0)
        return false;
    if (where_pn_equal(where, g))
        return true;
    if (!or_self)
        return false;
    // The second accepted form: for host srv and candidate /net/srv/a, a where of srv:/net/srv/a
    // also passes. That is the answer when the candidate lies on srv's own disk and not on a mount
    // of it.
    char self[kPath + kHost];
    int n = std::snprintf(self, sizeof self, "%s:%s", gg.host, candidate);
    return n > 0 && static_cast<size_t>(n) < sizeof self && where_pn_equal(where, self);
}

// Tries the directory `dir`: dir/host/path (dir/host for the path /).
bool try_lead(const char *dir, const char *g, const Global &gg, const char *g_path, bool or_self,
              char *out, size_t size)
{
    // A lead directory that is missing or cannot be searched is dropped here, before a candidate
    // is built and resolved.
    if (access(dir, X_OK) != 0)
        return false;
    char candidate[kPath];
    int n = std::strcmp(g_path, "/") == 0
                ? std::snprintf(candidate, sizeof candidate, "%s/%s", dir, gg.host)
                : std::snprintf(candidate, sizeof candidate, "%s/%s%s", dir, gg.host, g_path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof candidate)
        return false;
    // A candidate too long for `out` counts as a miss too, so the caller goes on with its next
    // directory.
    return maps_to(candidate, g, gg, or_self) && put(out, size, candidate) == 0;
}

// Guesses local names for a global path that has a host, and returns the first that fits: the path
// part itself, the hint directories (only with `global`), the lead directories, then the login
// user's home. `global` also makes the looser check of maps_to apply to the lead directories.
int heuristic_unwhere(const char *g, char *out, size_t size, bool global)
{
    Global gg;
    split_global(g, &gg);
    if (!gg.has_host)
        return -1;
    const char *g_path = gg.from_colon + 1;
    bool take_path = true;
    if (global) {
        char host[kHost];
        // With `global`, a path of this host is not answered by its bare path part; the search
        // goes on for a name under a hint or lead directory. If this host's name cannot be read,
        // the path part is still tried.
        take_path = !(this_host(host) && fileutl_hosts_equal(gg.host, host));
    }
    // Covers a directory mounted under the same name as on its server: with srv:/home on /home,
    // srv:/home/a maps to /home/a.
    if (take_path && g_path[0] == '/' && maps_to(g_path, g, gg, false))
        return put(out, size, g_path);
    if (global) {
        // BRENN_GPATH_HINTS: dir1:dir2:..., tried before the lead directories.
        const char *hints = std::getenv("BRENN_GPATH_HINTS");
        for (const char *p = hints; p != nullptr && *p != '\0';) {
            // Empty entries, as in a::b, have n == 0 and are passed over, and so is an entry too
            // long for `dir`. The pointer moves past the entry and its colon in either case, so
            // the loop ends.
            size_t n = std::strcspn(p, ":");
            char dir[kPath];
            if (n > 0 && copy_text(dir, sizeof dir, p, n) &&
                try_lead(dir, g, gg, g_path, true, out, size))
                return 0;
            p += n;
            if (*p == ':')
                p++;
        }
    }
    for (const char *lead : kLeadNames)
        if (try_lead(lead, g, gg, g_path, global, out, size))
            return 0;
    const char *login = sysutl_myloginname();
    char home[kPath];
    if (login == nullptr || login[0] == '\0' || !sysutl_get_homedir(login, sizeof home, home))
        return -1;
    char where[kPath + kHost];
    if (fileutl_where(home, where, sizeof where) != 0)
        return -1;
    // The home directory is matched the other way round, by its own global path. If /home/u is
    // srv:/vol/u, then srv:/vol/u/x leaves the rest /x and gives /home/u/x.
    const char *rest = where_pn_prefix(g, where);
    if (rest == nullptr)
        return -1;
    if (std::strcmp(home, "/") == 0 && rest[0] == '/')
        home[0] = '\0';
    return fits_or_fail(std::snprintf(out, size, "%s%s", home, rest), size);
}

// Compares with the gethostname name only; alternate names do not count, as they do in
// fileutl_is_localhost. If the name cannot be read the answer is false.
bool is_this_host(const char *host)
{
    char mine[kHost];
    return this_host(mine) && fileutl_hosts_equal(host, mine);
}

}  // namespace

extern "C" int fileutl_where(const char *path, char *out, size_t size)
{
    return where_int(path, out, size, false);
}

extern "C" int fileutl_path_host(const char *path, char *out, size_t size)
{
    // Emptied first, so that a failure before anything is written leaves an empty string. A size
    // of 0 is refused later by where_int with EINVAL.
    if (size > 0)
        out[0] = '\0';
    return where_int(path, out, size, true);
}

extern "C" int fileutl_unwhere(const char *global, char *out, size_t size)
{
    // A table result too long for `out` also returns -1, so the guesses are tried then as well;
    // they may find a shorter name.
    if (mtab_unwhere(global, out, size) == 0)
        return 0;
    return heuristic_unwhere(global, out, size, false);
}

// Like fileutl_unwhere, but for a path of this host it prefers a name under a hint or lead
// directory. On host h, h:/data/a gives /net/h/data/a if that name passes the check, and /data/a
// otherwise.
extern "C" int fileutl_global_unwhere(const char *global, char *out, size_t size)
{
    char fallback[kPath];
    // The table's answer goes into a buffer of its own, since it may be needed after
    // heuristic_unwhere has written to `out`.
    if (mtab_unwhere(global, fallback, sizeof fallback) != 0)
        return heuristic_unwhere(global, out, size, true);
    Global gg;
    split_global(global, &gg);
    if (!gg.has_host || !is_this_host(gg.host))
        return put(out, size, fallback);
    if (heuristic_unwhere(global, out, size, true) == 0)
        return 0;
    return put(out, size, fallback);
}

extern "C" int fileutl_mount_pname(const char *path, char *out, size_t size)
{
    char abs[kPath];
    if (fileutl_abspn(path, abs, sizeof abs) != 0)
        return -1;
    fileutl_mnthandle_t *handle = fileutl_setmntent();
    if (handle == nullptr) {
        report_no_table(errno);
        return -1;
    }
    const fileutl_mntent_t *e = holding_mount(handle, abs);
    // The text is copied out before the handle is closed, as the entry belongs to it. No holding
    // mount means the path is on the root file system, hence /.
    int result = put(out, size, e != nullptr ? e->mnt_mountp : "/");
    fileutl_endmntent(handle);
    return result;
}

extern "C" int fileutl_path_host_cmp(const char *path, const char *host, int *same)
{
    *same = 0;
    char path_host[kHost];
    if (fileutl_path_host(path, path_host, sizeof path_host) != 0)
        return -1;
    // Declared outside the `if` because `host` points to it after the block.
    char mine[kHost];
    if (host == nullptr) {
        if (!this_host(mine))
            return -1;
        host = mine;
    }
    *same = fileutl_hosts_equal(path_host, host);
    return 0;
}

// Splits the where of `path` into host and path on that host, and adds a local name from
// fileutl_global_unwhere. Texts too long for their buffers are cut, not refused. An output of size
// 0 is not touched, so its pointer may be null.
extern "C" int fileutl_path_locate(const char *path, char *host, size_t host_size, char *host_path,
                                   size_t host_path_size, char *local, size_t local_size)
{
    auto clear = [&] {
        char *outs[] = {host, host_path, local};
        size_t sizes[] = {host_size, host_path_size, local_size};
        for (int i = 0; i < 3; i++)
            if (sizes[i] > 0)
                outs[i][0] = '\0';
    };
    clear();
    char g[kPath + kHost];
    int result = fileutl_where(path, g, sizeof g);
    if (result != 0)
        return result;
    const char *colon = std::strchr(g, ':');
    if (colon == nullptr)
        return 1;
    auto put_cut = [](char *out, size_t size, const char *text, size_t length) {
        if (size == 0)
            return;
        size_t n = ks_fileutl::cut_to_fit(text, length, size);
        std::memcpy(out, text, n);
        out[n] = '\0';
    };
    put_cut(host, host_size, g, static_cast<size_t>(colon - g));
    put_cut(host_path, host_path_size, colon + 1, std::strlen(colon + 1));
    const char *hints = std::getenv("BRENN_GPATH_HINTS");
    // A hint variable that is set but empty switches the search off: the local name is then the
    // path just as the caller gave it. An unset variable does not.
    if (hints != nullptr && hints[0] == '\0') {
        put_cut(local, local_size, path, std::strlen(path));
        return 0;
    }
    char unwhere[kPath];
    result = fileutl_global_unwhere(g, unwhere, sizeof unwhere);
    if (result != 0) {
        // The host and its path are already filled in by now; clearing them keeps a failed call
        // from leaving a partial answer.
        clear();
        return result;
    }
    put_cut(local, local_size, unwhere, std::strlen(unwhere));
    return 0;
}

// For a path on another host, gives that host and the directory it exports, so a mount of
// srv:/export gives srv and /export. For a path of this host, or one that cannot be located,
// `host` stays empty and `mount` is the local mount directory.
extern "C" int fileutl_get_location(const char *path, char *host, size_t host_size, char *mount,
                                    size_t mount_size)
{
    char abs[kPath];
    if (fileutl_abspn(path, abs, sizeof abs) != 0)
        return -1;
    if (host_size > 0)
        host[0] = '\0';
    char h[kHost];
    char host_path[kPath];
    if (fileutl_path_locate(abs, h, sizeof h, host_path, sizeof host_path, nullptr, 0) != 0 ||
        is_this_host(h))
        return fileutl_mount_pname(abs, mount, mount_size);
    if (host_size > 0) {
        size_t n = ks_fileutl::cut_to_fit(h, std::strlen(h), host_size);
        std::memcpy(host, h, n);
        host[n] = '\0';
    }
    if (mount_size == 0) {
        errno = EINVAL;
        return -1;
    }
    fileutl_mnthandle_t *handle = fileutl_setmntent();
    if (handle == nullptr) {
        report_no_table(errno);
        return fileutl_mount_pname(abs, mount, mount_size);
    }
    const fileutl_mntent_t *e = holding_mount(handle, abs);
    const char *colon = e != nullptr ? std::strchr(e->mnt_special, ':') : nullptr;
    int result = put(mount, mount_size, colon != nullptr ? colon + 1 : "");
    fileutl_endmntent(handle);
    if (result != 0)
        return fileutl_mount_pname(abs, mount, mount_size);
    return 0;
}

extern "C" int fileutl_get_local_path(const char *, char **local)
{
    *local = nullptr;
    return 0;
}

extern "C" int fileutl_pick_path(const char *host, const char *local, char *out, size_t size)
{
    if (size > 0)
        out[0] = '\0';
    // Another host, or none, is not a failure: the result is 0 with an empty `out`, and callers
    // tell the cases apart by the text.
    if (host == nullptr || !fileutl_is_localhost(host))
        return 0;
    // put may leave a cut path in `out`; it is emptied so that nobody uses it as a real one.
    if (put(out, size, local) != 0) {
        if (size > 0)
            out[0] = '\0';
        return -1;
    }
    return 0;
}

extern "C" int fileutl_is_softmnt(const char *path)
{
    char abs[kPath];
    if (fileutl_abspn(path, abs, sizeof abs) != 0)
        return 0;
    fileutl_mnthandle_t *handle = fileutl_setmntent();
    if (handle == nullptr) {
        report_no_table(errno);
        return 0;
    }
    const fileutl_mntent_t *e = holding_mount(handle, abs);
    // The option counts only on a remote mount, one whose special has a colon. Failures above also
    // answer 0, so 0 does not prove a hard mount.
    int soft = e != nullptr && std::strchr(e->mnt_special, ':') != nullptr &&
               fileutl_hasmntopt(e, "soft") != nullptr;
    fileutl_endmntent(handle);
    return soft;
}

extern "C" int fileutl_is_localhost(const char *host)
{
    if (host == nullptr)
        return 0;
    if (fileutl_hosts_equal(host, sysutl_myhostname()))
        return 1;
    return any_alternate_name([&](const char *alt) { return fileutl_hosts_equal(host, alt) != 0; });
}

// Equal names, ignoring case, match without a look-up, and so do two empty ones, as this test
// precedes the one for empty names. Otherwise both names are resolved and one shared address is
// enough. A name that cannot be resolved makes the hosts different.
extern "C" int fileutl_hosts_equal(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    if (strcasecmp(a, b) == 0)
        return 1;
    if (a[0] == '\0' || b[0] == '\0')
        return 0;
    struct addrinfo *la = nullptr;
    struct addrinfo *lb = nullptr;
    int equal = 0;
    if (sysutl_host_addr(a, nullptr, 0, &la) == 0 && sysutl_host_addr(b, nullptr, 0, &lb) == 0)
        for (const struct addrinfo *x = la; x != nullptr && !equal; x = x->ai_next)
            for (const struct addrinfo *y = lb; y != nullptr && !equal; y = y->ai_next)
                equal = x->ai_family == y->ai_family &&
                        sysutl_sockaddr_host_equal(x->ai_addr, y->ai_addr);
    // Outside the `if` above, because the first list exists even when the second look-up failed.
    if (la != nullptr)
        freeaddrinfo(la);
    if (lb != nullptr)
        freeaddrinfo(lb);
    return equal;
}

// Compares the names as text, with no look-up: an alias of the same machine is different here,
// though fileutl_hosts_equal may find the two equal.
extern "C" int fileutl_hostnames_equal(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    return std::strcmp(a, b) == 0 || strcasecmp(a, b) == 0;
}
