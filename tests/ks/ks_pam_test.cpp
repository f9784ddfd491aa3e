// Password authentication through the real Linux-PAM: test users made with
// useradd, chpasswd, usermod and chage, and PAM stacks for the service
// "tessel", in a private mount namespace over a copy of /etc
// (ident_world.h); "no PAM library" is the library hidden under an empty
// file in that namespace. pamtester checks each stack from outside before
// the library is asked, so that a row's expectation rests on what the
// stack really does. The conversation itself is also driven directly.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define KS_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KS_TEST_LEAK_CHECK 1
#endif
#endif
#ifdef KS_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include <crypt.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <security/pam_appl.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "ident_world.h"
#include "ks/imsg.h"
#include "ks/ks_pam.h"
#include "ks/sysutl.h"
#include "ks_seams.h"
#include "ks_test.h"
#include "run.h"

namespace {

using testsupport::run;
using testsupport::RunOptions;

// The test users and their passwords; every password is checked against
// the traces.
struct User {
    const char *name;
    const char *password;
};
const User kYescrypt{"pamy", "Yes-crypt-1"};  // chpasswd's default: "$y$"
const User kSha512{"pam6", "Sha-512-pw"};     // chpasswd -c SHA512: "$6$"
const User kDes{"pamdes", "Des-pw1"};         // a two-character-salt DES hash
const User kExpired{"pamold", "Expired-pw"};  // chage -E 0
const User kEmpty{"pamnull", ""};             // usermod -p ''
const User kLocked{"pamlock", "Locked-pw"};   // usermod -L: "!" before the hash
const char *const kWrong = "Wrong-pw-9";

enum class Stack {
    kUnix,       // pam_unix for authentication and account
    kInfo,       // a module that sends an information text, then pam_unix
    kDeny,       // pam_unix, and pam_deny for the account
    kNoConfig,   // no service file and no "other": pam_start fails
    kNoLibrary,  // pam_unix, but the PAM library is hidden
};

const char *service_file(Stack stack)
{
    switch (stack) {
    case Stack::kInfo:
        // pam_exec's "stdout" sends the program's output as a message even
        // under PAM_SILENT (pam_echo keeps quiet then).
        return "auth required pam_exec.so stdout /bin/echo Hello info\n"
               "auth required pam_unix.so nodelay\n"
               "account required pam_unix.so\n";
    case Stack::kDeny:
        return "auth required pam_unix.so nodelay\n"
               "account required pam_deny.so\n";
    default:
        return "auth required pam_unix.so nodelay\n"
               "account required pam_unix.so\n";
    }
}

std::string failure_of(const std::vector<std::string> &argv, const std::string &input = "")
{
    RunOptions options;
    options.input = input;
    auto r = run(argv, options);
    if (r.exit_code == 0)
        return "";
    return argv[0] + " failed (" + std::to_string(r.exit_code) + "): " + r.out + r.err;
}

std::string read_field(const std::string &path, const std::string &user, int field)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string f;
        while (std::getline(s, f, ':'))
            fields.push_back(f);
        if (!fields.empty() && fields[0] == user)
            return static_cast<int>(fields.size()) > field ? fields[field] : "";
    }
    return "?";
}

// Hides every file the dynamic loader knows as libpam.so.0 or libpam.so
// under an empty file, in this mount namespace only.
std::string hide_pam_library(const std::string &dir)
{
    auto r = run({"/sbin/ldconfig", "-p"});
    if (r.exit_code != 0)
        return "ldconfig -p failed: " + r.err;
    std::string empty = dir + "/empty";
    testsupport::write_file(empty, "");
    std::set<std::string> paths;
    std::stringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // "\tlibpam.so.0 (libc6,x86-64) => /lib/x86_64-linux-gnu/libpam.so.0"
        auto start = line.find_first_not_of(" \t");
        auto arrow = line.find("=> ");
        if (start == std::string::npos || arrow == std::string::npos)
            continue;
        std::string name = line.substr(start, line.find(' ', start) - start);
        if (name == "libpam.so.0" || name == "libpam.so")
            paths.insert(line.substr(arrow + 3));
    }
    if (paths.empty())
        return "ldconfig -p lists no libpam.so.0";
    for (const auto &path : paths)
        if (mount(empty.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "hiding " + path + " failed: " + std::strerror(errno);
    return "";
}

// In the child, after entering the world: the users, the stack, the hidden
// library. An empty text, or what went wrong.
std::string set_up(Stack stack, const std::string &dir)
{
    std::vector<std::vector<std::string>> users = {
        {"/usr/sbin/useradd", "-M", "-s", "/bin/sh", kYescrypt.name},
        {"/usr/sbin/useradd", "-M", "-s", "/bin/sh", kSha512.name},
        {"/usr/sbin/useradd", "-M", "-s", "/bin/sh", kDes.name},
        {"/usr/sbin/useradd", "-M", "-s", "/bin/sh", kExpired.name},
        {"/usr/sbin/useradd", "-M", "-s", "/bin/sh", kEmpty.name},
        {"/usr/sbin/useradd", "-M", "-s", "/bin/sh", kLocked.name}};
    for (const auto &argv : users)
        if (auto failure = failure_of(argv); !failure.empty())
            return failure;
    struct crypt_data data;
    std::memset(&data, 0, sizeof data);
    const char *des = crypt_r(kDes.password, "ab", &data);
    if (des == nullptr || std::strlen(des) != 13)
        return "crypt_r made no DES hash";
    for (const auto &failure :
         {failure_of({"/usr/sbin/chpasswd"}, std::string(kYescrypt.name) + ":" +
                                                 kYescrypt.password + "\n" + kExpired.name + ":" +
                                                 kExpired.password + "\n" + kLocked.name + ":" +
                                                 kLocked.password + "\n"),
          failure_of({"/usr/sbin/chpasswd", "-c", "SHA512"},
                     std::string(kSha512.name) + ":" + kSha512.password + "\n"),
          failure_of({"/usr/sbin/usermod", "-p", des, kDes.name}),
          failure_of({"/usr/sbin/usermod", "-p", "", kEmpty.name}),
          failure_of({"/usr/bin/chage", "-E", "0", kExpired.name}),
          failure_of({"/usr/sbin/usermod", "-L", kLocked.name})})
        if (!failure.empty())
            return failure;
    // The hashes are of the kind each row claims.
    for (const auto &[user, prefix] :
         std::vector<std::pair<const char *, std::string>>{{kYescrypt.name, "$y$"},
                                                           {kSha512.name, "$6$"},
                                                           {kDes.name, des},
                                                           {kLocked.name, "!$y$"}}) {
        std::string hash = read_field("/etc/shadow", user, 1);
        if (hash.compare(0, prefix.size(), prefix) != 0)
            return std::string("the hash of ") + user + " is not of its kind: " + hash;
    }
    namespace fs = std::filesystem;
    if (stack == Stack::kNoConfig) {
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator("/etc/pam.d", ec))
            fs::remove_all(entry.path(), ec);
        if (ec)
            return "emptying /etc/pam.d failed: " + ec.message();
    } else {
        testsupport::write_file("/etc/pam.d/tessel", service_file(stack));
    }
    if (stack == Stack::kNoLibrary)
        return hide_pam_library(dir);
    return "";
}

// A row: a user and a password, what pamtester (authenticate and
// acct_mgmt, both silent) says, and what the library answers.
struct Row {
    const char *user;
    const char *password;  // may be null
    bool pamtester_ok;
    int pam;    // ks_pam_authenticate
    int check;  // sysutl_check_password
};

std::string pamtester(const char *user, const char *password, bool *ok)
{
    RunOptions options;
    options.input = std::string(password == nullptr ? "" : password) + "\n";
    auto r = run(
        {"/usr/bin/pamtester", "tessel", user, "authenticate(PAM_SILENT)", "acct_mgmt(PAM_SILENT)"},
        options);
    *ok = r.exit_code == 0;
    return r.out + r.err;
}

// Runs the rows in a world with `stack`, traces on; `body` may add checks
// of its own. The child's report lists every failing row.
testsupport::ChildResult run_stack(Stack stack, const std::vector<Row> &rows,
                                   const std::function<void()> &body = {})
{
    testsupport::TempDir dir;
    return testsupport::run_in_child(
        [&]() {
            std::string failure = identworld::enter(identworld::World{}, dir.path());
            if (failure.empty())
                failure = set_up(stack, dir.path());
            if (!failure.empty()) {
                testsupport::report(failure);
                return identworld::kNoWorld;
            }
            for (const Row &row : rows) {
                std::string name = std::string(row.user) + " with " +
                                   (row.password == nullptr ? "(null)" : row.password);
                if (stack != Stack::kNoLibrary && stack != Stack::kNoConfig) {
                    bool ok = false;
                    std::string said = pamtester(row.user, row.password, &ok);
                    if (ok != row.pamtester_ok)
                        identworld::fail(__LINE__, name + ": pamtester says " + said);
                }
                int pam = ks_pam_authenticate(row.user, row.password);
                int check = sysutl_check_password(row.user, row.password);
                if (pam != row.pam || check != row.check)
                    identworld::fail(__LINE__,
                                     name + ": ks_pam_authenticate " + std::to_string(pam) +
                                         ", sysutl_check_password " + std::to_string(check));
            }
            if (body)
                body();
            return identworld::child_status();
        },
        kstest::env({"TRACE_VERBOSITY=4", "TRACE_SUBSYS=*"}));
}

void expect_no_password(const std::string &traces)
{
    for (const char *password : {kYescrypt.password, kSha512.password, kDes.password,
                                 kExpired.password, kLocked.password, kWrong})
        EXPECT_EQ(traces.find(password), std::string::npos) << password << " in\n" << traces;
}

void expect_traced(const std::string &traces, const std::vector<std::string> &lines)
{
    for (const auto &line : lines)
        EXPECT_NE(traces.find(line), std::string::npos) << line << " not in\n" << traces;
}

// pam_unix decides for every kind of hash, and PAM's refusal of an account
// stands: the expired user's right password gets 0 from both.
TEST(KsPam, UnixStackDecidesForEveryHashKind)
{
    auto result = run_stack(Stack::kUnix, {
                                              {kYescrypt.name, kYescrypt.password, true, 1, 1},
                                              {kYescrypt.name, kWrong, false, 0, 0},
                                              {kSha512.name, kSha512.password, true, 1, 1},
                                              {kSha512.name, kWrong, false, 0, 0},
                                              {kDes.name, kDes.password, true, 1, 1},
                                              {kDes.name, kWrong, false, 0, 0},
                                              {kExpired.name, kExpired.password, false, 0, 0},
                                              {kLocked.name, kLocked.password, false, 0, 0},
                                              {kEmpty.name, "", false, 0, 0},
                                              {kEmpty.name, nullptr, false, 0, 0},
                                              {"nosuchuser", kWrong, false, 0, 0},
                                          });
    EXPECT_WORLD_OK(result);
    if (result.exit_code == identworld::kNoWorld)
        return;
    expect_no_password(result.err);
    expect_traced(result.err, {"Passed on PAM auth!", "Refused by PAM; no local check.",
                               "pam_acct_mgmt, response is: (13) User account has expired.",
                               "PAM authentication result is: 1."});
    EXPECT_EQ(result.err.find("local auth"), std::string::npos) << result.err;
}

// pam_deny in the account stack: the right password is refused, and no
// local check overrules PAM.
TEST(KsPam, DeniedAccountIsNotCheckedLocally)
{
    auto result = run_stack(Stack::kDeny, {
                                              {kYescrypt.name, kYescrypt.password, false, 0, 0},
                                              {kDes.name, kDes.password, false, 0, 0},
                                          });
    EXPECT_WORLD_OK(result);
    if (result.exit_code == identworld::kNoWorld)
        return;
    expect_no_password(result.err);
    expect_traced(result.err, {"pam_acct_mgmt, response is:", "Refused by PAM; no local check."});
    EXPECT_EQ(result.err.find("local auth"), std::string::npos) << result.err;
}

// The conversation gets the module's text as an information message,
// answers nothing to it, and PAM goes on to pam_unix.
TEST(KsPam, ConversationReceivesTheInformationText)
{
    auto result = run_stack(Stack::kInfo,
                            {
                                {kYescrypt.name, kYescrypt.password, true, 1, 1},
                                {kYescrypt.name, kWrong, false, 0, 0},
                            },
                            [] {
                                bool ok = false;
                                std::string said = pamtester(kSha512.name, kSha512.password, &ok);
                                CHILD_EXPECT(said.find("Hello info") != std::string::npos);
                            });
    EXPECT_WORLD_OK(result);
    if (result.exit_code == identworld::kNoWorld)
        return;
    expect_no_password(result.err);
    expect_traced(result.err, {"Message style is: " + std::to_string(PAM_TEXT_INFO) +
                                   ".\n Message string is: Hello info.",
                               "Message style is: " + std::to_string(PAM_PROMPT_ECHO_OFF) + "."});
    EXPECT_EQ(result.err.find("local auth"), std::string::npos) << result.err;
}

// Where PAM cannot be used the local check decides, with the whole stored
// hash as the setting: modern hashes and DES alike; an empty hash takes
// only the empty password.
const std::vector<Row> kLocalRows = {
    {kYescrypt.name, kYescrypt.password, false, 0, 1},
    {kYescrypt.name, kWrong, false, 0, 0},
    {kYescrypt.name, "", false, 0, 0},
    {kSha512.name, kSha512.password, false, 0, 1},
    {kSha512.name, kWrong, false, 0, 0},
    {kDes.name, kDes.password, false, 0, 1},
    {kDes.name, "Des-pw2", false, 0, 0},
    {kEmpty.name, "", false, 0, 1},
    {kEmpty.name, nullptr, false, 0, 1},
    {kEmpty.name, kWrong, false, 0, 0},
    // "!" makes the stored hash a setting crypt refuses: no password matches.
    {kLocked.name, kLocked.password, false, 0, 0},
    {kLocked.name, "", false, 0, 0},
    {"nosuchuser", kWrong, false, 0, 0},
    {"nosuchuser", "", false, 0, 0},
};

TEST(KsPam, WithoutPamLibraryTheLocalCheckDecides)
{
    auto result = run_stack(Stack::kNoLibrary, kLocalRows, [] {
        // The library is really gone: pamtester, linked with it, cannot start.
        auto r = run({"/usr/bin/pamtester", "tessel", kYescrypt.name, "authenticate"});
        CHILD_EXPECT(r.exit_code != 0);
        CHILD_EXPECT(r.err.find("libpam") != std::string::npos);
        CHILD_EXPECT_EQ(ks_pam_authenticate(nullptr, kWrong), 0);
        CHILD_EXPECT_EQ(sysutl_check_password(nullptr, ""), 0);
    });
    EXPECT_WORLD_OK(result);
    if (result.exit_code == identworld::kNoWorld)
        return;
    expect_no_password(result.err);
    expect_traced(result.err, {"Unable to access libpam.", "Passed on local auth!",
                               "Mismatched passwd on local auth!"});
}

TEST(KsPam, WhenNoTransactionStartsTheLocalCheckDecides)
{
    auto result = run_stack(Stack::kNoConfig, kLocalRows, [] {
        bool ok = true;
        std::string said = pamtester(kYescrypt.name, kYescrypt.password, &ok);
        CHILD_EXPECT(!ok);
        CHILD_EXPECT(said.find("Initialization failure") != std::string::npos);
    });
    EXPECT_WORLD_OK(result);
    if (result.exit_code == identworld::kNoWorld)
        return;
    expect_no_password(result.err);
    expect_traced(result.err, {"pam_start, response is:", "Passed on local auth!"});
    EXPECT_EQ(result.err.find("pam_end failed"), std::string::npos) << result.err;
}

// A PAM call that is missing, each in turn: PAM is not used, the local check
// decides, and the missing call is named.
TEST(KsPam, MissingCallFallsBackToTheLocalCheck)
{
    const std::vector<std::pair<const char *, const char *>> calls = {
        {"pam_start", "pam_strt access failed."},
        {"pam_authenticate", "pam_authent access failed."},
        {"pam_acct_mgmt", "pam_acct_mgt access failed."},
        {"pam_end", "pam_end access failed."},
        {"pam_strerror", "pam_er access failed."}};
    auto result = run_stack(Stack::kUnix, {}, [&] {
        for (const auto &[call, text] : calls) {
            ks_seams_hide_symbol(call);
            CHILD_EXPECT_EQ(ks_pam_authenticate(kYescrypt.name, kYescrypt.password), 0);
            CHILD_EXPECT_EQ(sysutl_check_password(kYescrypt.name, kYescrypt.password), 1);
            CHILD_EXPECT_EQ(sysutl_check_password(kYescrypt.name, kWrong), 0);
        }
        ks_seams_hide_symbol(nullptr);
        CHILD_EXPECT_EQ(ks_pam_authenticate(kYescrypt.name, kYescrypt.password), 1);
    });
    EXPECT_WORLD_OK(result);
    if (result.exit_code == identworld::kNoWorld)
        return;
    expect_no_password(result.err);
    for (const auto &[call, text] : calls)
        expect_traced(result.err, {text});
}

// Our own conversation failing (its answers cannot be allocated) is no
// verdict of PAM: the local check decides. The trace is off while the
// allocation is armed, so that the conversation is the first to allocate.
TEST(KsPam, FailedConversationFallsBackToTheLocalCheck)
{
    auto result = run_stack(Stack::kUnix, {}, [] {
        for (const auto &[password, expected] :
             std::vector<std::pair<const char *, int>>{{kYescrypt.password, 1}, {kWrong, 0}}) {
            imsg_set_trace_verbosity(0);
            ks_seams_fail_allocation(1);
            CHILD_EXPECT_EQ(ks_pam_authenticate(kYescrypt.name, password), 0);
            CHILD_EXPECT(!ks_seams_allocation_pending());
            ks_seams_fail_allocation(1);
            int check = sysutl_check_password(kYescrypt.name, password);
            CHILD_EXPECT(!ks_seams_allocation_pending());
            imsg_set_trace_verbosity(4);
            CHILD_EXPECT_EQ(check, expected);
        }
    });
    EXPECT_WORLD_OK(result);
}

// ---- The conversation on its own -------------------------------------------

struct Conversation {
    std::vector<pam_message> messages;
    std::vector<const pam_message *> pointers;
    explicit Conversation(std::vector<pam_message> m) : messages(std::move(m))
    {
        for (const auto &message : messages)
            pointers.push_back(&message);
    }
    int run(void *data, pam_response **responses)
    {
        return PAM_conv(static_cast<int>(pointers.size()), pointers.data(), responses, data);
    }
};

void free_responses(pam_response *responses, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        std::free(responses[i].resp);
    std::free(responses);
}

TEST(KsPamConv, AnswersPromptsAndTakesTexts)
{
    ks_pam_conv_data_t data{"pw-secret", "someone"};
    Conversation c({{PAM_PROMPT_ECHO_OFF, "Password: "},
                    {PAM_TEXT_INFO, "Welcome"},
                    {PAM_PROMPT_ECHO_ON, "login: "},
                    {PAM_ERROR_MSG, "Careful"}});
    pam_response *responses = nullptr;
    ASSERT_EQ(c.run(&data, &responses), PAM_SUCCESS);
    ASSERT_NE(responses, nullptr);
    EXPECT_STREQ(responses[0].resp, "pw-secret");
    EXPECT_EQ(responses[1].resp, nullptr);
    EXPECT_STREQ(responses[2].resp, "someone");
    EXPECT_EQ(responses[3].resp, nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(responses[i].resp_retcode, 0);
    free_responses(responses, 4);

    // Each answer is a copy of its own.
    ks_pam_conv_data_t empty{nullptr, nullptr};
    Conversation one({{PAM_PROMPT_ECHO_OFF, "Password: "}});
    ASSERT_EQ(one.run(&empty, &responses), PAM_SUCCESS);
    EXPECT_STREQ(responses[0].resp, "");
    free_responses(responses, 1);
}

TEST(KsPamConv, RefusesWhatItCannotAnswer)
{
    ks_pam_conv_data_t data{"pw", "user"};
    pam_response sentinel{};
    struct Case {
        const char *what;
        std::vector<pam_message> messages;
        void *data;
        int expected;
    } cases[] = {
        {"no data", {{PAM_PROMPT_ECHO_OFF, "Password: "}}, nullptr, PAM_SYSTEM_ERR},
        {"no messages", {}, &data, PAM_CONV_ERR},
        {"an unknown style after an answer",
         {{PAM_PROMPT_ECHO_OFF, "Password: "}, {99, "?"}},
         &data,
         PAM_CONV_ERR},
        {"too many messages", std::vector<pam_message>(PAM_MAX_NUM_MSG + 1, {PAM_TEXT_INFO, "x"}),
         &data, PAM_CONV_ERR},
    };
    for (auto &c : cases) {
        Conversation conversation(c.messages);
        pam_response *responses = &sentinel;
        EXPECT_EQ(conversation.run(c.data, &responses), c.expected) << c.what;
        EXPECT_EQ(responses, &sentinel) << c.what;
    }
}

// Each allocation of the conversation failing in turn: the array, then each
// copy; nothing is handed over and nothing leaks (told by LeakSanitizer,
// which the sanitizer build has).
TEST(KsPamConv, AllocationFailuresLeaveNothingBehind)
{
    auto result = testsupport::run_in_child(
        [] {
            ks_pam_conv_data_t data{"pw", "user"};
            Conversation c({{PAM_PROMPT_ECHO_ON, "login: "}, {PAM_PROMPT_ECHO_OFF, "Password: "}});
            const int expected[] = {PAM_SYSTEM_ERR, PAM_BUF_ERR, PAM_BUF_ERR};
            for (unsigned k = 1; k <= 3; ++k) {
                pam_response *responses = nullptr;
                ks_seams_fail_allocation(k);
                CHILD_EXPECT_EQ(c.run(&data, &responses), expected[k - 1]);
                CHILD_EXPECT(!ks_seams_allocation_pending());
                CHILD_EXPECT(responses == nullptr);
            }
            pam_response *responses = nullptr;
            ks_seams_fail_allocation(4);
            CHILD_EXPECT_EQ(c.run(&data, &responses), PAM_SUCCESS);
            CHILD_EXPECT(ks_seams_allocation_pending());
            ks_seams_reset();
            free_responses(responses, 2);
#ifdef KS_TEST_LEAK_CHECK
            CHILD_EXPECT(__lsan_do_recoverable_leak_check() == 0);
#endif
            return identworld::child_status();
        },
        kstest::env());
    EXPECT_EQ(result.exit_code, 0) << testsupport::describe(result);
}

}  // namespace
