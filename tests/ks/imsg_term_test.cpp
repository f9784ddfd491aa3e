// Highlighting on a real pseudo-terminal: the style markers become the
// terminal's own sequences, as terminfo (infocmp) gives them, or vanish.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <map>
#include <string>

#include "child.h"
#include "ks/imsg.h"
#include "ks_test.h"
#include "on_pty.h"
#include "run.h"

using testsupport::describe;
using testsupport::run_in_child;
using testsupport::run_on_pty;

namespace {

// Decodes a terminfo string value in infocmp's notation.
std::string decode(const std::string &v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); i++) {
        char c = v[i];
        if (c == '^' && i + 1 < v.size()) {
            out += static_cast<char>(v[++i] & 0x1f);
        } else if (c == '\\' && i + 1 < v.size()) {
            char e = v[++i];
            switch (e) {
            case 'E': case 'e': out += '\033'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 's': out += ' '; break;
            default:
                if (e >= '0' && e <= '7') {
                    int n = 0, k = 0;
                    for (; k < 3 && i < v.size() && v[i] >= '0' && v[i] <= '7'; k++)
                        n = n * 8 + (v[i++] - '0');
                    i--;
                    out += static_cast<char>(n == 0 ? 0200 : n);  // \0 stands for a NUL byte
                } else {
                    out += e;  // \\ \^ \, \:
                }
            }
        } else if (c == '$' && i + 1 < v.size() && v[i + 1] == '<') {
            i = v.find('>', i);  // padding: tputs sends no delay bytes here
            if (i == std::string::npos)
                break;
        } else {
            out += c;
        }
    }
    return out;
}

// The string capabilities of `term` as infocmp prints them.
std::map<std::string, std::string> capabilities(const std::string &term)
{
    auto r = testsupport::run({INFOCMP_PATH, "-1", term});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, std::string> caps;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        std::string line = r.out.substr(pos, end - pos);
        pos = end == std::string::npos ? r.out.size() : end + 1;
        if (line.empty() || line[0] != '\t')
            continue;
        line = line.substr(1, line.size() - 2);  // the tab, the final comma
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            caps[line.substr(0, eq)] = decode(line.substr(eq + 1));
    }
    return caps;
}

const std::string kText = IMSG_BOLD_ON "bold" IMSG_BOLD_OFF "plain\n";

int print_text()
{
    imsg_print(IMSG_OK, "%s", -1, kText.c_str());
    return 0;
}

TEST(ImsgTerminal, MarkersBecomeTheTerminalsSequences)
{
    auto caps = capabilities("xterm");
    ASSERT_TRUE(caps.count("bold") && caps.count("sgr0") && caps.count("smso") &&
                caps.count("rmso") && caps.count("smul") && caps.count("rmul"));
    auto r = run_on_pty(print_text, kstest::env({"TERM=xterm"}));
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    // Bold on: standout and underline off, then bold. Bold off: all off.
    EXPECT_EQ(r.out, caps["rmso"] + caps["rmul"] + caps["bold"] + "bold" + caps["sgr0"] +
                         caps["rmso"] + caps["rmul"] + "plain\n");

    r = run_on_pty(
        [] {
            imsg_print(IMSG_WARNING_NOPREFIX,
                       IMSG_STANDOUT_ON "so" IMSG_UNDERLINE_ON "both" IMSG_STANDOUT_OFF
                       "ul" IMSG_UNDERLINE_OFF "\001\0011Xend\n",
                       -1);
            return 0;
        },
        kstest::env({"TERM=xterm"}));
    EXPECT_EQ(r.out, caps["sgr0"] + caps["rmul"] + caps["smso"] + "so" +  //
                         caps["sgr0"] + caps["smso"] + caps["smul"] + "both" +  //
                         caps["sgr0"] + caps["rmso"] + caps["smul"] + "ul" +  //
                         caps["sgr0"] + caps["rmso"] + caps["rmul"] + "\001\0011Xend\n");
}

TEST(ImsgTerminal, NoHighlightingWithoutACapableTerminal)
{
    struct Case {
        const char *what;
        std::vector<std::string> env;
        bool pty;
    } cases[] = {
        {"TERM=dumb", {"TERM=dumb"}, true},
        {"TERM unset", {}, true},
        {"unknown terminal", {"TERM=no-such-terminal-type"}, true},
        {"NORVA_NO_BOLD", {"TERM=xterm", "NORVA_NO_BOLD=1"}, true},
        {"NORVA_NO_BOLD empty", {"TERM=xterm", "NORVA_NO_BOLD="}, true},
        {"not a terminal", {"TERM=xterm"}, false},
    };
    for (const auto &c : cases) {
        auto options = kstest::env(c.env);
        auto r = c.pty ? run_on_pty(print_text, options) : run_in_child(print_text, options);
        EXPECT_EQ(r.exit_code, 0) << c.what << describe(r);
        EXPECT_EQ(r.out, "boldplain\n") << c.what;
    }
}

// Output to a stream that is not a terminal carries no sequences even when
// standard output is one.
TEST(ImsgTerminal, OnlyTerminalStreamsGetSequences)
{
    auto r = run_on_pty(
        [] {
            FILE *f = std::tmpfile();
            imsg_fputs(kText.c_str(), f);
            std::rewind(f);
            char buf[64] = {};
            size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            imsg_fputs(std::string(buf, n) == "boldplain\n" ? "plain file\n" : "marked file\n",
                       stdout);
            return 0;
        },
        kstest::env({"TERM=xterm"}));
    EXPECT_EQ(r.out, "plain file\n");
}

// A process in the background of its terminal that highlights and then
// exits restores the terminal's settings at exit: the SIGTTOU that this
// causes is ignored for the moment, the process is not stopped.
TEST(ImsgTerminal, BackgroundProcessIsNotStoppedWhenItResetsTheTerminal)
{
    auto r = run_on_pty(
        [] {
            pid_t pid = fork();
            if (pid == 0) {
                setpgid(0, 0);  // no longer the terminal's foreground group
                imsg_print(IMSG_OK, "%s", -1, kText.c_str());
                std::exit(0);  // the exit handlers reset the terminal
            }
            for (int i = 0; i < 5000; i++) {  // 10 seconds at most
                int status = 0;
                pid_t w = waitpid(pid, &status, WNOHANG | WUNTRACED);
                if (w == pid && WIFSTOPPED(status)) {
                    testsupport::report("stopped");
                    kill(pid, SIGKILL);
                    waitpid(pid, &status, 0);
                    return 1;
                }
                if (w == pid) {
                    testsupport::report(WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status))
                                                          : "killed");
                    return 0;
                }
                usleep(2000);
            }
            kill(pid, SIGKILL);
            testsupport::report("hung");
            return 1;
        },
        kstest::env({"TERM=xterm"}));
    EXPECT_EQ(r.report, "exited 0") << describe(r);
}

}  // namespace
