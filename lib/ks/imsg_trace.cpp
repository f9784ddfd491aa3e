// Layer 0 (base): needs only the C library.
//
// The trace decision: the verbosity of TRACE_VERBOSITY and the traced
// subsystems of TRACE_SUBSYS, read from the environment on the first
// decision. Every layer asks it before it formats a trace line, the heap
// among them when it decides its mode, so it allocates nothing from the
// library and prints nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ks/imsg.h"

namespace {

constexpr int kVerbosityUnread = 32767;

// The list of traced subsystems: set by the program, or a copy of
// TRACE_SUBSYS taken by the first decision; null when there is none.
const char *tsubsys;

}  // namespace

extern "C" {
KS_API constinit int imsg_desired_verbosity = kVerbosityUnread;
}

extern "C" void imsg_reset_verbosity(void)
{
    imsg_desired_verbosity = kVerbosityUnread;
}

extern "C" void imsg_set_trace_verbosity(int level)
{
    imsg_desired_verbosity = level;
}

extern "C" void imsg_set_trace_subsys(const char *list)
{
    tsubsys = list;
}

// The cheap half of the trace idiom: no initialisation, no environment, one
// load (the header's macro of the same name reads the variable directly).
// The verbosity does not depend on anything initialisation reads.
extern "C" int(imsg_get_desired_verbosity)(void)
{
    return imsg_desired_verbosity;
}

extern "C" int imsg_get_verbosity_ev(void)
{
    const char *value = std::getenv("TRACE_VERBOSITY");
    int level = 0;
    if (value == nullptr || std::sscanf(value, "%d", &level) != 1)
        return 0;
    return level;
}

extern "C" int imsg_should_trace(const char *subsys, int level)
{
    if (imsg_desired_verbosity < level)
        return 0;
    if (imsg_desired_verbosity == kVerbosityUnread) {
        imsg_desired_verbosity = imsg_get_verbosity_ev();
        if (tsubsys == nullptr) {
            // Kept as a copy, since the environment's own storage may
            // change; it lives as long as the process.
            const char *list = std::getenv("TRACE_SUBSYS");
            if (list != nullptr)
                tsubsys = strdup(list);
        }
        if (imsg_desired_verbosity < level || tsubsys == nullptr)
            return 0;
    } else if (tsubsys == nullptr) {
        return 0;
    }
    const char *list = tsubsys;
    if (*list == '\0' || subsys == nullptr)
        return 0;
    if (std::strcmp(list, "*") == 0)
        return 1;
    // A whole element of the colon-separated list: "ks/sys" is not traced by
    // a list holding "ks/sysutl".
    size_t len = std::strlen(subsys);
    if (len == 0)
        return 0;
    for (const char *p = std::strstr(list, subsys); p != nullptr; p = std::strstr(p + 1, subsys)) {
        bool starts = p == list || p[-1] == ':';
        bool ends = p[len] == '\0' || p[len] == ':';
        if (starts && ends)
            return 1;
    }
    return 0;
}

extern "C" int imsg_should_trace_subsys(const char *subsys)
{
    return imsg_should_trace(subsys, 0);
}

