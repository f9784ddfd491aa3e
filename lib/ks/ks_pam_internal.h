// Layer 3: above the message core.
//
// What the password check of sysutl needs from ks_pam: why PAM did not
// accept a pair, so that the local check runs only where PAM could not
// decide. Not installed.
#ifndef KS_KS_PAM_INTERNAL_H
#define KS_KS_PAM_INTERNAL_H

namespace ks_pam {

enum class Outcome {
    kAccepted,     // PAM authenticated the user and accepted the account
    kRefused,      // PAM ran and said no: a wrong password, an expired, locked or denied account
    kUnavailable,  // no PAM library or call, no transaction, or our own conversation failed
};

// The check of ks_pam_authenticate, with its reason. `user` is not null.
Outcome authenticate(const char *user, const char *password);

}  // namespace ks_pam

#endif
