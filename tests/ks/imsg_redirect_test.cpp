// Output redirection in real child processes: the procedures receive exactly
// the formatted texts, the streams get what the rules say, and imsg_in_gui
// follows the installations.
#include <gtest/gtest.h>

#include <string>

#include "child.h"
#include "ks/imsg.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

// Only the addresses matter: name_of compares pointers and the values are not read. Static storage
// lets the lambdas run in the children use them without a capture.
int ctx1, ctx2, ctx3;

// Turns a context pointer into text that can be compared across processes. "other" shows up in a
// report when a procedure was handed a pointer that is neither null nor one of the three contexts.
std::string name_of(void *context)
{
    return context == &ctx1 ? "c1" : context == &ctx2 ? "c2" : context == &ctx3 ? "c3"
           : context == nullptr ? "null" : "other";
}

// Reports each call as [procedure,context,text].
void proc_a(void *context, const char *text) { report("[a," + name_of(context) + "," + text + "]"); }
void proc_b(void *context, const char *text) { report("[b," + name_of(context) + "," + text + "]"); }

// Puts the type number in the text, so the expected output shows where each type went: type 6
// prints "t6". The trace type is 8, which is why no t8 appears in the expected texts.
void print_all_types()
{
    for (int type = 0; type < IMSG_TYPE_COUNT; type++)
        if (type != IMSG_TRACE)  // its time stamp is checked elsewhere
            imsg_print(type, "t%d\n", -1, type);
}

TEST(ImsgRedirect, NormalOutputToAProcedureErrorsStillToTheStream)
{
    auto r = run_in_child(
        [] {
            imsg_redirect_output(proc_a, &ctx1, imsg_append_proc_default, nullptr);
            imsg_print(IMSG_OK, "ok\n", -1);
            imsg_print(IMSG_OK_NOPREFIX, "raw\n", -1);
            imsg_print(IMSG_ERROR, "bad\n", -1);
            return 0;
        },
        kstest::env({"PRINT_SUBSYS_OK=1"}));
    // The prefix is already part of the text when the procedure gets it, and the type without a
    // prefix reaches the same procedure bare.
    EXPECT_EQ(r.report, "[a,c1,noname: Ok: ok\n][a,c1,raw\n]");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "noname: Error: bad\n");
}

// The output box without a procedure of its own follows normal output.
TEST(ImsgRedirect, SuppressDropsEverythingUnlessDuplicated)
{
    // Shared by both runs, so the environment setting is the only difference between silence and
    // output.
    auto body = [] {
        imsg_redirect_output(imsg_append_proc_suppress, nullptr, imsg_append_proc_suppress, nullptr);
        print_all_types();
        return 0;
    };
    auto r = run_in_child(body, kstest::env());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    r = run_in_child(body, kstest::env({"IMSG_DUP_OUTPUT=1"}));
    EXPECT_EQ(r.out, "t0\nt1\nt2\nt3\n");
    EXPECT_EQ(r.err, "noname: Warning: t4\nt5\nnoname: Error: t6\nt7\n"
                     "t9\nt10\n");
}

TEST(ImsgRedirect, OutputBoxReachesItsProcedureOnly)
{
    auto r = run_in_child(
        [] {
            // Printed before a box procedure is installed, so it takes the way of normal output
            // and lands on the standard output.
            imsg_print(IMSG_BOX, "before\n", -1);
            imsg_out_dest_t box = {proc_b, &ctx2};
            imsg_set_output_box(&box);
            imsg_print(IMSG_BOX, "boxed\n", -1);
            imsg_print(IMSG_BOX_NOPREFIX, "more\n", -1);
            imsg_print(IMSG_OK, "plain\n", -1);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.out, "before\nplain\n");
    EXPECT_EQ(r.report, "[b,c2,boxed\n][b,c2,more\n]");
}

TEST(ImsgRedirect, ProcedureTableIsCopiedInAndOutWithItsContext)
{
    auto r = run_in_child(
        [] {
            // Longer than the eleven message types, so the count passed in exceeds what the module
            // can use. The surplus entries must do no harm.
            imsg_out_fn_t procs[20];
            for (auto &p : procs)
                p = proc_a;
            procs[IMSG_WARNING] = proc_b;
            imsg_set_redirect_procs(procs, 20, &ctx3);
            // Asks for fewer entries than exist. Types 0 to 2 all hold proc_a; proc_b sits at the
            // warning type, 4, outside the range fetched.
            imsg_out_fn_t out[3] = {nullptr, nullptr, nullptr};
            void *context = nullptr;
            imsg_get_redirect_procs(3, out, &context);
            report(std::string(out[0] == proc_a && out[2] == proc_a ? "got" : "wrong") +
                   name_of(context) + "|");
            imsg_print(IMSG_WARNING, "w\n", -1);
            imsg_print(IMSG_LOG_ONLY, "l\n", -1);
            imsg_print(IMSG_TRACE, "%s\n", -1, "t");
            return 0;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    // The first 25 characters are "gotc3|" (6), "[b,c3," (6), "noname: " (8) and "Warni" (5). They
    // prove that the copy came back with its context and that the warning went to proc_b.
    EXPECT_EQ(r.report.substr(0, 25), "gotc3|[b,c3,noname: Warni");
    EXPECT_NE(r.report.find("[a,c3,l\n]"), std::string::npos) << r.report;
    // The trace line starts with a time stamp that differs from run to run, so only its end is
    // compared.
    EXPECT_NE(r.report.find("(noname): t\n]"), std::string::npos) << r.report;
    EXPECT_EQ(r.out + r.err, "");
}

// Duplicate output with a procedure of the older interface: the stream gets
// each message once, the procedure once.
TEST(ImsgRedirect, DuplicateOutputWritesEachMessageOnce)
{
    auto r = run_in_child(
        [] {
            imsg_redirect_output(proc_a, &ctx1, proc_b, &ctx2);
            imsg_print(IMSG_OK, "o\n", -1);
            imsg_print(IMSG_ERROR, "e\n", -1);
            // Called directly with a null context, yet the report shows c1: the procedure is given
            // the context it was registered with, not the one passed here.
            imsg_old_redirect_output_out_proc(nullptr, "direct\n");
            return 0;
        },
        kstest::env({"IMSG_DUP_OUTPUT=1"}));
    EXPECT_EQ(r.out, "o\ndirect\n");
    EXPECT_EQ(r.err, "noname: Error: e\n");
    EXPECT_EQ(r.report, "[a,c1,o\n][b,c2,noname: Error: e\n][a,c1,direct\n]");

    // A null registered procedure stands for the stream: once.
    r = run_in_child(
        [] {
            imsg_redirect_output(nullptr, nullptr, nullptr, nullptr);
            imsg_print(IMSG_OK, "o\n", -1);
            imsg_print(IMSG_WARNING, "w\n", -1);
            return 0;
        },
        kstest::env({"IMSG_DUP_OUTPUT=1"}));
    EXPECT_EQ(r.out, "o\n");
    EXPECT_EQ(r.err, "noname: Warning: w\n");
}

TEST(ImsgRedirect, DuplicateOutputOffOrNotANumberWritesNoStream)
{
    // A setting that is present is not enough to switch duplication on: zero and a text that is
    // not a number both leave it off.
    for (const char *setting : {"IMSG_DUP_OUTPUT=0", "IMSG_DUP_OUTPUT=yes"}) {
        auto r = run_in_child(
            [] {
                imsg_redirect_output(proc_a, &ctx1, proc_a, &ctx1);
                imsg_print(IMSG_OK, "o\n", -1);
                imsg_print(IMSG_ERROR_NOPREFIX, "e\n", -1);
                return 0;
            },
            kstest::env({setting}));
        EXPECT_EQ(r.out + r.err, "") << setting;
        EXPECT_EQ(r.report, "[a,c1,o\n][a,c1,e\n]") << setting;
    }
}

TEST(ImsgRedirect, InGuiFollowsTheProcedureOfOk)
{
    auto r = run_in_child(
        [] {
            // The digits collect in order: 0 at the start, 0 with only the error side redirected,
            // 1 with a window, "info" for the query, 0 after the defaults return. Together they
            // read "001info0".
            std::string s = std::to_string(imsg_in_gui());
            imsg_redirect_output(imsg_append_proc_default, nullptr, proc_b, &ctx2);
            s += std::to_string(imsg_in_gui());
            imsg_out_dest_t window = {proc_a, &ctx1};
            imsg_use_window(&window);
            s += std::to_string(imsg_in_gui());
            imsg_out_fn_t out_fn = nullptr, err_fn = nullptr;
            void *out_context = nullptr;
            // The window supplies the procedure for normal output and for errors alike. The null
            // last argument leaves out the error context, which is not asked for.
            imsg_get_redirect_info(&out_fn, &out_context, &err_fn, nullptr);
            s += out_fn == proc_a && err_fn == proc_a && out_context == &ctx1 ? "info" : "wrong";
            imsg_redirect_output(imsg_append_proc_default, nullptr, imsg_append_proc_default, nullptr);
            s += std::to_string(imsg_in_gui());
            report(s);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report, "001info0");
}

}  // namespace
