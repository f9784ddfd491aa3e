// Message formatting into memory, in fresh child processes: the tagged
// record of each kind of directive and its cuts at every buffer size, the
// growing formatter's attempts (seen through the heap's own trace of every
// allocation, and failed on demand through the allocation seam), and the
// typed prefix against a clock held still.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <sys/time.h>
#include <vector>

#include "child.h"
#include "ks/imsg.h"
#include "ks/stg_heap.h"
#include "imsg_msg.h"
#include "ks_seams.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

// The record of a literal format, as a test expects it: `raw` is the format
// with its control characters already shown by name.
std::string record(const std::string &raw, const std::string &values)
{
    return "\nTAG_ID:no subsys!!-1!!-1:END_ID\nTAG_RAW:" + raw + ":END_RAW\nTAG_VALUES:" + values +
           ":END_VALUES\n";
}

struct ValueCase {
    const char *raw;     // the format, its control characters by name
    const char *values;  // what TAG_VALUES holds
    std::function<int(char *buf, int size)> format;
};

#define ROW(raw, values, ...)                                                  \
    ValueCase                                                                  \
    {                                                                          \
        raw, values, [](char *b, int n) {                                      \
            return imsg_snprintf_taggable(IMSG_TAG_ALWAYS, b, n, __VA_ARGS__); \
        }                                                                      \
    }

// One row per kind of directive the scanner knows, with '*' widths and
// precisions (taken before the value), null and non-null strings with
// control characters, "%%" (no value) and a directive the scanner does not
// know (the values end there).
const ValueCase kValueCases[] = {
    ROW("%d %i", "-5!!7", "%d %i", -1, -5, 7),
    ROW("%u %x %X %o %c", "4000000000!!ff!!FF!!10!!A", "%u %x %X %o %c", -1, 4000000000U, 255, 255,
        8, 'A'),
    ROW("%hd", "1", "%hd", -1, 65537),
    ROW("%ld %lu %lx", "-1099511627776!!18446744073709551615!!ff", "%ld %lu %lx", -1, -(1L << 40),
        ~0UL, 255UL),
    ROW("%lld %llu", "-9223372036854775807!!18446744073709551615", "%lld %llu", -1,
        -9223372036854775807LL, ~0ULL),
    ROW("%p", "0x1234", "%p", -1, reinterpret_cast<void *>(0x1234)),
    ROW("%f %e %g %E %G", "2.500000!!1.500000e+00!!0.5!!1.500000E+00!!1E+20", "%f %e %g %E %G", -1,
        2.5, 1.5, 0.5, 1.5, 1e20),
    ROW("%lc", "x", "%lc", -1, static_cast<wint_t>(L'x')),
    ROW("%*d|%-*d|%*d", "   42!!42   !!7   ", "%*d|%-*d|%*d", -1, 5, 42, 5, 42, -4, 7),
    ROW("%*.*f %.*s", "    3.14!!ab", "%*.*f %.*s", -1, 8, 2, 3.14159, 2, "abc"),
    ROW("%.*s", "abc", "%.*s", -1, -1, "abc"),
    ROW("%s %10s %-5s|", "<<<NULL STRING>>>!!<<<NULL STRING>>>!!ab   ", "%s %10s %-5s|", -1,
        (const char *)nullptr, (const char *)nullptr, "ab"),
    ROW("%s", "a\\tb\\nc\\rd\\fe\\vf", "%s", -1, "a\tb\nc\rd\fe\vf"),
    ROW("%.3s|%6s|%-4s|", "a\\n\\n!!     \\t!!\\v   ", "%.3s|%6s|%-4s|", -1, "a\n\nb", "\t", "\v"),
    ROW("\\t%d%%\\f%s\\n", "5!!x", "\t%d%%\f%s\n", -1, 5, "x"),
    ROW("%%%%", "", "%%%%", -1),
    ROW("%d %n %d", "1", "%d %n %d", -1, 1, nullptr, 2),
};

TEST(ImsgFmtTags, EachKindOfDirectiveGivesItsValue)
{
    auto r = run_in_child(
        [] {
            for (const ValueCase &c : kValueCases) {
                char buf[1024];
                int n = c.format(buf, sizeof buf);
                std::string expected = record(c.raw, c.values);
                if (buf != expected || n != static_cast<int>(expected.size()))
                    report(std::string(c.raw) + ": got " + buf + " (" + std::to_string(n) + ")\n");
            }
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "");
}

// A record cut at any size is the start of the whole record, terminated,
// with not a byte written past the buffer; the call returns the length of
// the whole. The rows cut inside a padded value, inside a control
// character's name (of the raw format and of a value) and inside a long
// rendering, which goes straight into the space left.
TEST(ImsgFmtTags, RecordCutAtEveryBufferSizeIsTheStartOfTheWhole)
{
    const ValueCase rows[] = {
        ROW("%s|%-*s|%5d\\n", "x\\ty!!a\\nb   !!   42", "%s|%-*s|%5d\n", -1, "x\ty", 6, "a\nb", 42),
        ROW("%300s%d", "", "%300s%d", -1, "\t\t", 7),
        ROW("%2000d", "", "%2000d", -1, 1),
    };
    auto r = run_in_child(
        [&] {
            for (const ValueCase &c : rows) {
                std::string whole(4096, '\0');
                int total = c.format(whole.data(), static_cast<int>(whole.size()));
                whole.resize(std::strlen(whole.c_str()));
                if (total != static_cast<int>(whole.size()))
                    report(std::string(c.raw) + ": whole record cut\n");
                for (int size = 1; size <= total + 1; size++) {
                    std::string buf(static_cast<size_t>(size) + 8, '#');
                    int n = c.format(buf.data(), size);
                    std::string got(buf.c_str());
                    if (n != total || got != whole.substr(0, static_cast<size_t>(size - 1)) ||
                        buf.substr(static_cast<size_t>(size)) != std::string(8, '#'))
                        report(std::string(c.raw) + ": size " + std::to_string(size) + " gives " +
                               got + " (" + std::to_string(n) + ")\n");
                }
            }
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "");
}

// A tagged record longer than a print's first buffer is written whole,
// as a plain message of that length is.
TEST(ImsgFmtTags, LongTaggedRecordIsPrintedWhole)
{
    std::string big(20000, 'b');
    auto r = run_in_child(
        [&] {
            imsg_print(IMSG_OK, "%s\n", -1, big.c_str());
            return 0;
        },
        kstest::env({"TESSEL_ENABLE_ATE_MESSAGES=True"}));
    EXPECT_EQ(r.out, record("%s\\n", big));
}

#undef ROW

// ---------------------------------------------------------------------------
// The growing formatter

struct Grown {
    std::vector<int> sizes;  // the size of each block it allocated, in order
    std::string err;         // its standard error without the heap's traces
    std::string report;
};

// Runs `body` with every heap call traced and the message core's own
// diagnostics on; a catalogued message first loads what a first print
// allocates, so that what follows the marker is the body's alone.
Grown grow(const std::function<void()> &body, std::vector<std::string> settings = {})
{
    settings.push_back("TRACE_VERBOSITY=5");
    settings.push_back("TRACE_SUBSYS=ks/stg:ks/imsg");
    auto r = run_in_child(
        [&] {
            imsg_print(IMSG_ERROR_NOPREFIX, &_imsg_ks_msg_table, imsg_msg::kMsgDefault);
            body();
            return 0;
        },
        kstest::env(settings));
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    Grown g;
    g.report = r.report;
    size_t start = r.err.find("Default:\n");
    EXPECT_NE(start, std::string::npos) << r.err;
    std::string rest = start == std::string::npos ? r.err : r.err.substr(start + 9);
    static const std::regex allocated(R"(allocated \(size ([0-9]+)\))");
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t end = rest.find('\n', pos);
        end = end == std::string::npos ? rest.size() : end + 1;
        std::string line = rest.substr(pos, end - pos);
        std::smatch m;
        if (line.find("(stg) ") == std::string::npos)
            g.err += line;
        else if (std::regex_search(line, m, allocated))
            g.sizes.push_back(std::stoi(m[1]));
        pos = end;
    }
    return g;
}

// The result, the text or "null" and whether *result was left alone.
void report_result(int n, char *p, char *sentinel)
{
    report(std::to_string(n) + "|" +
           (p == sentinel  ? "untouched"
            : p == nullptr ? "null"
                           : std::string(p)));
    if (p != sentinel)
        stg_free(p);
}

int grow_v(char **p, int start, int max, const void *msg, int num, ...)
{
    va_list ap;
    va_start(ap, num);
    int n = imsg_dynamic_len_vsnprintf(p, start, max, msg, num, ap);
    va_end(ap);
    return n;
}

const std::string kTooSmall = "Error, max buffer size %d passed to imsg_dynamic_len_vsnprintf() "
                              "is not sufficient to hold the string.\n";
const std::string kNullMessage = "noname: Error: IMSG Internal error (vsprintf/NOMSG) - NULL "
                                 "Message.\n";

std::string with(const std::string &format, int value)
{
    char text[512];
    std::snprintf(text, sizeof text, format.c_str(), value);
    return text;
}

struct GrowCase {
    const char *what;
    int start, max;
    std::string text;  // the argument of "%s"; "(null)" formats a null literal instead
    std::vector<int> sizes;
    std::string result;
    std::string err;
};

const std::string k40(40, 'f'), k16(16, 's');

// A text that does not fit gets its length + 1; a failed attempt (a null
// literal, printed at each attempt) the running size plus a fifth of the
// span, at least 1: a span below 5 still ends.
const GrowCase kGrowCases[] = {
    {"fits at once", 16, 1000, "abc", {16}, "3|abc", ""},
    {"40 characters", 16, 1000, k40, {16, 41}, "40|" + k40, ""},
    {"exactly the start size", 16, 1000, k16, {16, 17}, "16|" + k16, ""},
    {"no room to grow", 16, 16, k16, {16}, "-1|null", with(kTooSmall, 16)},
    {"needs more than the maximum", 16, 40, k40, {16}, "-1|null", with(kTooSmall, 40)},
    {"failing, span of 2",
     3,
     5,
     "(null)",
     {3, 4, 5},
     "-1|null",
     kNullMessage + kNullMessage + kNullMessage + with(kTooSmall, 5)},
    {"failing, span of 0", 7, 7, "(null)", {7}, "-1|null", kNullMessage + with(kTooSmall, 7)},
    {"failing, span of 20",
     10,
     30,
     "(null)",
     {10, 14, 18, 22, 26, 30},
     "-1|null",
     kNullMessage + kNullMessage + kNullMessage + kNullMessage + kNullMessage + kNullMessage +
         with(kTooSmall, 30)},
    {"maximum below the start",
     16,
     10,
     "abc",
     {},
     "-1|untouched",
     "ERROR im imsg_dynamic_len_vsnprintf(): passed max_size argument is greater than passed "
     "start_size argument, or start_size argument is less or equal to 0.\nmax_size = 10,\t"
     "start_size = 16\n"},
    {"start size 0",
     0,
     10,
     "abc",
     {},
     "-1|untouched",
     "ERROR im imsg_dynamic_len_vsnprintf(): passed max_size argument is greater than passed "
     "start_size argument, or start_size argument is less or equal to 0.\nmax_size = 10,\t"
     "start_size = 0\n"},
};

TEST(ImsgFmtGrowing, AttemptsGrowToTheTextWithinTheMaximum)
{
    for (bool variadic : {true, false})
        for (const GrowCase &c : kGrowCases) {
            Grown g = grow(
                [&] {
                    char sentinel[] = "";
                    char *p = sentinel;
                    bool null = c.text == "(null)";
                    const char *format = null ? nullptr : "%s";
                    int n = variadic ? imsg_dynamic_len_snprintf(&p, c.start, c.max, format, -1,
                                                                 c.text.c_str())
                                     : grow_v(&p, c.start, c.max, format, -1, c.text.c_str());
                    report_result(n, p, sentinel);
                },
                {});
            std::string what = std::string(c.what) + (variadic ? "" : ", va_list form");
            EXPECT_EQ(g.sizes, c.sizes) << what;
            EXPECT_EQ(g.report, c.result) << what;
            EXPECT_EQ(g.err, c.err) << what;
        }
}

// The variadic form starts tagging for the call, so with tagging enabled
// its result is the whole record, grown to its complete length (a second
// block: when that one fails, so does the call); the va_list form takes
// part only in what a surrounding call started.
TEST(ImsgFmtGrowing, VariadicFormTagsAndGrowsToTheWholeRecord)
{
    const std::string tagged = record("%s=%d\\n", "a!!5");
    for (bool variadic : {true, false})
        for (unsigned long fail : {0UL, 2UL}) {
            auto r = run_in_child(
                [&] {
                    char *p = nullptr;
                    imsg_get_app_name();
                    ks_seams_fail_allocation(fail);
                    int n = variadic
                                ? imsg_dynamic_len_snprintf(&p, 16, 1000, "%s=%d\n", -1, "a", 5)
                                : grow_v(&p, 16, 1000, "%s=%d\n", -1, "a", 5);
                    ks_seams_reset();
                    report_result(n, p, nullptr);
                    return 0;
                },
                kstest::env({"TESSEL_ENABLE_ATE_MESSAGES=True"}));
            std::string expected = !variadic   ? "4|a=5\n"
                                   : fail == 2 ? "-1|untouched"
                                               : std::to_string(tagged.size()) + "|" + tagged;
            EXPECT_EQ(r.report, expected) << variadic << " " << fail;
        }
}

// Each allocation of the formatter fails in turn: the call gives -1 with
// *result untouched, after the heap's message and the trace diagnostic
// naming the size; past the last, it succeeds.
TEST(ImsgFmtGrowing, EachFailingAllocationEndsTheCall)
{
    const int sizes[] = {16, 41};
    bool done = false;
    for (unsigned long n = 1; n <= 3 && !done; n++) {
        auto r = run_in_child(
            [&] {
                char sentinel[] = "";
                char *p = sentinel;
                imsg_get_app_name();  // initialised before the count starts
                ks_seams_fail_allocation(n);
                int result = imsg_dynamic_len_snprintf(&p, 16, 1000, "%s", -1, k40.c_str());
                bool pending = ks_seams_allocation_pending();
                ks_seams_reset();
                report_result(result, p, sentinel);
                return pending ? 2 : 0;
            },
            kstest::env({"TRACE_VERBOSITY=1", "TRACE_SUBSYS=ks/imsg"}));
        if (r.exit_code == 2) {
            EXPECT_EQ(r.report, "40|" + k40);
            done = true;
            continue;
        }
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.report, "-1|untouched") << "allocation " << n;
        EXPECT_EQ(r.err, "noname: Error: No more memory available.\n"
                         "ERROR in imsg_dynamic_len_vsnprintf(): cannot allocate a string of "
                         "size " +
                             std::to_string(sizes[n - 1]) + "\n")
            << "allocation " << n;
    }
    EXPECT_TRUE(done);
}

// ---------------------------------------------------------------------------
// The typed prefix

// Tuesday 2023-11-14 22:13:20.071 UTC.
constexpr timeval kNow = {1700000000, 71999};

struct TypeCase {
    int type;
    const char *setting;  // "" for none
    const char *prefix;
};

// The subsystem form is never used, whatever PRINT_SUBSYS says.
const TypeCase kTypeCases[] = {
    {IMSG_OK, "", ""},
    {IMSG_OK, "PRINT_SUBSYS_OK=1", "tool: Ok: "},
    {IMSG_OK_NOPREFIX, "PRINT_SUBSYS_OK=1", ""},
    {IMSG_BOX, "", ""},
    {IMSG_BOX, "PRINT_SUBSYS_OK=1", "tool: "},
    {IMSG_BOX_NOPREFIX, "", ""},
    {IMSG_WARNING, "", "tool: Warning: "},
    {IMSG_WARNING, "PRINT_SUBSYS=1", "tool: Warning: "},
    {IMSG_WARNING_NOPREFIX, "", ""},
    {IMSG_ERROR, "", "tool: Error: "},
    {IMSG_ERROR_NOPREFIX, "", ""},
    {IMSG_TRACE, "", ">>> 22:13:20.071 (tool): "},
    {IMSG_TRACE, "PRINT_SUBSYS=1", ">>> 22:13:20.071 (tool): "},
    {IMSG_TRACE_NOPREFIX, "", ""},
    {IMSG_LOG_ONLY, "", ""},
};

TEST(ImsgFmtType, EachTypeGetsItsPrefixBeforeTheMessage)
{
    for (const TypeCase &c : kTypeCases)
        for (bool catalogued : {false, true}) {
            std::vector<std::string> settings = {"TZ=UTC"};
            if (*c.setting != '\0')
                settings.push_back(c.setting);
            auto r = run_in_child(
                [&] {
                    imsg_set_app_name("/usr/bin/tool");
                    ks_seams_set_now(&kNow);
                    char buf[256];
                    int n = catalogued
                                ? imsg_snprintf_type(buf, sizeof buf, c.type, &_imsg_ks_msg_table,
                                                     imsg_msg::kMsgUnableToOpenFile, "f", "why")
                                : imsg_snprintf_type(buf, sizeof buf, c.type, "msg %d\n", -1, 7);
                    report(std::string(buf) + "|" + std::to_string(n));
                    return 0;
                },
                kstest::env(settings));
            std::string message = catalogued ? "Unable to open file \"f\":  why\n" : "msg 7\n";
            EXPECT_EQ(r.report, c.prefix + message + "|" + std::to_string(message.size()))
                << "type " << c.type << " " << c.setting;
            EXPECT_EQ(r.err, "");
        }
}

const std::string kNoRoom = "String buffer too small.\n";

// "tool: Error: " is 13 bytes: it needs 14 with its terminator.
TEST(ImsgFmtType, PrefixThatDoesNotFitIsReported)
{
    struct Row {
        const char *what;
        int type;
        size_t name_length;  // 0: "tool"
        int size;
        std::string report;
    };
    const Row rows[] = {
        {"one byte short", IMSG_ERROR, 0, 13, "-1"},
        {"room for the prefix only", IMSG_ERROR, 0, 14, "tool: Error: |6"},
        {"a long name in 10 bytes", IMSG_ERROR, 20, 10, "-1"},
        {"size 0", IMSG_OK, 0, 0, "-1"},
        {"a name beyond the module's buffer", IMSG_WARNING, 200000, 400000, "-1"},
        {"a long name that fits", IMSG_WARNING, 150000, 400000,
         std::string(150000, 'n') + ": Warning: msg 7\n|6"},
    };
    for (const Row &c : rows) {
        std::string name = c.name_length == 0 ? "tool" : std::string(c.name_length, 'n');
        auto r = run_in_child(
            [&] {
                imsg_set_app_name(name.c_str());
                std::vector<char> buf(static_cast<size_t>(c.size) + 1, '#');
                int n = imsg_snprintf_type(buf.data(), c.size, c.type, "msg %d\n", -1, 7);
                report(n < 0 ? std::to_string(n)
                             : std::string(buf.data()) + "|" + std::to_string(n));
                return 0;
            },
            kstest::env());
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.report, c.report) << c.what;
        EXPECT_EQ(r.err, c.report == "-1" ? name + ": Error: " + kNoRoom : "") << c.what;
    }
}

TEST(ImsgFmtType, UnknownTypeIsReportedAndGetsTheSystemPrefix)
{
    auto r = run_in_child(
        [] {
            char buf[256];
            int n = imsg_snprintf_type(buf, sizeof buf, 11, "msg %d\n", -1, 7);
            report(std::string(buf) + "|" + std::to_string(n));
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report, "System message: msg 7\n|6");
    std::regex unknown("noname: Error: Unknown message type 11 in file imsg\\.cpp at line "
                       "[0-9]+\n");
    EXPECT_TRUE(std::regex_match(r.err, unknown)) << r.err;
}

}  // namespace
