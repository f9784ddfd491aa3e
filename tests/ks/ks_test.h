// Helpers of the ks_lib suites: children with an environment free of the
// library's settings, so that the machine running the tests changes nothing.
#ifndef TESTS_KS_KS_TEST_H
#define TESTS_KS_KS_TEST_H

#include <string>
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

}  // namespace kstest

#endif
