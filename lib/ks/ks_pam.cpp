// Layer 3: above the message core.
//
// Password authentication through PAM, loaded at run time. The library is
// opened and closed around each check, and everything a check needs (the
// conversation, its data) lives in the check's frame, so that two checks
// share nothing of ours.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <security/pam_appl.h>

#include "ks/imsg.h"
#include "ks/ks_pam.h"
#include "ks_pam_internal.h"
#include "ks_seams.h"

namespace {

constexpr const char *kSubsys = "ks";
constexpr const char *kService = "tessel";
// The versioned name first: it is the interface that security/pam_appl.h
// describes, and on Debian the plain "libpam.so" is only the development
// link (libpam0g-dev).
constexpr const char *kLibraryNames[] = {"libpam.so.0", "libpam.so"};

template <typename... Args>
void trace(int level, const char *format, Args... args)
{
    if (imsg_get_desired_verbosity() >= level && imsg_should_trace(kSubsys, level))
        imsg_print(IMSG_TRACE, format, -1, args...);
}

using start_fn = int (*)(const char *, const char *, const struct pam_conv *, pam_handle_t **);
using step_fn = int (*)(pam_handle_t *, int);
using strerror_fn = const char *(*)(pam_handle_t *, int);

struct Pam {
    void *library;
    start_fn start;
    step_fn authenticate;
    step_fn acct_mgmt;
    step_fn end;
    strerror_fn strerror;
};

template <typename Fn>
bool find(void *library, const char *name, const char *missing, Fn *fn)
{
    *fn = reinterpret_cast<Fn>(ks_seams::lookup_symbol(library, name));
    if (*fn == nullptr)
        trace(2, missing);
    return *fn != nullptr;
}

// Opens the library and finds its five calls; false (and nothing left open)
// when PAM cannot be used.
bool open_pam(Pam *pam)
{
    pam->library = nullptr;
    for (const char *name : kLibraryNames) {
        pam->library = dlopen(name, RTLD_LAZY | RTLD_GLOBAL);
        if (pam->library != nullptr)
            break;
    }
    if (pam->library == nullptr) {
        trace(2, "Unable to access libpam.\n");
        return false;
    }
    if (find(pam->library, "pam_start", "pam_strt access failed.\n", &pam->start) &&
        find(pam->library, "pam_authenticate", "pam_authent access failed.\n",
             &pam->authenticate) &&
        find(pam->library, "pam_acct_mgmt", "pam_acct_mgt access failed.\n", &pam->acct_mgmt) &&
        find(pam->library, "pam_end", "pam_end access failed.\n", &pam->end) &&
        find(pam->library, "pam_strerror", "pam_er access failed.\n", &pam->strerror))
        return true;
    dlclose(pam->library);
    return false;
}

// The application data of one check's conversation: what PAM_conv answers
// with, and whether it had to give up. A failure of ours is no verdict of
// PAM on the user.
struct Call {
    ks_pam_conv_data_t data;
    bool conversation_failed;
};

int converse(int n, const struct pam_message **messages, struct pam_response **responses,
             void *data)
{
    Call *call = static_cast<Call *>(data);
    int status = PAM_conv(n, messages, responses, call == nullptr ? nullptr : &call->data);
    if (status != PAM_SUCCESS && call != nullptr)
        call->conversation_failed = true;
    return status;
}

// Releases the first `count` answers and the array, wiping each text
// first: an answer may be the password.
void release(struct pam_response *responses, int count)
{
    for (int i = 0; i < count; ++i) {
        if (char *text = responses[i].resp) {
            explicit_bzero(text, std::strlen(text));
            std::free(text);
        }
    }
    std::free(responses);
}

// A malloc copy for PAM, which frees it with free().
char *copy(const char *text)
{
    if (ks_seams::allocation_fails())
        return nullptr;
    return strdup(text == nullptr ? "" : text);
}

}  // namespace

namespace ks_pam {

Outcome authenticate(const char *user, const char *password)
{
    Pam pam;
    if (!open_pam(&pam))
        return Outcome::kUnavailable;

    Call call{{password == nullptr ? "" : password, user}, false};
    const struct pam_conv conversation = {converse, &call};
    pam_handle_t *handle = nullptr;
    Outcome outcome = Outcome::kAccepted;
    int status = pam.start(kService, user, &conversation, &handle);
    if (status != PAM_SUCCESS) {
        trace(2, "pam_start, response is: (%d) %s.\n", status, pam.strerror(handle, status));
        outcome = Outcome::kUnavailable;
    } else if ((status = pam.authenticate(handle, PAM_SILENT)) != PAM_SUCCESS) {
        trace(2, "pam_authenticate, response is: (%d) %s.\n", status, pam.strerror(handle, status));
        outcome = call.conversation_failed ? Outcome::kUnavailable : Outcome::kRefused;
    } else if ((status = pam.acct_mgmt(handle, PAM_SILENT)) != PAM_SUCCESS) {
        // PAM has checked the password already; whatever made the account
        // check fail, a local check that knows nothing of accounts must not
        // overrule it.
        trace(2, "pam_acct_mgmt, response is: (%d) %s.\n", status, pam.strerror(handle, status));
        outcome = Outcome::kRefused;
    }
    // A failed start may leave no handle; pam_end takes the last status for
    // the modules' cleanup.
    if (handle != nullptr) {
        int end_status = pam.end(handle, status);
        if (end_status != PAM_SUCCESS)
            trace(2, "pam_end failed with code: %d.\n", end_status);
    }
    dlclose(pam.library);
    trace(4, "PAM authentication result is: %d.\n", outcome == Outcome::kAccepted ? 1 : 0);
    return outcome;
}

}  // namespace ks_pam

extern "C" int ks_pam_authenticate(const char *user, const char *password)
{
    if (user == nullptr) {
        trace(2, "No user name given.\n");
        trace(4, "PAM authentication result is: %d.\n", 0);
        return 0;
    }
    return ks_pam::authenticate(user, password) == ks_pam::Outcome::kAccepted ? 1 : 0;
}

extern "C" int PAM_conv(int n, const struct pam_message **messages, struct pam_response **responses,
                        void *data)
{
    if (data == nullptr) {
        trace(2, "Data pointer not initialized.\n");
        return PAM_SYSTEM_ERR;
    }
    if (n < 1 || messages == nullptr || responses == nullptr) {
        trace(2, "No messages passed from application.\n");
        return PAM_CONV_ERR;
    }
    // Linux-PAM never sends more; the bound keeps the array's size sane.
    if (n > PAM_MAX_NUM_MSG) {
        trace(2, "Too many messages passed from application.\n");
        return PAM_CONV_ERR;
    }
    const auto *answers = static_cast<const ks_pam_conv_data_t *>(data);
    struct pam_response *reply = nullptr;
    if (!ks_seams::allocation_fails())
        reply = static_cast<struct pam_response *>(std::calloc(n, sizeof *reply));
    if (reply == nullptr) {
        trace(2, "Reply buffer not initialized.\n");
        return PAM_SYSTEM_ERR;
    }
    for (int i = 0; i < n; ++i) {
        const struct pam_message *message = messages[i];
        int style = message == nullptr ? -1 : message->msg_style;
        trace(4, "Message style is: %d.\n Message string is: %s.\n", style,
              message == nullptr || message->msg == nullptr ? "" : message->msg);
        const char *answer = nullptr;
        switch (style) {
        case PAM_PROMPT_ECHO_OFF: answer = answers->password; break;
        case PAM_PROMPT_ECHO_ON: answer = answers->user; break;
        case PAM_ERROR_MSG:
            // Shown, not answered: a module that reports an error also
            // fails its step, and PAM's verdict then says so.
            trace(2, "Error returned by PAM.\n");
            continue;
        case PAM_TEXT_INFO: continue;
        default:
            trace(2, "Unable to process message style.\n");
            release(reply, i);
            return PAM_CONV_ERR;
        }
        if ((reply[i].resp = copy(answer)) == nullptr) {
            trace(2, "Unable to copy the answer.\n");
            release(reply, i);
            return PAM_BUF_ERR;
        }
        reply[i].resp_retcode = 0;
    }
    *responses = reply;
    return PAM_SUCCESS;
}
