// Layer 3: above the message core; uses fileutl, sysutl and the date texts.
//
// Log files and daemon logging (ks/imsg_log.h). The state the print
// pipeline routes by is the core's (LogState in imsg_internal.h); what is
// only this module's business lives here. Loading this object installs the
// core's hook that re-opens a due daemon log and drains the pipes before
// each message.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "imsg_internal.h"
#include "imsg_msg.h"
#include "ks/date.h"
#include "ks/fileutl.h"
#include "ks/imsg_log.h"
#include "ks/stg_heap.h"
#include "ks/strutl_build.h"
#include "ks/sysutl.h"
#include "ks_io.h"

using namespace ks_imsg;

namespace {

constexpr size_t kDrainLine = 153600;  // one line read from a pipe
constexpr int kLockTries = 20;
constexpr time_t kReopenSeconds = 3600;
constexpr mode_t kLogMode = 0644;

// The log stream is a file this module opened (not the fallback standard
// error): only such a stream is unlocked and closed.
bool log_owned = false;

// The entry header's format, fetched from the catalog once.
char *header_format = nullptr;

// The daemon: one stream per module standard stream, or one shared.
int separate_err = 1;
// The read ends of the pipes on descriptors 1 and 2, and their types.
FILE *pipes[2] = {nullptr, nullptr};
constexpr int kPipeTypes[2] = {IMSG_OK, IMSG_ERROR};

// A drained line, and the line behind its prefix: the prefix has room of
// its own, so that a full line is never cut by it.
char line_buf[kDrainLine];
char out_buf[kDrainLine + kPrefixSize + 256];
// A drain in progress: a message printed from inside it (the prefix words
// failing to load, say) must not start another over the same buffers.
bool draining = false;

time_t now_seconds()
{
    timeval tv;
    date_get_timeval(&tv);
    return tv.tv_sec;
}

FILE *module_err()
{
    return st.err != nullptr ? st.err : stderr;
}

bool suspended()
{
    return lg.suspended_err != nullptr && lg.suspended_out != nullptr;
}

bool is_symlink(const char *path)
{
    struct stat sb;
    return path != nullptr && *path != '\0' && fileutl_stat(path, 0, &sb) == 0 &&
           S_ISLNK(sb.st_mode);
}

// Opens `path` for appending as a stream of its own: never through a
// symbolic link (a link swapped in after the check fails with ELOOP), never
// inherited by a program the process runs. Null with errno on failure. The
// caller owns the stream and closes it with fclose.
FILE *open_append(const char *path, int access)
{
    int fd = ks_io::open_file(path, access | O_CREAT | O_APPEND | O_NOFOLLOW, kLogMode);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, access == O_RDWR ? "a+" : "a");
    if (stream == nullptr) {
        int saved = errno;
        ks_io::close_fd(fd);
        errno = saved;
    }
    return stream;
}

// A daemon log stream: as open_append, and readable by all but writable
// only by its owner, set on the descriptor (by path, a link swapped in
// would let a root daemon change any file's mode).
FILE *open_daemon_stream(const char *path)
{
    FILE *stream = open_append(path, O_WRONLY);
    if (stream != nullptr && fchmod(fileno(stream), kLogMode) != 0) {
        // A file of another owner keeps its mode; it is written all the same.
    }
    return stream;
}

void close_unless_standard(FILE *stream)
{
    if (stream != nullptr && stream != stdout && stream != stderr)
        std::fclose(stream);
}

void write_header(FILE *stream)
{
    if (header_format == nullptr) {
        header_format = stg_strdup(cat_extractmsg(&_imsg_ks_msg_table, imsg_msg::kMsgLogHeader));
        if (header_format == nullptr)
            return;  // the heap has said why
    }
    std::fputs("\n*******************************************************************\n", stream);
    const char *user = sysutl_myloginname();
    std::fprintf(stream, header_format, date_fmt_long_date_time(now_seconds()), sysutl_myhostname(),
                 static_cast<int>(getpid()), user != nullptr ? user : "");
    std::fflush(stream);
}

// True when `stream` writes to descriptor 1 or 2, the write ends of the
// pipes being drained.
bool into_pipes(FILE *stream)
{
    int fd = fileno(stream);
    return fd == STDOUT_FILENO || fd == STDERR_FILENO;
}

// Reads the lines of pipe `i` into the log. False when writing failed: the
// drain then stops altogether.
bool drain_one(int i)
{
    FILE *pipe = pipes[i];
    int type = kPipeTypes[i];
    for (;;) {
        errno = 0;
        if (std::fgets(line_buf, sizeof line_buf, pipe) == nullptr)
            break;
        // A log file on descriptor 1 or 2 (the standard error that a log
        // falls back to, from before the set-up) would put the line straight
        // back into a pipe: such lines go to the daemon log instead.
        if (lg.nesting > 0 && lg.stream != nullptr && !into_pipes(lg.stream)) {
            if (imsg_fputs(line_buf, lg.stream) == -1)
                return false;
            if (!lg.no_extra_nl)
                std::fputs("\n", lg.stream);
            continue;
        }
        char prefix[kPrefixSize];
        prefix_format(type, 0, prefix, sizeof prefix);
        int n = std::snprintf(out_buf, sizeof out_buf, prefix, st.app_name);
        if (n < 0)
            n = 0;
        if (static_cast<size_t>(n) >= sizeof out_buf)
            n = sizeof out_buf - 1;
        strutl_cpy_buf(out_buf + n, line_buf, sizeof out_buf - static_cast<size_t>(n));
        FILE *stream = type == IMSG_OK ? st.out : st.err;
        if (stream == nullptr || into_pipes(stream))
            continue;
        imsg_print_time(stream, type);
        if (imsg_fputs(out_buf, stream) == -1)
            return false;
    }
    if (std::feof(pipe)) {
        // Every writer of the descriptor has gone (the process closed it and
        // no child holds it): nothing more can come.
        std::fclose(pipe);
        pipes[i] = nullptr;
        return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        std::fprintf(st.out != nullptr ? st.out : stdout, "Error while reading pipe: %s\n",
                     imsg_strerror(errno));
    // An empty non-blocking pipe leaves the error indicator set: clear it,
    // or every later read would stop at once.
    std::clearerr(pipe);
    return true;
}

void reopen_when_due()
{
    if (lg.daemon_name != nullptr && !suspended() && now_seconds() > lg.reopen_time)
        imsg_open_daemon(lg.daemon_name);
}

void before_print()
{
    reopen_when_due();
    imsg_drain_pipes();
}

[[gnu::constructor]] void install_hook()
{
    log_before_print_hook = before_print;
}

// Moves `fd` above the standard descriptors when it landed on one of them
// (they were closed): they are about to be replaced. -1 with errno on
// failure, `fd` closed.
int above_stdio(int fd)
{
    if (fd > STDERR_FILENO)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

// Step 2 of the daemon set-ups: descriptor 0 made valid.
void open_dev_null()
{
    int fd = ks_io::open_file("/dev/null", O_RDONLY, 0);
    if (fd < 0) {
        imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, imsg_msg::kMsgUnableToOpenFile, "/dev/null",
                   imsg_strerror(errno));
        return;
    }
    if (fd == STDIN_FILENO)
        sysutl_set_cloexec_file(fd, 0);  // standard input: programs run inherit it
    else
        ks_io::close_fd(fd);
}

bool set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

// Replaces descriptors 1 and 2 by pipes read through `pipes`. On failure
// everything is put back as it was and the failing step reported with
// perror. The copies of 1 and 2 kept meanwhile and the write ends are
// closed either way: a write end left open would keep the pipe from ever
// ending.
bool set_up_pipes()
{
    int ends[2][2] = {{-1, -1}, {-1, -1}};
    // A copy of each of 1 and 2 to put back on failure; -1 for one that was
    // not open (EBADF), which a failure leaves closed again.
    int kept[2] = {-1, -1};
    const char *failure = nullptr;
    for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO && failure == nullptr; ++fd) {
        kept[fd - 1] = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (kept[fd - 1] < 0 && errno != EBADF)
            failure = "Can't dup pipes to stdout/err";
    }
    for (auto &end : ends) {
        if (failure != nullptr)
            break;
        if (pipe2(end, O_CLOEXEC) != 0 || (end[0] = above_stdio(end[0])) < 0 ||
            (end[1] = above_stdio(end[1])) < 0) {
            failure = "Can't create pipe";
            break;
        }
    }
    if (failure == nullptr &&
        (dup2(ends[0][1], STDOUT_FILENO) < 0 || dup2(ends[1][1], STDERR_FILENO) < 0))
        failure = "Can't dup pipes to stdout/err";
    if (failure == nullptr && !set_nonblocking(ends[0][0]))
        failure = "Unable to set stdout read pipe non-blocking";
    if (failure == nullptr && !set_nonblocking(ends[1][0]))
        failure = "Unable to set stderr read pipe non-blocking";
    if (failure == nullptr && !set_nonblocking(STDOUT_FILENO))
        failure = "Unable to set stdout non-blocking";
    if (failure == nullptr && !set_nonblocking(STDERR_FILENO))
        failure = "Unable to set stderr non-blocking";
    if (failure == nullptr && (pipes[0] = fdopen(ends[0][0], "r")) == nullptr)
        failure = "Can't set stdout pipe read handle";
    if (failure == nullptr && (pipes[1] = fdopen(ends[1][0], "r")) == nullptr) {
        failure = "Can't set stderr pipe read handle";
        std::fclose(pipes[0]);
        pipes[0] = nullptr;
        ends[0][0] = -1;  // closed with its stream
    }
    int saved = errno;
    for (auto &end : ends) {
        if (end[1] >= 0)
            close(end[1]);
        if (failure != nullptr && end[0] >= 0)
            close(end[0]);
    }
    if (failure != nullptr) {
        for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd) {
            if (kept[fd - 1] >= 0)
                dup2(kept[fd - 1], fd);
            else
                close(fd);
        }
    }
    for (int fd : kept)
        if (fd >= 0)
            close(fd);
    if (failure != nullptr) {
        errno = saved;
        std::perror(failure);
        return false;
    }
    return true;
}

// Steps 1 and 2 shared by the two set-ups. Returns the OK flag as it was.
int start_set_up()
{
    ensure_init();
    int ok_flag = st.ok_flag;
    st.ok_flag = 1;
    open_dev_null();
    return ok_flag;
}

// The first open of a daemon log on the module's streams; on failure the
// process is not a daemon: its streams and its OK flag are as they were.
int first_open(const char *path, int ok_flag)
{
    st.out = nullptr;
    st.err = nullptr;
    int rc = imsg_open_daemon(path);
    if (rc != 0) {
        st.out = stdout;
        st.err = stderr;
        st.ok_flag = ok_flag;
    }
    return rc;
}

bool set_name(const char *path)
{
    char *name = stg_strdup(path);
    if (name == nullptr)
        return false;
    stg_free(lg.daemon_name);
    lg.daemon_name = name;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Log files

extern "C" int imsg_set_lock(int fd)
{
    for (int i = 0; i < kLockTries; ++i) {
        int error = fileutl_lockfd(fd, 0, 0);
        if (error == 0)
            return 0;
        errno = error;
        if (error != EAGAIN && error != EACCES)
            break;  // no other process is in the way: trying again cannot help
    }
    return -1;
}

extern "C" int imsg_disallow_log_slink(const char *path)
{
    ensure_init();
    if (!is_symlink(path))
        return 0;
    std::fprintf(module_err(),
                 "Unable to open log file \"%s\": pathname must not be a symbolic link.\n", path);
    return -1;
}

extern "C" FILE *imsg_start_log(const char *path, int /* ignored */, int header)
{
    ensure_init();
    imsg_drain_pipes();
    if (lg.nesting == 0) {
        lg.per_line_stamp = header == 0;
        lg.stream = nullptr;
        log_owned = false;
        if (path != nullptr && imsg_disallow_log_slink(path) == 0)
            lg.stream = open_append(path, O_RDWR);
        if (lg.stream != nullptr) {
            log_owned = true;
            lg.is_tty = isatty(fileno(lg.stream));
            if (!lg.is_tty && imsg_set_lock(fileno(lg.stream)) != 0) {
                std::fclose(lg.stream);
                lg.stream = nullptr;
                log_owned = false;
            }
        }
        if (lg.stream == nullptr) {
            // Messages still go somewhere: the module's standard error,
            // which is neither locked nor closed by the log.
            lg.stream = module_err();
            lg.is_tty = isatty(fileno(lg.stream));
        }
        lg.nesting = 1;
    }
    if (header != 0)
        write_header(lg.stream);
    return lg.stream;
}

extern "C" FILE *imsg_start_log_file(const char *path, int ignored)
{
    return imsg_start_log(path, ignored, 1);
}

extern "C" void imsg_end_log_file(int /* ignored */)
{
    ensure_init();
    if (lg.nesting < 1) {
        lg.nesting = 0;
        return;
    }
    imsg_drain_pipes();
    if (--lg.nesting > 0)
        return;
    lg.no_extra_nl = 0;
    if (lg.stream != nullptr && log_owned) {
        // Everything written reaches the file before the lock goes: the next
        // writer appends behind it.
        std::fflush(lg.stream);
        if (!lg.is_tty)
            fileutl_unlockfd(fileno(lg.stream), 0, 0);
        std::fclose(lg.stream);
    } else if (lg.stream != nullptr) {
        std::fflush(lg.stream);
    }
    lg.stream = nullptr;
    log_owned = false;
}

extern "C" void imsg_end_log(int ignored)
{
    imsg_end_log_file(ignored);
}

extern "C" int imsg_set_log_nextra_nls(void)
{
    ensure_init();
    if (lg.nesting > 0)
        lg.no_extra_nl = 1;
    return lg.nesting;
}

extern "C" void imsg_sync_log(int count)
{
    ensure_init();
    if (count < 1) {
        if (lg.nesting > 0 && lg.stream != nullptr) {
            lg.nesting = 1;
            imsg_end_log_file(0);
        }
        lg.nesting = 0;
        return;
    }
    // A count without a stream would route every message to nowhere.
    if (lg.stream != nullptr)
        lg.nesting = count;
}

// ---------------------------------------------------------------------------
// Daemon logging

extern "C" int imsg_open_daemon(const char *path)
{
    ensure_init();
    if (path == nullptr) {
        errno = EINVAL;
        std::perror("imsg_open_daemon");
        return -1;
    }
    // While suspended the log streams are the ones put aside.
    bool aside = suspended();
    FILE *&out = aside ? lg.suspended_out : st.out;
    FILE *&err = aside ? lg.suspended_err : st.err;
    if (is_symlink(path)) {
        std::fprintf(out == nullptr ? stderr : module_err(),
                     "Unable to open log file \"%s\": pathname must not be a symbolic link.\n",
                     path);
        return -1;
    }
    if (out != nullptr)
        imsg_drain_pipes();
    // The new file is opened before anything is given up: a failure leaves
    // the streams as they were.
    FILE *new_out = open_daemon_stream(path);
    FILE *new_err = new_out;
    if (new_out != nullptr && separate_err)
        new_err = open_daemon_stream(path);
    if (new_out == nullptr || new_err == nullptr) {
        int saved = errno;
        close_unless_standard(new_out);
        errno = saved;
        std::perror(path);
        if (out != nullptr)
            lg.reopen_time = now_seconds() + kReopenSeconds;  // not at every message
        return -1;
    }
    if (out != nullptr) {
        std::fflush(out);
        if (err != nullptr && err != out)
            close_unless_standard(err);
        close_unless_standard(out);
    }
    out = new_out;
    err = new_err;
    lg.reopen_time = now_seconds() + kReopenSeconds;
    return 0;
}

extern "C" int imsg_init_daemon(const char *path)
{
    int ok_flag = start_set_up();
    forget_terminal();
    if (lg.daemon_name != nullptr)
        return imsg_open_daemon(path);
    if (int rc = first_open(path, ok_flag); rc != 0)
        return rc;
    if (!set_name(path)) {
        close_unless_standard(st.err != st.out ? st.err : nullptr);
        close_unless_standard(st.out);
        st.out = stdout;
        st.err = stderr;
        st.ok_flag = ok_flag;
        return -1;
    }
    if (!set_up_pipes())
        return -1;
    lg.daemon = 1;
    return 0;
}

extern "C" int imsg_init_abe(const char *path)
{
    int ok_flag = start_set_up();
    separate_err = 0;
    forget_terminal();
    if (lg.daemon_name != nullptr)
        return imsg_open_daemon(path);
    if (int rc = first_open(path, ok_flag); rc != 0)
        return rc;
    if (!set_name(path)) {
        close_unless_standard(st.out);
        st.out = stdout;
        st.err = stderr;
        st.ok_flag = ok_flag;
        return -1;
    }
    lg.daemon = 1;
    return 0;
}

extern "C" void imsg_suspend_daemon_logging(void)
{
    ensure_init();
    if (lg.daemon_name == nullptr) {
        std::perror("Can't suspend daemon logging, process not a daemon");
        return;
    }
    if (suspended())
        return;
    std::fflush(st.out);
    std::fflush(st.err);
    lg.suspended_err = st.err;
    lg.suspended_out = st.out;
    st.err = stderr;
    st.out = stdout;
    st.ok_flag = 0;
}

extern "C" void imsg_resume_daemon_logging(void)
{
    ensure_init();
    if (lg.daemon_name == nullptr) {
        std::perror("Can't resume daemon logging, process not a daemon");
        return;
    }
    if (!suspended())
        return;
    st.err = lg.suspended_err;
    st.out = lg.suspended_out;
    lg.suspended_err = nullptr;
    lg.suspended_out = nullptr;
    st.ok_flag = 1;
}

extern "C" void imsg_starting_process(void)
{
    ensure_init();
    reopen_when_due();
}

extern "C" void imsg_drain_pipes(void)
{
    ensure_init();
    // While suspended the process's streams are the pipes' own write ends:
    // the lines wait in the pipes until logging resumes.
    if (lg.daemon_name == nullptr || suspended() || draining)
        return;
    draining = true;
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i)
        if (pipes[i] != nullptr && !drain_one(i))
            break;
    draining = false;
}
