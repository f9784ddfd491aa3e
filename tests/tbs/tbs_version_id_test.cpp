// The version identification unit, compiled here for three components of our
// own (with a comment, without one, with a long name) beside the library's
// vxgzip one.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "child.h"
#include "ks/imsg.h"
#include "tbs/tbs_version_id.h"
#include "tbs_product_version.h"

extern "C" {
// Declares, for each prefix, the functions the tests call, such as tbsplain_sprintf_verid and
// tbscomment_copyright_array. C linkage keeps the names unmangled, so the definitions need it too.
TBS_DECLARE_VERSION_ID(tbscomment)
TBS_DECLARE_VERSION_ID(tbsplain)
TBS_DECLARE_VERSION_ID(tbslong)
}

namespace {

const std::string kVersion = TBS_PRODUCT_VERSION;
// The build date expected of our own components. The vxgzip line is matched against a pattern
// instead, as its date is not fixed here.
const std::string kDate = "Tue Mar 14 09:26:53 2011";

// Runs print in a child, so that what it writes to standard output comes back as a string.
std::string printed(void (*print)())
{
    auto r = testsupport::run_in_child([&] {
        print();
        return 0;
    });
    EXPECT_EQ(r.err, "");
    return r.out;
}

std::string formatted(void (*format)(char *))
{
    char buf[256];
    // The filler makes the result depend on the terminator format writes: without one, Z's would
    // follow the text.
    std::memset(buf, 'Z', sizeof buf);
    format(buf);
    return buf;
}

TEST(VersionId, LineWithoutCommentPadsTheNameTo33Columns)
{
    // 8 letters and 25 blanks make 33 columns; the next blank is the separator.
    std::string line = "tbsplain" + std::string(25, ' ') + " " + kVersion + " (" + kDate + ")\n";
    EXPECT_EQ(formatted(tbsplain_sprintf_verid), line);
    EXPECT_EQ(printed(tbsplain_print_verid), line);
}

TEST(VersionId, LineWithCommentQuotesIt)
{
    std::string line = "tbscomment" + std::string(23, ' ') + " " + kVersion + " \"beta 2\" (" +
                       kDate + ")\n";
    EXPECT_EQ(formatted(tbscomment_sprintf_verid), line);
    EXPECT_EQ(printed(tbscomment_print_verid), line);
}

TEST(VersionId, LongNameIsPrintedWholeWithOneBlank)
{
    // 38 characters, past the 33 columns: no padding and no cut, only the separator.
    std::string name = "tbslong-component-with-a-name-of-forty";
    ASSERT_GE(name.size(), 33u);
    EXPECT_EQ(formatted(tbslong_sprintf_verid), name + " " + kVersion + " (" + kDate + ")\n");
}

TEST(VersionId, ProductComponentLineIsTheSamePrintedOrFormatted)
{
    std::string line = formatted(vxgzip_sprintf_verid);
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(vxgzip {27} \d+\.\d+\.\d+\.\d+ \(\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}\)\n)")))
        << line;
    EXPECT_EQ(printed(vxgzip_print_verid), line);
}

TEST(VersionId, BannerIsNineFramedLinesOf73Characters)
{
    for (auto banner : {vxgzip_copyright_array, tbscomment_copyright_array}) {
        const char *const *lines = banner();
        ASSERT_EQ(lines, banner()) << "the same array on every call";
        // The array ends with a null pointer, so n ends as the number of lines.
        int n = 0, empty = 0;
        for (; lines[n] != nullptr; n++) {
            std::string line = lines[n];
            ASSERT_EQ(line.size(), 73u) << n;
            if (n == 0) {
                EXPECT_EQ(line, "|" + std::string(72, '-'));
            } else if (lines[n + 1] == nullptr) {
                EXPECT_EQ(line, std::string(72, '-') + "|");
            } else {
                EXPECT_EQ(line.substr(0, 2), "| ") << n;
                EXPECT_EQ(line.back(), '|') << n;
                // A blank line has passed the frame checks above as well; exactly one is expected.
                if (line == "|" + std::string(71, ' ') + "|")
                    empty++;
            }
        }
        EXPECT_EQ(n, 9);
        EXPECT_EQ(empty, 1);
    }
    // The fifth line carries the year of kDate.
    EXPECT_NE(std::string(tbscomment_copyright_array()[4]).find("2011"), std::string::npos);
}

}  // namespace
