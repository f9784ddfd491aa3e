// Layer 3: above the message core; uses the framework's signals and cleanup
// records, the thread module's fork, the file utilities and the prompts.
//
// Commands run synchronously, their output captured for an interface that
// has taken over the messages, with a listener ticking from the real
// interval timer; and files edited with the user's editor until the result
// is accepted.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <pthread.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ks/fileutl.h"
#include "ks/fileutl_path.h"
#include "ks/imsg.h"
#include "ks/imsg_prompt.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "ks/strutl_build.h"
#include "ks/sysutl.h"
#include "ks/vxthread.h"
#include "ks_io.h"
#include "ks_msg.h"
#include "sysutl_msg.h"

namespace {

using namespace sysutl_msg;

// What one read of a captured descriptor passes on; the buffer has room for
// the terminator besides.
constexpr size_t kChunk = 16384;
constexpr size_t kShellPart = 1024;

// The set holding only SIGALRM, built on first use.
bool alarm_set_built;
sigset_t alarm_set;

bool build_alarm_set(int *error)
{
    if (alarm_set_built)
        return true;
    if (sigemptyset(&alarm_set) != 0 || sigaddset(&alarm_set, SIGALRM) != 0) {
        if (error != nullptr)
            *error = errno;
        imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, kMsgSigsetFailed, imsg_strerror(errno));
        return false;
    }
    alarm_set_built = true;
    return true;
}

// pthread_sigmask, reported: the mask is the calling thread's, which is
// sigprocmask's in a single-threaded process.
bool change_mask(int how, const sigset_t *set, sigset_t *old, int *error)
{
    int rc = pthread_sigmask(how, set, old);
    if (rc == 0)
        return true;
    errno = rc;
    if (error != nullptr)
        *error = rc;
    imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, kMsgSigmaskFailed, imsg_strerror(rc));
    return false;
}

void ignore_tick(int) {}

bool has_fn(const sysutl_listener_t *listener)
{
    return listener != nullptr && listener->fn != nullptr;
}

void notify(const sysutl_listener_t *listener, int event, int arg)
{
    if (has_fn(listener))
        listener->fn(event, listener->data, arg);
}

// What a ticking run changed, to be put back. A plain record: a raise out of
// a wait skips the frame that holds it.
struct Ticker {
    struct itimerval old_timer;
    pfm_signal_t old_handler;
    struct sigaction old_action;
};

// Blocks SIGALRM, starts the timer and installs the empty handler. The
// framework installs its handlers with SA_RESTART, which would restart
// waitpid after each tick: the flag is cleared here for the run, and the
// exact previous action is put back afterwards.
bool start_ticker(Ticker *t, const sysutl_listener_t *listener, int *error)
{
    if (!build_alarm_set(error) || !change_mask(SIG_BLOCK, &alarm_set, nullptr, error))
        return false;
    struct itimerval value;
    value.it_value.tv_sec = listener->interval_ms / 1000;
    value.it_value.tv_usec = (listener->interval_ms % 1000) * 1000;
    value.it_interval = value.it_value;
    if (setitimer(ITIMER_REAL, &value, &t->old_timer) != 0) {
        *error = errno;
        imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, kMsgSetitimer, imsg_strerror(errno));
        return false;
    }
    sigaction(SIGALRM, nullptr, &t->old_action);
    t->old_handler = pfm_signal(SIGALRM, ignore_tick);
    struct sigaction now;
    if (sigaction(SIGALRM, nullptr, &now) == 0 && (now.sa_flags & SA_RESTART) != 0) {
        now.sa_flags &= ~SA_RESTART;
        sigaction(SIGALRM, &now, nullptr);
    }
    // pfm_signal unblocks the signal it sets. Outside the waits a tick must
    // stay pending: without SA_RESTART it would make a write of the
    // listener's or of the message output fail with EINTR.
    pthread_sigmask(SIG_BLOCK, &alarm_set, nullptr);
    notify(listener, SYSUTL_LISTENER_START, 0);
    return true;
}

// Stops the run's timer, drops a tick still pending (SIGALRM is blocked
// here, and the previous handler may be the default, which would end the
// process), puts the previous timer back, sends the end event and restores
// the previous handler.
void stop_ticker(Ticker *t, const sysutl_listener_t *listener, bool started, int error)
{
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGALRM) == 1) {
        struct timespec zero = {0, 0};
        sigtimedwait(&alarm_set, nullptr, &zero);
    }
    setitimer(ITIMER_REAL, &t->old_timer, nullptr);
    if (started)
        notify(listener, SYSUTL_LISTENER_END, error);
    pfm_signal(SIGALRM, t->old_handler);
    sigaction(SIGALRM, &t->old_action, nullptr);
}

// Waits for `pid`; with a ticking listener SIGALRM is unblocked only inside
// the wait, and each interrupted wait is a tick. 0, or -1 with *error.
int wait_child(pid_t pid, int *status, const sysutl_listener_t *listener, int *error)
{
    bool ticking = has_fn(listener);
    for (;;) {
        if (ticking && !change_mask(SIG_UNBLOCK, &alarm_set, nullptr, error))
            return -1;
        pid_t got = waitpid(pid, status, 0);
        int saved = errno;
        if (ticking && !change_mask(SIG_BLOCK, &alarm_set, nullptr, error))
            return -1;
        if (got == pid)
            return 0;
        if (got < 0 && saved == EINTR) {
            notify(listener, SYSUTL_LISTENER_TICK, 0);
            continue;
        }
        *error = saved;
        imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, kMsgWaitFailed, imsg_strerror(saved));
        return -1;
    }
}

// Under the web interface the child's standard input is the server's
// connection: the child gets /dev/null instead, so that it neither reads the
// connection nor finds descriptor 0 free (the next file it opens would
// become its standard input).
void detach_stdin()
{
    if (!ks_web_gui() || std::getenv("BRENN_VXWEB_PERLIO_PATCH") != nullptr)
        return;
    int fd = ks_io::open_file("/dev/null", O_RDONLY, 0);
    if (fd < 0) {
        close(0);
        return;
    }
    if (fd != 0) {
        dup2(fd, 0);
        close(fd);
    }
}

// In the child: never returns into the caller. _exit, not exit: the
// parent's exit handlers and stdio buffers must not run twice.
[[noreturn]] void exec_command(int use_argv, const char *command, char *const argv[],
                               const sigset_t *mask)
{
    // Signals caught by the framework stay deferred until the exec replaces
    // them: a raise must never resume the caller's code in the child.
    pfm_inhibit();
    pthread_sigmask(SIG_SETMASK, mask, nullptr);
    detach_stdin();
    if (use_argv)
        execv(command, argv);
    else
        execl("/bin/sh", "/bin/sh", "-c", command, static_cast<char *>(nullptr));
    imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, kMsgExecFailed, command, imsg_strerror(errno));
    _exit(255);
}

void close_pair(int fds[2])
{
    for (int i = 0; i < 2; i++) {
        if (fds[i] >= 0)
            close(fds[i]);
        fds[i] = -1;
    }
}

// In the child: the pipe's write end becomes `target`. The write end may
// already be `target` (a parent whose standard output was closed gets a pipe
// on descriptors 0 and 1): it is then kept, and only loses close-on-exec,
// which dup2 clears otherwise.
void attach_pipe(int fds[2], int target)
{
    if (fds[1] < 0)
        return;
    close(fds[0]);
    if (fds[1] != target) {
        dup2(fds[1], target);
        close(fds[1]);
    } else {
        fcntl(target, F_SETFD, 0);
    }
}

// In a captured child, messages go to its standard streams, which are the
// pipes: the interface's procedures belong to the parent.
void drop_interface_procs()
{
    imsg_out_fn_t none[IMSG_TYPE_COUNT] = {};
    imsg_set_redirect_procs(none, IMSG_TYPE_COUNT, nullptr);
}

}  // namespace

extern "C" void sysutl_redirect_select_loop(int out_fd, int err_fd,
                                            const sysutl_listener_t *listener)
{
    struct pollfd fds[2];
    int types[2];
    int count = 0;
    if (out_fd >= 0) {
        fds[count] = {out_fd, POLLIN, 0};
        types[count++] = IMSG_OK;
    }
    if (err_fd >= 0) {
        fds[count] = {err_fd, POLLIN, 0};
        types[count++] = IMSG_ERROR_NOPREFIX;
    }
    if (count == 0)
        return;
    // SIGALRM open only inside the wait, atomically with it.
    sigset_t wait_mask;
    if (!change_mask(SIG_SETMASK, nullptr, &wait_mask, nullptr))
        return;
    if (has_fn(listener)) {
        if (!build_alarm_set(nullptr))
            return;
        sigdelset(&wait_mask, SIGALRM);
    }
    // On the stack: a message procedure may itself run a captured command.
    char chunk[kChunk + 1];
    int open = count;
    while (open > 0) {
        int ready = ppoll(fds, static_cast<nfds_t>(count), nullptr, &wait_mask);
        if (ready < 0) {
            if (errno != EINTR)
                break;
            notify(listener, SYSUTL_LISTENER_TICK, 0);
            continue;
        }
        for (int i = 0; i < count; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            bool done = (fds[i].revents & (POLLERR | POLLNVAL)) != 0;
            if (!done && (fds[i].revents & POLLIN) != 0) {
                ssize_t n = read(fds[i].fd, chunk, kChunk);
                if (n > 0) {
                    chunk[n] = '\0';
                    imsg_print(types[i], &_ks_ks_msg_table, ks_msg::kMsgText, chunk);
                } else if (!(n < 0 && errno == EINTR)) {
                    done = true;
                }
            } else if (!done) {
                done = (fds[i].revents & POLLHUP) != 0;
            }
            if (done) {
                fds[i].fd = -1;  // poll skips negative descriptors
                open--;
            }
        }
    }
}

extern "C" pid_t sysutl_fork_redirect_with_listener(const sysutl_listener_t *listener)
{
    if (!imsg_in_gui())
        return vxthread_fork(VXTHREAD_FORK_HANDLERS);
    pfm_inhibit();
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // Close-on-exec: a child forked meanwhile elsewhere must not hold a
    // write end, or the loop below would wait for that child too. dup2
    // clears the flag on the descriptors the child keeps.
    if (pipe2(out, O_CLOEXEC) != 0)
        out[0] = out[1] = -1;
    if (pipe2(err, O_CLOEXEC) != 0)
        err[0] = err[1] = -1;
    pid_t pid = vxthread_fork(VXTHREAD_FORK_HANDLERS);
    if (pid < 0) {
        int saved = errno;
        close_pair(out);
        close_pair(err);
        pfm_enable();
        errno = saved;
        return -1;
    }
    if (pid == 0) {
        attach_pipe(out, 1);
        attach_pipe(err, 2);
        drop_interface_procs();
        pfm_enable();
        return 0;
    }
    if (out[1] >= 0)
        close(out[1]);
    if (err[1] >= 0)
        close(err[1]);
    sysutl_redirect_select_loop(out[0], err[0], listener);
    if (out[0] >= 0)
        close(out[0]);
    if (err[0] >= 0)
        close(err[0]);
    pfm_enable();
    return pid;
}

extern "C" pid_t sysutl_fork_redirect(void)
{
    return sysutl_fork_redirect_with_listener(nullptr);
}

namespace {

// One run's state, outside the frame that arms the cleanup record: what a
// raise finds here is defined.
struct Run {
    const sysutl_listener_t *listener;
    bool ticking;
    Ticker ticker;
    sigset_t previous;
    pid_t parent;
    pid_t child;
};

// Creates the child and waits for it. A raise out of the wait (SIGINT
// while the command runs, say, or one from the listener) puts the timer,
// SIGALRM's handler and the mask back before it goes on outwards: the
// caller's region must not find a timer still ticking into an empty
// handler.
int fork_and_wait(Run *run, int use_argv, const char *command, char *const argv[], int *error)
{
    pfm_cl_rec_t rec;
    PFM_CLEANUP_ARM(&rec);
    if (pfm_cleanup_start(&rec, 0) != 0) {
        // A raise in a child before its exec must not resume the caller.
        if (getpid() != run->parent)
            _exit(255);
        if (run->child > 0)
            waitpid(run->child, nullptr, WNOHANG);
        if (run->ticking)
            stop_ticker(&run->ticker, run->listener, true, -1);
        pthread_sigmask(SIG_SETMASK, &run->previous, nullptr);
        pfm_enable();
        pfm_raise(rec.status);
    }
    pid_t pid = sysutl_fork_redirect_with_listener(run->listener);
    if (pid < 0) {
        *error = errno;
        pfm_cleanup_rls(&rec);
        return -1;
    }
    if (pid == 0)
        exec_command(use_argv, command, argv, &run->previous);
    run->child = pid;

    int status = 0;
    int result = -1;
    if (wait_child(pid, &status, run->listener, error) == 0) {
        if (WIFEXITED(status)) {
            result = WEXITSTATUS(status);
            *error = result == 255 ? -1 : 0;
        } else if (WIFSIGNALED(status)) {
            imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, kMsgChildSignal, WTERMSIG(status));
            *error = -1;
        } else {
            imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, kMsgChildExited);
            *error = -1;
        }
    }
    pfm_cleanup_rls(&rec);
    return result;
}

}  // namespace

extern "C" int sysutl_invoke_general_redirect_with_listener(int use_argv, const char *command,
                                                            char *const argv[],
                                                            const sysutl_listener_t *listener,
                                                            int *error)
{
    int ignored;
    if (error == nullptr)
        error = &ignored;
    *error = 0;
    Run run;
    run.listener = listener;
    run.ticking = has_fn(listener);
    run.parent = getpid();
    run.child = -1;
    sigset_t chld;
    if (sigemptyset(&chld) != 0 || sigaddset(&chld, SIGCHLD) != 0) {
        *error = errno;
        imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, kMsgSigsetFailed, imsg_strerror(errno));
        return -1;
    }
    if (!change_mask(SIG_BLOCK, &chld, &run.previous, error))
        return -1;
    if (run.ticking && !start_ticker(&run.ticker, listener, error)) {
        pthread_sigmask(SIG_SETMASK, &run.previous, nullptr);
        return -1;
    }
    int result = fork_and_wait(&run, use_argv, command, argv, error);
    if (run.ticking)
        stop_ticker(&run.ticker, listener, run.child > 0, *error);
    pthread_sigmask(SIG_SETMASK, &run.previous, nullptr);
    return result;
}

extern "C" int sysutl_invoke_general_redirect(int use_argv, const char *command, char *const argv[],
                                              int *error)
{
    return sysutl_invoke_general_redirect_with_listener(use_argv, command, argv, nullptr, error);
}

extern "C" int sysutl_system_redirect(const char *command, int *error)
{
    return sysutl_invoke_general_redirect_with_listener(0, command, nullptr, nullptr, error);
}

extern "C" int sysutl_system_redirect_with_listener(const char *command,
                                                    const sysutl_listener_t *listener, int *error)
{
    return sysutl_invoke_general_redirect_with_listener(0, command, nullptr, listener, error);
}

extern "C" int sysutl_invokev_redirect(const char *path, char *const argv[], int *error)
{
    return sysutl_invoke_general_redirect_with_listener(1, path, argv, nullptr, error);
}

extern "C" int sysutl_system_no_window(const char *command)
{
    return std::system(command);
}

extern "C" int sysutl_get_shell_info(const char **path, const char **name, const char **flag,
                                     int use_default)
{
    // The path and the program name, side by side; filled once.
    static char shell[2 * kShellPart];
    char *shell_path = shell;
    char *shell_name = shell + kShellPart;
    int result = 0;
    if (shell_path[0] == '\0') {
        const char *value = use_default ? nullptr : secure_getenv("SHELL");
        bool usable = false;
        if (value != nullptr && value[0] != '\0') {
            char dir[kShellPart];
            if (std::strlen(value) < kShellPart &&
                fileutl_strip_leaf(value, sizeof dir, dir, kShellPart, shell_name) == 0 &&
                shell_name[0] != '\0') {
                strutl_cpy_buf(shell_path, value, kShellPart);
                usable = true;
            } else {
                result = 1;
            }
        }
        if (!usable) {
            strutl_cpy_buf(shell_name, "sh", kShellPart);
            strutl_cpy_buf(shell_path, "/bin/sh", kShellPart);
        }
    }
    if (path != nullptr)
        *path = shell_path;
    if (name != nullptr)
        *name = shell_name;
    if (flag != nullptr)
        *flag = "-c";
    return result;
}

extern "C" void sysutl_platform_description(char *buf)
{
    struct utsname u;
    if (uname(&u) != 0) {
        strutl_cpy_buf(buf, "sun", SYSUTL_PLATFORM_SIZE);
        return;
    }
    std::snprintf(buf, SYSUTL_PLATFORM_SIZE, "%s %s (%s)", u.sysname, u.release, u.machine);
}

extern "C" int sysutl_format_edit_cmd(char *buf, const char *editor, const char *file)
{
    buf[0] = '\0';
    // The file is quoted for the shell and absolute, since the command runs
    // in /tmp: a name such as "a b", "it's" or "$(touch X); y" is one word
    // that the shell passes on untouched. The editor stays a shell text: it
    // is the user's own setting and may carry options ("emacs -nw").
    char text[SYSUTL_EDIT_CMD_SIZE];
    size_t used = 0;
    auto add = [&](const char *part, size_t n) {
        if (used + n >= sizeof text)
            return false;
        std::memcpy(text + used, part, n);
        used += n;
        return true;
    };
    auto add_str = [&](const char *part) { return add(part, std::strlen(part)); };
    bool fits = add_str("cd /tmp; ") && add_str(editor) && add_str(" '");
    if (fits && file[0] != '/') {
        char cwd[SYSUTL_EDIT_CMD_SIZE];
        if (fileutl_getcwd(cwd, sizeof cwd) != 0)
            return -1;
        size_t length = std::strlen(cwd);
        fits = add_str(cwd) && ((length > 0 && cwd[length - 1] == '/') || add_str("/"));
    }
    for (const char *p = file; fits && *p != '\0'; p++)
        fits = *p == '\'' ? add_str("'\\''") : add(p, 1);
    fits = fits && add_str("'");
    if (!fits) {
        errno = ENAMETOOLONG;
        return -1;
    }
    text[used] = '\0';
    std::memcpy(buf, text, used + 1);
    return static_cast<int>(used);
}

namespace {

// The editor chosen by the last edit: the environment's text or "vi".
const char *editor_choice;

const char *choose_editor()
{
    for (const char *name : {"WINEDITOR", "VISUAL", "EDITOR"}) {
        const char *value = secure_getenv(name);
        if (value != nullptr && value[0] != '\0')
            return value;
    }
    return "vi";
}

// A temporary file and its stream, outside the frame that arms the cleanup
// record: what the region changes is then defined after a raise.
struct ListEdit {
    char name[SYSUTL_EDIT_CMD_SIZE];
    FILE *stream;
};

int edit_list_protected(ListEdit *edit, const imsg_list_t *list, const char *subsys,
                        const char *proceed, const char *reedit, void *arg, sysutl_apply_fn_t apply)
{
    pfm_cl_rec_t rec;
    PFM_CLEANUP_ARM(&rec);
    if (pfm_cleanup_start(&rec, 0) != 0) {
        // Raised out of the edit (an interrupt, say): the trip left one
        // level of inhibition, under which the file goes away.
        if (edit->stream != nullptr)
            std::fclose(edit->stream);
        edit->stream = nullptr;
        if (edit->name[0] != '\0')
            unlink(edit->name);
        edit->name[0] = '\0';
        pfm_enable();
        return 1;
    }
    edit->stream = fileutl_tmpfile_ext(nullptr, nullptr, nullptr, edit->name, sizeof edit->name);
    if (edit->stream == nullptr) {
        edit->name[0] = '\0';
        imsg_print_shared(IMSG_ERROR, subsys, &_sysutl_ks_msg_table, kMsgTempFile,
                          imsg_strerror(errno));
        pfm_cleanup_rls(&rec);
        return 1;
    }
    imsg_list_fprint(list, edit->stream);
    // A text that did not reach the file in full would be edited and applied
    // as if it were the whole list.
    bool written = std::ferror(edit->stream) == 0;
    int saved = errno;
    FILE *stream = edit->stream;
    edit->stream = nullptr;
    if (std::fclose(stream) != 0) {
        written = false;
        saved = errno;
    }
    int result = 1;
    if (!written)
        imsg_print_shared(IMSG_ERROR, subsys, &_sysutl_ks_msg_table, kMsgTempFile,
                          imsg_strerror(saved));
    else
        result = sysutl_edit_and_apply_until_ok(edit->name, subsys, proceed, IMSG_CHOICE_YES,
                                                reedit, IMSG_CHOICE_YES, arg, apply);
    pfm_cleanup_rls(&rec);
    return result;
}

}  // namespace

extern "C" int sysutl_edit_and_apply_until_ok(const char *file, const char *subsys,
                                              const char *proceed, int proceed_default,
                                              const char *reedit, int reedit_default, void *arg,
                                              sysutl_apply_fn_t apply)
{
    editor_choice = choose_editor();
    char command[SYSUTL_EDIT_CMD_SIZE];
    if (sysutl_format_edit_cmd(command, editor_choice, file) < 0) {
        imsg_print_shared(IMSG_ERROR, subsys, &_sysutl_ks_msg_table, kMsgExecFailed, editor_choice,
                          imsg_strerror(errno));
        return 1;
    }
    for (;;) {
        int error = 0;
        int status =
            sysutl_invoke_general_redirect_with_listener(0, command, nullptr, nullptr, &error);
        if (error != 0) {
            imsg_print_shared(IMSG_ERROR, subsys, &_sysutl_ks_msg_table, kMsgExecFailed, command,
                              imsg_strerror(error));
            return 1;
        }
        if (status != 0)
            imsg_print_shared(IMSG_WARNING, subsys, &_sysutl_ks_msg_table, kMsgEditorStatus,
                              editor_choice, status);
        if (proceed != nullptr &&
            imsg_prompt_yes_no(IMSG_OK, proceed,
                               IMSG_CHOICE_YES | IMSG_CHOICE_NO | IMSG_CHOICE_ABORT,
                               proceed_default) != IMSG_CHOICE_YES)
            return 1;
        int applied = apply(arg, file);
        if (applied == 0)
            return 0;
        if (reedit == nullptr ||
            imsg_prompt_yes_no(IMSG_OK, reedit, IMSG_CHOICE_YES | IMSG_CHOICE_NO, reedit_default) !=
                IMSG_CHOICE_YES)
            return applied;
    }
}

extern "C" int sysutl_edit_content_from_imsg_list_and_apply_until_ok(const imsg_list_t *list,
                                                                     const char *subsys,
                                                                     const char *proceed,
                                                                     const char *reedit, void *arg,
                                                                     sysutl_apply_fn_t apply)
{
    ListEdit edit;
    edit.name[0] = '\0';
    edit.stream = nullptr;
    int result = edit_list_protected(&edit, list, subsys, proceed, reedit, arg, apply);
    if (edit.stream != nullptr)
        std::fclose(edit.stream);
    if (edit.name[0] != '\0')
        unlink(edit.name);
    return result;
}
