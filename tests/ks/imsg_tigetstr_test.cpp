// tigetstr answers (char *)-1 for a name that is not a string capability.
// This program stands in for the terminal library's tigetstr (the library
// is linked statically, so its calls come here) and gives that answer for
// "sgr0" and "rmso"; the writer must take them as absent, not hand them to
// tputs.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>

#include "child.h"
#include "ks/imsg.h"
#include "ks_test.h"
#include "on_pty.h"

extern "C" char *tigetstr(const char *name)
{
    if (std::strcmp(name, "sgr0") == 0 || std::strcmp(name, "rmso") == 0)
        return reinterpret_cast<char *>(-1);
    using fn_t = char *(*)(const char *);
    static auto real = reinterpret_cast<fn_t>(dlsym(RTLD_NEXT, "tigetstr"));
    return real != nullptr ? real(name) : nullptr;
}

namespace {

TEST(ImsgTerminal, CapabilityThatIsNotAStringIsAbsent)
{
    auto r = testsupport::run_on_pty(
        [] {
            imsg_print(IMSG_OK, IMSG_BOLD_ON "b" IMSG_UNDERLINE_ON "u" IMSG_UNDERLINE_OFF
                                IMSG_BOLD_OFF "\n", -1);
            return 0;
        },
        kstest::env({"TERM=xterm"}));
    ASSERT_EQ(r.exit_code, 0) << testsupport::describe(r);
    // sgr0 and rmso are absent, and so are bold and smso, which are read
    // only with them; underline works.
    const std::string rmul = "\033[24m", smul = "\033[4m";
    EXPECT_EQ(r.out, rmul + "b" + smul + "u" + rmul + rmul + "\n");
}

}  // namespace
