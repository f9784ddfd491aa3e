// The real gzip as the judge of what the tool suites write.
#ifndef TESTS_TOOL_GZIP_PEER_H
#define TESTS_TOOL_GZIP_PEER_H

#include <gtest/gtest.h>

#include <string>

#include "run.h"

inline const std::string kGzip = "/usr/bin/gzip";

// gzip accepts the file at `path` and gives `data` back from it.
inline void expect_gzip_restores(const std::string &path, const std::string &data)
{
    testsupport::RunResult t = testsupport::run({kGzip, "-t", path});
    EXPECT_EQ(t.exit_code, 0) << path << ": " << t.err;
    testsupport::RunResult d = testsupport::run({kGzip, "-dc", path});
    EXPECT_EQ(d.exit_code, 0) << path << ": " << d.err;
    EXPECT_TRUE(d.out == data) << path << ": gzip -dc gave " << d.out.size() << " bytes, expected "
                               << data.size();
}

#endif
