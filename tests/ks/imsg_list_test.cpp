// Message lists, in fresh child processes: growth of both buffers, texts
// taken from the list itself, literal and catalogued messages (the latter
// also from a real catalog compiled with gencat), each tag mode with
// tagging on and off, a message that cannot be formatted, printing, and
// every allocation failing in turn through the allocation seam.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "files.h"
#include "imsg_msg.h"
#include "ks/imsg.h"
#include "ks_seams.h"
#include "ks_test.h"
#include "run.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

std::string sizes(const imsg_list_t &l)
{
    return std::to_string(l.list_buf_size) + "/" + std::to_string(l.list_buf_len) + "/" +
           std::to_string(l.one_msg_buf_size);
}

// The list buffer: 512 at first, growing by steps of 512 and at least
// doubling, back to 512 after a reset; null and empty texts add nothing.
TEST(ImsgList, BuffersGrowAndShrinkBack)
{
    auto r = run_in_child(
        [] {
            imsg_list_t l;
            imsg_list_create(&l);
            report(std::string(imsg_list_get_buf(&l, nullptr)) + "|" + sizes(l) + "|");
            imsg_list_add_str(&l, "a");
            imsg_list_add_str(&l, nullptr);
            imsg_list_add_str(&l, "");
            imsg_list_add_str(&l, "b");
            const char *text = nullptr;
            std::string got = imsg_list_get_buf(&l, &text);
            report(got + "|" + text + "|" + sizes(l) + "|");
            imsg_list_reset(&l);
            report(std::string(l.list_buf) + "|" + sizes(l) + "|");
            imsg_list_add_str(&l, std::string(511, 'x').c_str());  // fills 512 exactly
            report(sizes(l) + "|");
            imsg_list_add_str(&l, "y");
            report(sizes(l) + "|");
            imsg_list_reset(&l);
            imsg_list_add_str(&l, std::string(600, 'z').c_str());
            report(sizes(l) + "|");
            imsg_list_add_str(&l, std::string(3000, 'z').c_str());
            report(sizes(l) + "|");
            bool whole = std::string(l.list_buf) == std::string(3600, 'z');
            imsg_list_reset(&l);
            report(sizes(l) + (whole ? "|whole" : "|cut"));
            imsg_list_destroy(&l);
            imsg_list_destroy(nullptr);
            report(l.list_buf == nullptr && l.one_msg_buf == nullptr ? "|null" : "|kept");
            report("|");
            report(sizes(l));
            // A destroyed list sets itself up again.
            imsg_list_add_msg(&l, "%d", -1, 42);
            report("|");
            report(l.list_buf);
            report("|");
            report(sizes(l));
            imsg_list_destroy(&l);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report,
              "|512/0/16384|ab|ab|512/2/16384||512/0/16384|512/511/16384|1024/512/16384|"
              "1024/600/16384|4096/3600/16384|512/0/16384|whole|null|0/0/0|42|512/2/16384");
}

// A text taken from the list itself stays valid while the buffer it lies in
// moves: the report doubles each time.
TEST(ImsgList, TextFromTheListItself)
{
    auto r = run_in_child(
        [] {
            imsg_list_t l;
            imsg_list_create(&l);
            imsg_list_add_str(&l, "ab");
            for (int i = 0; i < 12; i++)
                imsg_list_add_str(&l, imsg_list_get_buf(&l, nullptr));
            std::string expected;
            for (int i = 0; i < 4096; i++)
                expected += "ab";
            report(l.list_buf == expected ? "same" : "differs");
            imsg_list_add_str(&l, l.list_buf + l.list_buf_len - 3);
            report(std::string("|") + (l.list_buf + l.list_buf_len - 6));
            imsg_list_destroy(&l);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "same|babbab");
}

// Literal formats and catalogued messages, without any prefix; the
// message buffer grows to fit a message of exactly its size and the whole
// message is there.
TEST(ImsgList, LiteralAndCataloguedMessages)
{
    auto r = run_in_child(
        [] {
            imsg_list_t l;
            imsg_list_create(&l);
            imsg_list_add_msg(&l, "%s has %d lines\n", -1, "a.txt", 3);
            imsg_list_add_msg(&l, &_imsg_ks_msg_table, imsg_msg::kMsgUnableToOpenFile, "/x",
                              "gone");
            imsg_list_add_msg(&l, &_imsg_ks_msg_table, imsg_msg::kMsgDefault);
            report(std::string(l.list_buf) + "|" + sizes(l) + "|");
            imsg_list_reset(&l);
            std::string big(16383, 'q');
            imsg_list_add_msg(&l, "%s", -1, big.c_str());
            report(sizes(l) + "|");
            big += 'r';
            imsg_list_add_msg(&l, "%s", -1, big.c_str());
            report(sizes(l) + "|");
            report(std::string(l.list_buf) == std::string(16383, 'q') + big ? "whole" : "cut");
            imsg_list_destroy(&l);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "a.txt has 3 lines\nUnable to open file \"/x\":  gone\nDefault:\n"
                        "|512/59/16384|16384/16383/16384|32768/32767/16385|whole");
    EXPECT_EQ(r.out + r.err, "");
}

// A catalogued message comes from the catalog "ks_lib" found through
// NLSPATH, here compiled with gencat from the library's message sources
// with one message translated.
TEST(ImsgList, CataloguedMessageFromARealCatalog)
{
    testsupport::TempDir dir;
    std::vector<std::string> argv = {GENCAT_PATH, dir / "ks_lib.cat"};
    std::stringstream sources(KS_MSG_SOURCES);
    const std::string number = std::to_string(imsg_msg::kCatUnableToOpenFile) + " ";
    for (std::string f; std::getline(sources, f, ':');) {
        if (f.size() < 9 || f.compare(f.size() - 9, 9, "/imsg.msg") != 0) {
            argv.push_back(f);
            continue;
        }
        // gencat refuses a number given twice: the translation replaces the
        // line in a copy.
        std::stringstream in(testsupport::read_file(f));
        std::string copy;
        for (std::string line; std::getline(in, line);)
            copy += (line.rfind(number, 0) == 0
                         ? number + "\"Datei \\\"%s\\\" nicht zu öffnen:  %s\\n\""
                         : line) +
                    "\n";
        testsupport::write_file(dir / "imsg.msg", copy);
        argv.push_back(dir / "imsg.msg");
    }
    auto made = testsupport::run(argv);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto r = run_in_child(
        [] {
            imsg_list_t l;
            imsg_list_create(&l);
            imsg_list_add_msg(&l, &_imsg_ks_msg_table, imsg_msg::kMsgUnableToOpenFile, "/x", "weg");
            imsg_list_add_msg(&l, &_imsg_ks_msg_table, imsg_msg::kMsgDefault);
            report(l.list_buf);
            imsg_list_destroy(&l);
            return 0;
        },
        kstest::env({"NLSPATH=" + (dir / "%N.cat")}));
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "Datei \"/x\" nicht zu öffnen:  weg\nDefault:\n");
}

// Each tag mode with tagging off and on (TESSEL_ENABLE_ATE_MESSAGES): a
// plain list never tags, a taggable one tags when tagging is on, an always
// one tags regardless; a mode out of range makes a taggable list.
TEST(ImsgList, TagModes)
{
    struct Case {
        int mode;
        bool enabled;
        bool tagged;
    };
    const Case cases[] = {
        {IMSG_TAG_PLAIN, false, false},
        {IMSG_TAG_PLAIN, true, false},
        {IMSG_TAG_TAGGABLE, false, false},
        {IMSG_TAG_TAGGABLE, true, true},
        {IMSG_TAG_ALWAYS, false, true},
        {IMSG_TAG_ALWAYS, true, true},
        {0, true, true},
        {7, false, false},
    };
    const std::string literal = "\nTAG_ID:no subsys!!-1!!-1:END_ID\nTAG_RAW:n=%d\\n:END_RAW\n"
                                "TAG_VALUES:5:END_VALUES\n";
    const std::string catalogued = "\nTAG_ID:ks/imsg!!" + std::to_string(imsg_msg::kMsgDefault) +
                                   "!!" + std::to_string(imsg_msg::kCatDefault) + ":END_ID\n";
    for (const Case &c : cases) {
        auto r = run_in_child(
            [&] {
                imsg_list_t l;
                imsg_list_create_taggable(c.mode, &l);
                report(std::to_string(l.tag_mode) + "|");
                imsg_list_add_msg(&l, "n=%d\n", -1, 5);
                imsg_list_add_msg(&l, &_imsg_ks_msg_table, imsg_msg::kMsgDefault);
                report(l.list_buf);
                imsg_list_destroy(&l);
                return 0;
            },
            kstest::env(
                {std::string("TESSEL_ENABLE_ATE_MESSAGES=") + (c.enabled ? "True" : "False")}));
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        int mode = c.mode >= 1 && c.mode <= 3 ? c.mode : IMSG_TAG_TAGGABLE;
        std::string head = std::to_string(mode) + "|";
        if (c.tagged) {
            EXPECT_EQ(r.report.substr(0, head.size() + literal.size()), head + literal)
                << "mode " << c.mode << " enabled " << c.enabled;
            EXPECT_NE(r.report.find(catalogued), std::string::npos) << r.report;
        } else {
            EXPECT_EQ(r.report, head + "n=5\nDefault:\n")
                << "mode " << c.mode << " enabled " << c.enabled;
        }
    }
}

// A message that cannot be formatted (an index out of its table) adds
// nothing: neither garbage nor the previous message again. The message
// core reports it; with tracing of ks/imsg the list says so too.
TEST(ImsgList, MessageThatCannotBeFormatted)
{
    for (bool traced : {false, true}) {
        std::vector<std::string> settings;
        if (traced)
            settings = {"TRACE_VERBOSITY=1", "TRACE_SUBSYS=ks/imsg"};
        auto r = run_in_child(
            [] {
                imsg_list_t l;
                imsg_list_create(&l);
                imsg_list_add_msg(&l, &_imsg_ks_msg_table, -5);  // the first: a fresh buffer
                imsg_list_add_msg(&l, "one\n", -1);
                imsg_list_add_msg(&l, &_imsg_ks_msg_table, 30000);
                imsg_list_add_msg(&l, nullptr, -1);
                report(l.list_buf);
                imsg_list_destroy(&l);
                return 0;
            },
            kstest::env(settings));
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.report, "one\n");
        const std::string diagnostic = "error writing message to `one_msg_buf'. (sz: 16384).\n";
        size_t count = 0;
        for (size_t at = r.err.find(diagnostic); at != std::string::npos;
             at = r.err.find(diagnostic, at + 1))
            count++;
        EXPECT_EQ(count, traced ? 3u : 0u) << r.err;
        EXPECT_NE(r.err.find("noname: Error: "), std::string::npos) << r.err;
    }
}

// Printing: to a stream with imsg_fputs (markers dropped, not a terminal),
// and as a message of a type.
TEST(ImsgList, Printing)
{
    testsupport::TempDir dir;
    std::string file = dir / "report";
    auto r = run_in_child(
        [&] {
            imsg_list_t l;
            imsg_list_create(&l);
            imsg_list_add_str(&l, "a " IMSG_BOLD_ON "b" IMSG_BOLD_OFF " c\n");
            FILE *f = std::fopen(file.c_str(), "w");
            imsg_list_fprint(&l, f);
            std::fclose(f);
            imsg_list_fprint(&l, nullptr);
            imsg_list_reset(&l);
            imsg_list_add_msg(&l, "%d%% done\n", -1, 50);
            imsg_list_print(&l, IMSG_OK);
            imsg_list_print(&l, IMSG_ERROR_NOPREFIX);
            imsg_list_destroy(&l);
            imsg_list_print(&l, IMSG_OK);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(testsupport::read_file(file), "a b c\n");
    EXPECT_EQ(r.out, "50% done\n");
    EXPECT_EQ(r.err, "50% done\n");
}

// Every allocation of a list failing: each ends in the assertion that
// names the buffer, after the heap's message.
TEST(ImsgList, AllocationFailuresAreAssertions)
{
    struct Case {
        const char *name;
        unsigned long allocation;  // which allocation from the arming on fails
        const char *assertion;
        std::function<void(imsg_list_t *)> before, body;
    };
    const std::string big(20000, 'm');
    auto none = [](imsg_list_t *) {};
    auto create = [](imsg_list_t *l) { imsg_list_create(l); };
    const Case cases[] = {
        {"message buffer at creation", 1, "imsg_list_p->one_msg_buf != NULL", none, create},
        {"list buffer at creation", 2, "imsg_list_p->list_buf != NULL", none, create},
        {"growing the list", 1, "imsg_list_p->list_buf != NULL", create,
         [](imsg_list_t *l) { imsg_list_add_str(l, std::string(600, 'g').c_str()); }},
        {"growing the message buffer", 1, "imsg_list_p->one_msg_buf != NULL", create,
         [&](imsg_list_t *l) { imsg_list_add_msg(l, "%s", -1, big.c_str()); }},
        {"reset of a grown list", 1, "imsg_list_p->list_buf != NULL",
         [](imsg_list_t *l) {
             imsg_list_create(l);
             imsg_list_add_str(l, std::string(600, 'g').c_str());
         },
         [](imsg_list_t *l) { imsg_list_reset(l); }},
    };
    for (const Case &c : cases) {
        auto r = run_in_child(
            [&] {
                imsg_list_t l;
                imsg_print(IMSG_OK, "", -1);  // the message core's own buffers first
                c.before(&l);
                ks_seams_fail_allocation(c.allocation);
                c.body(&l);
                return 3;
            },
            kstest::env());
        EXPECT_EQ(r.signal, SIGABRT) << c.name << "\n" << describe(r);
        std::string expected = std::string("noname: Error: No more memory available.\n") +
                               "noname: Error: PFM_ASSERT:(" + c.assertion + ") failed: '";
        EXPECT_EQ(r.err.substr(0, expected.size()), expected) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find("imsg_list.cpp"), std::string::npos) << c.name << "\n" << r.err;
    }
}

}  // namespace
