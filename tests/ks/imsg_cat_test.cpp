// Message catalogs: real catalogs compiled with gencat from the library's own
// message sources (and translations on top), found through NLSPATH by
// child processes; the error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "imsg_msg.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg_heap.h"
#include "ks_msg.h"
#include "ks_test.h"
#include "run.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

std::vector<std::string> message_sources()
{
    std::vector<std::string> files;
    std::stringstream list(KS_MSG_SOURCES);
    for (std::string f; std::getline(list, f, ':');)
        files.push_back(f);
    return files;
}

// Copies of the library's message sources in `dir`, with the message
// `number` of set `set` replaced by `text` (in gencat's source form) for each
// translation: gencat refuses a number given twice.
struct Translation {
    int set;
    int number;
    std::string text;
};

std::vector<std::string> translated_sources(const testsupport::TempDir &dir,
                                            const std::vector<Translation> &translations)
{
    std::vector<std::string> copies;
    for (const auto &source : message_sources()) {
        std::stringstream in(testsupport::read_file(source));
        std::string out, line;
        int set = -1;
        while (std::getline(in, line)) {
            if (line.rfind("$set ", 0) == 0)
                set = std::stoi(line.substr(5));
            for (const auto &t : translations)
                if (t.set == set && line.rfind(std::to_string(t.number) + " ", 0) == 0)
                    line = std::to_string(t.number) + " \"" + t.text + "\"";
            out += line + "\n";
        }
        std::string copy = dir / source.substr(source.rfind('/') + 1);
        testsupport::write_file(copy, out);
        copies.push_back(copy);
    }
    return copies;
}

// Compiles `sources` (later ones override earlier) into `catalog`.
void gencat(const std::string &catalog, const std::vector<std::string> &sources)
{
    std::remove(catalog.c_str());  // gencat merges into an existing catalog
    std::vector<std::string> argv = {GENCAT_PATH, catalog};
    argv.insert(argv.end(), sources.begin(), sources.end());
    auto r = testsupport::run(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

struct TableCase {
    const ks_msg_table_t *table;
    const char *subsys;
    int set;
    int count;
};

const TableCase tables[] = {
    {&_imsg_ks_msg_table, "ks/imsg", 10, 104},
    {&_ks_ks_msg_table, "ks", 9, 44},
    {&_server_id_ks_msg_table, "server_id", 17, 30},
    {&_pfm_ks_msg_table, "pfm", 19, 2},
    {&_stg_ks_msg_table, "ks/stg", 6, 14},
};

TEST(ImsgCatalog, TablesHaveTheirSetsCountsAndNumbers)
{
    for (const auto &t : tables) {
        EXPECT_STREQ(t.table->library, "ks_lib");
        EXPECT_STREQ(t.table->subsys, t.subsys);
        EXPECT_EQ(t.table->set, t.set) << t.subsys;
        EXPECT_EQ(t.table->count, t.count) << t.subsys;
    }
    const int16_t *imsg = _imsg_ks_msg_table.msg_catnums;
    EXPECT_EQ(imsg[0], 3);
    EXPECT_EQ(imsg[17], 20);
    EXPECT_EQ(imsg[18], 26);
    EXPECT_EQ(imsg[103], 111);
    EXPECT_STREQ(_imsg_ks_msg_table.msg_txts[71], "%s. host \"%s\", pid %d, user \"%s\"\n");
    EXPECT_STREQ(_imsg_ks_msg_table.msg_txts[87],
                 "[WINSOCK] A call to WSALookupServiceEnd was made while this call was still processing");
    EXPECT_EQ(_ks_ks_msg_table.msg_catnums[22], 24);
    EXPECT_EQ(_ks_ks_msg_table.msg_catnums[23], 26);
    EXPECT_EQ(_ks_ks_msg_table.msg_catnums[43], 52);
    EXPECT_STREQ(_ks_ks_msg_table.msg_txts[8],
                 "\001\0011BThis product is not installed correctly.\001\0010B\n");
    EXPECT_EQ(_server_id_ks_msg_table.msg_catnums[26], 27);
    EXPECT_EQ(_server_id_ks_msg_table.msg_catnums[27], 47);
    EXPECT_EQ(_stg_ks_msg_table.msg_catnums[13], 15);
}

// The catalog compiled from the same sources holds every default text under
// its set and number: the generated tables and gencat read the sources
// alike.
TEST(ImsgCatalog, CatalogFromTheSourcesHoldsEveryDefaultText)
{
    testsupport::TempDir dir;
    gencat(dir / "ks_lib.cat", message_sources());
    auto r = run_in_child(
        [] {
            int bad = 0;
            for (const auto &t : tables)
                for (int i = 0; i < t.table->count; i++) {
                    const char *text = cat_extractmsg(t.table, i);
                    // A different pointer with the same text: it came from
                    // the catalog.
                    if (text == t.table->msg_txts[i] || std::strcmp(text, t.table->msg_txts[i]) != 0) {
                        report(std::string(t.subsys) + " " + std::to_string(i) + "\n");
                        bad++;
                    }
                }
            return bad == 0 ? 0 : 1;
        },
        kstest::env({"NLSPATH=" + (dir / "%N.cat")}));
    EXPECT_EQ(r.exit_code, 0) << describe(r);
}

TEST(ImsgCatalog, TranslationsComeThroughPrefixWordsIncluded)
{
    testsupport::TempDir dir;
    gencat(dir / "ks_lib.cat",
           translated_sources(dir, {{imsg_msg::kSet, imsg_msg::kCatWordError, "Fehler: "},
                                    {ks_msg::kSet, ks_msg::kCatUnableToOpen,
                                     "Kann %s nicht \303\266ffnen: %s\\n"}}));
    auto r = run_in_child(
        [] {
            imsg_print(IMSG_ERROR, &_ks_ks_msg_table, ks_msg::kMsgUnableToOpen, "/x", "why");
            imsg_print(IMSG_WARNING, &_ks_ks_msg_table, ks_msg::kMsgUnexpectedError);
            return 0;
        },
        kstest::env({"NLSPATH=" + (dir / "%N.cat")}));
    EXPECT_EQ(r.err, "noname: Fehler: Kann /x nicht \303\266ffnen: why\n"
                     "noname: Warning: Unexpected error.\n");
}

TEST(ImsgCatalog, MissingCatalogGivesDefaultsAndIsNotOpenedAgain)
{
    testsupport::TempDir dir;
    gencat(dir / "later.cat", message_sources());
    auto r = run_in_child(
        [&] {
            constexpr int msg = ks_msg::kMsgUnexpectedError;
            report(cat_extractmsg(&_ks_ks_msg_table, msg) == _ks_ks_msg_table.msg_txts[msg] ? "default|"
                                                                                          : "catalog|");
            // The catalog appears; the failed open is remembered.
            rename((dir / "later.cat").c_str(), (dir / "ks_lib.cat").c_str());
            report(cat_extractmsg(&_ks_ks_msg_table, msg) == _ks_ks_msg_table.msg_txts[msg] ? "default"
                                                                                          : "catalog");
            return 0;
        },
        kstest::env({"NLSPATH=" + (dir / "%N.cat")}));
    EXPECT_EQ(r.report, "default|default");
}

// A catalog is outside input: a translation that takes other arguments than
// the default text is not used as a format.
struct TranslationCase {
    int number;  // in set 9, the "ks" table
    int index;
    std::string translation;  // in gencat's source form
    bool used;
};

// A directive longer than any copy of it the scanner keeps.
const std::string kLongFlags(70, '-');

const TranslationCase translation_cases[] = {
    {ks_msg::kCatUnableToOpen, ks_msg::kMsgUnableToOpen, "Kann %s nicht oeffnen: %s\\n", true},
    {ks_msg::kCatUnableToOpen, ks_msg::kMsgUnableToOpen, "%-20s: %.10s %%\\n", true},
    {ks_msg::kCatUnableToOpen, ks_msg::kMsgUnableToOpen, "%s %s %s\\n", false},
    {ks_msg::kCatUnableToOpen, ks_msg::kMsgUnableToOpen, "%s\\n", false},
    {ks_msg::kCatUnableToOpen, ks_msg::kMsgUnableToOpen, "%d: %s\\n", false},
    {ks_msg::kCatUnableToOpen, ks_msg::kMsgUnableToOpen, "%n%s%s", false},
    {ks_msg::kCatUnableToOpen, ks_msg::kMsgUnableToOpen, "%2$s %1$s", false},
    {ks_msg::kCatUnableToOpen, ks_msg::kMsgUnableToOpen, "%ls: %s", false},
    {ks_msg::kCatUnableToOpen, ks_msg::kMsgUnableToOpen, "%s: %s %", false},
    {ks_msg::kCatOperationNumber, ks_msg::kMsgOperationNumber, "%s: %i\\n", true},
    {ks_msg::kCatOperationNumber, ks_msg::kMsgOperationNumber, "%s: %ld\\n", false},
    {ks_msg::kCatOperationNumber, ks_msg::kMsgOperationNumber, "%s: %s\\n", false},
    {ks_msg::kCatText, ks_msg::kMsgText, "%*s", false},
    {ks_msg::kCatText, ks_msg::kMsgText, "[%s]", true},
    {ks_msg::kCatText, ks_msg::kMsgText, "%" + kLongFlags + "s", true},
    {ks_msg::kCatText, ks_msg::kMsgText, "%" + kLongFlags + "ls", false},
    {ks_msg::kCatText, ks_msg::kMsgText, "%llls", false},
};

TEST(ImsgCatalog, TranslationWithOtherArgumentsIsRefused)
{
    for (const auto &c : translation_cases) {
        testsupport::TempDir dir;
        testsupport::write_file(dir / "t.msg", "$quote \"\n$set " + std::to_string(ks_msg::kSet) +
                                                   "\n" + std::to_string(c.number) + " \"" +
                                                   c.translation + "\"\n");
        gencat(dir / "ks_lib.cat", {dir / "t.msg"});
        auto r = run_in_child(
            [&] {
                const char *text = cat_extractmsg(&_ks_ks_msg_table, c.index);
                return text == _ks_ks_msg_table.msg_txts[c.index] ? 0 : 1;
            },
            kstest::env({"NLSPATH=" + (dir / "%N.cat")}));
        EXPECT_EQ(r.exit_code, c.used ? 1 : 0) << c.translation;
    }
}

// Three libraries in turn, then the first again: the two-slot cache evicts
// the catalog used least recently, and a library evicted is opened again.
// Each catalog file is replaced on disk after its first look-up; a look-up
// served from the cache still sees the old text.
TEST(ImsgCatalog, TwoSlotCacheReopensAnEvictedCatalog)
{
    testsupport::TempDir dir;
    const char *names[] = {"kslib_a", "kslib_b", "kslib_c"};
    for (const char *name : names)
        for (int version : {1, 2}) {
            std::string src = dir / (std::string(name) + std::to_string(version) + ".msg");
            testsupport::write_file(src, std::string("$quote \"\n$set 1\n1 \"") + name + " v" +
                                             std::to_string(version) + "\"\n");
            gencat(dir / (std::string(name) + std::to_string(version) + ".cat"), {src});
        }
    for (const char *name : names)
        rename((dir / (std::string(name) + "1.cat")).c_str(), (dir / (std::string(name) + ".cat")).c_str());

    auto r = run_in_child(
        [&] {
            static const char *const texts[] = {"default"};
            static const int16_t numbers[] = {1};
            const ks_msg_table_t a = {"kslib_a", "a", 1, 1, texts, numbers};
            const ks_msg_table_t b = {"kslib_b", "b", 1, 1, texts, numbers};
            const ks_msg_table_t c = {"kslib_c", "c", 1, 1, texts, numbers};
            auto look = [](const ks_msg_table_t &t) {
                report(std::string(cat_extractmsg(&t, 0)) + "|");
                usleep(2000);  // distinct look-up times
            };
            look(a);
            look(b);
            look(c);  // evicts a
            for (const char *name : {"kslib_a", "kslib_b", "kslib_c"})
                rename((dir / (std::string(name) + "2.cat")).c_str(),
                       (dir / (std::string(name) + ".cat")).c_str());
            look(a);  // opened again, evicting b
            look(c);  // still cached
            look(b);  // opened again
            return 0;
        },
        kstest::env({"NLSPATH=" + (dir / "%N.cat")}));
    EXPECT_EQ(r.report, "kslib_a v1|kslib_b v1|kslib_c v1|kslib_a v2|kslib_c v1|kslib_b v2|");
}

// The mappings of `path` in the calling process: glibc maps an open
// catalog and closes its descriptor.
int mappings_of(const std::string &path)
{
    std::stringstream maps(testsupport::read_file("/proc/self/maps"));
    std::string tail = " " + path;  // the last field of a line
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            count++;
    return count;
}

// With heap tracing, the copy of a library's name made when its catalog is
// first opened prints a trace line, whose own text is looked up in the
// cache meanwhile: the library still takes one slot, its catalog is opened
// once, and a second library then finds the other slot free.
TEST(ImsgCatalog, HeapTracingOpensACatalogOnce)
{
    testsupport::TempDir dir;
    gencat(dir / "ks_lib.cat", message_sources());
    testsupport::write_file(dir / "o.msg", "$quote \"\n$set 1\n1 \"other v1\"\n");
    gencat(dir / "kslib_other.cat", {dir / "o.msg"});
    char *real = realpath(dir.path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    std::string base = real;
    std::free(real);
    auto r = run_in_child(
        [&] {
            imsg_print(IMSG_WARNING, &_ks_ks_msg_table, ks_msg::kMsgUnexpectedError);
            report(std::to_string(mappings_of(base + "/ks_lib.cat")) + "|");
            static const char *const texts[] = {"default"};
            static const int16_t numbers[] = {1};
            const ks_msg_table_t other = {"kslib_other", "other", 1, 1, texts, numbers};
            report(std::string(cat_extractmsg(&other, 0)) + "|");
            report(std::to_string(mappings_of(base + "/ks_lib.cat")) + "|");
            report(std::to_string(mappings_of(base + "/kslib_other.cat")));
            return 0;
        },
        kstest::env({"NLSPATH=" + (dir / "%N.cat"), "TRACE_VERBOSITY=5", "TRACE_SUBSYS=ks/stg"}));
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "1|other v1|1|1");
}

TEST(ImsgErrors, ErrorNumbersAndResolverErrorsHaveTexts)
{
    auto r = run_in_child(
        [] {
            // The numeric fallback is one static buffer: used at once.
            for (int err : {0, -5, 99999})
                report(std::string(imsg_strerror(err)) + "|");
            report(std::string(imsg_strerror(ENOENT) == std::string(std::strerror(ENOENT)) ? "ok" : "bad") + "|");
            report(std::string(get_text_from_strerror(0) == nullptr ? "null" : "text") + "|");
            report(std::string(get_text_from_strerror(99999) == nullptr ? "null" : "text") + "|");
            report(std::string(get_text_from_strerror(EACCES) != nullptr ? "text" : "null") + "|");
            for (int h : {1, 2, 3, 4})
                report(std::string(imsg_strerror_gethost(h)) + "|");
            report(std::string(imsg_strerror_gethost(9)) == std::strerror(9) ? "platform|" : "bad|");
            report(imsg_errno_to_message(nullptr, 0, 1) == nullptr ? "none" : "some");
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report, "0|-5|99999|ok|null|null|text|Host not found|Non-authoritative host not found|"
                        "This is a non-recoverable error|Valid name, no data record of requested type|"
                        "platform|none");
}

// TESSEL_IMSG_CAPTURE_LOG names a file the library creates: a set-group-id
// program does not take it from its caller.
TEST(ImsgCapture, SetIdProgramIgnoresTheCaptureVariable)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a set-group-id program";
    testsupport::TempDir dir;
    auto [plain, setgid] = testsupport::setgid_copies(dir, CAPTURE_HELPER);
    testsupport::RunOptions options;
    options.env = {"TESSEL_IMSG_CAPTURE_LOG=" + (dir / "cap")};

    auto r = testsupport::run({plain}, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(testsupport::exists(dir / ("cap." + r.out))) << "the control run writes a capture file";

    r = testsupport::run({setgid}, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(testsupport::exists(dir / ("cap." + r.out)));
}

// Runs the generator on dir's m.msg and registry "sets": it succeeds or
// fails as `accepted` says, with `why` in what it prints, and writes both
// of its outputs or neither. `input` names the case in a failure.
void expect_generation(const testsupport::TempDir &dir, bool accepted, const char *why,
                       const std::string &input)
{
    auto r = testsupport::run(
        {MSGGEN_PATH, "m", dir / "sets", dir / "m.msg", dir / "m.cpp", dir / "m.h"});
    EXPECT_EQ(r.exit_code == 0, accepted) << input << r.err;
    EXPECT_NE(r.err.find(why), std::string::npos) << input << r.err;
    EXPECT_EQ(testsupport::exists(dir / "m.cpp"), accepted) << input;
    EXPECT_EQ(testsupport::exists(dir / "m.h"), accepted) << input;
    std::remove((dir / "m.cpp").c_str());
    std::remove((dir / "m.h").c_str());
}

// The generator refuses what gencat would read otherwise than it does, and
// a message that code could name only by its place in the file. A refused
// row must be refused for its own reason (`why`, part of the complaint),
// not for one that an earlier line of the row gave by accident.
TEST(MessageSources, GeneratorRefusesAmbiguousSources)
{
    testsupport::TempDir dir;
    testsupport::write_file(dir / "sets", "m 3\n");
    struct Case {
        const char *source;
        bool accepted;
        const char *why;
    } cases[] = {
        {"$quote \"\n$ subsys: t\n$set 3\n$ name: A\n1 \"\\001\\001\\061B\"\n", true, ""},
        {"$quote \"\n$ subsys: t\n$set 3\n$ name: A\n1 \"\\0011B\"\n", false, "octal"},
        {"$quote \"\n$ subsys: t\n$set 3\n$ name: A\n1 \"\\q\"\n", false, "unknown escape"},
        {"$quote \"\n$ subsys: t\n$set 3\n$ name: A\n2 \"a\"\n$ name: B\n1 \"b\"\n", false, "rise"},
        {"$quote \"\n$set 3\n$ name: A\n1 \"a\"\n", false, "subsys"},
        {"$quote \"\n$ subsys: t\n$ name: A\n1 \"a\"\n", false, "before $set"},
        {"$quote \"\n$ subsys: t\n$set 3\n$ name: A\n1 \"a\n", false, "closing quote"},
        // Names.
        {"$quote \"\n$ subsys: t\n$set 3\n$ name: A\n1 \"a\"\n$ name: B2\n4 \"b\"\n", true, ""},
        {"$quote \"\n$ subsys: t\n$set 3\n1 \"a\"\n", false, "no name"},
        {"$quote \"\n$ subsys: t\n$set 3\n$ name: A\n1 \"a\"\n2 \"b\"\n", false, "no name"},
        {"$quote \"\n$ subsys: t\n$set 3\n$ name: A\n1 \"a\"\n$ name: A\n2 \"b\"\n", false,
         "already that of the message on line 5"},
        {"$quote \"\n$ subsys: t\n$set 3\n$ name: A\n$ name: B\n1 \"a\"\n", false, "not right above"},
        {"$quote \"\n$ subsys: t\n$set 3\n$ name: A\n\n1 \"a\"\n", false, "not right above"},
        {"$quote \"\n$ subsys: t\n$set 3\n$ name: A\n$ a comment\n1 \"a\"\n", false, "not right above"},
        {"$quote \"\n$ subsys: t\n$set 3\n$ name: A\n1 \"a\"\n$ name: B\n", false, "at the end"},
        {"$quote \"\n$ subsys: t\n$set 3\n$ name:\n1 \"a\"\n", false, "bad name"},
        {"$quote \"\n$ subsys: t\n$set 3\n$ name: word_ok\n1 \"a\"\n", false, "bad name"},
        {"$quote \"\n$ subsys: t\n$set 3\n$ name: Word Ok\n1 \"a\"\n", false, "bad name"},
    };
    for (const auto &c : cases) {
        testsupport::write_file(dir / "m.msg", c.source);
        expect_generation(dir, c.accepted, c.why, c.source);
    }
}

// Every generation reads the whole registry of set numbers: a number given
// to two modules fails the build whichever table is generated, and so does
// a source whose $set is not its module's.
TEST(MessageSources, GeneratorRefusesSharedOrDisagreeingSets)
{
    testsupport::TempDir dir;
    testsupport::write_file(dir / "m.msg", "$quote \"\n$ subsys: t\n$set 3\n$ name: A\n1 \"a\"\n");
    struct Case {
        const char *sets;
        bool accepted;
        const char *why;
    } cases[] = {
        {"m 3\n", true, ""},
        {"# sets\n\nn 4\nm   3  # this one\n", true, ""},
        {"m 3\nn 3\n", false, "line 2: set 3 is already that of m (line 1)"},
        {"n 4\nm 3\nk 4\n", false, "line 3: set 4 is already that of n (line 1)"},
        {"m 4\n", false, "$set 3, but"},
        {"n 3\n", false, "no set registered for module m"},
        {"m 3\nm 5\n", false, "module m is already registered on line 1"},
        {"m 3 4\n", false, "a module and its set number"},
        {"m\n", false, "a module and its set number"},
        {"m 0\n", false, "out of range"},
        {"m three\n", false, "bad number"},
    };
    for (const auto &c : cases) {
        testsupport::write_file(dir / "sets", c.sets);
        expect_generation(dir, c.accepted, c.why, c.sets);
    }
}

}  // namespace
