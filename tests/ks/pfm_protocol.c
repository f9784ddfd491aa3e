/* Protected regions in C, saving the context by hand into the record and
 * storing what sigsetjmp returns in `status`: the way C callers have always
 * written them. Whatever pfm_raise stores in the record is overwritten
 * there by the jump's own value, so these regions see exactly the code the
 * jump carries. */
#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ks/pfm.h"
#include "pfm_protocol.h"

static char seen[512];

static void note(const char *format, ...)
{
    size_t len = strlen(seen);
    va_list args;
    va_start(args, format);
    vsnprintf(seen + len, sizeof seen - len, format, args);
    va_end(args);
}

/* Raises `code` in a region and notes the status and inhibition depth that
 * came back. A negative status leaves the record armed: a second raise must
 * come back to it. */
static void raise_in_region(int code)
{
    pfm_cl_rec_t rec;
    int status;

    rec.status = sigsetjmp(rec.env, 1);
    status = pfm_cleanup_start(&rec, 0);
    if (status > 0) {
        note("%d/%d ", status, pfm_inhibit_count());
        pfm_enable();
        return;
    }
    if (status < 0) {
        note("%d/%d ", status, pfm_inhibit_count());
        pfm_raise(5);
    }
    pfm_raise(code);
}

const char *pfmc_raise_codes(void)
{
    static const int codes[] = {7, 3, 0, -3};
    size_t i;

    seen[0] = '\0';
    for (i = 0; i < sizeof codes / sizeof codes[0]; i++)
        raise_in_region(codes[i]);
    note("%d", pfm_inhibit_count());
    return seen;
}

static void inner_region(int code)
{
    pfm_cl_rec_t rec;

    rec.status = sigsetjmp(rec.env, 1);
    if (pfm_cleanup_start(&rec, 0) != 0) {
        note("inner %d ", rec.status);
        pfm_raise(rec.status);
    }
    pfm_raise(code);
}

const char *pfmc_inner_to_outer(void)
{
    pfm_cl_rec_t rec;

    seen[0] = '\0';
    rec.status = sigsetjmp(rec.env, 1);
    if (pfm_cleanup_start(&rec, 0) != 0) {
        note("outer %d/%d", rec.status, pfm_inhibit_count());
        pfm_enable();
        return seen;
    }
    inner_region(7);
    pfm_cleanup_rls(&rec);
    note("not raised");
    return seen;
}

static void raise_signal_code(int sig)
{
    pfm_raise(100 + sig);
}

const char *pfmc_raise_from_handler(void)
{
    pfm_cl_rec_t rec;

    seen[0] = '\0';
    pfm_signal(SIGUSR1, raise_signal_code);
    rec.status = sigsetjmp(rec.env, 1);
    if (pfm_cleanup_start(&rec, 0) != 0) {
        note("%d/%d", rec.status, pfm_inhibit_count());
        pfm_enable();
        return seen;
    }
    kill(getpid(), SIGUSR1);
    pfm_cleanup_rls(&rec);
    note("not raised");
    return seen;
}

/* A second process that sends `sig` to this one after 200 ms: the signal
 * arrives while the caller waits. */
static pid_t send_later(int sig)
{
    pid_t self = getpid();
    pid_t child = fork();
    if (child == 0) {
        usleep(200000);
        kill(self, sig);
        _exit(0);
    }
    return child;
}

static volatile sig_atomic_t usr1_count;
/* Static: set after the context is saved and read after a jump. */
static pid_t sender;

static void count_usr1(int sig)
{
    (void)sig;
    usr1_count = usr1_count + 1;
}

/* Waits up to 15 s with one level of inhibition while `sig` is sent, in a
 * region: notes the wait's result, or the code that reached the region. */
static void wait_in_region(int sig)
{
    pfm_cl_rec_t rec;
    struct timeval limit = {15, 0};
    int result;

    rec.status = sigsetjmp(rec.env, 1);
    if (pfm_cleanup_start(&rec, 0) != 0) {
        note("raised %d/%d ", rec.status, pfm_inhibit_count());
        waitpid(sender, NULL, 0);
        pfm_enable();
        return;
    }
    pfm_inhibit();
    sender = send_later(sig);
    result = pfm_select_inhibited(0, NULL, NULL, NULL, &limit);
    note("%d%s ", result, result < 0 && errno == EINTR ? "EINTR" : "");
    waitpid(sender, NULL, 0);
    pfm_enable();
    note("delivered %d ", (int)usr1_count);
    pfm_cleanup_rls(&rec);
}

const char *pfmc_select_in_region(void)
{
    pfm_cl_rec_t rec;

    seen[0] = '\0';
    pfm_signal(SIGUSR1, count_usr1);
    pfm_signal(SIGBUS, raise_signal_code);
    wait_in_region(SIGUSR1);
    wait_in_region(SIGBUS);

    rec.status = sigsetjmp(rec.env, 1);
    if (pfm_cleanup_start(&rec, 0) != 0) {
        note("%d/%d", rec.status, pfm_inhibit_count());
        pfm_enable();
        return seen;
    }
    pfm_raise(PFM_CODE_SELECT_WAKE);
}
