// Helpers of the ks_lib suites: children with an environment free of the
// library's settings, so that the machine running the tests changes nothing.
#ifndef TESTS_KS_KS_TEST_H
#define TESTS_KS_KS_TEST_H

#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "child.h"

namespace kstest {

inline testsupport::ChildOptions env(std::vector<std::string> settings = {})
{
    testsupport::ChildOptions options;
    options.unset = {"PRINT_SUBSYS", "PRINT_SUBSYS_OK", "IMSG_IO_INTERLEAVE", "IMSG_DUP_OUTPUT",
                     "TRACE_VERBOSITY", "TRACE_SUBSYS", "TESSEL_ENABLE_ATE_MESSAGES",
                     "TESSEL_IMSG_CAPTURE_LOG", "TERM", "NORVA_NO_BOLD", "NLSPATH", "LANG",
                     "LANGUAGE", "LC_ALL", "LC_MESSAGES", "BRENN_ISO_DATE_FMT"};
    options.env = std::move(settings);
    return options;
}

// AddressSanitizer reserves terabytes of address space and aborts instead
// of returning null, so tests that limit the address space skip the limit
// under it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

// In the calling child: limits the address space to its present size plus
// `extra` bytes, so that a fault that allocates without end fails at once
// instead of feeding on the machine's memory. False when it cannot be set.
inline bool limit_address_space(rlim_t extra)
{
    long pages = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    if (pages <= 0)
        return false;
    rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra;
    rlimit rl{limit, limit};
    return setrlimit(RLIMIT_AS, &rl) == 0;
}

}  // namespace kstest

#endif
