// Prompts in real child processes: answered on standard input and on a real
// pseudo-terminal, by installed procedures, and by a prompting tool of our
// own (a shell script in a temporary installation directory that records
// its arguments and writes the answer file); the encoded prompts against
// hand-computed XDR bytes, round trips and hostile records.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg_heap.h"
#include "ks_seams.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;
using testsupport::TempDir;

namespace {

// In a child: standard input reads `input`, then its end.
void feed(const std::string &input)
{
    // The file position belongs to the open file description that dup2 shares, so the fflush and
    // the rewind through lseek must both come before the child reads descriptor 0. Closing f
    // leaves descriptor 0 open, and the unnamed temporary file lives on until that closes too.
    // clearerr drops an end-of-file mark that stdin may carry from before the switch, which would
    // otherwise hide the new input.
    FILE *f = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), f);
    std::fflush(f);
    lseek(fileno(f), 0, SEEK_SET);
    dup2(fileno(f), 0);
    std::fclose(f);
    clearerr(stdin);
}

// The quotes keep three outcomes apart in a report: a null pointer prints as null without quotes,
// an empty answer as "" and the text null as "null".
std::string str(const char *s)
{
    return s != nullptr ? std::string("\"") + s + "\"" : "null";
}

// Prints a selection array up to and including its terminator, so the expected strings check the
// terminator as well: {3, 1, 0} with end 0 gives "3,1,0". Answers from the dialogs end in 0,
// defaults and decoded lists in -1. The index test stops after 202 elements when the terminator
// never comes.
std::string sels(const int *s, int end)
{
    if (s == nullptr)
        return "null";
    std::string out;
    for (int i = 0;; i++) {
        if (i > 0)
            out += ",";
        out += std::to_string(s[i]);
        if (s[i] == end || i > 200)
            break;
    }
    return out;
}

// ---- imsg_get_input ------------------------------------------------------

struct InputCase {
    const char *input;
    int multi;
    const char *dflt;
    // 2 (proceed) means the read ended in order, even if there is no answer to hand out; 1 (abort)
    // means that reading failed.
    int result;
    const char *answer;  // null: no answer
};

// In single-line mode the answer is the first line without its newline, and an empty line or an
// immediate end of input gives the default. In multi-line mode the newlines stay in the answer, a
// line holding just "." ends it, and the default is used when nothing came before that line.
TEST(ImsgGetInput, ChunkRulesSingleAndMultiLine)
{
    const std::string long_line(300, 'q');
    const InputCase cases[] = {
        {"\n", 0, "dflt", 2, "dflt"},
        {"\n", 0, nullptr, 2, nullptr},
        {"abc\nrest\n", 0, "dflt", 2, "abc"},
        {"", 0, "dflt", 2, "dflt"},  // end of input at once
        {"", 0, nullptr, 2, nullptr},
        {"no newline", 0, nullptr, 2, "no newline"},
        {"one\ntwo\n.\n", 1, nullptr, 2, "one\ntwo\n"},
        {".\n", 1, "dflt", 2, "dflt"},
        {".\n", 1, nullptr, 2, nullptr},
        {"a.\nb\n.\nafter\n", 1, nullptr, 2, "a.\nb\n"},  // "." only ends at a line start
        {"one\ntwo\n", 1, "dflt", 2, "one\ntwo\n"},       // end of input ends it too
    };
    for (const auto &c : cases) {
        // An empty case reads /dev/null because fmemopen may refuse a buffer of size 0. The
        // const_cast does no harm, as a stream opened with "r" never writes to its buffer.
        FILE *in = c.input[0] == '\0'
                       ? std::fopen("/dev/null", "r")
                       : fmemopen(const_cast<char *>(c.input), std::strlen(c.input), "r");
        // Starting from a non-null junk pointer shows whether the call sets the answer itself;
        // with a null start, a forgotten assignment would look like "no answer".
        char *answer = reinterpret_cast<char *>(1);
        int r = imsg_get_input(in, c.multi, c.dflt, &answer);
        std::fclose(in);
        EXPECT_EQ(r, c.result) << c.input;
        EXPECT_EQ(str(answer), str(c.answer)) << c.input;
        stg_free(answer);
    }
    // A line longer than a chunk is assembled whole.
    std::string text = long_line + "\n";
    FILE *in = fmemopen(text.data(), text.size(), "r");
    char *answer = nullptr;
    EXPECT_EQ(imsg_get_input(in, 0, nullptr, &answer), 2);
    std::fclose(in);
    EXPECT_EQ(str(answer), str(long_line.c_str()));
    stg_free(answer);
}

TEST(ImsgGetInput, FailedReadGivesAbortWithTheDefault)
{
    // The stream is open for writing, so the read fails instead of meeting an end of file. That is
    // the difference from the /dev/null cases above, which give 2: here the result is 1, and the
    // default is still handed out as a string for the caller to free.
    FILE *out = std::fopen("/dev/null", "w");  // reading it fails (EBADF)
    char *answer = nullptr;
    EXPECT_EQ(imsg_get_input(out, 0, "dflt", &answer), 1);
    EXPECT_EQ(str(answer), "\"dflt\"");
    stg_free(answer);
    std::fclose(out);
}

// The input procedure: chunks from a script, then an orderly or a failed end.
std::vector<std::string> chunks;
// Index of the chunk that the next call of scripted_input delivers; once it equals chunks.size()
// the script is used up.
size_t next_chunk;
// What scripted_input stores in *at_end once the chunks are used up: nonzero for a regular end of
// input, 0 for a failure.
int orderly_end;
// One digit for each call of scripted_input, its no_echo argument, so the string shows both how
// often the procedure was called and with which echo setting.
std::string echo_flags;

// Returns 1 with a chunk in buf, or 0 when none is left, and *at_end is written just in that
// second case. The flag is logged before the end test, so the call that finds the end is counted
// too. A chunk must be shorter than size, because snprintf cuts the rest off.
int scripted_input(char *buf, int size, int *at_end, int no_echo)
{
    echo_flags += std::to_string(no_echo);
    if (next_chunk == chunks.size()) {
        *at_end = orderly_end;
        return 0;
    }
    std::snprintf(buf, static_cast<size_t>(size), "%s", chunks[next_chunk++].c_str());
    return 1;
}

// Resets the four variables that scripted_input works on. Call it before each dialog: otherwise
// the next one goes on from the old position and the echo flags of both run together.
void script(std::vector<std::string> c, int orderly)
{
    chunks = std::move(c);
    next_chunk = 0;
    orderly_end = orderly;
    echo_flags.clear();
}

TEST(ImsgGetInput, InputProcedureReplacesStandardInput)
{
    // The setter returns the procedure it replaces, which is null here and scripted_input at the
    // end of the test. Putting null back matters because the tests in this process share the
    // setting, and later calls would otherwise read the script instead of their stream.
    EXPECT_EQ(imsg_set_prompt_input_proc(scripted_input), nullptr);
    char *answer = nullptr;
    // The first chunk has no newline, so a second one is fetched and joined to it; the newline in
    // "cd\n" then ends the answer before the end of the script is reached.
    script({"ab", "cd\n"}, 1);
    EXPECT_EQ(imsg_get_input(stdin, 0, nullptr, &answer), 2);
    EXPECT_EQ(str(answer), "\"abcd\"");
    stg_free(answer);
    // Text that arrived before the failure wins over the default "d", but the result is still 1,
    // so a caller has to look at the result and not just at the answer.
    script({"part"}, 0);  // not an orderly end
    EXPECT_EQ(imsg_get_input(stdin, 0, "d", &answer), 1);
    EXPECT_EQ(str(answer), "\"part\"");
    stg_free(answer);
    // With no chunk at all, an orderly end counts as an empty answer: the default comes back with
    // result 2, here in multi-line mode.
    script({}, 1);
    EXPECT_EQ(imsg_get_input(stdin, 1, "d", &answer), 2);
    EXPECT_EQ(str(answer), "\"d\"");
    stg_free(answer);
    EXPECT_EQ(imsg_set_prompt_input_proc(nullptr), scripted_input);
}

// ---- Terminal dialogs on standard input ------------------------------------

struct DialogCase {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; what they use
    // has to be global or static.
    std::string (*ask)();
    const char *input;
    const char *expect;  // what ask returns
    const char *err;     // a part of the dialog on standard error ("" for none)
};

// The null pointer ends the list. Users and answers count the items from 1, so 2 stands for
// "green", and 0 is free to mean cancel or end of list.
const char *items3[] = {"red", "green", "blue", nullptr};

// Gives "result:selections", for example "2:2,0" for a choice of the second item and "1:null" for
// a cancelled dialog, where the selection pointer stays null.
std::string list_answer(int multi)
{
    int *s = nullptr;
    int r = imsg_prompt_list("Colour?", items3, nullptr, multi, &s);
    std::string out = std::to_string(r) + ":" + sels(s, 0);
    stg_free(s);
    return out;
}

std::string text_answer(const char *dflt, int multi)
{
    char *a = nullptr;
    int r = imsg_prompt_text("Name?\n", dflt, multi, &a);
    std::string out = std::to_string(r) + ":" + str(a);
    stg_free(a);
    return out;
}

TEST(ImsgPromptTerminal, DialogsAnsweredOnStandardInput)
{
    // The limit is 128 selections in one answer. 129 times "1," exceeds it, so the dialog reports
    // the overflow and asks again, and the "2" on the next line becomes the answer. Dropping the
    // first two characters removes one selection and leaves exactly 128.
    std::string many;  // 129 selections
    for (int i = 0; i < 129; i++)
        many += "1,";
    static std::string many_input = many + "\n2\n";
    // Static because the captureless lambda at the end of this test reads it.
    static std::string exact_input = many.substr(2) + "\n";  // 128
    // An input that is refused leads to the question being asked again, so such cases carry
    // further lines: in "list again", 7, x and -1 are turned down and 3 is taken. A 0 cancels a
    // list when it comes first, and ends the selection after others, so "2 0 3" yields just 2. The
    // "format text" case checks that percent signs in a default are shown as they are and not
    // taken as conversions.
    const DialogCase cases[] = {
        {"text default", [] { return text_answer("Bob", 0); }, "\n", "2:\"Bob\"", "Name?\n [Bob] "},
        {"text typed", [] { return text_answer("Bob", 0); }, "Ann\n", "2:\"Ann\"", ""},
        {"text eof", [] { return text_answer(nullptr, 0); }, "", "2:null", ""},
        {"multi", [] { return text_answer(nullptr, 1); }, "one\ntwo\n.\n", "2:\"one\ntwo\n\"", ""},
        {"multi default", [] { return text_answer("keep", 1); }, ".\n", "2:\"keep\"",
         "keep\nName?"},
        {"file",
         [] {
             // The default appears in brackets after the prompt, and the empty line accepts it.
             // The directory and the pattern are passed as well, but the expected prompt text
             // shows neither.
             char *a = nullptr;
             int r = imsg_prompt_file("File", "a.txt", "/tmp", "*.txt", &a);
             std::string out = std::to_string(r) + ":" + str(a);
             stg_free(a);
             return out;
         },
         "\n", "2:\"a.txt\"", "File [a.txt] "},
        {"format text", [] { return text_answer("%s%n", 0); }, "\n", "2:\"%s%n\"", " [%s%n] "},
        {"list", [] { return list_answer(0); }, "2\n", "2:2,0",
         "Colour?\n\n1)\tred\n2)\tgreen\n3)\tblue\n\nEnter a value from 1-3, 0 to Cancel: \n"},
        {"list cancel", [] { return list_answer(0); }, "0\n", "1:null", ""},
        {"list again", [] { return list_answer(0); }, "7\nx\n-1\n3\n", "2:3,0", "\n\nColour?"},
        {"list empty", [] { return list_answer(0); }, "\n", "1:null", ""},
        {"list eof", [] { return list_answer(0); }, "", "1:null", ""},
        {"multi list", [] { return list_answer(1); }, "1,3\n", "2:1,3,0", ""},
        {"multi zero ends", [] { return list_answer(1); }, "2 0 3\n", "2:2,0", ""},
        {"multi range", [] { return list_answer(1); }, "1,4\n3\n", "2:3,0", "\n\nColour?"},
        {"multi overflow", [] { return list_answer(1); }, many_input.c_str(), "2:2,0",
         "Unable to process input: Input buffer overflow\n"},
        {"proceed word", [] { return std::to_string(imsg_prompt_proceed(0, "Go?", 0, 0)); }, "P\n",
         "2", "Go? [abort] "},
        {"proceed empty", [] { return std::to_string(imsg_prompt_proceed(0, "Go?", 0, 0)); }, "\n",
         "1", ""},
        {"proceed blanks",
         [] { return std::to_string(imsg_prompt_proceed(0, "Go?", 0, IMSG_CHOICE_PROCEED)); },
         " \t\n", "2", "Go? [proceed] "},
        {"yes_no abort", [] { return std::to_string(imsg_prompt_yes_no(0, "Ok?", 0, 0)); }, "a\n",
         "1", "Ok? [yes] "},
        {"yes_no yes", [] { return std::to_string(imsg_prompt_yes_no(0, "Ok?", 0, 0)); }, "  Y\n",
         "4", ""},
        {"yes_no again", [] { return std::to_string(imsg_prompt_yes_no(0, "Ok?", 0, 0)); },
         "maybe\nno\n", "8", "Please answer with one of the following: abort, yes, no\nOk?"},
        {"yes_no eof default",
         [] {
             // Mask and default are both "no", so the end of input is answered with the default,
             // 8.
             return std::to_string(imsg_prompt_yes_no(0, "Ok?", IMSG_CHOICE_NO, IMSG_CHOICE_NO));
         },
         "", "8", "Ok? [no] "},
        {"yes_no mask",
         [] {
             // The mask limits which words count: "yes" is a known word but not allowed here, so
             // the dialog lists the permitted choice and asks again. The abbreviation "n" is then
             // enough.
             return std::to_string(imsg_prompt_yes_no(0, "Ok?", IMSG_CHOICE_NO, IMSG_CHOICE_NO));
         },
         "yes\nn\n", "8", "Please answer with one of the following: no\n"},
    };
    for (const auto &c : cases) {
        // Each case gets its own child, since feed replaces descriptor 0 for good and stdin may
        // hold buffered text that the next case would read.
        auto r = run_in_child(
            [&] {
                feed(c.input);
                report(c.ask());
                return 0;
            },
            kstest::env({"NORVA_FORCE_GUI=0"}));
        EXPECT_EQ(r.exit_code, 0) << c.name << describe(r);
        EXPECT_EQ(r.report, c.expect) << c.name << describe(r);
        // Looks for a part of the dialog, not the whole of it. An empty c.err is found at position
        // 0 of any string, so those cases make no demand on standard error.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << describe(r);
    }
    // 128 selections are taken.
    auto r = run_in_child(
        [] {
            feed(exact_input);
            int *s = nullptr;
            report(std::to_string(imsg_prompt_list("C", items3, nullptr, 1, &s)));
            int n = 0;
            // The array ends in 0, which is not counted. A null pointer gives the count 0, so a
            // refused answer fails the comparison below instead of crashing the child.
            while (s != nullptr && s[n] != 0)
                n++;
            report(":");
            report(std::to_string(n));
            stg_free(s);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report, "2:128") << describe(r);
}

TEST(ImsgPromptTerminal, MultiLineDefaultShowsTheDefaultAndHowToKeepIt)
{
    // Here both streams are compared in full. The heading and the hint about "." go to standard
    // output, while the default and the question go to standard error, and the newline that ends
    // the prompt "Name?\n" is not shown.
    auto r = run_in_child(
        [] {
            feed(".\n");
            report(text_answer("keep", 1));
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report, "2:\"keep\"");
    EXPECT_EQ(r.out, "Default:\n  (\".\" to accept default)\n") << describe(r);
    EXPECT_EQ(r.err, "keep\nName?") << describe(r);
}

TEST(ImsgPromptTerminal, ChoiceWords)
{
    // The choices are bits: abort 1, proceed 2, yes 4 and no 8, so 15 names all four. The words
    // come out in that order, whichever way the mask was put together, and an empty mask gives an
    // empty string.
    char buf[IMSG_CHOICE_STR_SIZE];
    EXPECT_STREQ(imsg_set_choice_str(15, buf), "abort,proceed,yes,no");
    EXPECT_STREQ(imsg_set_choice_str(8, buf), "no");
    EXPECT_STREQ(imsg_set_choice_str(0, buf), "");
    EXPECT_STREQ(imsg_set_choice_str(IMSG_CHOICE_NO | IMSG_CHOICE_ABORT, buf), "abort,no");
}

// ---- A real terminal ----------------------------------------------------------

struct PtyResult {
    // The wait status of the child; it stays -1 when no pseudo-terminal could be opened and
    // nothing was run.
    int status = -1;
    std::string out;  // everything the terminal showed, carriage returns removed
};

// Runs `body` in a child whose standard streams and controlling terminal
// are a pty with the usual settings (canonical input, echo on). For each
// step, waits until the terminal has shown `expect`, then types `send`.
PtyResult on_terminal(int (*body)(), const std::vector<std::pair<std::string, std::string>> &steps)
{
    PtyResult res;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return res;
    // Output still buffered at the fork would exist in both processes and be written twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(master);
        // A process must lead a session without a controlling terminal before TIOCSCTTY can give
        // it one, so setsid has to come first.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        // openpty may return a descriptor from 0 to 2 if one of those was closed; closing it then
        // would take away the standard stream just set up.
        if (slave > 2)
            close(slave);
        int code = body();
        // _exit skips the exit handlers and the stdio cleanup inherited from the test program, so
        // what body printed has to be flushed by hand.
        std::fflush(nullptr);
        _exit(code);
    }
    // While the parent holds the slave side open, reading the master does not report the end when
    // the child is done, and the loop below would run until its time is up.
    close(slave);
    std::string seen;
    size_t step = 0;
    // With no steps there is nothing to type. Starting as sent keeps steps[0] from being read, and
    // after the last step the same flag protects the index.
    bool sent = steps.empty();
    // Counts the polls that time out, not the passes of the loop: 200 waits of 50 ms allow 10
    // seconds of silence in total, while a terminal that keeps showing output uses up none of it.
    for (int waited = 0; waited < 200;) {
        if (!sent && seen.find(steps[step].first) != std::string::npos) {
            const std::string &s = steps[step].second;
            (void)!write(master, s.data(), s.size());
            seen.clear();  // the next expectation is looked for after this point
            sent = ++step == steps.size();
        }
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            waited++;
            continue;
        }
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;  // EIO: the child closed the terminal
        // The terminal shows a newline as carriage return and newline; dropping the former lets
        // the tests compare with plain "\n".
        for (ssize_t i = 0; i < n; i++)
            if (buf[i] != '\r') {
                seen += buf[i];
                res.out += buf[i];
            }
    }
    close(master);
    kill(pid, SIGKILL);
    waitpid(pid, &res.status, 0);
    return res;
}

// Prints just a verdict, never the answer, so that the typed text can appear on the terminal in
// one way alone: by being echoed.
int ask_password()
{
    char *a = nullptr;
    int r = imsg_prompt_password("Password: ", &a);
    bool ok = r == IMSG_CHOICE_PROCEED && a != nullptr && std::strcmp(a, "s3cret") == 0;
    stg_free(a);
    std::fprintf(stderr, ok ? "[matched]" : "[wrong]");
    return 0;
}

// Prints the result and the answer in brackets, for example "[2:visible]", which sets the
// program's own output apart from the echo of what was typed.
int ask_text()
{
    char *a = nullptr;
    int r = imsg_prompt_text("Name: ", nullptr, 0, &a);
    std::fprintf(stderr, "[%d:%s]", r, a != nullptr ? a : "null");
    stg_free(a);
    return 0;
}

TEST(ImsgPromptTerminal, PasswordIsNotEchoedAndAskedOnce)
{
    // The same terminal echoes an ordinary answer: the harness would see one.
    auto text = on_terminal(ask_text, {{"Name: ", "visible\n"}});
    EXPECT_NE(text.out.find("Name: visible\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("[2:visible]"), std::string::npos) << text.out;

    auto pw = on_terminal(ask_password, {{"Password: ", "s3cret\n"}});
    EXPECT_NE(pw.out.find("[matched]"), std::string::npos) << pw.out;
    EXPECT_EQ(pw.out.find("s3cret"), std::string::npos) << pw.out;
    // A second search starting one character after the first match finds any repetition of the
    // prompt, such as a request to type the password again.
    size_t first = pw.out.find("Password: ");
    ASSERT_NE(first, std::string::npos) << pw.out;
    EXPECT_EQ(pw.out.find("Password: ", first + 1), std::string::npos) << pw.out;
}

TEST(ImsgPromptTerminal, PasswordThroughTheInputProcedureAsksWithoutEcho)
{
    // The report reads in two halves around the slash. "2:"pw":1" is the result, the answer and
    // one call with no_echo set. "1:null" is the dialog whose input ended at once: for a password
    // that is an abort, whereas a text prompt without a default gives 2 and null at the end of
    // input.
    auto r = run_in_child(
        [] {
            imsg_set_prompt_input_proc(scripted_input);
            script({"pw\n"}, 1);
            char *a = nullptr;
            int res = imsg_prompt_password("Secret: ", &a);
            report(std::to_string(res) + ":" + str(a) + ":" + echo_flags);
            stg_free(a);
            script({}, 1);
            res = imsg_prompt_password("Secret: ", &a);
            report("/");
            report(std::to_string(res) + ":" + str(a));
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report, "2:\"pw\":1/1:null") << describe(r);
    EXPECT_EQ(r.err, "Secret: Secret: ") << describe(r);
}

// ---- Installed procedures ----------------------------------------------------

int the_context;

// Compares the address alone; the value of the_context plays no part. It shows that the pointer
// given to imsg_use_prompt_procs reaches each procedure unchanged.
std::string ctx(void *c)
{
    return c == &the_context ? "ctx" : "other";
}

// Like the procedures after it, this one reports what it was given and returns a fixed answer. The
// answer comes from stg_strdup because ask_all releases it with stg_free.
int p_text(const char *prompt, const char *dflt, int multi, char **answer, void *c)
{
    report("text(" + std::string(prompt) + "," + str(dflt) + "," + std::to_string(multi) + "," +
           ctx(c) + ")");
    *answer = stg_strdup("T");
    return 2;
}
int p_file(const char *prompt, const char *dflt, const char *dir, const char *pat, char **answer,
           void *c)
{
    report("file(" + std::string(prompt) + "," + str(dflt) + "," + str(dir) + "," + str(pat) + "," +
           ctx(c) + ")");
    *answer = stg_strdup("F");
    return 2;
}
// Shows the second item as a sample of the list, and the defaults up to their -1. The selection it
// returns ends in 0 instead and is deliberately not in ascending order, so a caller that sorted it
// would be noticed.
int p_list(const char *prompt, const char **items, const int *defaults, int multi, int **sel,
           void *c)
{
    report("list(" + std::string(prompt) + "," + items[1] + "," + sels(defaults, -1) + "," +
           std::to_string(multi) + "," + ctx(c) + ")");
    *sel = static_cast<int *>(stg_malloc(3 * sizeof(int)));
    (*sel)[0] = 3;
    (*sel)[1] = 1;
    (*sel)[2] = 0;
    return 2;
}
// The mask and the default reported here are those that arrive at the procedure, which can differ
// from what the caller passed: a mask of 0 or a default that is not a permitted choice has been
// settled by then.
int p_proceed(int type, const char *prompt, int mask, int dflt, void *c)
{
    report("proceed(" + std::to_string(type) + "," + prompt + "," + std::to_string(mask) + "," +
           std::to_string(dflt) + "," + ctx(c) + ")");
    return IMSG_CHOICE_PROCEED;
}
int p_yes_no(int type, const char *prompt, int mask, int dflt, void *c)
{
    report("yes_no(" + std::to_string(type) + "," + prompt + "," + std::to_string(mask) + "," +
           std::to_string(dflt) + "," + ctx(c) + ")");
    return IMSG_CHOICE_NO;
}
int p_password(const char *prompt, char **answer, void *c)
{
    report("password(" + std::string(prompt) + "," + ctx(c) + ")");
    *answer = stg_strdup("P");
    return 2;
}

// The entries are matched by position. p_proceed and p_yes_no have the same signature, so swapping
// them would still compile and just give wrong answers.
const imsg_prompt_procs_t kProcs = {p_text, p_file, p_list, p_proceed, p_yes_no, p_password};

// Does nothing with the output. Its being installed is what counts, since the prompt procedures
// are used once output has been taken over.
void window(void *, const char *) {}

std::string ask_all()
{
    std::string out;
    char *a = nullptr;
    int *s = nullptr;
    const int defaults[] = {2, -1};
    // The prompt call is the argument, so it has run and set a before the body reads it. Each
    // answer is released here before the next call overwrites the pointer.
    auto text = [&](int r) {
        out += std::to_string(r) + str(a) + ";";
        stg_free(a);
    };
    text(imsg_prompt_text("t", "d", 1, &a));
    text(imsg_prompt_file("f", nullptr, "/d", "*.c", &a));
    text(imsg_prompt_password("p", &a));
    // Two terminators meet in this call: the defaults passed in end in -1 and the selection that
    // comes back ends in 0, so sels gets a different end for each.
    int r = imsg_prompt_list("l", items3, defaults, 1, &s);
    out += std::to_string(r) + sels(s, 0) + ";";
    stg_free(s);
    out += std::to_string(imsg_prompt_proceed(IMSG_WARNING, "g", IMSG_CHOICE_PROCEED, 7)) + ";";
    out += std::to_string(imsg_prompt_yes_no(IMSG_ERROR, "y", IMSG_CHOICE_NO, 0)) + ";";
    return out;
}

TEST(ImsgPromptProcs, AnInterfaceThatHoldsOutputAnswersEveryKind)
{
    auto r = run_in_child(
        [] {
            imsg_use_prompt_procs(&kProcs, &the_context);
            imsg_redirect_output(window, nullptr, imsg_append_proc_default, nullptr);
            report(ask_all());
            return 0;
        },
        kstest::env({"NORVA_FORCE_GUI=1"}));  // procedures come before the tool
    // The lines of the procedures come first, as ask_all returns its own string after the last
    // prompt. In that string the result and the answer stand side by side: "23,1,0;" is result 2
    // followed by the selection 3,1,0.
    EXPECT_EQ(r.report, "text(t,\"d\",1,ctx)file(f,null,\"/d\",\"*.c\",ctx)password(p,ctx)"
                        "list(l,green,2,-1,1,ctx)"
                        // proceed: default 7 is no choice and abort is not allowed -> proceed
                        "proceed(4,g,2,2,ctx)"
                        // yes-no: only no allowed, default -> no
                        "yes_no(6,y,8,8,ctx)"
                        "2\"T\";2\"F\";2\"P\";23,1,0;2;8;")
        << describe(r);
}

TEST(ImsgPromptProcs, ProceduresWaitForTheInterfaceAndCanBeCleared)
{
    auto r = run_in_child(
        [] {
            // One line for each prompt that falls to the terminal; a prompt answered by the
            // procedures would report "T" instead.
            feed("terminal\nagain\n");
            imsg_use_prompt_procs(&kProcs, &the_context);
            char *a = nullptr;
            imsg_prompt_text("t", nullptr, 0, &a);  // output not taken over: the terminal
            report(str(a));
            stg_free(a);
            imsg_redirect_output(window, nullptr, imsg_append_proc_default, nullptr);
            // It is the null second argument that removes the procedures, even though a table is
            // passed. Output is still redirected at this point, so the terminal answer below can
            // be due to nothing else.
            imsg_use_prompt_procs(&kProcs, nullptr);  // clears them
            imsg_prompt_text("t", nullptr, 0, &a);
            report(str(a));
            stg_free(a);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report, "\"terminal\"\"again\"") << describe(r);
}

// ---- The prompting tool ------------------------------------------------------

// The tool: records argument 0, every argument and the answer file's mode,
// writes QP_ANSWER into the answer file and exits with QP_STATUS (or kills
// itself when that is "kill").
const char *kToolScript = R"sh(#!/bin/sh
log="$QP_LOG"
printf '0=%s\n' "$0" > "$log"
out=
prev=
for a in "$@"; do
    printf '%s\n' "$a" >> "$log"
    [ "$prev" = -outfile ] && out=$a
    prev=$a
done
printf 'mode=%s\n' "$(stat -c %a "$out")" >> "$log"
printf '%s' "$QP_ANSWER" > "$out"
[ "$QP_STATUS" = kill ] && kill -9 $$
exit "${QP_STATUS:-0}"
)sh";

// Each test gets a fresh installation directory with the script as bin/qprompt and an empty tmp
// directory. The script is controlled through environment variables set by ask and leaves its
// record in a log file there.
class ImsgPromptTool : public ::testing::Test {
protected:
    // The script needs its execute bits to be run. The separate tmp directory becomes TMPDIR, so
    // an answer file that was not removed can be found there.
    void SetUp() override
    {
        mkdir((home.path() + "/bin").c_str(), 0755);
        testsupport::write_file(home / "bin/qprompt", kToolScript);
        chmod((home / "bin/qprompt").c_str(), 0755);
        mkdir((home / "tmp").c_str(), 0700);
    }

    struct Asked {
        testsupport::ChildResult child;
        std::string args;  // what the tool recorded
    };

    // Runs body in a child with the tool prepared to give the answer and the exit status.
    // TESSELHOME names the directory of the test while NORVAHOME leads nowhere, so the argument 0
    // in the record also shows which of the two was used.
    Asked ask(std::string (*body)(), const std::string &answer, const std::string &status,
              bool force = true)
    {
        auto options = kstest::env({"TESSELHOME=" + home.path(), "NORVAHOME=/nowhere",
                                    "NORVA_FORCE_GUI=" + std::string(force ? "1" : "0"),
                                    "QP_LOG=" + (home / "log"), "QP_ANSWER=" + answer,
                                    "QP_STATUS=" + status, "TMPDIR=" + (home / "tmp")});
        auto r = run_in_child(
            [body] {
                report(body());
                return 0;
            },
            options);
        // No log means that the tool was not run, which shows as an empty string.
        std::string args =
            testsupport::exists(home / "log") ? testsupport::read_file(home / "log") : "";
        // Without this, a later call that does not start the tool would find the record of the
        // call before.
        unlink((home / "log").c_str());
        return {r, args};
    }

    // Arguments recorded by the tool, with the answer file's name replaced.
    std::string normalised(std::string args)
    {
        // The name of the answer file differs from run to run. Everything from the tmp path to the
        // end of its line is replaced, which works because the script writes one argument per
        // line; the loop ends since "FILE" does not contain the path.
        std::string tmp = home / "tmp/";
        for (size_t at; (at = args.find(tmp)) != std::string::npos;)
            args.replace(at, args.find('\n', at) - at, "FILE");
        return args;
    }

    bool tmp_empty()
    {
        DIR *d = opendir((home / "tmp").c_str());
        int n = 0;
        // Names that begin with a dot are not counted, which leaves out "." and "..".
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n == 0;
    }

    TempDir home;
};

struct ToolCase {
    const char *name;
    std::string (*body)();
    const char *answer;
    // The exit status as text, since it travels in the environment; "kill" makes the tool end by a
    // signal instead.
    const char *status;
    const char *expect;
    // Null means that the arguments are not compared in this case.
    const char *args;  // after "0=<tool>\n"
};

std::string tool_text()
{
    return text_answer("d", 1);
}

// Text, file, password and list answers come from the answer file, and just when the tool exits
// with 0: after status 3 or a signal the text in the file is ignored. For yes-no and proceed the
// exit status itself is the answer. In yes-no, 0 is yes (4), 1 is no (8) and 2 is an abort; in
// proceed, 0 is proceed (2) and 4 is an abort.
TEST_F(ImsgPromptTool, EachKindItsArgumentsAndItsAnswer)
{
    // The -default and -mask arguments show the settled values: a yes-no prompt with 0 for both
    // sends "yes" and "abort,yes,no", and the unknown message type 42 is sent as "ok". In the list
    // answer "3 1 9 0\n2" blanks and newlines both separate, 9 is dropped because there are three
    // items, and 0 is skipped without ending the list, unlike in the terminal dialog.
    const ToolCase cases[] = {
        {"text", tool_text, "hello", "0", "2:\"hello\"",
         "text\n-prompt\nName?\n\n-outfile\nFILE\n-multi_line\n-default\nd\nmode=600\n"},
        {"text fails", tool_text, "ignored", "3", "1:null", nullptr},
        {"text killed", tool_text, "ignored", "kill", "1:null", nullptr},
        {"password",
         [] {
             char *a = nullptr;
             int r = imsg_prompt_password("Pw", &a);
             std::string out = std::to_string(r) + ":" + str(a);
             stg_free(a);
             return out;
         },
         "s3cret", "0", "2:\"s3cret\"", "password\n-prompt\nPw\n-outfile\nFILE\nmode=600\n"},
        {"file",
         [] {
             char *a = nullptr;
             int r = imsg_prompt_file("F", "a.c", "/src", "*.c", &a);
             std::string out = std::to_string(r) + ":" + str(a);
             stg_free(a);
             return out;
         },
         "/src/b.c", "0", "2:\"/src/b.c\"",
         "file\n-prompt\nF\n-outfile\nFILE\n-pattern\n*.c\n-default\na.c\n-directory\n/src\n"
         "mode=600\n"},
        {"list", [] { return list_answer(1); }, "3 1 9 0\n2", "0", "2:3,1,2,0",
         "list\n-prompt\nColour?\n-outfile\nFILE\n-items\n1,2,3\n-choices\n-prefer_gui\n"
         "mode=600\n"},
        {"list fails", [] { return list_answer(0); }, "1", "1", "1:null", nullptr},
        {"txt list",
         [] {
             // A text list takes the number at the start of each line and ignores what follows, so
             // "2: item 7 of 9" selects 2 and not 7 or 9.
             int *s = nullptr;
             int r = imsg_prompt_txt_list("Pick", "/data/file", 1, &s);
             std::string out = std::to_string(r) + ":" + sels(s, 0);
             stg_free(s);
             return out;
         },
         "2: item 7 of 9\n5\n", "0", "2:2,5,0",
         "list\n-prompt\nPick\n-outfile\nFILE\n-dfile\n/data/file\n-choices\n-prefer_gui\n"
         "mode=600\n"},
        {"proceed", [] { return std::to_string(imsg_prompt_proceed(IMSG_WARNING, "Go", 0, 0)); },
         "", "0", "2",
         "proceed\n-prompt\nGo\n-outfile\nFILE\n-type\nwarning\n-default\nabort\n-mask\n"
         "abort,proceed\nmode=600\n"},
        {"proceed refused", [] { return std::to_string(imsg_prompt_proceed(IMSG_OK, "Go", 0, 2)); },
         "", "4", "1", nullptr},
        {"yes_no no", [] { return std::to_string(imsg_prompt_yes_no(IMSG_ERROR, "Sure", 0, 0)); },
         "", "1", "8",
         "yes_no\n-prompt\nSure\n-outfile\nFILE\n-type\nerror\n-default\nyes\n-mask\n"
         "abort,yes,no\nmode=600\n"},
        {"yes_no yes", [] { return std::to_string(imsg_prompt_yes_no(42, "S", 8, 8)); }, "", "0",
         "4", "yes_no\n-prompt\nS\n-outfile\nFILE\n-type\nok\n-default\nno\n-mask\nno\nmode=600\n"},
        {"yes_no other", [] { return std::to_string(imsg_prompt_yes_no(0, "S", 0, 0)); }, "", "2",
         "1", nullptr},
    };
    std::string tool = home / "bin/qprompt";
    for (const auto &c : cases) {
        auto a = ask(c.body, c.answer, c.status);
        EXPECT_EQ(a.child.report, c.expect) << c.name << describe(a.child);
        if (c.args != nullptr) {
            EXPECT_EQ(normalised(a.args), "0=" + tool + "\n" + c.args) << c.name;
        }
        EXPECT_TRUE(tmp_empty()) << c.name << ": the answer file was left behind";
    }
}

TEST_F(ImsgPromptTool, TextListWithoutAGraphicalInterfaceAsksNothing)
{
    auto a = ask(
        [] {
            // The junk pointer shows that the call sets the selection to null itself. The result
            // is 2 although nobody was asked, so a caller has to check the selection too.
            int *s = reinterpret_cast<int *>(1);
            int r = imsg_prompt_txt_list("Pick", "/data", 0, &s);
            return std::to_string(r) + ":" + sels(s, 0);
        },
        "1", "0", false);
    EXPECT_EQ(a.child.report, "2:null");
    EXPECT_EQ(a.args, "");
}

TEST_F(ImsgPromptTool, MissingToolOrAnswerFileAborts)
{
    // The tool is present but has no execute permission. The answer file must be gone afterwards
    // even though nothing ran that could have filled it.
    chmod((home / "bin/qprompt").c_str(), 0644);  // cannot be run
    auto a = ask(tool_text, "x", "0");
    EXPECT_EQ(a.child.report, "1:null") << describe(a.child);
    EXPECT_TRUE(tmp_empty());
    chmod((home / "bin/qprompt").c_str(), 0755);
    // No descriptor left for the answer file: the tool is not run.
    a = ask(
        [] {
            rlimit none{0, 0};
            // The current limits are read first so that the hard limit stays as it is. A soft
            // limit of 0 stops new descriptors from being opened, while those already open go on
            // working, which lets the child still report.
            getrlimit(RLIMIT_NOFILE, &none);
            none.rlim_cur = 0;
            setrlimit(RLIMIT_NOFILE, &none);
            return std::to_string(imsg_prompt_yes_no(0, "S", 0, 0));
        },
        "", "1");
    // The tool was set to exit with 1, which would have meant "no" and given 8. The result 1 is
    // therefore the abort.
    EXPECT_EQ(a.child.report, "1") << describe(a.child);
    EXPECT_EQ(a.args, "");
}

void exit_handler(int, void *)
{
    report("[handler]");
}

TEST(ImsgRunPrompt, FailedExecEndsTheChildWithoutExitHandlers)
{
    auto r = run_in_child(
        [] {
            pfm_on_exit(exit_handler, nullptr);  // would report in a child that ran it
            char arg0[] = "nothing";
            char *argv[] = {arg0, nullptr};
            // The value returned is a wait status, to be taken apart with WIFEXITED and
            // WEXITSTATUS. A program that cannot be executed shows as exit code 127, and the
            // second run checks that a real exit code, 5, comes through unchanged.
            int status = imsg_run_prompt("/nonexistent/qprompt", argv);
            report(WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "signal");
            // Arrays and not literals, because argv holds pointers to non-const char.
            char sh[] = "/bin/sh", c[] = "-c", cmd[] = "exit 5";
            char *argv2[] = {sh, c, cmd, nullptr};
            status = imsg_run_prompt("/bin/sh", argv2);
            report("/");
            report(WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "other");
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report, "127/5") << describe(r);
}

TEST(ImsgReadOutfile, WholeFileOrNull)
{
    TempDir dir;
    std::string big = testsupport::text_data(100000);
    testsupport::write_file(dir / "a", big);
    char *text = imsg_read_outfile((dir / "a").c_str());
    // Fatal, because building a std::string from a null pointer is undefined. The comparison then
    // also checks the terminator, as the string made from text ends at the first zero byte.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), big);
    stg_free(text);
    // An empty file is a valid, empty answer and must differ from the null that a file which
    // cannot be read gives.
    testsupport::write_file(dir / "e", "");
    text = imsg_read_outfile((dir / "e").c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    stg_free(text);
    EXPECT_EQ(imsg_read_outfile((dir / "missing").c_str()), nullptr);
    EXPECT_EQ(imsg_read_outfile(dir.path().c_str()), nullptr);  // a directory cannot be read
}

// ---- Encoded prompts ---------------------------------------------------------

std::string bytes(const char *p, int n)
{
    // Takes the length explicitly, since the records are full of zero bytes at which a plain C
    // string would end.
    return std::string(p, static_cast<size_t>(n));
}

// Writes each word as four bytes, highest first, which is how XDR stores integers: be({2, 100}) is
// 00 00 00 02 00 00 00 64.
std::string be(std::initializer_list<unsigned> words)
{
    std::string out;
    for (unsigned w : words) {
        out += static_cast<char>(w >> 24);
        out += static_cast<char>(w >> 16);
        out += static_cast<char>(w >> 8);
        out += static_cast<char>(w);
    }
    return out;
}

TEST(ImsgPromptXdr, RequestsAreTheHandComputedBytes)
{
    char buf[256];
    // The first word is the kind of prompt, here 2. A string is its length and its bytes, filled
    // with zeros to a multiple of four, so "ab" takes 2 and then four bytes. An optional string
    // has a 1 in front when it is present. The expected literals need their explicit length
    // because they contain zero bytes.
    int n = imsg_encode_prompt_text(buf, sizeof buf, "ab", "x", 1);
    EXPECT_EQ(bytes(buf, n), be({2, 2}) + std::string("ab\0\0", 4) + be({1, 1}) +
                                 std::string("x\0\0\0", 4) + be({1}));
    n = imsg_encode_prompt_yes_no(buf, sizeof buf, IMSG_ERROR, "Sure?", 12, 8);
    EXPECT_EQ(bytes(buf, n), be({1, 6, 5}) + std::string("Sure?\0\0\0", 8) + be({12, 8}));
    // The type -1 travels as 0xffffffff, and an empty prompt is a length of 0 with no bytes after
    // it.
    n = imsg_encode_prompt_proceed(buf, sizeof buf, -1, "", 3, 2);
    EXPECT_EQ(bytes(buf, n), be({6, 0xffffffff, 0, 3, 2}));
    n = imsg_encode_prompt_password(buf, sizeof buf, "pass");
    EXPECT_EQ(bytes(buf, n), be({3, 4}) + "pass");
    // An optional string that is null is a single 0: the default gives the 0 after the prompt,
    // "/d" follows as 1, 2 and its padded bytes, and the last 0 is the pattern.
    n = imsg_encode_prompt_file(buf, sizeof buf, "f", nullptr, "/d", nullptr);
    EXPECT_EQ(bytes(buf, n), be({4, 1}) + std::string("f\0\0\0", 4) + be({0, 1, 2}) +
                                 std::string("/d\0\0", 4) + be({0}));
    const char *items[] = {"a", "bcdef", nullptr};
    const int defaults[] = {2, -1};
    // The items are sent as a count and then the strings, without the closing null pointer. The
    // last four words are the defaults and the multi flag: present, one entry, the entry 2, and 0
    // for a single choice. The -1 that ends the array is not sent.
    n = imsg_encode_prompt_list(buf, sizeof buf, "L", items, defaults, 0);
    EXPECT_EQ(bytes(buf, n), be({5, 1}) + std::string("L\0\0\0", 4) + be({2, 1}) +
                                 std::string("a\0\0\0", 4) + be({5}) +
                                 std::string("bcdef\0\0\0", 8) + be({1, 1, 2, 0}));
    // Every size short of the record fails.
    int full = imsg_encode_prompt_list(buf, sizeof buf, "L", items, defaults, 0);
    // The record takes 52 bytes, so this tries the sizes 0 to 51 and makes the buffer run out
    // inside every field.
    for (int size = 0; size < full; size++)
        EXPECT_EQ(imsg_encode_prompt_list(buf, size, "L", items, defaults, 0), -1) << size;
    // More than 1024 items do not travel.
    std::vector<const char *> many(1026, "i");
    many.back() = nullptr;
    std::vector<char> large(64 * 1024);
    EXPECT_EQ(imsg_encode_prompt_list(large.data(), static_cast<int>(large.size()), "L",
                                      many.data(), nullptr, 0),
              -1);
    many[1024] = nullptr;
    EXPECT_GT(imsg_encode_prompt_list(large.data(), static_cast<int>(large.size()), "L",
                                      many.data(), nullptr, 0),
              0);
}

// Through imsg_prompt_encoded in a child, answered on standard input.
std::string round_trip(std::string (*body)(), const std::string &input)
{
    auto r = run_in_child(
        [&] {
            feed(input);
            report(body());
            return 0;
        },
        kstest::env());
    // If the child ended badly, its description is added to the report, so the comparison fails
    // and shows the reason.
    return r.report + (r.exit_code == 0 ? "" : describe(r));
}

// Encodes a request, has it asked and passes the answer record to decode. A nonzero return becomes
// "rc=" and the number, which cannot be mistaken for a decoded answer.
template <typename Encode, typename Decode>
std::string encoded(Encode encode, Decode decode)
{
    char req[512], ans[512];
    int n = encode(req, static_cast<int>(sizeof req));
    // Carries the capacity of ans into the call and the length of the answer record out of it.
    int out_len = sizeof ans;
    int rc = imsg_prompt_encoded(n, req, &out_len, ans);
    if (rc != 0)
        return "rc=" + std::to_string(rc);
    return decode(ans, out_len);
}

// A list answer as text: the result, ':' and the selections.
std::string decoded_list(char *b, int s)
{
    // Decoded selections end in -1, so sels is told to stop there and not at 0 as for a dialog's
    // own answer.
    int *sel = nullptr;
    int r = imsg_decode_prompt_list(b, s, &sel);
    std::string out = std::to_string(r) + ":" + sels(sel, -1);
    stg_free(sel);
    return out;
}

TEST(ImsgPromptXdr, RoundTripsThroughAPrompt)
{
    EXPECT_EQ(round_trip(
                  [] {
                      return encoded(
                          [](char *b, int s) { return imsg_encode_prompt_text(b, s, "T", "d", 0); },
                          [](char *b, int s) {
                              char *a = nullptr;
                              int r = imsg_decode_prompt_text(b, s, &a);
                              std::string out = std::to_string(r) + str(a);
                              stg_free(a);
                              return out;
                          });
                  },
                  "x\n"),
              "2\"x\"");
    EXPECT_EQ(round_trip(
                  [] {
                      return encoded(
                          [](char *b, int s) {
                              return imsg_encode_prompt_file(b, s, "F", "dflt", nullptr, "*.c");
                          },
                          [](char *b, int s) {
                              char *a = nullptr;
                              int r = imsg_decode_prompt_file(b, s, &a);
                              std::string out = std::to_string(r) + str(a);
                              stg_free(a);
                              return out;
                          });
                  },
                  "\n"),
              "2\"dflt\"");
    EXPECT_EQ(round_trip(
                  [] {
                      return encoded(
                          [](char *b, int s) {
                              return imsg_encode_prompt_list(b, s, "L", items3, nullptr, 1);
                          },
                          decoded_list);
                  },
                  "3,1\n"),
              "2:3,1,-1");
    EXPECT_EQ(round_trip(
                  [] {
                      return encoded(
                          [](char *b, int s) {
                              return imsg_encode_prompt_list(b, s, "L", items3, nullptr, 0);
                          },
                          decoded_list);
                  },
                  "0\n"),
              "1:null");
    EXPECT_EQ(
        round_trip(
            [] {
                return encoded(
                    [](char *b, int s) {
                        return imsg_encode_prompt_yes_no(b, s, 0, "Y", 0, IMSG_CHOICE_NO);
                    },
                    [](char *b, int s) { return std::to_string(imsg_decode_prompt_yes_no(b, s)); });
            },
            "\n"),
        "8");
    // An abbreviation works through the encoded path as well: "pro" is taken as proceed, 2.
    EXPECT_EQ(
        round_trip(
            [] {
                return encoded(
                    [](char *b, int s) { return imsg_encode_prompt_proceed(b, s, 0, "P", 0, 0); },
                    [](char *b, int s) {
                        return std::to_string(imsg_decode_prompt_proceed(b, s));
                    });
            },
            "pro\n"),
        "2");
    // The password through the input procedure; the answer record carries it.
    auto r = run_in_child(
        [] {
            imsg_set_prompt_input_proc(scripted_input);
            script({"pw\n"}, 1);
            report(encoded([](char *b, int s) { return imsg_encode_prompt_password(b, s, "P"); },
                           [](char *b, int s) {
                               char *a = nullptr;
                               int res = imsg_decode_prompt_password(b, s, &a);
                               std::string out = std::to_string(res) + str(a);
                               stg_free(a);
                               return out;
                           }));
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report, "2\"pw\"") << describe(r);
}

// A list answer with selections 3 and 1.
std::string list_answer_record()
{
    // Six words: kind 5 for a list, result 2, a 1 because a selection is present, the count 2 and
    // the two selections.
    return be({5, 2, 1, 2, 3, 1});
}

TEST(ImsgPromptXdr, HostileAnswersAreRefused)
{
    // The unchanged records must decode first; otherwise the refusals below would prove nothing,
    // as a mistake in the test data would be refused too.
    const std::string good_text = be({2, 2, 1, 1}) + std::string("x\0\0\0", 4);
    char *a = nullptr;
    ASSERT_EQ(imsg_decode_prompt_text(good_text.data(), static_cast<int>(good_text.size()), &a), 2);
    EXPECT_STREQ(a, "x");
    stg_free(a);
    const std::string good_list = list_answer_record();
    int *s = nullptr;
    ASSERT_EQ(imsg_decode_prompt_list(good_list.data(), static_cast<int>(good_list.size()), &s), 2);
    EXPECT_EQ(sels(s, -1), "3,1,-1");
    stg_free(s);

    // Every truncation of a good record.
    for (size_t n = 0; n < good_text.size(); n++) {
        // Reset to junk in each round, so a refusal has to store null itself and cannot leave a
        // pointer that the caller would go on to free.
        a = reinterpret_cast<char *>(1);
        EXPECT_EQ(imsg_decode_prompt_text(good_text.data(), static_cast<int>(n), &a), 1) << n;
        EXPECT_EQ(a, nullptr);
    }
    for (size_t n = 0; n < good_list.size(); n++) {
        EXPECT_EQ(imsg_decode_prompt_list(good_list.data(), static_cast<int>(n), &s), 1) << n;
        EXPECT_EQ(s, nullptr);
    }
    struct Hostile {
        const char *name;
        std::string record;
    };
    // The length 0x7fffffff would overflow a signed 32-bit integer once padding is added. A string
    // of 5 needs 8 bytes with padding, but 4 follow. An XDR boolean is 0 or 1, so 2 is refused.
    // The results 0 and 3 are no choice and two choices at once (1 + 2), where exactly one is
    // required.
    const Hostile texts[] = {
        {"huge string", be({2, 2, 1, 0x7fffffff}) + "xxxx"},
        {"string past the end", be({2, 2, 1, 5}) + "xxxx"},
        {"list answer", list_answer_record()},
        {"bool 2", be({2, 2, 2, 1}) + std::string("x\0\0\0", 4)},
        {"result 3", be({2, 3, 0})},
        {"result 0", be({2, 0, 0})},
        {"negative size", be({2})},
    };
    for (const auto &h : texts) {
        // One row tests the size argument and not the record; it is recognised by its name and
        // passes -4.
        int size = h.name == std::string("negative size") ? -4 : static_cast<int>(h.record.size());
        a = nullptr;
        EXPECT_EQ(imsg_decode_prompt_text(h.record.data(), size, &a), 1) << h.name;
        EXPECT_EQ(a, nullptr) << h.name;
    }
    // The count 2^32-1 would overflow when multiplied by the size of an element. The record with
    // 1025 entries really has all its 4100 bytes, so it is refused for exceeding 1024 and not for
    // being short.
    const Hostile lists[] = {
        {"count 2^32-1", be({5, 2, 1, 0xffffffff, 1})},
        {"count 1025", be({5, 2, 1, 1025}) + std::string(1025 * 4, '\0')},
        {"count past the end", be({5, 2, 1, 3, 1, 2})},
        {"text answer", good_text},
    };
    for (const auto &h : lists) {
        s = nullptr;
        EXPECT_EQ(imsg_decode_prompt_list(h.record.data(), static_cast<int>(h.record.size()), &s),
                  1)
            << h.name;
        EXPECT_EQ(s, nullptr) << h.name;
    }
    // A choice answer is two words, the kind of prompt (1 for yes-no, 6 for proceed) and the
    // choice. 12 is yes and no together (4 + 8), and a size of 7 cuts the last byte off.
    const std::string no = be({1, 8}), two = be({1, 12}), proceed = be({6, 2});
    EXPECT_EQ(imsg_decode_prompt_yes_no(no.data(), 8), 8);
    EXPECT_EQ(imsg_decode_prompt_yes_no(two.data(), 8), 1);      // two choices at once
    EXPECT_EQ(imsg_decode_prompt_yes_no(proceed.data(), 8), 1);  // another prompt's answer
    EXPECT_EQ(imsg_decode_prompt_proceed(proceed.data(), 8), 2);
    EXPECT_EQ(imsg_decode_prompt_proceed(no.data(), 8), 1);
    EXPECT_EQ(imsg_decode_prompt_proceed(proceed.data(), 7), 1);
}

TEST(ImsgPromptXdr, HostileRequestsAndShortOutput)
{
    char out[64];
    int out_len = sizeof out;
    const std::string bad_type = be({9}), none;
    // Fewer than four bytes cannot hold the kind of prompt and give 1. A complete word with the
    // unknown kind 9 gives 22, which is EINVAL on Linux.
    EXPECT_EQ(imsg_prompt_encoded(0, none.data(), &out_len, out), 1);
    EXPECT_EQ(imsg_prompt_encoded(3, bad_type.data(), &out_len, out), 1);
    EXPECT_EQ(imsg_prompt_encoded(4, bad_type.data(), &out_len, out), 22);
    const std::string truncated = be({2, 100}) + "abc";
    EXPECT_EQ(
        imsg_prompt_encoded(static_cast<int>(truncated.size()), truncated.data(), &out_len, out),
        EBADMSG);
    // Multiplied by 4, the item count 0x40000000 is 2^32 and becomes 0 in 32 bits, so a check on
    // the product alone would let it pass.
    const std::string many_items = be({5, 0, 0x40000000});
    EXPECT_EQ(
        imsg_prompt_encoded(static_cast<int>(many_items.size()), many_items.data(), &out_len, out),
        EBADMSG);
    EXPECT_EQ(out_len, static_cast<int>(sizeof out));  // untouched on failure

    // The answer must fit the capacity given in *out_len.
    auto r = run_in_child(
        [] {
            feed("a long answer that does not fit\n");
            char req[128], ans[16];
            int n = imsg_encode_prompt_text(req, sizeof req, "T", nullptr, 0);
            int len = sizeof ans;
            // The fill makes the outcome visible: the buffer must be all zeros after the failure,
            // with no part of the answer left in it. Kind, result, presence and length already
            // take the 16 bytes, so the text itself cannot fit, and len keeps its value of 16.
            std::memset(ans, 'z', sizeof ans);
            int rc = imsg_prompt_encoded(n, req, &len, ans);
            bool wiped = true;
            for (char c : ans)
                wiped = wiped && c == '\0';
            report(std::to_string(rc) + (wiped ? " wiped" : " left") + " " + std::to_string(len));
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report, std::to_string(EMSGSIZE) + " wiped 16") << describe(r);
}

TEST(ImsgPromptXdr, AllocationFailuresWhileDecoding)
{
    const std::string text = be({2, 2, 1, 1}) + std::string("x\0\0\0", 4);
    const std::string list = list_answer_record();
    // Encoded in the parent, before a failure is armed, so the counted allocations are those of
    // the calls under test.
    const std::string request = [] {
        char b[256];
        int n = imsg_encode_prompt_list(b, sizeof b, "L", items3, nullptr, 0);
        return std::string(b, static_cast<size_t>(n));
    }();
    for (unsigned long nth = 1; nth <= 6; nth++) {
        auto r = run_in_child(
            [&] {
                // Makes the nth allocation from here on fail. The reset before each of the next
                // calls is needed because a failure that was not reached stays armed and would
                // strike in the wrong call.
                ks_seams_fail_allocation(nth);
                char *a = nullptr;
                int rt = imsg_decode_prompt_text(text.data(), static_cast<int>(text.size()), &a);
                // Has to be read before the reset; it tells whether the armed failure really
                // happened, so a decoder that allocates less often than expected is noticed.
                bool hit = !ks_seams_allocation_pending();
                stg_free(a);
                ks_seams_reset();
                ks_seams_fail_allocation(nth);
                int *s = nullptr;
                int rl = imsg_decode_prompt_list(list.data(), static_cast<int>(list.size()), &s);
                stg_free(s);
                ks_seams_reset();
                ks_seams_fail_allocation(nth);
                char out[64];
                int len = sizeof out;
                int re = imsg_prompt_encoded(static_cast<int>(request.size()), request.data(), &len,
                                             out);
                bool hit_encoded = !ks_seams_allocation_pending();
                report(std::to_string(hit) + ":" + std::to_string(rt) + ":" + std::to_string(rl) +
                       ":" + std::to_string(hit_encoded) + ":" + std::to_string(re));
                return 0;
            },
            kstest::env());
        // The text decoder allocates once: the 1st failure gives 1, later ones
        // are not reached. The list request allocates the prompt, the item
        // array and three items before it asks (standard input is empty).
        std::string expect_text = nth == 1 ? "1:1:1" : "0:2:2";
        // 12 is ENOMEM on Linux. With nth = 6 the failure is not reached: the dialog meets the end
        // of input, and that abort is itself an answer, so the call returns 0 and the whole report
        // is "0:2:2:0:0".
        std::string expect_req = nth <= 5 ? "1:12" : "0:0";
        EXPECT_EQ(r.report, expect_text + ":" + expect_req) << nth << describe(r);
    }
}

}  // namespace
