// The report hook of the lower layers, in a program that does not link the
// message core (the static library, only the heap and the framework used):
// their messages still reach standard error, as the message core would
// print them with its default settings.
#include <gtest/gtest.h>

#include <string>

#include "run.h"

namespace {

TEST(ReportHook, WithoutTheMessageCoreTheRawWriterPrintsTheDefaultText)
{
    // The message core must really be absent, or this tests nothing.
    testsupport::RunResult nm = testsupport::run({NM_PATH, LOWER_LAYERS_HELPER});
    ASSERT_EQ(nm.exit_code, 0) << nm.err;
    EXPECT_EQ(nm.out.find("imsg_print_sharedv"), std::string::npos);
    EXPECT_NE(nm.out.find("stg_malloc"), std::string::npos);

    testsupport::RunResult nomem = testsupport::run({LOWER_LAYERS_HELPER, "nomem"});
    EXPECT_EQ(nomem.exit_code, 0);
    EXPECT_EQ(nomem.out, "null\n");
    EXPECT_EQ(nomem.err, "noname: Error: No more memory available.\n");

    testsupport::RunResult failed = testsupport::run({LOWER_LAYERS_HELPER, "assert"});
    EXPECT_EQ(failed.signal, SIGABRT);
    EXPECT_EQ(failed.err, "noname: Error: PFM_ASSERT:(count >= 0) failed: 'helper.c':12\n");
}

}  // namespace
