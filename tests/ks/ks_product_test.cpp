// Product directories, interface switches and the process initialisation.
// The module keeps its answers for the process, so every case runs in a
// fresh child; cases that need the default directories under /var or /opt
// run in a private mount namespace with a tmpfs over that directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "ks/ks_product.h"
#include "ks/vxthread.h"
#include "ks_seams.h"
#include "ks_test.h"
#include "mount_ns.h"
#include "run.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;
using testsupport::TempDir;

namespace {

// A child's environment without any of the product's settings but those
// of `settings`.
testsupport::ChildOptions product_env(std::vector<std::string> settings = {})
{
    testsupport::ChildOptions options = kstest::env(std::move(settings));
    for (const char *name : {"TESSELHOME", "NORVAHOME", "BRENN_HOSTDATA_DIR", "NORVA_FORCE_GUI",
                             "NORVA_WEB_GUI", "NORVA_PTX_DYNAMIC", "NORVA_WEB_QPROMPT"})
        options.unset.push_back(name);
    return options;
}

// The result of a directory operation as one text: the path, or "-1 <errno
// name>" with what was left in the buffer.
std::string outcome(int result, const char *buf)
{
    if (result == 0)
        return buf;
    return "-1 " + std::string(errno == ENAMETOOLONG ? "ENAMETOOLONG" : std::strerror(errno)) +
           " [" + buf + "]";
}

// Runs `body` in a child with its own mount namespace and a fresh tmpfs
// over `dir` (/var or /opt), so that the default directories there are
// whatever the body makes them.
testsupport::ChildResult with_tmpfs_over(const std::string &dir, const std::function<int()> &body,
                                         testsupport::ChildOptions options)
{
    return mountns::run(
        "product.invalid",
        [&] {
            std::string failure = mountns::tmpfs("product-test", dir);
            if (!failure.empty()) {
                report(failure);
                return mountns::kNoNamespace;
            }
            return body();
        },
        std::move(options));
}

void make_dirs(const std::vector<std::string> &dirs)
{
    for (const std::string &d : dirs) {
        size_t at = 0;
        while ((at = d.find('/', at + 1)) != std::string::npos)
            mkdir(d.substr(0, at).c_str(), 0755);
        mkdir(d.c_str(), 0755);
    }
}

// ---- The installation and tool directories ---------------------------

TEST(KsProductDir, FromTheEnvironmentOrTheDefault)
{
    struct Case {
        std::vector<std::string> env;
        std::string product_lib, product, tool;
    } cases[] = {
        {{"TESSELHOME=/t/home", "NORVAHOME=/n/home"},
         "/t/home/lib",
         "/t/home",
         "/t/home/bin/qprompt"},
        {{"NORVAHOME=/n/home"}, "/n/home/lib", "/n/home", "/n/home/bin/qprompt"},
        {{}, "/opt/velden/tessel/lib", "/opt/velden/tessel", "/opt/velden/tessel/bin/qprompt"},
    };
    for (const Case &c : cases) {
        auto result = run_in_child(
            [&] {
                char buf[KS_PRODUCT_PATH_SIZE];
                std::string got = outcome(ks_product_dir(buf, "lib"), buf);
                got += "|" + outcome(ks_product_dir(buf, nullptr), buf);
                got += "|" + outcome(ks_product_tool_dir(buf, "qprompt"), buf);
                got += "|" + outcome(ks_product_tool_dir_quoted(buf, "qprompt"), buf);
                got += "|" + outcome(ks_product_tool_dir(buf, nullptr), buf);
                report(got);
                return 0;
            },
            product_env(c.env));
        EXPECT_EQ(result.exit_code, 0) << describe(result);
        std::string tool_dir = c.tool.substr(0, c.tool.size() - std::strlen("/qprompt"));
        EXPECT_EQ(result.report,
                  c.product_lib + "|" + c.product + "|" + c.tool + "|" + c.tool + "|" + tool_dir)
            << (c.env.empty() ? "no variable" : c.env[0]);
    }
}

TEST(KsProductDir, KeptForTheProcess)
{
    auto result = run_in_child(
        [] {
            char first[KS_PRODUCT_PATH_SIZE], second[KS_PRODUCT_PATH_SIZE];
            ks_product_dir(first, nullptr);
            setenv("TESSELHOME", "/changed", 1);
            ks_product_tool_dir(second, nullptr);
            report(std::string(first) + " " + second);
            return 0;
        },
        product_env({"TESSELHOME=/first"}));
    EXPECT_EQ(result.report, "/first /first/bin") << describe(result);
}

// A path that does not fit is refused, never cut: a cut path names a
// different file (TESSELHOME=/x/yyy...y with "bin/qprompt" cut to "bin/q").
TEST(KsProductDir, PathsThatDoNotFitAreRefused)
{
    struct Case {
        size_t length;  // of TESSELHOME
        const char *sub;
        bool fits;
    } cases[] = {
        {1023, nullptr, true}, {1024, nullptr, false},  {1019, "lib", true},
        {1020, "lib", false},  {1015, "qprompt", true}, {1016, "qprompt", false},
    };
    for (const Case &c : cases) {
        std::string home = "/" + std::string(c.length - 1, 'h');
        auto result = run_in_child(
            [&] {
                char buf[KS_PRODUCT_PATH_SIZE];
                std::memset(buf, 'j', sizeof buf);
                report(outcome(ks_product_dir(buf, c.sub), buf));
                return 0;
            },
            product_env({"TESSELHOME=" + home}));
        std::string want = home + (c.sub != nullptr ? std::string("/") + c.sub : "");
        EXPECT_EQ(result.report, c.fits ? want : "-1 ENAMETOOLONG []")
            << c.length << " " << (c.sub ? c.sub : "null") << describe(result);
    }
    // The tool directory adds "/bin" as well: 1020 + 4 bytes do not fit.
    std::string home = "/" + std::string(1019, 'h');
    auto result = run_in_child(
        [&] {
            char buf[KS_PRODUCT_PATH_SIZE];
            report(outcome(ks_product_tool_dir(buf, nullptr), buf));
            return 0;
        },
        product_env({"TESSELHOME=" + home}));
    EXPECT_EQ(result.report, "-1 ENAMETOOLONG []");
}

// The failed copy of the installation directory is reported, and the value
// found is used as it is.
TEST(KsProductDir, FailedCopyWarnsAndGoesOn)
{
    auto result = run_in_child(
        [] {
            char buf[KS_PRODUCT_PATH_SIZE];
            ks_seams_fail_allocation(1);
            int rc = ks_product_dir(buf, "lib");
            bool reached = ks_seams_allocation_pending() == 0;
            ks_seams_reset();
            report(outcome(rc, buf) + (reached ? "" : " (no allocation)"));
            return 0;
        },
        product_env({"TESSELHOME=/t"}));
    EXPECT_EQ(result.report, "/t/lib") << describe(result);
    EXPECT_NE(result.err.find("Warning: Unable to allocate storage."), std::string::npos)
        << result.err;
}

// In a set-group-id program the environment does not choose the programs
// that the library runs with the program's privileges, nor its interface.
TEST(KsProductDir, SetGroupIdProgramsReadNoSettings)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a set-group-id copy needs root";
    TempDir dir;
    auto [plain, setgid] = testsupport::setgid_copies(dir, PRODUCT_HELPER);
    testsupport::RunOptions options;
    options.env = {"TESSELHOME=/attacker", "NORVA_FORCE_GUI=1", "NORVA_WEB_GUI=1"};
    auto r = testsupport::run({plain}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "/attacker/bin/qprompt gui=1 web=1\n");
    r = testsupport::run({setgid}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "/opt/velden/tessel/bin/qprompt gui=0 web=0\n");
}

// ---- The host data directory -----------------------------------------

class KsHostData : public ::testing::Test {
protected:
    // Runs `body` with a tmpfs over /var holding the directories `dirs`.
    testsupport::ChildResult run(const std::vector<std::string> &dirs,
                                 const std::function<void(std::string &)> &body,
                                 std::vector<std::string> env = {})
    {
        return with_tmpfs_over(
            "/var",
            [&] {
                make_dirs(dirs);
                std::string got;
                body(got);
                report(got);
                return 0;
            },
            product_env(std::move(env)));
    }
    TempDir tmp;
};

TEST_F(KsHostData, SearchOrderAndFallback)
{
    std::string own = tmp / "own";
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    struct Case {
        std::vector<std::string> dirs, env;
        std::string want;
    } cases[] = {
        {{"/var/adm/velden/tessel", "/var/adm/norva"},
         {"BRENN_HOSTDATA_DIR=" + own},
         "/var/adm/velden/tessel"},
        {{"/var/adm/norva"}, {"BRENN_HOSTDATA_DIR=" + own}, "/var/adm/norva"},
        {{"/var/adm"}, {"BRENN_HOSTDATA_DIR=" + own}, own},
    };
    for (const Case &c : cases) {
        auto result = run(
            c.dirs,
            [](std::string &got) {
                char buf[KS_PRODUCT_PATH_SIZE];
                got = outcome(ks_hostdata_dir(buf, nullptr, nullptr), buf);
                got += "|" + outcome(ks_hostdata_dir(buf, "log", "tessel_history"), buf);
                got += "|" + outcome(ks_hostdata_dir(buf, nullptr, "x"), buf);
                got += "|" + outcome(ks_host_config_dir(buf, nullptr), buf);
                got += "|" + outcome(ks_host_config_dir(buf, "collect_history"), buf);
            },
            c.env);
        EXPECT_CHILD_OK(result);
        EXPECT_EQ(result.report, c.want + "|" + c.want + "/log/tessel_history|" + c.want + "/x|" +
                                     c.want + "/config|" + c.want + "/config/collect_history");
    }
}

// Without a host data directory the product is not installed: the
// messages, then exit status 2.
TEST_F(KsHostData, NoneIsFatal)
{
    std::string too_long = "/" + std::string(1100, 'd');
    struct Case {
        const char *what;
        std::vector<std::string> env;
    } cases[] = {
        {"unset", {}},
        {"missing", {"BRENN_HOSTDATA_DIR=" + tmp / "missing"}},
        {"empty", {"BRENN_HOSTDATA_DIR="}},
        {"longer than a path", {"BRENN_HOSTDATA_DIR=" + too_long}},
    };
    for (const Case &c : cases) {
        auto result = run(
            {},
            [](std::string &got) {
                char buf[KS_PRODUCT_PATH_SIZE];
                ks_host_config_dir(buf, nullptr);
                got = "came back";
            },
            c.env);
        EXPECT_EQ(result.exit_code, 2) << c.what << describe(result);
        EXPECT_EQ(result.report, "") << c.what;
        EXPECT_EQ(result.err,
                  "noname: Error: This product is not installed correctly.\n"
                  "noname: Error: Can't find host data directory, tried: "
                  "\"/var/adm/velden/tessel\".\n"
                  "noname: Error: Can't find host data directory, tried: \"/var/adm/norva\".\n")
            << c.what;
    }
}

TEST_F(KsHostData, PathsThatDoNotFitAreRefused)
{
    // "/var/adm/norva/" and 1008 bytes fill the buffer.
    std::string sub(1008, 's');
    auto result = run({"/var/adm/norva"}, [&](std::string &got) {
        char buf[KS_PRODUCT_PATH_SIZE];
        got = std::to_string(ks_hostdata_dir(buf, sub.c_str(), nullptr));
        got += "|" + outcome(ks_hostdata_dir(buf, sub.c_str(), "t"), buf);
        got += "|" + outcome(ks_host_config_dir(buf, sub.c_str()), buf);
        got += "|" + outcome(ks_hostdata_dir(buf, "log", nullptr), buf);
    });
    EXPECT_CHILD_OK(result);
    EXPECT_EQ(result.report, "0|-1 ENAMETOOLONG []|-1 ENAMETOOLONG []|/var/adm/norva/log");
}

// A failed copy is reported and the answer made again on the next call.
TEST_F(KsHostData, FailedCopyIsMadeAgain)
{
    auto result = run({"/var/adm/norva"}, [](std::string &got) {
        char buf[KS_PRODUCT_PATH_SIZE];
        ks_seams_fail_allocation(1);
        got = outcome(ks_hostdata_dir(buf, "a", nullptr), buf);
        ks_seams_reset();
        got += "|" + outcome(ks_hostdata_dir(buf, "b", nullptr), buf);
    });
    EXPECT_CHILD_OK(result);
    EXPECT_EQ(result.report, "/var/adm/norva/a|/var/adm/norva/b");
    const std::string warning = "noname: Warning: Operation stg_strdup: ";
    size_t at = result.err.find(warning);
    EXPECT_NE(at, std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(warning, at + 1), std::string::npos) << "warned twice";
}

// ---- The monitoring product --------------------------------------------

TEST(KsKmonProductDir, FoundThroughItsLinks)
{
    const std::string links = "/opt/velden/kmon/links";
    struct Case {
        const char *what;
        std::vector<std::string> dirs;
        std::vector<std::pair<std::string, std::string>> links;  // link, target
        std::string want;
    } cases[] = {
        {"relative target, from the link's directory",
         {links + "/2.1", "/opt/velden/kmon-2.1/arch/x86_64/lib"},
         {{links + "/2.1/lib", "../../../kmon-2.1/arch/x86_64/lib"}},
         "/opt/velden/kmon-2.1/sub"},
        {"absolute target",
         {links + "/3", "/opt/k3/a/b/lib"},
         {{links + "/3/lib", "/opt/k3/a/b/lib"}},
         "/opt/k3/sub"},
        {"a plain directory and a dangling link are passed over",
         {links + "/a/lib", links + "/b", links + "/c", "/opt/kc/x/y/lib"},
         {{links + "/b/lib", "/opt/nowhere/x/y/lib"}, {links + "/c/lib", "/opt/kc/x/y/lib"}},
         "/opt/kc/sub"},
        {"no link directory", {"/opt/velden"}, {}, "null ENOENT"},
        {"no entry leads anywhere", {links + "/a/lib"}, {}, "null ENOENT"},
    };
    for (const Case &c : cases) {
        auto result = with_tmpfs_over(
            "/opt",
            [&] {
                make_dirs(c.dirs);
                for (const auto &[link, target] : c.links)
                    if (symlink(target.c_str(), link.c_str()) != 0)
                        return 3;
                // The current directory must not matter to a relative link.
                if (chdir("/tmp") != 0)
                    return 4;
                char buf[KS_PRODUCT_PATH_SIZE];
                char *dir = ks_kmon_product_dir(buf, "sub");
                report(dir == buf       ? std::string(buf)
                       : dir == nullptr ? std::string("null ") +
                                              (errno == ENOENT ? "ENOENT" : std::strerror(errno))
                                        : "not buf");
                return 0;
            },
            product_env());
        EXPECT_CHILD_OK(result);
        EXPECT_EQ(result.report, c.want) << c.what;
        EXPECT_EQ(result.err, "") << c.what;
    }
}

TEST(KsKmonProductDir, KeptForTheProcess)
{
    auto result = with_tmpfs_over(
        "/opt",
        [] {
            make_dirs({"/opt/velden/kmon/links/1", "/opt/k1/a/b/lib"});
            if (symlink("/opt/k1/a/b/lib", "/opt/velden/kmon/links/1/lib") != 0)
                return 3;
            char buf[KS_PRODUCT_PATH_SIZE];
            std::string got = ks_kmon_product_dir(buf, nullptr) ? buf : "null";
            unlink("/opt/velden/kmon/links/1/lib");
            got += std::string("|") + (ks_kmon_product_dir(buf, "x") ? buf : "null");
            std::string sub(1020, 's');
            got += ks_kmon_product_dir(buf, sub.c_str()) != nullptr ? "|fits" : "|null";
            got += errno == ENAMETOOLONG ? " ENAMETOOLONG" : "";
            report(got);
            return 0;
        },
        product_env());
    EXPECT_CHILD_OK(result);
    EXPECT_EQ(result.report, "/opt/k1|/opt/k1/x|null ENAMETOOLONG");
}

// ---- Switches ------------------------------------------------------------

TEST(KsSwitches, ValuesOfTheEnvironment)
{
    struct Switch {
        const char *variable;
        int (*read)(void);
        int empty;  // what the empty value means
    } switches[] = {
        {"NORVA_FORCE_GUI", ks_force_gui, 0},     {"NORVA_WEB_GUI", ks_web_gui, 0},
        {"NORVA_PTX_DYNAMIC", ks_ptx_dynamic, 0}, {"NORVA_WEB_QPROMPT", ks_web_qprompt, 0},
        {"NORVA_NO_BOLD", ks_no_bold, 1},
    };
    struct Value {
        const char *value;  // null: unset
        int on;             // -1: the switch's empty meaning
    } values[] = {
        {nullptr, 0}, {"0", 0},   {"00", 0}, {"0x1", 0}, {"1", 1},
        {"7", 1},     {"yes", 1}, {"-0", 1}, {"no", 1},  {"", -1},
    };
    for (const Switch &s : switches)
        for (const Value &v : values) {
            auto options = product_env();
            if (v.value != nullptr)
                options.env.push_back(std::string(s.variable) + "=" + v.value);
            else
                options.unset.push_back(s.variable);
            auto result = run_in_child(
                [&] {
                    int first = s.read();
                    // Decided once: a change of the environment is not seen.
                    setenv(s.variable, first ? "0" : "1", 1);
                    return first * 10 + s.read();
                },
                options);
            int want = v.on == -1 ? s.empty : v.on;
            EXPECT_EQ(result.exit_code, want * 11)
                << s.variable << "=" << (v.value ? v.value : "(unset)") << describe(result);
        }
}

// A setter changes the environment of the children to come; the caller's
// own answer stays.
TEST(KsSwitches, SettersReachChildProcesses)
{
    struct Setter {
        const char *variable;
        int (*set)(int);
        int (*read)(void);
    } setters[] = {
        {"NORVA_FORCE_GUI", ks_set_force_gui, ks_force_gui},
        {"NORVA_WEB_GUI", ks_set_web_gui, ks_web_gui},
        {"NORVA_PTX_DYNAMIC", ks_set_ptx_dynamic, ks_ptx_dynamic},
        {"NORVA_WEB_QPROMPT", ks_set_web_qprompt, ks_web_qprompt},
    };
    for (const Setter &s : setters) {
        auto result = run_in_child(
            [&] {
                std::string got = std::to_string(s.read());
                std::string show = std::string("printf '[%s]' \"${") + s.variable + "-unset}\"";
                if (s.set(1) != 0)
                    return 3;
                got += testsupport::run({"/bin/sh", "-c", show}).out;
                got += std::to_string(s.read());
                if (s.set(0) != 0)
                    return 3;
                got += testsupport::run({"/bin/sh", "-c", show}).out;
                report(got);
                return 0;
            },
            product_env());
        EXPECT_EQ(result.exit_code, 0) << s.variable << describe(result);
        EXPECT_EQ(result.report, "0[1]0[]") << s.variable;
    }
}

TEST(KsFlags, ConnectedAndCrossReferenceCheck)
{
    auto result = run_in_child([] {
        ks_set_connected();
        ks_disable_long_path();
        std::string got = std::to_string(ks_connected());
        got += std::to_string(ks_is_enabled_rmview_full_cr_check());
        got += std::to_string(ks_enable_rmview_full_cr_check());
        got += std::to_string(ks_is_enabled_rmview_full_cr_check());
        got += std::to_string(ks_enabled_rmview_full_cr_check_var);
        report(got);
        return 0;
    });
    EXPECT_EQ(result.report, "10111");
}

// ---- Process initialisation ------------------------------------------------

TEST(KsSystemInit, OnceAndAttached)
{
    auto result = run_in_child(
        [] {
            std::string got = std::to_string(ks_system_initialized);
            got += std::to_string(ks_system_init());
            got += std::to_string(ks_system_init());
            got += std::to_string(ks_system_initialized);
            got += pthread_equal(vxthread_attached_tid(), pthread_self()) ? " attached" : " not";
            got += std::string(" ") + std::setlocale(LC_CTYPE, nullptr);
            report(got);
            return 0;
        },
        product_env({"LC_ALL=C.UTF-8"}));
    EXPECT_EQ(result.report, "0101 attached C.UTF-8") << describe(result);
}

// A program that set its locale itself keeps it.
TEST(KsSystemInit, KeepsTheProgramsLocale)
{
    auto result = run_in_child(
        [] {
            std::setlocale(LC_NUMERIC, "C.UTF-8");
            ks_system_init();
            report(std::string(std::setlocale(LC_CTYPE, nullptr)) + " " +
                   std::setlocale(LC_NUMERIC, nullptr));
            return 0;
        },
        product_env({"LC_ALL=C.UTF-8"}));
    EXPECT_EQ(result.report, "C C.UTF-8") << describe(result);
}

}  // namespace
