/* Layer 3: above the message core. */
/* ks_pam: checking a user's password through the platform's pluggable
 * authentication modules (PAM) for the service "tessel". The PAM library is
 * loaded at run time ("libpam.so.0", else "libpam.so"), so that neither the
 * library nor its users depend on it at link time; without it every check
 * here answers "not authenticated". sysutl_check_password (ks/sysutl.h)
 * adds the local check of the shadow file for when PAM cannot be used.
 *
 * Passwords are handed only to PAM: no trace line, message or file of the
 * library ever holds one, and the copies made for PAM are wiped when PAM
 * does not take them.
 *
 * Threads: the module keeps no state between calls (the conversation
 * record lives on the caller's stack for one check), but PAM modules such
 * as pam_unix use the process's non-reentrant user-database calls and its
 * signal dispositions while they run, and the traces go through the
 * process-wide message core. A threaded program therefore makes one check
 * at a time, inside the library critical section
 * (vxthread_enter_critical_section / vxthread_leave_critical_section,
 * ks/vxthread.h). */
#ifndef KS_KS_PAM_H
#define KS_KS_PAM_H

#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* The platform's PAM records (security/pam_appl.h); only pointers to them
 * pass here. */
struct pam_message;
struct pam_response;

/* What PAM_conv answers with: the password to a prompt without echo, the
 * user name to a prompt with echo. */
typedef struct ks_pam_conv_data {
    const char *password;
    const char *user;
} ks_pam_conv_data_t;

/* 1 when PAM authenticates `user` with `password` for the service "tessel"
 * and accepts the account (not expired, locked or denied), else 0: also for
 * a null user, and when PAM cannot be used at all (no library, a missing
 * call, a transaction that does not start). A null password is offered as
 * the empty one. Nothing is printed; the steps are traced for "ks" at
 * verbosity 2 (4 for each message of the conversation and the result). */
KS_API int ks_pam_authenticate(const char *user, const char *password);

/* The conversation function handed to PAM, `data` a ks_pam_conv_data_t:
 * answers each of the `n` messages in order, a prompt without echo with a
 * copy of the password and one with echo with a copy of the user name; an
 * error or information text gets no answer (it is traced). On success
 * *responses is an array of `n` answers allocated with malloc, owned by the
 * caller (PAM frees it and its texts with free). Failure contract:
 * PAM_SYSTEM_ERR for a null `data` or when the array cannot be allocated,
 * PAM_CONV_ERR for no messages or a style that cannot be answered,
 * PAM_BUF_ERR when a copy cannot be made; then *responses is left alone and
 * nothing is left allocated. */
KS_API int PAM_conv(int n, const struct pam_message **messages, struct pam_response **responses,
                    void *data);

KS_END_DECLS

#endif
