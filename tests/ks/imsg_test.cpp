// The message core in real child processes: each case prints on the real
// descriptors 1 and 2 of a fresh process, with its own environment.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// LeakSanitizer, in the sanitizer build, tells whether a child lost memory.
#if defined(__SANITIZE_ADDRESS__)
#define KS_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The call of __has_feature sits in an #if of its own because a preprocessor that lacks it could
// not parse the call in the same condition as the defined() test, even where that test is false.
#define KS_TEST_LEAK_CHECK 1
#endif
#endif
#ifdef KS_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "child.h"
#include "files.h"
#include "ks/clp.h"
#include "ks/imsg.h"
#include "ks/stg_heap.h"
#include "ks_msg.h"
#include "ks_seams.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

// Both streams are compared whole, so an empty out or err also demands that nothing reached that
// descriptor.
struct PrefixCase {
    int type;
    const char *setting;  // "" for none
    const char *out;
    const char *err;
};

// The application name is set from a path; the message is "text 7\n".
const PrefixCase prefix_cases[] = {
    {IMSG_OK, "", "text 7\n", ""},
    {IMSG_OK, "PRINT_SUBSYS=1", "text 7\n", ""},
    {IMSG_OK, "PRINT_SUBSYS_OK=1", "tool: Ok: text 7\n", ""},
    {IMSG_OK_NOPREFIX, "PRINT_SUBSYS_OK=1", "text 7\n", ""},
    {IMSG_BOX, "", "text 7\n", ""},
    {IMSG_BOX, "PRINT_SUBSYS_OK=1", "tool: text 7\n", ""},
    {IMSG_BOX_NOPREFIX, "PRINT_SUBSYS_OK=1", "text 7\n", ""},
    {IMSG_WARNING, "", "", "tool: Warning: text 7\n"},
    {IMSG_WARNING, "PRINT_SUBSYS=1", "", "tool: Warning: text 7\n"},
    {IMSG_WARNING_NOPREFIX, "PRINT_SUBSYS_OK=1", "", "text 7\n"},
    {IMSG_ERROR, "", "", "tool: Error: text 7\n"},
    {IMSG_ERROR, "PRINT_SUBSYS_OK=1", "", "tool: Error: text 7\n"},
    {IMSG_ERROR_NOPREFIX, "", "", "text 7\n"},
    {IMSG_TRACE_NOPREFIX, "PRINT_SUBSYS_OK=1", "", "text 7\n"},
    {IMSG_LOG_ONLY, "", "", ""},
    {IMSG_LOG_ONLY, "IMSG_DUP_OUTPUT=1", "", "text 7\n"},
};

// OK and box messages go to standard output, warnings, errors and traces to standard error.
// PRINT_SUBSYS=1 alone leaves an OK message bare; it takes PRINT_SUBSYS_OK=1 to give "tool: Ok:
// text 7". The NOPREFIX types stay bare under that setting too, and a log-only message shows
// nowhere until IMSG_DUP_OUTPUT=1 sends it to standard error.
TEST(ImsgPrint, EachTypeGoesToItsStreamWithItsPrefix)
{
    for (const auto &c : prefix_cases) {
        std::vector<std::string> settings;
        if (*c.setting)
            settings.push_back(c.setting);
        auto r = run_in_child(
            [&] {
                imsg_set_app_name("/usr/bin/tool");
                // The -1 in the place of a message number says that the argument before it is the
                // format itself and not a message table. The later cases use it in the same way.
                imsg_print(c.type, "text %d\n", -1, 7);
                return 0;
            },
            kstest::env(settings));
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.out, c.out) << "type " << c.type << " " << c.setting;
        EXPECT_EQ(r.err, c.err) << "type " << c.type << " " << c.setting;
    }
}

// The clock is the real one here, so the stamp is matched by its shape alone. The raw string hands
// \n to the regex as an escape, which matches the line's newline, and regex_match demands that
// standard error holds nothing else.
TEST(ImsgPrint, TraceLineCarriesTimeStampAndName)
{
    auto r = run_in_child(
        [] {
            imsg_set_app_name("tool");
            imsg_print(IMSG_TRACE, "step %s\n", -1, "one");
            return 0;
        },
        kstest::env());
    EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(>>> \d\d:\d\d:\d\d\.\d\d\d \(tool\): step one\n)")))
        << r.err;
}

// The first message of a process must see the environment: initialisation
// comes before the prefix is built.
TEST(ImsgPrint, FirstMessageOfProcessHonoursTheEnvironment)
{
    auto r = run_in_child(
        [] {
            // Nothing in the child touches the library before this print, so the print itself has
            // to initialise the core. With no application name set, the prefix says "noname".
            imsg_print(IMSG_OK, "hello\n", -1);
            return 0;
        },
        kstest::env({"PRINT_SUBSYS_OK=1"}));
    EXPECT_EQ(r.out, "noname: Ok: hello\n");

    r = run_in_child(
        [] {
            // Here the first call is a setter. The initialisation that the environment requires
            // must not undo the suppression, or "hello" would come out with a prefix. The previous
            // value leaves as the exit code, and 0 means that prefixes were not suppressed at the
            // start.
            int previous = imsg_suppress_prefix(1);
            imsg_print(IMSG_ERROR, "hello\n", -1);
            imsg_suppress_prefix(0);
            imsg_print(IMSG_ERROR, "again\n", -1);
            return previous;
        },
        kstest::env({"PRINT_SUBSYS_OK=1"}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "hello\nnoname: Error: again\n");
}

TEST(ImsgPrint, CataloguedMessageUsesTheTableText)
{
    auto r = run_in_child(
        [] {
            imsg_set_app_name("tool");
            // The table and the number replace the literal format, and the arguments fill the
            // catalogued text "Unable to open %s: %s". Error number 2 is ENOENT, which gives the
            // "No such file or directory" at the end.
            imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgUnableToOpen, "/x/y", imsg_strerror(2));
            imsg_print_shared(IMSG_WARNING, "ks/list", &_ks_ks_msg_table, ks_msg::kMsgUnexpectedError);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.err, "tool: Error: Unable to open /x/y: No such file or directory\n"
                     "tool: Warning: Unexpected error.\n");
}

TEST(ImsgPrint, MessageLongerThanTheFirstBufferIsWrittenWhole)
{
    // Three sizes lie within one byte of 16384 and one far beyond it. The line also holds the 12
    // characters of "noname: Ok: " and the closing bar and newline, so a text of 16383 makes a
    // line of 16397 characters. The bar shows at once whether the end of the text was cut.
    for (size_t size : {16383u, 16384u, 16385u, 100000u}) {
        std::string big(size, 'x');
        auto r = run_in_child(
            [&] {
                imsg_print(IMSG_OK, "%s|\n", -1, big.c_str());
                // A short message between two long ones shows that nothing of the longer text is
                // left behind it, and that a long message still comes out whole afterwards.
                imsg_print(IMSG_OK, "%s\n", -1, "short");
                imsg_print(IMSG_OK, "%s|\n", -1, big.c_str());
                return 0;
            },
            kstest::env({"PRINT_SUBSYS_OK=1"}));
        std::string line = "noname: Ok: " + big + "|\n";
        EXPECT_EQ(r.out, line + "noname: Ok: short\n" + line) << size;
    }
}

TEST(ImsgPrint, BadMessagesAreReportedWithoutCrashing)
{
    auto r = run_in_child(
        [] {
            // The diagnostics name the table by its address in decimal. The child reports that
            // address, and the expected text is put together from it at run time.
            report(std::to_string(reinterpret_cast<long>(&_ks_ks_msg_table)));
            imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 44);
            imsg_print(IMSG_WARNING, &_ks_ks_msg_table, -2);
            imsg_print(IMSG_OK, nullptr, -1);
            imsg_print(IMSG_OK, nullptr, 3);
            imsg_print(IMSG_OK, "end\n", -1);
            return 0;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    // For 44 and -2 the diagnostic is a complete line, but the message around it has no text and
    // leaves its bare prefix without a newline. The next diagnostic therefore continues on the
    // same line, as in "noname: Error: noname: Error: IMSG ...". A null message with number -1 and
    // one with number 3 are reported by different steps, so their texts differ.
    EXPECT_EQ(r.err, "noname: Error: IMSG Internal error (vsprintf) - tbl " + r.report +
                         ", num 44.\nnoname: Error: "
                         "noname: Error: IMSG Internal error (vsprintf) - tbl " + r.report +
                         ", num -2.\nnoname: Warning: "
                         "noname: Error: IMSG Internal error (vsprintf/NOMSG) - NULL Message.\n"
                         "noname: Error: IMSG Internal error (print_sharedv) - tbl 0, num 3.\n");
    // The two null messages were of type OK and must have left nothing on standard output, and the
    // core must still print after four bad calls.
    EXPECT_EQ(r.out, "end\n");
}

// Every type outside 0..10 is unknown, negative ones included: reported,
// then printed as an error with the "System message: " prefix.
TEST(ImsgPrint, TypeOutsideTheTableIsReportedAndPrintedAsError)
{
    // The values -1 and 11 are the nearest neighbours of the valid range; INT_MIN and INT_MAX
    // would show a range check that overflows or tests one side alone.
    for (int type : {-1, -6, INT_MIN, 11, 42, INT_MAX}) {
        auto r = run_in_child(
            [&] {
                imsg_print(type, "hello %d\n", -1, 1);
                // Called directly, the dispatch step sends a text of unknown type to standard
                // error without a prefix and without a second diagnostic: the pattern below has
                // room for one "Unknown message type" line per child.
                imsg_dispatch_out_fn(nullptr, type, nullptr, "routed\n");
                return 0;
            },
            kstest::env());
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        std::regex expected("noname: Error: Unknown message type " + std::to_string(type) +
                            R"( in file imsg\.cpp at line \d+\nSystem message: hello 1\nrouted\n)");
        EXPECT_TRUE(std::regex_match(r.err, expected)) << type << "\n" << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The unknown-type diagnostic is printed while the outer message's prefix is
// being built, and here its output procedure prints again: both nested
// messages come out whole with their own prefixes, and the outer message
// still follows with the system prefix, routed as an error.
void nested_error_proc(void *, const char *text)
{
    // The brackets mark where each call begins and ends, so the report shows both the order of the
    // calls and that each text arrived in one piece.
    report(std::string("[") + text + "]");
    // The test on the text keeps the nested print to the diagnostic; the outer message arrives
    // here later and must not cause another. The nested message is a warning, whose procedure is
    // unchanged, so it goes to standard error and does not come back into this function.
    if (std::strstr(text, "Unknown message type") != nullptr)
        imsg_print(IMSG_WARNING, "nested\n", -1);
}

TEST(ImsgPrint, ProcedureThatPrintsDuringTheUnknownTypeDiagnostic)
{
    auto r = run_in_child(
        [] {
            imsg_out_fn_t procs[IMSG_TYPE_COUNT];
            // The procedures in force are fetched first so that the error entry alone changes when
            // the whole array is set again. The other types keep their usual output.
            imsg_get_redirect_procs(IMSG_TYPE_COUNT, procs, nullptr);
            procs[IMSG_ERROR] = nested_error_proc;
            imsg_set_redirect_procs(procs, IMSG_TYPE_COUNT, nullptr);
            imsg_print(99, "hello\n", -1);
            return 0;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    // The procedure is called twice, for the diagnostic and then for the outer message, which has
    // type 99 and still arrives at the error entry. The nested warning is missing from this report
    // and is looked for on standard error below.
    EXPECT_TRUE(std::regex_match(
        r.report, std::regex(R"(\[noname: Error: Unknown message type 99 in file imsg\.cpp at line \d+\n\]\[System message: hello\n\])")))
        << r.report;
    EXPECT_EQ(r.err, "noname: Warning: nested\n");
}

// An output procedure is a plain function and cannot capture the test's string, so the string is
// reached through this pointer. It refers to a local of the one test that sets it and must not be
// used after that test ends.
std::string *big_text;

void nested_big_proc(void *, const char *text)
{
    // The text still belongs to the outer print while the procedure runs. Its content is copied
    // before the nested print so that it can be compared afterwards with what the same pointer
    // then shows.
    std::string before = text;
    // Longer than any buffer so far: a shared buffer would be reallocated
    // under the outer text.
    imsg_print(IMSG_ERROR_NOPREFIX, "%s\n", -1, big_text->c_str());
    report(before == text ? "intact:" + before : "changed:" + std::string(text));
}

TEST(ImsgPrint, NestedPrintFormatsIntoItsOwnBuffer)
{
    std::string big(50000, 'n');
    big_text = &big;
    auto r = run_in_child(
        [] {
            // An array of one replaces the procedure of the first type alone, which receives the
            // outer IMSG_OK message. The nested print has the type IMSG_ERROR_NOPREFIX, so its
            // 50000 characters go to standard error and do not enter the procedure again.
            imsg_out_fn_t procs[1] = {nested_big_proc};
            imsg_set_redirect_procs(procs, 1, nullptr);
            imsg_print(IMSG_OK, "outer %d\n", -1, 1);
            return 0;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "intact:outer 1\n");
    EXPECT_EQ(r.err, big + "\n");
}

// The heap tracing of the storage module: every allocation and release
// made outside a print prints a trace line.
const std::vector<std::string> kHeapTracing = {"TRACE_VERBOSITY=5", "TRACE_SUBSYS=ks/stg"};

// Splits without the newlines: "a\nb\n" gives two lines and no empty third one, and a last line
// without a newline is kept. Empty text gives an empty vector, so a caller must check the size
// before it uses back().
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Fits a line without its newline, as lines_of returns it. It expects the default name, so it
// holds for children that set no application name.
const std::regex kHeapTraceLine(
    R"(>>> \d\d:\d\d:\d\d\.\d\d\d \(noname\): \(stg\) Heap block 0x[0-9A-F]+: .*)");

// With heap tracing, growing the print buffer for a long message prints a
// trace line between the message's two passes: the second pass still uses
// the message's own prefix, not the trace line's.
TEST(ImsgPrint, SecondPassAfterANestedTracePrintKeepsItsPrefix)
{
    std::string big(20000, 'w');
    auto r = run_in_child(
        [&] {
            imsg_print(IMSG_WARNING, "%s\n", -1, big.c_str());
            return 0;
        },
        kstest::env(kHeapTracing));
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    auto lines = lines_of(r.err);
    // Two lines are the least that can show the case, one trace line and the message. The check
    // stops the test before back() could be called on an empty vector.
    ASSERT_GE(lines.size(), 2u) << r.err;
    // The message must be the last line, because the buffer grows before the second pass writes
    // it. The comparison is made inside EXPECT_TRUE, with 80 characters shown, so that a failure
    // does not print 20000 of them twice.
    EXPECT_TRUE(lines.back() == "noname: Warning: " + big) << lines.back().substr(0, 80);
    bool grown = false;
    // The bound leaves out the last line, which is the message. Every line before it has to be a
    // heap trace line, and at least one must tell of a reallocation; without that the nested print
    // between the passes would not have happened and the test would prove nothing.
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        EXPECT_TRUE(std::regex_match(lines[i], kHeapTraceLine)) << lines[i].substr(0, 80);
        grown = grown || lines[i].find("reallocated as") != std::string::npos;
    }
    EXPECT_TRUE(grown) << "no trace line of the buffer's growth:\n" << r.err.substr(0, 2000);
}

// With heap tracing, each copy of a prefix word prints a trace line whose
// own prefix asks for the words while they are being loaded: they are
// loaded once, and no copy is lost (told by LeakSanitizer, which the
// sanitizer build has).
TEST(ImsgPrint, PrefixWordsAreLoadedOnceUnderHeapTracing)
{
    auto r = run_in_child(
        [] {
            // The first print loads the prefix words, the second finds them loaded. A wrong or
            // half-loaded word would show in one of the two messages compared below.
            imsg_print(IMSG_WARNING, "w\n", -1);
            imsg_print(IMSG_ERROR, "e\n", -1);
#ifdef KS_TEST_LEAK_CHECK
            // The check has to run inside the child, whose heap is the one in question. This form
            // returns a nonzero value for a leak and lets the process go on, so the result can
            // still be reported.
            report(__lsan_do_recoverable_leak_check() == 0 ? "no leak" : "leak");
#endif
            return 0;
        },
        kstest::env(kHeapTracing));
    ASSERT_EQ(r.exit_code, 0) << describe(r);
#ifdef KS_TEST_LEAK_CHECK
    EXPECT_EQ(r.report, "no leak") << r.err;
#endif
    // What remains without the trace lines must be exactly the two messages, once each and in
    // order. A trace line with a damaged prefix would not match the pattern and would be left here
    // as well.
    std::vector<std::string> messages;
    for (const auto &line : lines_of(r.err))
        if (!std::regex_match(line, kHeapTraceLine))
            messages.push_back(line);
    EXPECT_EQ(messages, (std::vector<std::string>{"noname: Warning: w", "noname: Error: e"}))
        << r.err;
}

// The formatting step alone, with a literal format.
int format_alone(char **result, int type, const char *prefix, const char *stamp, const char *format,
                 ...)
{
    va_list ap;
    va_start(ap, format);
    // The literal format travels in the table's parameter. The number -1 marks it as text, so the
    // cast pointer is not used as a table. "app" and "sub" are the texts for the name slots of the
    // prefix.
    int n = imsg_print_sharedv_util(result, type, prefix, stamp, "app", "sub",
                                    reinterpret_cast<const ks_msg_table_t *>(format), -1, ap);
    va_end(ap);
    return n;
}

// One call of the formatting step: the prefix is itself a format, whose slots take the stamp, the
// application name and the subsystem.
struct AloneCase {
    int type;
    const char *prefix;
    const char *stamp;  // null: none given
    const char *expected;
};

// A trace prefix always takes three texts, an empty stamp when none is
// given; other prefixes ignore the stamp.
const AloneCase alone_cases[] = {
    {IMSG_TRACE, ">>> %s (%s/%s): ", "12:00:00.000", ">>> 12:00:00.000 (app/sub): x 1"},
    {IMSG_TRACE, ">>> %s (%s/%s): ", nullptr, ">>>  (app/sub): x 1"},
    {IMSG_TRACE, ">>> %s (%s): ", nullptr, ">>>  (app): x 1"},
    {IMSG_WARNING, "%s/%s: ", "12:00:00.000", "app/sub: x 1"},
    {IMSG_WARNING, "%s/%s: ", nullptr, "app/sub: x 1"},
    {IMSG_OK, "", nullptr, "x 1"},
};

TEST(ImsgPrint, FormattingStepAloneFillsEachPrefixSlot)
{
    for (const auto &c : alone_cases) {
        auto r = run_in_child(
            [&] {
                char *text = nullptr;
                // The result counts the message without its prefix: "x %d" with 1 gives "x 1", so
                // each row expects 3 although the whole text is longer. In the row with the prefix
                // ">>> %s (%s): " the third text has no slot and is dropped, as printf ignores
                // surplus arguments.
                int n = format_alone(&text, c.type, c.prefix, c.stamp, "x %d", 1);
                report(std::string(text) + "|" + std::to_string(n));
                return 0;
            },
            kstest::env());
        EXPECT_EQ(r.report, std::string(c.expected) + "|3")
            << c.type << " " << c.prefix << " " << (c.stamp ? c.stamp : "(none)") << "\n"
            << describe(r);
    }
}

TEST(ImsgSettings, AppNameTakesTheLastPathPartAndMayBeItsOwnValue)
{
    auto r = run_in_child(
        [] {
            report(std::string(imsg_get_app_name()) + "|");
            imsg_set_app_name("/usr/bin/tool");
            report(std::string(imsg_get_app_name()) + "|");
            // The argument is the pointer that the getter has just returned. A setter that let go
            // of the old name before it had read the new one would lose the name here.
            imsg_set_app_name(imsg_get_app_name());  // the current name itself
            report(std::string(imsg_get_app_name()) + "|");
            // Printed before the name is reset, so the prefix proves that messages use the name
            // that survived being set to itself.
            imsg_print(IMSG_WARNING, "w\n", -1);
            imsg_set_app_name(nullptr);
            report(std::string(imsg_get_app_name()) + "|");
            return 0;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "noname|tool|tool|noname|");
    EXPECT_EQ(r.err, "tool: Warning: w\n");
}

TEST(ImsgSettings, FlagsReturnThePreviousValueAndPathsKeepTheirRules)
{
    testsupport::TempDir dir;
    testsupport::write_file(dir / "errnum", "x");
    auto r = run_in_child(
        [&] {
            // PRINT_SUBSYS=1 makes the first call return 1, and the second returns the 1 just set.
            // Suppression starts at 0, so its two calls return 0 and then 1. Together they are the
            // "1101" that opens the report.
            for (int on : {1, 0})
                report(std::to_string(imsg_output_subsys(on)));
            for (int on : {1, 0})
                report(std::to_string(imsg_suppress_prefix(on)));
            report("|");
            // The name of a file that does not exist is refused and the default stays. The
            // existing file is taken, and a null pointer brings the default back.
            imsg_set_errnum_file((dir / "missing").c_str());
            report(std::string(ks_seams_errnum_file()) + "|");
            imsg_set_errnum_file((dir / "errnum").c_str());
            // The temporary directory has another name in each run, so the child compares the path
            // itself and reports a fixed word.
            report(std::string(ks_seams_errnum_file()) == dir / "errnum" ? "set|" : "not set|");
            imsg_set_errnum_file(nullptr);
            imsg_set_message_home("/m");
            report(std::string(ks_seams_errnum_file()) + "|" + ks_seams_message_home() + "|");
            imsg_set_message_home(nullptr);
            report(ks_seams_message_home());
            return 0;
        },
        kstest::env({"PRINT_SUBSYS=1"}));
    EXPECT_EQ(r.report, "1101|errnum.imsg|set|errnum.imsg|/m|/opt/velden/tessel");
}

struct TraceCase {
    const char *verbosity;  // null: unset
    const char *subsys;     // null: unset
    const char *asked;
    int level;
    int expected;
};

// A subsystem is traced when the level is not above the verbosity and the list is "*" or has the
// name as a whole entry between colons. With verbosity 2, level 2 is traced and level 3 is not.
// "ks/sys" and "sysutl" are mere parts of "ks/sysutl" and do not count, while "ks/xy" before
// "ks/x" must not end the search. A verbosity that is unset or not a number counts as 0.
const TraceCase trace_cases[] = {
    {"2", "*", "ks/any", 0, 1},
    {"2", "*", "ks/any", 2, 1},
    {"2", "*", "ks/any", 3, 0},
    {"1", "ks/imsg:ks/sysutl", "ks/sysutl", 1, 1},
    {"1", "ks/imsg:ks/sysutl", "ks/imsg", 1, 1},
    {"1", "ks/imsg:ks/sysutl", "ks/sys", 1, 0},
    {"1", "ks/imsg:ks/sysutl", "sysutl", 1, 0},
    {"1", "ks/imsg:ks/sysutl", "ks/imsg", 2, 0},
    {"1", "ks/sysutl", "ks/sys", 1, 0},
    {"1", "a:ks/x:b", "ks/x", 1, 1},
    {"1", "ks/xy:ks/x", "ks/x", 1, 1},
    {nullptr, nullptr, "s", 0, 0},
    {nullptr, "s", "s", 0, 1},
    {nullptr, "s", "s", 1, 0},
    {"abc", "*", "s", 0, 1},
    {"abc", "*", "s", 1, 0},
    {"3", "", "s", 1, 0},
    {"3", nullptr, "s", 1, 0},
};

TEST(ImsgTrace, DecisionFollowsVerbosityAndWholeSubsystemNames)
{
    for (const auto &c : trace_cases) {
        std::vector<std::string> settings;
        // A null field adds no entry, so the variable is truly unset in the child and not merely
        // empty.
        if (c.verbosity)
            settings.push_back(std::string("TRACE_VERBOSITY=") + c.verbosity);
        if (c.subsys)
            settings.push_back(std::string("TRACE_SUBSYS=") + c.subsys);
        // The decision itself is the child's exit code, which works because it is 0 or 1.
        auto r = run_in_child([&] { return imsg_should_trace(c.asked, c.level); },
                              kstest::env(settings));
        EXPECT_EQ(r.exit_code, c.expected)
            << (c.verbosity ? c.verbosity : "-") << " " << (c.subsys ? c.subsys : "-") << " "
            << c.asked << " " << c.level;
    }
}

// The heap asks whether it is traced while it decides its mode, before any
// block of its own exists: a long list of subsystems still counts whole.
TEST(ImsgTrace, LongSubsystemListIsReadWholeWhileTheHeapDecides)
{
    // The wanted name stands behind 6000 other characters, so a reader that cut the list at a
    // fixed shorter length would miss it and answer that the heap is not traced.
    const std::string list = std::string(6000, 'x') + ":ks/stg";
    auto r = run_in_child(
        [] {
            void *p = stg_malloc(8);  // the heap's first block: it decides its mode here
            stg_free(p);
            return imsg_should_trace("ks/stg", 5);
        },
        kstest::env({"TRACE_VERBOSITY=5", "TRACE_SUBSYS=" + list}));
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    // The trace line of the 8-byte block shows that the heap came to the right decision for its
    // very first block; the exit code alone would show only a later answer.
    EXPECT_NE(r.err.find("allocated (size 8)"), std::string::npos) << r.err;
}

TEST(ImsgTrace, IdiomPrintsOnlyTracedSubsystems)
{
    auto r = run_in_child(
        [] {
            // Before the first decision the verbosity reads 32767, so the cheap comparison in the
            // loop passes for level 2 and lets imsg_should_trace decide. That call settles the
            // value, which is 4 in the second report.
            report(std::to_string(imsg_get_desired_verbosity()) + "|");
            for (const char *subsys : {"ks/list", "ks/stg", "ks/date"})
                if (imsg_get_desired_verbosity() >= 2 && imsg_should_trace(subsys, 2))
                    imsg_print(IMSG_TRACE_NOPREFIX, "traced %s\n", -1, subsys);
            report(std::to_string(imsg_get_desired_verbosity()));
            return 0;
        },
        kstest::env({"TRACE_VERBOSITY=4", "TRACE_SUBSYS=ks/stg:ks/date"}));
    EXPECT_EQ(r.err, "traced ks/stg\ntraced ks/date\n");
    EXPECT_EQ(r.report, "32767|4");

    // Untraced: after the first decision the cheap test is false.
    r = run_in_child(
        [] {
            // The full question must come first, since the cheap test is still true before any
            // decision. The exit code holds both answers: 10 or more would mean that the subsystem
            // is traced, 1 that the cheap test alone still passes, and 0 that both are false.
            int first = imsg_should_trace("ks/list", 1);
            return first * 10 + (imsg_get_desired_verbosity() >= 1);
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0);
}

// The same call is made in two processes, because tracing is decided by the environment. Without
// tracing the recorded command keeps its default text; with ks/imsg traced at level 1 it becomes
// the last part of the path, "first".
TEST(ImsgTrace, SettingTheNameRecordsTheCommandWhenTraced)
{
    auto r = run_in_child(
        [] {
            imsg_set_app_name("/bin/first");
            report(std::string(clp_get_command()) + "|");
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report, "No command|");
    r = run_in_child(
        [] {
            imsg_set_app_name("/bin/first");
            report(clp_get_command());
            return 0;
        },
        kstest::env({"TRACE_VERBOSITY=1", "TRACE_SUBSYS=ks/imsg"}));
    EXPECT_EQ(r.report, "first");
}

TEST(ImsgCapture, CataloguedMessagesAreRecordedOncePerMessage)
{
    testsupport::TempDir dir;
    std::string big(20000, 'b');
    auto r = run_in_child(
        [&] {
            // The capture file's name ends in the number of the process that writes it, so the
            // child reports its own for the parent to find "cap.<number>".
            report(std::to_string(getpid()));
            // The value of 20000 characters makes the message need a second formatting pass, which
            // must not add a second record.
            imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgUnableToOpen, big.c_str(), "why");
            imsg_print(IMSG_OK, "literal\n", -1);
            imsg_print(IMSG_OK, &_ks_ks_msg_table, ks_msg::kMsgNewline);
            return 0;
        },
        kstest::env({"TESSEL_IMSG_CAPTURE_LOG=" + (dir / "cap")}));
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    // The file holds the texts before their values are filled in, so the long value does not
    // appear. Each record ends with the newline of its own text and one more. The literal message
    // belongs to no table and is not recorded.
    EXPECT_EQ(testsupport::read_file(dir / ("cap." + r.report)),
              "## library : subsys : msg ID : msg text\n"
              "ks_lib : ks : 6 : Unable to open %s: %s\n\n"
              "ks_lib : ks : 3 : \n\n");
    EXPECT_EQ(r.out, "literal\n\n");
}

// With heap tracing, the first look-up of a library's catalog copies the
// library's name and so prints a trace line while the message is being
// formatted: that nested print does not end the capture of the message
// around it.
TEST(ImsgCapture, NestedTracePrintDoesNotEndTheCaptureOfItsMessage)
{
    testsupport::TempDir dir;
    auto r = run_in_child(
        [&] {
            report(std::to_string(getpid()));
            static const char *const texts[] = {"other %s\n"};
            static const int16_t numbers[] = {4};
            // A table made here belongs to a library whose catalog has not been looked up in this
            // process, so the first print has to do it. The message is asked for by its index 0
            // and recorded under the 4 from the numbers array.
            const ks_msg_table_t other = {"kslib_other", "other", 1, 1, texts, numbers};
            imsg_print(IMSG_ERROR, &other, 0, "first");
            imsg_print(IMSG_ERROR, &other, 0, "second");
            return 0;
        },
        kstest::env({"TESSEL_IMSG_CAPTURE_LOG=" + (dir / "cap"), kHeapTracing[0],
                     kHeapTracing[1]}));
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    std::vector<std::string> recorded;
    for (const auto &line : lines_of(testsupport::read_file(dir / ("cap." + r.report))))
        if (line.rfind("kslib_other", 0) == 0)
            recorded.push_back(line);
    // One record for each of the two prints, the first with the look-up inside it and the second
    // without. They are equal because the format is recorded and not "first" or "second".
    EXPECT_EQ(recorded, (std::vector<std::string>{"kslib_other : other : 4 : other %s",
                                                  "kslib_other : other : 4 : other %s"}));
}

TEST(ImsgFormat, TaggedRecordShowsIdentificationFormatAndValues)
{
    auto r = run_in_child(
        [] {
            imsg_print(IMSG_OK, "%s=%d\n", -1, "a", 5);
            // The width 4 is used up by the star and shows as the padding of "xy  ", and the
            // doubled percent sign takes no value, so five arguments give four values. The cast
            // gives the null argument the pointer type that %s reads.
            imsg_print(IMSG_OK, "%-*s|%5.1f%%%lu %s\n", -1, 4, "xy", 2.5, 7UL, (const char *)nullptr);
            // The tab in the value comes out as a backslash and a t, just as the newline of the
            // format does in TAG_RAW, so neither breaks up the lines of the record.
            imsg_print(IMSG_OK, &_ks_ks_msg_table, ks_msg::kMsgLabelledLine, "p", "t\tx");
            return 0;
        },
        kstest::env({"TESSEL_ENABLE_ATE_MESSAGES=tRUE"}));
    EXPECT_EQ(r.out,
              "\nTAG_ID:no subsys!!-1!!-1:END_ID\nTAG_RAW:%s=%d\\n:END_RAW\n"
              "TAG_VALUES:a!!5:END_VALUES\n"
              "\nTAG_ID:no subsys!!-1!!-1:END_ID\nTAG_RAW:%-*s|%5.1f%%%lu %s\\n:END_RAW\n"
              "TAG_VALUES:xy  !!  2.5!!7!!<<<NULL STRING>>>:END_VALUES\n"
              "\nTAG_ID:ks!!5!!7:END_ID\nTAG_RAW:%s: %s\\n:END_RAW\n"
              "TAG_VALUES:p!!t\\tx:END_VALUES\n");
}

// Mode "always" tags even when the setting is off, also as the very first
// call of the process (initialisation must not undo it), and then leaves
// tagging off again.
TEST(ImsgFormat, AlwaysModeTagsAndRestoresTheSetting)
{
    auto r = run_in_child(
        [] {
            char buf[512];
            imsg_snprintf_taggable(IMSG_TAG_ALWAYS, buf, sizeof buf, "%s=%d\n", -1, "a", 5);
            report(buf);
            report(std::to_string(imsg_ate_tagging_is_enabled()) + "|");
            imsg_snprintf_taggable(IMSG_TAG_PLAIN, buf, sizeof buf, "%s=%d\n", -1, "a", 5);
            report(buf);
            // The star takes 8 as the width, so "name" is padded with four blanks and the blank of
            // the format makes the fifth.
            imsg_sprintf(buf, "%-*s %s (%s)\n", -1, 8, "name", "1.0", "date");
            report(buf);
            // A size of 8 leaves room for seven characters and the terminating null. The result is
            // the length of the whole text, 10, as with the standard snprintf.
            int n = imsg_snprintf(buf, 8, "%s", -1, "0123456789");
            report(std::string(buf) + "|" + std::to_string(n));
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report,
              "\nTAG_ID:no subsys!!-1!!-1:END_ID\nTAG_RAW:%s=%d\\n:END_RAW\n"
              "TAG_VALUES:a!!5:END_VALUES\n0|a=5\nname     1.0 (date)\n0123456|10");
}

// Gives imsg_vsnprintf the argument list it needs, so that the table below can call it like the
// variadic functions.
int plain_vsnprintf(char *buf, int size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = imsg_vsnprintf(buf, size, format, -1, ap);
    va_end(ap);
    return n;
}

const char kTagged[] = "\nTAG_ID:no subsys!!-1!!-1:END_ID\nTAG_RAW:%s=%d\\n:END_RAW\n"
                       "TAG_VALUES:a!!5:END_VALUES\n";

// What a call needs for a tagged record: nothing makes it tag, the setting makes it tag, or it
// tags in either case.
enum Tagged { never, when_enabled, always };

// The lambdas capture nothing and so convert to this plain function pointer, which lets calls with
// different parameters stand in one table.
struct TagCase {
    const char *call;
    int (*format)(char *buf);  // "%s=%d\n" of "a" and 5, into 512 bytes
    Tagged tagged;
};

// A message is tagged when tagging is both enabled and started: with the
// setting on, the taggable calls tag and the plain ones, which start
// nothing, give the text. A size of 0 is no bound, for a tagged record too.
const TagCase tag_cases[] = {
    {"imsg_snprintf", [](char *b) { return imsg_snprintf(b, 512, "%s=%d\n", -1, "a", 5); },
     when_enabled},
    {"taggable, size 0",
     [](char *b) { return imsg_snprintf_taggable(IMSG_TAG_TAGGABLE, b, 0, "%s=%d\n", -1, "a", 5); },
     when_enabled},
    {"always, size 0",
     [](char *b) { return imsg_snprintf_taggable(IMSG_TAG_ALWAYS, b, 0, "%s=%d\n", -1, "a", 5); },
     always},
    {"plain",
     [](char *b) { return imsg_snprintf_taggable(IMSG_TAG_PLAIN, b, 512, "%s=%d\n", -1, "a", 5); },
     never},
    {"imsg_vsnprintf", [](char *b) { return plain_vsnprintf(b, 512, "%s=%d\n", "a", 5); }, never},
    {"imsg_sprintf", [](char *b) { return imsg_sprintf(b, "%s=%d\n", -1, "a", 5); }, never},
};

TEST(ImsgFormat, TaggingNeedsTheSettingAndAStartedCall)
{
    for (bool enabled : {true, false})
        for (const auto &c : tag_cases) {
            auto r = run_in_child(
                [&] {
                    // The initial text would come back in the report if a call wrote nothing, as a
                    // size of 0 might lead it to do.
                    char buf[512] = "untouched";
                    int n = c.format(buf);
                    report(std::string(buf) + "|" + std::to_string(n));
                    return 0;
                },
                kstest::env(enabled ? std::vector<std::string>{"TESSEL_ENABLE_ATE_MESSAGES=True"}
                                    : std::vector<std::string>{}));
            // With the setting off, imsg_snprintf must give "a=5", a newline and the length 4;
            // with it on, the whole record and the record's length. The returned count thus
            // follows what was written and not the untagged text.
            bool tagged = c.tagged == always || (c.tagged == when_enabled && enabled);
            std::string text = tagged ? kTagged : "a=5\n";
            EXPECT_EQ(r.report, text + "|" + std::to_string(text.size()))
                << c.call << (enabled ? ", tagging enabled" : ", tagging disabled");
        }
}

}  // namespace
