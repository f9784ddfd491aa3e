// The command-line parser: flag tables walked row by row with the parser's
// own messages, the tokenizer of command strings, the ends of the vector,
// the faults of a program (which abort) and allocations that fail. Every
// case runs in a child of its own: the messages are read from its standard
// error, and the aborts end only the child. Big5 shows byte-wise scanning
// going wrong: the second bytes of its characters include '\', '[' and ']'.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "ks/clp.h"
#include "ks/stg_area.h"
#include "ks_seams.h"
#include "ks_test.h"
#include "locale_test.h"

using testsupport::ChildResult;
using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

// Rows that name this locale read a two-byte character as one unit, while the same bytes under
// kstest::kC are two separate characters.
constexpr const char *kBig5 = "zh_TW.BIG5";
// Big5 characters whose second byte is ASCII punctuation.
const std::string kB5Backslash = "\xa5\x5c";  // U+529F, second byte '\'
// A byte-wise scan of a flag name would take this second byte for the start of the optional part,
// and so accept the first byte alone.
const std::string kB5Open = "\xa5\x5b";       // U+52A0, second byte '['
const std::string kB5Close = "\xa5\x5d";      // U+5305, second byte ']'

// kFlagRows below is built from these two strings at start-up. Objects at namespace scope in one
// file are initialised in the order of their definitions, so both must stay above that table.
const std::string kErr = "noname: Error: ";
const std::string kWarn = "noname: Warning: ";

// The environment of every child: none of the library's settings, and no
// TESSEL_OBSO_SYN unless the case sets it.
testsupport::ChildOptions env(std::vector<std::string> settings = {})
{
    testsupport::ChildOptions options = kstest::env(std::move(settings));
    // The name is listed for removal even when `settings` gives it a value. The rows with "fail"
    // and "ignore" need the setting to win, and the rows without one need an inherited value to be
    // gone.
    options.unset.push_back("TESSEL_OBSO_SYN");
    return options;
}

// `s` between `open` and `close` (appended one by one: GCC 12 warns about
// operator+ on a literal and a string here, wrongly).
std::string wrap(const char *open, const char *s, const char *close)
{
    std::string r(open);
    r.append(s);
    r.append(close);
    return r;
}

// A vector of exactly the given arguments, writable, without a null slot
// after them: under AddressSanitizer a read of argv[argc] is an error.
class Argv {
public:
    // Copies the texts, so the parser may write into them without touching the caller's strings.
    // An empty list still gets one slot, left unset, so that argv() is a real pointer while argc()
    // is 0.
    explicit Argv(const std::vector<std::string> &args)
        : texts_(args), argv_(new char *[args.empty() ? 1 : args.size()])
    {
        // The pointers aim into the strings' own buffers, so texts_ must not grow or be edited
        // after this loop.
        for (size_t i = 0; i < texts_.size(); i++)
            argv_[i] = texts_[i].data();
    }
    int argc() const { return static_cast<int>(texts_.size()); }
    char **argv() { return argv_.get(); }

private:
    std::vector<std::string> texts_;
    std::unique_ptr<char *[]> argv_;
};

// Each row that is not an alias has a value of its own, and an alias repeats the value of its
// target: "-l" and "-long" are both 5, so walk() prints 5 for either. The row with the null name
// ends the table.
const clp_flag_desc_t kFlags[] = {
    {"-ex", 7, CLP_ALIAS_FLAG},  // before the group: its target is -x inside it
    {"-a", 1, 0},
    {"-b[ig]", 2, 0},
    {"-rec[urse]", 3, 0},
    {"-v", 4, CLP_REPEATABLE_FLAG},
    {"-l", 5, 0},
    {"-long", 5, CLP_ALIAS_FLAG},
    {"-old", 6, CLP_OBSOLETE_FLAG},
    CLP_START_MUTUAL_EXCLUSION,
    {"-x", 7, CLP_REPEATABLE_FLAG},
    {"-y", 8, 0},
    {"-z[ed]", 9, 0},
    {"-zee", 9, CLP_ALIAS_FLAG},
    CLP_END_MUTUAL_EXCLUSION,
    {"-why", 8, CLP_ALIAS_FLAG},  // after the group: its target is -y inside it
    {"-f", 10, 0},
    {nullptr, 0, 0},
};

// Walks the whole vector: a flag gives its value, an error "E:" and the
// offending argument (then taken as an argument, so that the walk goes on),
// and the end of the flags the next argument in quotes.
std::string walk(clp_hdl_t *h, int quiet)
{
    std::string out;
    char *arg = nullptr;
    // The bound turns a parser that never reaches its end into a "(no end)" result instead of a
    // child that hangs. The vectors here are far shorter than 100 arguments.
    for (int step = 0; step < 100; step++) {
        // The preset shows whether the call stored anything. Every result other than CLP_OK must
        // leave -1 here, so a call that forgot to store would put "(value 99)" into the walk and
        // fail the row.
        int value = 99;
        int rc = clp_get_next_flag_value(h, quiet, &value);
        if (rc == CLP_OK) {
            out += std::to_string(value) + " ";
            continue;
        }
        if (value != -1)
            out += "(value " + std::to_string(value) + ") ";
        // The refused flag is still the next argument, and reading it as a plain one is what moves
        // the handle past it. With "-a -a z" this gives "1 E:-a 'z' ".
        if (rc == CLP_ERROR) {
            clp_get_next_arg(h, &arg);
            out += std::string("E:") + arg + " ";
            continue;
        }
        // The flag call has the same result for a plain argument and for the end of the vector, so
        // this call tells them apart: it succeeds on the first and ends the walk on the second.
        if (clp_get_next_arg(h, &arg) != CLP_OK)
            return out;
        out += wrap("'", arg, "' ");
    }
    return out + "(no end)";
}

// One command line and what is expected of it. `walk` carries a trailing space because each step
// of walk() appends one, and `err` is the complete standard error, so an empty string means
// silence.
struct FlagRow {
    std::vector<std::string> args;
    const char *obso;  // TESSEL_OBSO_SYN, or null for none
    // Nonzero suppresses the message but not the error: the "-q" row still expects "E:-q " with
    // nothing printed.
    int quiet;
    const char *walk;
    std::string err;
};

// The messages differ in which spelling they quote. An unrecognized option is quoted as typed, a
// duplicate by the name of its table row ("-z" gives "-z[ed]"), and the earlier flag of an
// exclusive pair by its target: "-why" followed by "-x" reports "-y".
const FlagRow kFlagRows[] = {
    // Abbreviations: everything before '[' must be typed.
    {{"cmd", "x", "-bi", "-a", "y"}, nullptr, 0, "'cmd' 'x' 2 1 'y' ", ""},
    {{"cmd", "-b", "-rec"}, nullptr, 0, "'cmd' 2 3 ", ""},
    {{"cmd", "-big", "-recurse"}, nullptr, 0, "'cmd' 2 3 ", ""},
    {{"cmd", "-bigger"},
     nullptr,
     0,
     "'cmd' E:-bigger ",
     kErr + "Unrecognized option \"-bigger\"\n"},
    {{"cmd", "-re"}, nullptr, 0, "'cmd' E:-re ", kErr + "Unrecognized option \"-re\"\n"},
    {{"cmd", "-recx"}, nullptr, 0, "'cmd' E:-recx ", kErr + "Unrecognized option \"-recx\"\n"},
    {{"cmd", "-q"}, nullptr, 1, "'cmd' E:-q ", ""},
    {{"cmd", "-"}, nullptr, 0, "'cmd' E:- ", kErr + "Unrecognized option \"-\"\n"},
    {{"cmd", "", "-a"}, nullptr, 0, "'cmd' '' 1 ", ""},
    // Repeats.
    {{"cmd", "-a", "-a", "z"},
     nullptr,
     0,
     "'cmd' 1 E:-a 'z' ",
     kErr + "Illegal duplicate use of flag \"-a\"\n"},
    {{"cmd", "-v", "-v", "-v"}, nullptr, 0, "'cmd' 4 4 4 ", ""},
    // Aliases count as their targets.
    {{"cmd", "-long"}, nullptr, 0, "'cmd' 5 ", ""},
    {{"cmd", "-l", "-long"},
     nullptr,
     0,
     "'cmd' 5 E:-long ",
     kErr + "Illegal duplicate use of flag \"-long\"\n"},
    {{"cmd", "-zee", "-z"},
     nullptr,
     0,
     "'cmd' 9 E:-z ",
     kErr + "Illegal duplicate use of flag \"-z[ed]\"\n"},
    // Mutual exclusion; a repeatable flag may be given again in its group.
    {{"cmd", "-x", "-y"},
     nullptr,
     0,
     "'cmd' 7 E:-y ",
     kErr + "Illegal use of mutually exclusive flags \"-y\" and \"-x\"\n"},
    {{"cmd", "-x", "-x"}, nullptr, 0, "'cmd' 7 7 ", ""},
    {{"cmd", "-y", "-x"},
     nullptr,
     0,
     "'cmd' 8 E:-x ",
     kErr + "Illegal use of mutually exclusive flags \"-x\" and \"-y\"\n"},
    {{"cmd", "-ze", "-x"},
     nullptr,
     0,
     "'cmd' 9 E:-x ",
     kErr + "Illegal use of mutually exclusive flags \"-x\" and \"-z[ed]\"\n"},
    // An alias outside the group of its target is still in the group.
    {{"cmd", "-x", "-why"},
     nullptr,
     0,
     "'cmd' 7 E:-why ",
     kErr + "Illegal use of mutually exclusive flags \"-why\" and \"-x\"\n"},
    {{"cmd", "-why", "-x"},
     nullptr,
     0,
     "'cmd' 8 E:-x ",
     kErr + "Illegal use of mutually exclusive flags \"-x\" and \"-y\"\n"},
    {{"cmd", "-ex", "-y"},
     nullptr,
     0,
     "'cmd' 7 E:-y ",
     kErr + "Illegal use of mutually exclusive flags \"-y\" and \"-x\"\n"},
    {{"cmd", "-ex", "-x"}, nullptr, 0, "'cmd' 7 7 ", ""},
    // "--" ends the flags for good.
    {{"cmd", "-a", "--", "-b", "x", "-v"}, nullptr, 0, "'cmd' 1 '-b' 'x' '-v' ", ""},
    // Obsolete flags: warned by default, refused or accepted as told.
    {{"cmd", "-old"}, nullptr, 0, "'cmd' 6 ", kWarn + "Obsolete command or flag: \"-old\"\n"},
    {{"cmd", "-old"}, "wArN", 0, "'cmd' 6 ", kWarn + "Obsolete command or flag: \"-old\"\n"},
    {{"cmd", "-old"}, "fail", 0, "'cmd' E:-old ", kErr + "Obsolete command or flag: \"-old\"\n"},
    {{"cmd", "-old"}, "ignore", 0, "'cmd' 6 ", ""},
};

TEST(ClpFlags, TableRows)
{
    for (const FlagRow &row : kFlagRows) {
        std::vector<std::string> settings;
        // With a null `obso` the list stays empty and the child sees no TESSEL_OBSO_SYN, which is
        // the default behaviour that the first "-old" row checks.
        if (row.obso != nullptr)
            settings.push_back(std::string("TESSEL_OBSO_SYN=") + row.obso);
        // The exit code tells the stages apart: 3 when no handle was made, 4 when destroying it
        // did not null the caller's pointer. The walk itself travels in the report.
        ChildResult r = run_in_child(
            [&] {
                Argv v(row.args);
                clp_hdl_t *h = clp_create_hdl_using_argv(v.argc(), v.argv(), kFlags, nullptr);
                if (h == nullptr)
                    return 3;
                report(walk(h, row.quiet));
                clp_destroy_hdl(&h);
                return h == nullptr ? 0 : 4;
            },
            env(settings));
        std::string what = testing::PrintToString(row.args) + " " + describe(r);
        EXPECT_EQ(r.exit_code, 0) << what;
        EXPECT_EQ(r.report, row.walk) << what;
        // The whole text is compared, so an extra message fails the row just as a missing one
        // does.
        EXPECT_EQ(r.err, row.err) << what;
    }
}

// Calls clp_match directly, without a handle or a table, so the rules for '[' can be checked apart
// from duplicates and groups. The argument goes first and the table name second.
TEST(ClpFlags, MatchRows)
{
    struct Row {
        const char *locale;
        std::string name, arg;
        // Compared exactly, so a match has to return 1 and not merely something nonzero.
        int match;
    } rows[] = {
        {kstest::kC, "-rec[urse]", "-rec", 1},
        {kstest::kC, "-rec[urse]", "-recu", 1},
        {kstest::kC, "-rec[urse]", "-recurse", 1},
        {kstest::kC, "-rec[urse]", "-recurse]", 1},  // ']' is a character of the name
        {kstest::kC, "-rec[urse]", "-re", 0},
        {kstest::kC, "-rec[urse]", "-recx", 0},
        {kstest::kC, "-rec[urse]", "-recursex", 0},
        {kstest::kC, "-b[ig]", "-b", 1},
        {kstest::kC, "-bi[g]", "-b", 0},
        {kstest::kC, "-b[ig]", "-bigger", 0},
        {kstest::kC, "-a", "-ab", 0},
        {kstest::kC, "", "", 1},
        {kstest::kC, "[x]", "", 1},
        {kstest::kC, "-a", "", 0},
        // In C every byte is a character, so the second byte is a '['.
        {kstest::kC, "-" + kB5Open, "-\xa5", 1},
        {kBig5, "-" + kB5Open, "-\xa5", 0},
        {kBig5, "-" + kB5Open, "-" + kB5Open, 1},
        {kBig5, "-" + kB5Open + "z", "-\xa5z", 0},
        {kBig5, "-a[" + kB5Close + "]", "-a", 1},
        {kBig5, "-a[" + kB5Close + "]", "-a" + kB5Close, 1},
        {kBig5, "-a[" + kB5Close + "]", "-a" + kB5Close + "]", 1},
        {kBig5, "-a[" + kB5Close + "]", "-a\xa5", 0},
        {kBig5, "-" + kB5Backslash, "-" + kB5Backslash, 1},
    };
    for (const Row &row : rows) {
        // The locale is set anew for each row because the same bytes can give opposite answers.
        // The name "-\xa5[" accepts "-\xa5" in C, where '[' opens an optional part, but not in
        // Big5, where the two bytes are one required character.
        ASSERT_IN_LOCALE(locale, row.locale);
        EXPECT_EQ(clp_match(row.arg.c_str(), row.name.c_str()), row.match)
            << row.locale << " name " << testing::PrintToString(row.name) << " arg "
            << testing::PrintToString(row.arg);
    }
}

// The tokens of a command string, bracketed, from both clp_parse_string and
// a handle made from the string; or "error".
std::string split_both(const char *command)
{
    std::string out;
    stg_area_t *area = stg_create_area(256);
    // Starts at -1 so that a failing parse which leaves the count alone is noticed: after an error
    // the count must be 0 and the vector null.
    int argc = -1;
    char **argv = nullptr;
    if (clp_parse_string(command, area, &argc, &argv) != 0) {
        out = "error";
        if (argc != 0 || argv != nullptr)
            out += " (results not cleared)";
    } else {
        // The vector must end in a null slot even when there are no tokens, so an empty command
        // has to give a vector whose first element is null.
        if (argv == nullptr || argv[argc] != nullptr)
            out += "(no null slot) ";
        for (int i = 0; i < argc && argv != nullptr; i++)
            out += wrap("[", argv[i], "]");
    }
    // The tokens were made in this area, so they are copied into `out` before it goes.
    stg_delete_area(&area);
    std::string via_handle;
    // No flag table is passed, since only plain arguments are read from this handle. A null table
    // becomes a fault only when a flag is asked for.
    clp_hdl_t *h = clp_create_hdl_using_string(command, nullptr, nullptr);
    if (h == nullptr) {
        via_handle = "error";
    } else {
        char *arg = nullptr;
        while (clp_get_next_arg(h, &arg) == CLP_OK)
            via_handle += wrap("[", arg, "]");
        clp_destroy_hdl(&h);
    }
    // The handle's result is added only when it differs. A row therefore states its tokens once,
    // and any disagreement between the two ways of splitting shows up as a mismatch.
    if (via_handle != out)
        out += " | handle: " + via_handle;
    return out;
}

// Outside quotes a backslash is dropped before a quote or another backslash, and kept before other
// characters and at the end of the string. Inside quotes it stays together with the character
// after it, and a quote escaped that way does not close the token.
TEST(ClpTokens, CommandStrings)
{
    const std::string unterminated = kErr + "Bad command line: unterminated quoted string\n";
    // An opening quote joins the word before it and the closing one ends the token, so ab'cd'ef
    // gives "abcd" and "ef". A lone quote that would start a token at the very end of the string
    // gives no token and no error, but ab' is unterminated because its token has already begun.
    struct Row {
        const char *locale;
        std::string command;
        std::string tokens;
        std::string err;  // once from each of the two splits
    } rows[] = {
        {kstest::kC, "  a 'b c'  \\\"d ", "[a][b c][\"d]", ""},
        {kstest::kC, "''", "[]", ""},
        // The quote ends the token: no part of the word is lost.
        {kstest::kC, "ab'cd'ef", "[abcd][ef]", ""},
        {kstest::kC, "x'y'z \"w\"v", "[xy][z][w][v]", ""},
        {kstest::kC, "", "", ""},
        {kstest::kC, " \t\n ", "", ""},
        {kstest::kC, "'", "", ""},
        {kstest::kC, "a '", "[a]", ""},
        {kstest::kC, "'abc", "error", unterminated + unterminated},
        {kstest::kC, "ab'", "error", unterminated + unterminated},
        {kstest::kC, "a 'b ", "error", unterminated + unterminated},
        {kstest::kC, "\"it's\"", "[it's]", ""},
        {kstest::kC, "'a\\'b' c", "[a\\'b][c]", ""},  // kept inside quotes, and no close
        {kstest::kC, "\"a\\\\\" c", "[a\\\\][c]", ""},
        {kstest::kC, "a\\\\b a\\xb a\\", "[a\\b][a\\xb][a\\]", ""},
        {kstest::kC, "\\'a\\' \\\"", "['a'][\"]", ""},
        // In C the second byte of a Big5 character is a backslash of its own.
        {kstest::kC, "'" + kB5Backslash + "' x", "error", unterminated + unterminated},
        {kBig5, "'" + kB5Backslash + "' x", "[" + kB5Backslash + "][x]", ""},
        {kBig5, kB5Backslash + "\"a b\"", "[" + kB5Backslash + "a b]", ""},
        {kBig5, kB5Backslash + "\\\\" + kB5Open, "[" + kB5Backslash + "\\" + kB5Open + "]", ""},
    };
    for (const Row &row : rows) {
        ChildResult r = run_in_child(
            [&] {
                // The locale is entered inside the child, so the test process keeps its own. A
                // locale that cannot be entered gives exit code 3 and fails the row instead of
                // skipping it.
                if (!kstest::enter_locale(row.locale))
                    return 3;
                report(split_both(row.command.c_str()));
                return 0;
            },
            env());
        std::string what =
            std::string(row.locale) + " " + testing::PrintToString(row.command) + " " + describe(r);
        EXPECT_EQ(r.exit_code, 0) << what;
        EXPECT_EQ(r.report, row.tokens) << what;
        EXPECT_EQ(r.err, row.err) << what;
    }
}

// The longest token accepted has 8191 characters, one less than the size in the message. The limit
// applies to a single token and not to the command, as the first row shows with a second token
// after a full one.
TEST(ClpTokens, TokenBufferLimit)
{
    const std::string overflow = kErr + "Token buffer overflow, max size is 8192.\n";
    struct Row {
        std::string command;
        std::string tokens;
        std::string err;
    } rows[] = {
        {std::string(8191, 'a') + " b", "[" + std::string(8191, 'a') + "][b]", ""},
        {"'" + std::string(8191, 'a') + "'", "[" + std::string(8191, 'a') + "]", ""},
        {"x " + std::string(8192, 'a'), "error", overflow + overflow},
        {"'" + std::string(8192, 'a') + "'", "error", overflow + overflow},
        {std::string(8190, 'a') + "\\\\", "[" + std::string(8190, 'a') + "\\]", ""},
        {std::string(8191, 'a') + "\\\\", "error", overflow + overflow},
    };
    for (const Row &row : rows) {
        ChildResult r = run_in_child(
            [&] {
                report(split_both(row.command.c_str()));
                return 0;
            },
            env());
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        // The size identifies the row in a failure message, since the command itself runs to
        // thousands of characters.
        EXPECT_EQ(r.report, row.tokens) << row.command.size();
        EXPECT_EQ(r.err, row.err) << row.command.size();
    }
}

// Runs `body` in a child with the suite's environment; the child's report
// and messages are checked by the caller.
ChildResult in_child(const std::function<int()> &body, std::vector<std::string> settings = {})
{
    return run_in_child(body, env(std::move(settings)));
}

TEST(ClpHandle, EmptyCommandsAndTheEndOfTheVector)
{
    ChildResult r = in_child([] {
        char *arg = nullptr;
        int value = 0;
        char *name = nullptr;
        // Each result, then what it stored.
        auto arg_result = [&](int rc) {
            // The lambda holds `arg` by reference and the parser call is evaluated as its
            // argument, so by the time this line runs `arg` already has what the call stored.
            report(std::to_string(rc) + (arg == nullptr ? " null;" : " " + std::string(arg) + ";"));
        };
        auto flag_result = [&](int rc) {
            report(std::to_string(rc) + " " + std::to_string(value) + ";");
        };
        auto command_name = [&](clp_hdl_t *h) {
            // A pointer that is neither null nor a real string, so a call that stores nothing
            // cannot pass for one that stored null.
            name = reinterpret_cast<char *>(1);
            clp_get_command_name(h, &name);
            report(name == nullptr ? "no name;" : std::string(name) + ";");
        };

        // An empty command: a vector with its null slot, and nothing to read.
        clp_hdl_t *h = clp_create_hdl_using_string("   ", kFlags, nullptr);
        if (h == nullptr)
            return 3;
        // From here on each read must give 2, the result for the end of the arguments, with null
        // or -1 stored. Ungetting at the start of an empty vector gives 2 as well.
        command_name(h);
        report(std::to_string(clp_get_argc(h)) + ";");
        arg_result(clp_get_next_arg(h, &arg));
        flag_result(clp_get_next_flag_value(h, 0, &value));
        arg_result(clp_get_next_subarg(h, &arg));
        report(std::to_string(clp_unget_arg(h)) + ";");
        clp_destroy_hdl(&h);

        // No vector at all, and no arguments.
        h = clp_create_hdl_using_argv(0, nullptr, kFlags, nullptr);
        command_name(h);
        // A null vector is accepted together with a count of 0. ProgramFaultsAbort covers a null
        // vector with a larger count, which aborts on the first read.
        arg_result(clp_get_next_arg(h, &arg));
        clp_destroy_hdl(&h);

        // A vector of exactly argc elements, read up to its end.
        Argv v({"cmd", "-f", "a,b"});
        h = clp_create_hdl_using_argv(v.argc(), v.argv(), kFlags, nullptr);
        command_name(h);
        // Asking for the command name did not use up the first argument, so "cmd" has to be read
        // before "-f" can come up as a flag.
        clp_get_next_arg(h, &arg);
        flag_result(clp_get_next_flag_value(h, 0, &value));
        while (clp_get_next_subarg(h, &arg) == CLP_OK)
            report(std::string(arg) + ",");
        // Asks again after the loop has already met the end: the result must stay 2, with null
        // stored. The flag and argument reads that follow must also stop at argc, since this
        // vector has no slot beyond it.
        arg_result(clp_get_next_subarg(h, &arg));
        flag_result(clp_get_next_flag_value(h, 0, &value));
        arg_result(clp_get_next_arg(h, &arg));
        // Splitting happens in place, with a null written over the comma. The explicit length of 3
        // is needed to see past that null, as a plain string comparison would stop after "a".
        report(std::string(v.argv()[2], 3) == std::string("a\0b", 3) ? "comma overwritten" : "?");
        clp_destroy_hdl(&h);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "no name;0;2 null;2 -1;2 null;2;"
                        "no name;2 null;"
                        "cmd;0 10;a,b,2 null;2 -1;2 null;comma overwritten");
    EXPECT_EQ(r.err, "");
}

TEST(ClpHandle, SubargsOfTheCurrentArgument)
{
    ChildResult r = in_child([] {
        clp_hdl_t *h = clp_create_hdl_using_string("cmd a,,b, x", kFlags, nullptr);
        char *arg = nullptr;
        // Reads past "cmd", so that the pieces start with "a,,b,".
        clp_get_next_arg(h, &arg);
        int rc = 0;
        // Empty pieces count: "a,,b," gives "a", "", "b" and, after the last comma, "" again. Then
        // the call returns 2 once to mark the end of that argument, and the call after it starts
        // on "x".
        while ((rc = clp_get_next_subarg(h, &arg)) == CLP_OK)
            report(wrap("[", arg, "]"));
        report(std::to_string(rc));
        // The pieces of the argument after them come next.
        while (clp_get_next_subarg(h, &arg) == CLP_OK)
            report(wrap("[", arg, "]"));
        // Reading "x" by pieces used the argument up, so nothing is left for a whole-argument
        // read.
        report(clp_get_next_arg(h, &arg) == CLP_NO_MORE ? " end" : " more");
        clp_destroy_hdl(&h);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "[a][][b][]2[x] end");
}

TEST(ClpHandle, LastFlagName)
{
    ChildResult r = in_child([] {
        if (!kstest::enter_locale(kBig5))
            return 3;
        // The name holds a real '[' and ']' as well as characters whose second bytes equal them.
        // Stripping the brackets must remove the first pair and leave the characters whole.
        const std::string big5 = "-" + kB5Open + "[" + kB5Close + "]";
        // "-r" is an alias with the value of "-rec[urse]", so giving it after "-rec" is a
        // duplicate. The empty braces make a row with a null name, which ends the table.
        const clp_flag_desc_t flags[] = {
            {"-rec[urse]", 1, 0}, {big5.c_str(), 2, 0}, {"-r", 1, CLP_ALIAS_FLAG}, {}};
        Argv v({"-rec", "-r", "-" + kB5Open});
        clp_hdl_t *h = clp_create_hdl_using_argv(v.argc(), v.argv(), flags, nullptr);
        char buf[32];
        // Filled without a terminator, so a name reads back correctly only if the call wrote its
        // own null. Before any flag has been read the call returns 2.
        std::memset(buf, 'x', sizeof buf);
        report(std::to_string(clp_get_last_flag_name(h, 0, sizeof buf, buf)) + ";");
        int value = 0;
        clp_get_next_flag_value(h, 0, &value);
        for (int strip = 0; strip < 2; strip++) {
            // The size includes the terminating null: 5 leaves room for "-rec" and 1 for an empty
            // string. With `strip` set and a size of 32 the name comes back as "-recurse", without
            // its brackets.
            for (int size : {32, 5, 1}) {
                std::memset(buf, 'x', sizeof buf);
                clp_get_last_flag_name(h, strip, size, buf);
                report(std::string(buf) + ";");
            }
        }
        std::memset(buf, 'x', sizeof buf);
        // With a size of 0 there is no room even for a terminator. The call still returns 0 but
        // must write nothing, so the first byte is still 'x' and the report reads "0x".
        report(std::to_string(clp_get_last_flag_name(h, 1, 0, buf)) + buf[0] + ";");
        clp_get_next_flag_value(h, 0, &value);  // a duplicate: the name is still recorded
        clp_get_last_flag_name(h, 0, sizeof buf, buf);
        report(std::string(buf) + ";");
        char *arg = nullptr;
        // Takes the refused "-r" as a plain argument, so that the next flag call reaches the Big5
        // flag.
        clp_get_next_arg(h, &arg);
        clp_get_next_flag_value(h, 0, &value);
        clp_get_last_flag_name(h, 1, sizeof buf, buf);
        report(std::string(buf) == "-" + kB5Open + kB5Close ? "big5 whole"
                                                            : "big5 cut: " + std::string(buf));
        // Room for the '-' and half a character: the character is left out.
        clp_get_last_flag_name(h, 1, 3, buf);
        report(std::string(";") + buf);
        clp_destroy_hdl(&h);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "2;-rec[urse];-rec;;-recurse;-rec;;0x;-r;big5 whole;-");
    EXPECT_EQ(r.err, kErr + "Illegal duplicate use of flag \"-r\"\n");
}

TEST(ClpHandle, SwitchSaveRestoreDestroy)
{
    ChildResult r = in_child([] {
        const clp_flag_desc_t sub[] = {{"-a", 1, 0}, {"-c", 3, 0}, {}};
        // Two flags with one value and neither marked as an alias, which makes a table that is
        // refused with a message instead of an abort.
        const clp_flag_desc_t same[] = {{"-p", 5, 0}, {"-q", 5, 0}, {}};
        Argv v({"-a", "sub", "-a", "-c", "-c"});
        clp_hdl_t *h = clp_create_hdl_using_argv(v.argc(), v.argv(), kFlags, nullptr);
        int value = 0;
        char *arg = nullptr;
        // Uses "-a" under kFlags and then reads "sub". The walk after the switch starts at the
        // second "-a", which is no duplicate there because the new table begins with no flags
        // used.
        clp_get_next_flag_value(h, 0, &value);
        clp_get_next_arg(h, &arg);
        report(std::to_string(clp_switch_flags(h, same, nullptr)) + ";");  // refused, kept
        report(std::to_string(clp_switch_flags(h, sub, nullptr)) + ";");
        char buf[8];
        // Gives 2: the "-a" recorded under the old table is forgotten by the switch.
        report(std::to_string(clp_get_last_flag_name(h, 0, sizeof buf, buf)) + ";");
        // Taken before the walk, so the copy remembers the position just after "sub". The walk
        // then uses up "-a" and "-c" and has the second "-c" refused.
        clp_hdl_t *saved = clp_save_hdl(h);
        report(walk(h, 0) + ";");
        clp_restore_hdl(h, saved);  // the position comes back, the used flags do not
        // The same three arguments are read again, but "-a" and "-c" are still marked as used by
        // the first walk, so this time all three are refused.
        report(walk(h, 0) + ";");
        clp_destroy_hdl(&h);
        report(h == nullptr ? "destroyed;" : "kept;");
        // The pointer is null by now, so this destroy has nothing to do. Both a null handle and a
        // null address must be accepted quietly.
        clp_destroy_hdl(&h);
        clp_destroy_hdl(nullptr);

        // In a caller's area: no copies, nothing to switch into.
        stg_area_t *area = stg_create_area(512);
        h = clp_create_hdl_using_argv(v.argc(), v.argv(), kFlags, area);
        report(clp_save_hdl(h) == nullptr ? "no copy;" : "copy;");
        // A handle kept in a caller's area cannot switch without being given an area: the call
        // prints a message and returns 1. The same switch with the area passed returns 0.
        report(std::to_string(clp_switch_flags(h, sub, nullptr)) + ";");
        report(std::to_string(clp_switch_flags(h, sub, area)) + ";");
        // The handle lives in the area, so it is destroyed while that memory still exists.
        clp_destroy_hdl(&h);
        stg_delete_area(&area);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "1;0;2;1 3 E:-c ;E:-a E:-c E:-c ;destroyed;no copy;1;0;");
    EXPECT_EQ(r.err, kErr +
                         "Bad flag descriptors: \"-p\" and \"-q\" have the same value. "
                         "Define one as CLP_ALIAS_FLAG\n" +
                         kErr + "Illegal duplicate use of flag \"-c\"\n" + kErr +
                         "Illegal duplicate use of flag \"-a\"\n" + kErr +
                         "Illegal duplicate use of flag \"-c\"\n" + kErr +
                         "Illegal duplicate use of flag \"-c\"\n" + kErr +
                         "NULL STORAGE AREA: Cannot switch parsing flags\n");
}

TEST(ClpHandle, TableWithTwoFlagsOfOneValueIsRefused)
{
    ChildResult r = in_child([] {
        // Two groups: the markers of each share their values, and that is no fault.
        const clp_flag_desc_t groups[] = {CLP_START_MUTUAL_EXCLUSION,
                                          {"-a", 1, 0},
                                          CLP_END_MUTUAL_EXCLUSION,
                                          CLP_START_MUTUAL_EXCLUSION,
                                          {"-b", 2, 0},
                                          CLP_END_MUTUAL_EXCLUSION,
                                          {}};
        // "-o" comes first with a value of its own, so the message has to name the two rows that
        // clash and not simply the first of the table.
        const clp_flag_desc_t same[] = {{"-o", 4, 0}, {"-p", 5, 0}, {"-q", 5, 0}, {}};
        Argv v({"cmd"});
        report(clp_create_hdl_using_argv(v.argc(), v.argv(), groups, nullptr) != nullptr ? "groups;"
                                                                                         : "null;");
        report(clp_create_hdl_using_argv(v.argc(), v.argv(), same, nullptr) == nullptr ? "null;"
                                                                                       : "made;");
        report(clp_create_hdl_using_string("cmd", same, nullptr) == nullptr ? "null" : "made");
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "groups;null;null");
    const std::string msg =
        kErr + "Bad flag descriptors: \"-p\" and \"-q\" have the same value. Define one as "
               "CLP_ALIAS_FLAG\n";
    // One message from each way of creating a handle: both check the table and return null.
    EXPECT_EQ(r.err, msg + msg);
}

// Faults of the program: each prints its message and aborts.
TEST(ClpHandle, ProgramFaultsAbort)
{
    const clp_flag_desc_t nested[] = {CLP_START_MUTUAL_EXCLUSION, CLP_START_MUTUAL_EXCLUSION, {}};
    const clp_flag_desc_t end_only[] = {{"-a", 1, 0}, CLP_END_MUTUAL_EXCLUSION, {}};
    // "-b" is an alias with value 2, but no row that is not an alias has that value.
    const clp_flag_desc_t orphan[] = {{"-a", 1, 0}, {"-b", 2, CLP_ALIAS_FLAG}, {}};
    // The search for a target stops at the end of the alias's group.
    const clp_flag_desc_t beyond[] = {CLP_START_MUTUAL_EXCLUSION,
                                      {"-al", 1, CLP_ALIAS_FLAG},
                                      CLP_END_MUTUAL_EXCLUSION,
                                      {"-a", 1, 0},
                                      {}};
    // Used with a count of 2, which promises two arguments where the slots are null.
    static char *no_args[] = {nullptr, nullptr};
    // Each body commits one fault, and `message` is the text expected after the error prefix.
    struct Row {
        const char *name;
        std::function<void()> body;
        std::string message;
    } rows[] = {
        {"nested groups", [&] { clp_create_hdl_using_string("x", nested, nullptr); },
         "Bad flag descriptors - cannot have nested CLP_START_MUTUAL_EXCLUSIONs\n"},
        {"end without start", [&] { clp_create_hdl_using_argv(0, nullptr, end_only, nullptr); },
         "Bad flag descriptors - CLP_END_MUTUAL_EXCLUSION without matching "
         "CLP_START_MUTUAL_EXCLUSION\n"},
        {"alias without target", [&] { clp_create_hdl_using_argv(0, nullptr, orphan, nullptr); },
         "Bad flag descriptors - alias flag \"-b\" defined without a non-alias flag with the "
         "same value\n"},
        {"target beyond the group", [&] { clp_create_hdl_using_argv(0, nullptr, beyond, nullptr); },
         "Bad flag descriptors - alias flag \"-al\" defined without a non-alias flag with the "
         "same value\n"},
        {"switch to a bad table",
         [&] {
             // The first handle is made from a good table, so the abort can only come from the
             // switch.
             clp_switch_flags(clp_create_hdl_using_string("x", kFlags, nullptr), nested, nullptr);
         },
         "Bad flag descriptors - cannot have nested CLP_START_MUTUAL_EXCLUSIONs\n"},
        {"flag of null",
         [] {
             int v;
             clp_get_next_flag_value(nullptr, 0, &v);
         },
         "NULL HANDLE: Command line parsing handle\n"},
        {"arg of null",
         [] {
             char *a;
             clp_get_next_arg(nullptr, &a);
         },
         "NULL HANDLE: Command line parsing handle\n"},
        {"unget of null", [] { clp_unget_arg(nullptr); },
         "NULL HANDLE: Command line parsing handle\n"},
        {"subarg of null",
         [] {
             char *a;
             clp_get_next_subarg(nullptr, &a);
         },
         "NULL HANDLE: Command line parsing handle\n"},
        {"name of null",
         [] {
             char b[4];
             clp_get_last_flag_name(nullptr, 0, 4, b);
         },
         "NULL HANDLE: Command line parsing handle\n"},
        {"command of null",
         [] {
             char *a;
             clp_get_command_name(nullptr, &a);
         },
         "NULL HANDLE: Command line parsing handle\n"},
        {"switch of null", [] { clp_switch_flags(nullptr, kFlags, nullptr); },
         "NULL HANDLE: Command line parsing handle\n"},
        {"save of null", [] { clp_save_hdl(nullptr); },
         "NULL HANDLE: Command line parsing handle\n"},
        {"restore from null",
         [] { clp_restore_hdl(clp_create_hdl_using_string("x", kFlags, nullptr), nullptr); },
         "NULL HANDLE: Command line parsing handle\n"},
        {"destroyed handle",
         [] {
             // The handle is placed in a caller's area because that memory outlives the destroy.
             // The stale pointer then still refers to existing storage, where the check finds a
             // bad mark; the destroyed-handle cases below rely on the same arrangement.
             stg_area_t *area = stg_create_area(512);
             clp_hdl_t *h = clp_create_hdl_using_string("x", kFlags, area);
             // Destroying sets `h` to null, so a second pointer is kept to reach the old handle.
             clp_hdl_t *stale = h;
             clp_destroy_hdl(&h);
             char *a;
             clp_get_next_arg(stale, &a);
         },
         "BAD MAGIC: Command line parsing handle\n"},
        {"restore from a destroyed handle",
         [] {
             stg_area_t *area = stg_create_area(512);
             clp_hdl_t *h = clp_create_hdl_using_string("x", kFlags, area);
             clp_hdl_t *stale = h;
             clp_destroy_hdl(&h);
             clp_restore_hdl(clp_create_hdl_using_string("x", kFlags, nullptr), stale);
         },
         "BAD MAGIC: Command line parsing handle\n"},
        {"destroying twice",
         [] {
             stg_area_t *area = stg_create_area(512);
             clp_hdl_t *h = clp_create_hdl_using_string("x", kFlags, area);
             clp_hdl_t *stale = h;
             clp_destroy_hdl(&h);
             clp_destroy_hdl(&stale);
         },
         "BAD MAGIC: Command line parsing handle\n"},
        {"flags of a handle without a table",
         [] {
             int v;
             // Creating a handle without a table is allowed, as split_both does. The fault arises
             // only when a flag is requested.
             clp_get_next_flag_value(clp_create_hdl_using_string("x", nullptr, nullptr), 0, &v);
         },
         "BAD FLAGS PTR: Command line parsing handle\n"},
        {"a count without a vector",
         [] {
             int v;
             // The mismatch passes at creation and is found by the first read, so the read is part
             // of the case.
             clp_get_next_flag_value(clp_create_hdl_using_argv(2, nullptr, kFlags, nullptr), 0, &v);
         },
         "BAD ARGV PTR: Command line parsing handle\n"},
        {"an argument without a vector",
         [] {
             char *a;
             clp_get_next_arg(clp_create_hdl_using_argv(1, nullptr, kFlags, nullptr), &a);
         },
         "BAD ARGV PTR: Command line parsing handle\n"},
        {"a null argument",
         [] {
             int v;
             clp_get_next_flag_value(clp_create_hdl_using_argv(2, no_args, kFlags, nullptr), 0, &v);
         },
         "BAD ARGV ARRAY: Command line parsing handle\n"},
    };
    for (const Row &row : rows) {
        ChildResult r = in_child([&] {
            row.body();
            return 0;
        });
        // A body that returned normally would exit with 0 and fail here, so each fault has to end
        // in an abort and not in an error code.
        EXPECT_EQ(r.signal, SIGABRT) << row.name << " " << describe(r);
        EXPECT_EQ(r.err, kErr + row.message) << row.name;
    }
}

// The k-th allocation of each operation fails in turn: the operation fails
// cleanly, reports nothing of its own, and the next call works.
TEST(ClpSeams, AllocationFailures)
{
    const std::string no_memory = kErr + "No more memory available.\n";
    using Op = std::function<bool()>;  // true when the operation succeeded
    struct Row {
        const char *name;
        Op op;
    } rows[] = {
        {"handle from a string in its own area",
         [] {
             clp_hdl_t *h = clp_create_hdl_using_string("cmd -a 'b c' d", kFlags, nullptr);
             bool ok = h != nullptr;
             // Also runs when creation failed. `h` is null in that case, which destroying accepts.
             clp_destroy_hdl(&h);
             return ok;
         }},
        {"handle over a vector in its own area",
         [] {
             // The literal may not be written to, which holds as long as this case only creates
             // and destroys the handle and never splits the argument.
             static char *args[] = {const_cast<char *>("cmd"), nullptr};
             clp_hdl_t *h = clp_create_hdl_using_argv(1, args, kFlags, nullptr);
             bool ok = h != nullptr;
             clp_destroy_hdl(&h);
             return ok;
         }},
        {"tokens into the heap",
         [] {
             int argc = 0;
             char **argv = nullptr;
             if (clp_parse_string("a b c", STG_AREA_HEAP, &argc, &argv) != 0) {
                 // A failed parse must hand nothing back: pointers left in place would refer to a
                 // half-built result. The extra text makes the report differ from "failed".
                 if (argc != 0 || argv != nullptr)
                     report("results kept;");
                 return false;
             }
             // With STG_AREA_HEAP the caller owns every token and the vector separately, so the
             // tokens are freed first, while the vector can still be read.
             for (int i = 0; i < argc; i++)
                 stg_free(argv[i]);
             stg_free(argv);
             return argc == 3;
         }},
    };
    for (const Row &row : rows) {
        bool through = false;
        // Moves the failure one allocation further each round until the operation finishes without
        // meeting it. If an operation makes three allocations, k = 1 to 3 must fail and k = 4 ends
        // the loop. The bound of 20 stops an operation that never gets through.
        for (unsigned long k = 1; k < 20 && !through; k++) {
            ChildResult r = in_child([&] {
                ks_seams_fail_allocation(k);
                bool ok = row.op();
                // Still pending means that the operation made fewer than k allocations, so nothing
                // failed. It has to be read before the reset, which clears the request.
                bool pending = ks_seams_allocation_pending() != 0;
                ks_seams_reset();
                report(pending ? "through" : ok ? "succeeded despite the failure" : "failed");
                // Runs the operation again with no failure set, to show that the failed attempt
                // left nothing behind that breaks later calls. Exit code 5 means this second run
                // failed.
                return row.op() ? 0 : 5;
            });
            EXPECT_EQ(r.exit_code, 0) << row.name << " allocation " << k << " " << describe(r);
            through = r.report == "through";
            if (!through) {
                EXPECT_EQ(r.report, "failed") << row.name << " allocation " << k;
                // Exactly one message is allowed for both runs together, so the operation may not
                // add its own and the second run must be silent.
                EXPECT_EQ(r.err, no_memory) << row.name << " allocation " << k;
            }
        }
        // Without this check an operation that still failed at k = 19 would go unnoticed, with its
        // later allocations untested.
        EXPECT_TRUE(through) << row.name;
    }
}

}  // namespace
