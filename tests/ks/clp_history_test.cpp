// The command-line module's context: the current command and the host's
// command history (real files in a private mount namespace with a tmpfs
// over /var, a fixed clock, two processes writing at once), the command
// stack, joining an argument vector, and the report of obsolete syntax.
// The module's state is process-wide, so every case runs in a fresh child.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "ks/clp.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "ks_seams.h"
#include "ks_test.h"
#include "locale_test.h"
#include "mount_ns.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

const std::string kHostData = "/var/adm/norva";
const std::string kSwitch = kHostData + "/config/collect_history";
const std::string kHistory = kHostData + "/log/tessel_history";

testsupport::ChildOptions history_env(std::vector<std::string> settings = {})
{
    auto options = kstest::env(std::move(settings));
    options.env.push_back("TZ=UTC");
    for (const char *name : {"TESSELHOME", "NORVAHOME", "BRENN_HOSTDATA_DIR", "TESSEL_OBSO_SYN"})
        options.unset.push_back(name);
    return options;
}

// Runs `body` in a child with a private tmpfs over /var. With `host_data`
// the host data directory (and its config and log directories) exists;
// with `history_on` the switch file too. The body's result is the child's
// exit status; the history file's content is reported after it.
testsupport::ChildResult with_host(bool host_data, bool history_on,
                                   const std::function<int()> &body,
                                   testsupport::ChildOptions options = history_env())
{
    return mountns::run(
        "history.invalid",
        [&] {
            std::string failure = mountns::tmpfs("history-test", "/var");
            if (!failure.empty()) {
                report(failure);
                return mountns::kNoNamespace;
            }
            if (host_data)
                for (const char *d :
                     {"/var/adm", "/var/adm/norva", "/var/adm/norva/config", "/var/adm/norva/log"})
                    mkdir(d, 0755);
            if (history_on)
                testsupport::write_file(kSwitch, "");
            int status = body();
            if (testsupport::exists(kHistory))
                report(testsupport::read_file(kHistory));
            return status;
        },
        std::move(options));
}

// The library's clock stands at 2024-03-05 10:11:12.034567 (UTC).
void fix_clock()
{
    struct tm t = {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 10;
    t.tm_min = 11;
    t.tm_sec = 12;
    struct timeval tv = {timegm(&t), 34567};
    ks_seams_set_now(&tv);
}

// ---- The current command and its history line -------------------------

TEST(ClpHistory, CurrentCommand)
{
    std::string long_arg(240, 'l');
    struct Case {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{"a b", "c"}, "cmd 'a b' 'c'"},
        {{}, "cmd"},
        // 3 + 4 + 243 = 250 characters; " 'xxx'" makes 256, the most that
        // fits, " 'xxxx'" 257, and the shorter "y" after it is not tried.
        {{"a", long_arg, "xxxx", "y"}, "cmd 'a' '" + long_arg + "'"},
        {{"a", long_arg, "xxx"}, "cmd 'a' '" + long_arg + "' 'xxx'"},
    };
    for (const Case &c : cases) {
        auto result = with_host(true, false, [&] {
            std::vector<char *> argv;
            for (const std::string &a : c.args)
                argv.push_back(const_cast<char *>(a.c_str()));
            clp_log_cl_args("cmd", static_cast<int>(argv.size()), argv.data());
            testsupport::report(std::string(clp_get_command()) + "|");
            return 0;
        });
        EXPECT_CHILD_OK(result);
        // Without the switch file no history is written.
        EXPECT_EQ(result.report, c.want + "|");
    }
}

TEST(ClpHistory, CommandLine)
{
    auto result = with_host(true, true, [] {
        fix_clock();
        if (chdir("/tmp") != 0)
            return 3;
        char a[] = "a b", b[] = "c\nforged line";
        char *argv[] = {a, b};
        clp_log_cl_args("cmd", 2, argv);
        report(std::to_string(getpid()) + "|");
        return 0;
    });
    EXPECT_CHILD_OK(result);
    std::string pid = result.report.substr(0, result.report.find('|'));
    EXPECT_EQ(result.report.substr(pid.size() + 1), "2024:03:05:10:11:12.034 (uid=0) (pid=" + pid +
                                                        ") cmd 'a b' 'c\\nforged line' in /tmp \n");
    EXPECT_EQ(result.err, "");
}

// The history is best effort: no host data directory, no directory for
// the file, a working directory that is gone change nothing for the
// caller and print nothing.
TEST(ClpHistory, BestEffort)
{
    auto call_all = [] {
        char a[] = "x";
        char *argv[] = {a};
        clp_log_cl_args("cmd", 1, argv);
        clp_collectdata("tag", "text");
        clp_collectdatas("tag", "text");
        clp_collectdatai("tag", 3);
        report(clp_get_command());
        return 0;
    };
    auto none = with_host(false, false, call_all);
    EXPECT_CHILD_OK(none);
    EXPECT_EQ(none.report, "cmd 'x'");
    EXPECT_EQ(none.err, "");

    auto no_log_dir = with_host(true, true, [&] {
        rmdir("/var/adm/norva/log");
        return call_all();
    });
    EXPECT_CHILD_OK(no_log_dir);
    EXPECT_EQ(no_log_dir.report, "cmd 'x'");
    EXPECT_EQ(no_log_dir.err, "");

    auto gone_cwd = with_host(true, true, [] {
        fix_clock();
        if (mkdir("/var/gone", 0755) != 0 || chdir("/var/gone") != 0 || rmdir("/var/gone") != 0)
            return 3;
        clp_log_cl_args("cmd", 0, nullptr);
        return 0;
    });
    EXPECT_CHILD_OK(gone_cwd);
    std::regex line(R"(2024:03:05:10:11:12\.034 \(uid=0\) \(pid=[0-9]+\) cmd \n)");
    EXPECT_TRUE(std::regex_match(gone_cwd.report, line)) << gone_cwd.report;
}

// A symbolic link in the history file's place is not followed.
TEST(ClpHistory, LinkInThePlaceOfTheFileIsNotFollowed)
{
    auto result = with_host(true, true, [] {
        testsupport::write_file("/var/victim", "victim\n");
        if (symlink("/var/victim", kHistory.c_str()) != 0)
            return 3;
        clp_log_cl_args("cmd", 0, nullptr);
        clp_collectdata("tag", "text");
        std::string victim = testsupport::read_file("/var/victim");
        unlink(kHistory.c_str());
        report(victim);
        return 0;
    });
    EXPECT_CHILD_OK(result);
    EXPECT_EQ(result.report, "victim\n");
}

TEST(ClpHistory, Notes)
{
    auto result = with_host(true, true, [] {
        fix_clock();
        clp_collectdatai("t", 0);
        clp_collectdatai("t", 5);
        clp_collectdatai("t", -12);
        clp_collectdatas("s", "it's\ta\x01");
        clp_collectdata("plain", "text");
        return 0;
    });
    EXPECT_CHILD_OK(result);
    const std::string stamp = "2024:03:05:10:11:12.034 ";
    EXPECT_EQ(result.report, stamp + "t 't': \n" +                                   //
                                 stamp + "t 't" + std::string(20, ' ') + "5': \n" +  //
                                 stamp + "t 't" + std::string(18, ' ') + "-12': \n" + stamp +
                                 "s 'it's\\ta\\x01': \n" +  //
                                 stamp + "plain 'text': \n");
}

// clp_collectdatas and clp_collectdatai decide at their first call;
// clp_collectdata and the command lines look for the switch every time.
TEST(ClpHistory, WhenTheSwitchIsLookedFor)
{
    auto result = with_host(true, false, [] {
        fix_clock();
        clp_collectdatas("s", "1");
        clp_collectdata("d", "1");
        clp_log_cl_args("c1", 0, nullptr);
        testsupport::write_file(kSwitch, "");
        clp_collectdatas("s", "2");
        clp_collectdatai("i", 2);
        clp_log_cl_args("c2", 0, nullptr);
        unlink(kSwitch.c_str());
        clp_collectdatai("i", 3);
        clp_log_cl_args("c3", 0, nullptr);
        return 0;
    });
    EXPECT_CHILD_OK(result);
    EXPECT_NE(result.report.find(" c2 "), std::string::npos) << result.report;
    EXPECT_EQ(result.report.find(" c1 "), std::string::npos) << result.report;
    EXPECT_EQ(result.report.find(" c3 "), std::string::npos) << result.report;
    EXPECT_NE(result.report.find("d '1'"), std::string::npos) << result.report;
    EXPECT_EQ(result.report.find("s '"), std::string::npos) << result.report;
    EXPECT_NE(result.report.find("i 'i                    2'"), std::string::npos) << result.report;
    EXPECT_NE(result.report.find("i 'i                    3'"), std::string::npos) << result.report;
}

// Two processes appending at once: every line stays whole.
TEST(ClpHistory, TwoProcessesAtOnce)
{
    constexpr int kLines = 400;
    auto result = with_host(true, true, [] {
        pid_t writers[2];
        for (int w = 0; w < 2; w++) {
            writers[w] = fork();
            if (writers[w] < 0)
                return 3;
            if (writers[w] == 0) {
                // Longer than a stdio buffer, so that a line written in
                // pieces would show.
                std::string text(6000, w == 0 ? 'a' : 'b');
                for (int i = 0; i < kLines; i++)
                    clp_collectdata(w == 0 ? "first" : "second", text.c_str());
                _exit(0);
            }
        }
        for (pid_t pid : writers) {
            int status;
            if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return 4;
        }
        return 0;
    });
    EXPECT_CHILD_OK(result);
    std::regex whole(R"([0-9:]{19}\.[0-9]{3} (first '(a{6000})|second '(b{6000}))': )");
    int counts[2] = {0, 0}, broken = 0;
    std::istringstream lines(result.report);
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_match(line, whole))
            broken++;
        else
            counts[line.find(" first '") != std::string::npos ? 0 : 1]++;
    }
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(counts[0], kLines);
    EXPECT_EQ(counts[1], kLines);
}

// ---- The command stack -------------------------------------------------

std::string stack_text(unsigned &generation)
{
    const char *text = clp_get_cmd_stack(&generation);
    return (text == nullptr ? std::string("null") : "[" + std::string(text) + "]") + " " +
           std::to_string(generation);
}

TEST(ClpCmdStack, PushesPopsAndGenerations)
{
    auto result = run_in_child([] {
        std::string got;
        unsigned mine = 0;
        got += stack_text(mine) + ";";  // nothing changed yet
        clp_push_cmd("a");
        clp_push_cmd("b");
        got += stack_text(mine) + ";";
        got += stack_text(mine) + ";";
        clp_pop_cmd();
        got += stack_text(mine) + ";";
        clp_pop_cmd();
        got += stack_text(mine) + ";";
        unsigned fresh = 7;
        got += stack_text(fresh);
        report(got);
        return 0;
    });
    EXPECT_EQ(result.report, "null 0;[a:b:] 2;null 2;[a:] 3;[] 4;[] 4") << describe(result);
}

TEST(ClpCmdStack, DeeperThanTenAndBelowEmpty)
{
    auto result = run_in_child([] {
        static const char *names[] = {"n0", "n1", "n2", "n3", "n4",  "n5",
                                      "n6", "n7", "n8", "n9", "n10", "n11"};
        std::string got;
        unsigned mine = 0;
        // Pops with nothing pushed change nothing, not even the level: the
        // pushes after them are counted from 0.
        for (int i = 0; i < 3; i++)
            clp_pop_cmd();
        got += stack_text(mine) + ";";
        for (const char *name : names)
            clp_push_cmd(name);
        got += stack_text(mine) + ";";
        clp_pop_cmd();  // the twelfth level recorded nothing
        clp_pop_cmd();  // nor the eleventh
        got += stack_text(mine) + ";";
        clp_pop_cmd();
        got += stack_text(mine);
        report(got);
        return 0;
    });
    EXPECT_EQ(result.report, "null 0;[n0:n1:n2:n3:n4:n5:n6:n7:n8:n9:] 10;null 10;"
                             "[n0:n1:n2:n3:n4:n5:n6:n7:n8:] 11")
        << describe(result);
}

// Names too long for the text end it after the last whole name that fits,
// where the process used to stop.
TEST(ClpCmdStack, LongNamesAreNotCut)
{
    std::string a(100, 'a'), b(100, 'b'), k(100, 'c'), d(46, 'd'), e(47, 'e');
    struct Case {
        std::vector<std::string> names;
        std::string want;
    } cases[] = {
        {{a, b, k}, a + ":" + b + ":"},
        {{a, b, d}, a + ":" + b + ":" + d + ":"},  // 249 characters
        {{a, b, e, "x"}, a + ":" + b + ":"},       // 250 do not fit, nor what follows
        {{std::string(300, 'x'), "y"}, ""},
    };
    for (const Case &c : cases) {
        auto result = run_in_child([&] {
            for (const std::string &name : c.names)
                clp_push_cmd(name.c_str());
            unsigned mine = 0;
            const char *text = clp_get_cmd_stack(&mine);
            report(text != nullptr ? text : "null");
            return 0;
        });
        EXPECT_EQ(result.exit_code, 0) << describe(result);
        EXPECT_EQ(result.report, c.want);
        EXPECT_LT(result.report.size(), size_t{CLP_MAX_STACK_STRING});
    }
}

// ---- Joining an argument vector --------------------------------------

TEST(ClpArgvToString, Table)
{
    struct Case {
        std::vector<std::string> args;
        char escape;
        const char *want;  // null: refused
    } cases[] = {
        {{"ls", "*.c", "a b"}, '\\', "ls \"*.c\" \"a b\""},
        {{"'a b'"}, '\\', "\\'a b\\'"},
        {{"'a b'"}, '\0', "'a b'"},
        {{"\"x y\"", "z"}, '%', "%\"x y%\" z"},
        {{"tab\there", "nl\n", "q?", "~", "[x]"},
         '\\',
         "\"tab\there\" \"nl\n\" \"q?\" \"~\" \"[x]\""},
        {{"plain", "with-dash", ""}, '\\', "plain with-dash "},
        {{}, '\\', ""},
        {{"\"open"}, '\\', nullptr},
        {{"'mixed\""}, '\\', nullptr},
        {{"'"}, '\\', nullptr},  // a lone quote opens a string it never closes
        {{"ok", "\""}, '\0', nullptr},
    };
    for (const Case &c : cases) {
        for (stg_area_t *area : {STG_AREA_HEAP, static_cast<stg_area_t *>(nullptr)}) {
            auto result = run_in_child([&] {
                stg_area_t *a = area != nullptr ? area : stg_create_area(1000);
                std::vector<char *> argv;
                for (const std::string &s : c.args)
                    argv.push_back(const_cast<char *>(s.c_str()));
                char *out = reinterpret_cast<char *>(1);
                int rc = clp_argv_to_string(static_cast<int>(argv.size()), argv.data(), a, c.escape,
                                            &out);
                std::string got;
                if (rc == 0 && out != nullptr)
                    got.append("=").append(out);
                else if (out == nullptr)
                    got.append("refused ").append(std::to_string(rc));
                else
                    got = "out not null";
                report(got);
                if (a == STG_AREA_HEAP)
                    stg_free(out);
                else
                    stg_delete_area(&a);
                return 0;
            });
            std::string what = c.args.empty() ? "(none)" : c.args[0];
            std::string want = "refused 1";
            if (c.want != nullptr)
                want = std::string("=").append(c.want);
            EXPECT_EQ(result.report, want) << what;
            EXPECT_EQ(result.err, c.want != nullptr
                                      ? ""
                                      : "noname: Error: Bad command line: unterminated quoted "
                                        "string\n")
                << what;
        }
    }
}

// The special characters are whole characters of the locale: in Big5 the
// character A5 5B holds the byte of "[" as its second byte.
TEST(ClpArgvToString, SpecialCharactersAreWholeCharacters)
{
    struct Case {
        const char *locale, *want;
    } cases[] = {{"C", "\"\xa5[\""}, {"zh_TW.BIG5", "\xa5["}};
    for (const Case &c : cases) {
        auto result = run_in_child([&] {
            if (!kstest::enter_locale(c.locale))
                return 3;
            char arg[] = "\xa5[";
            char *argv[] = {arg};
            char *out = nullptr;
            if (clp_argv_to_string(1, argv, STG_AREA_HEAP, '\\', &out) != 0)
                return 4;
            report(out);
            stg_free(out);
            return 0;
        });
        EXPECT_EQ(result.exit_code, 0) << c.locale << " " << kstest::missing_locale(c.locale);
        EXPECT_EQ(result.report, c.want) << c.locale;
    }
}

TEST(ClpArgvToString, AllocationFailureIsQuietlyRefused)
{
    auto result = run_in_child([] {
        char a[] = "a";
        char *argv[] = {a};
        char *out = nullptr;
        ks_seams_fail_allocation(1);
        int rc = clp_argv_to_string(1, argv, STG_AREA_HEAP, '\\', &out);
        ks_seams_reset();
        report(std::to_string(rc) + (out == nullptr ? " null" : " text"));
        return 0;
    });
    EXPECT_EQ(result.report, "1 null") << describe(result);
}

// ---- Obsolete syntax -----------------------------------------------------

TEST(ClpCheckObsolete, Table)
{
    struct Case {
        const char *value;  // null: unset
        int result;
        const char *err;
    } cases[] = {
        {nullptr, 0, "noname: Warning: Obsolete syntax was used.\n"},
        {"WARN", 0, "noname: Warning: Obsolete syntax was used.\n"},
        {"warn", 0, "noname: Warning: Obsolete syntax was used.\n"},
        {"fail", 1, "noname: Error: Obsolete syntax was used.\n"},
        {"FAIL", 1, "noname: Error: Obsolete syntax was used.\n"},
        {"ignore", 0, ""},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        auto options = history_env();
        if (c.value != nullptr)
            options.env.push_back(std::string("TESSEL_OBSO_SYN=") + c.value);
        auto result = run_in_child([] { return clp_check_obsolete(); }, options);
        const char *what = c.value != nullptr ? c.value : "(unset)";
        EXPECT_EQ(result.exit_code, c.result) << what;
        EXPECT_EQ(result.err, c.err) << what;
    }
}

}  // namespace
