// The vxgzip command, run as a real process on real files: option scan,
// naming, overwrite refusal, messages and exit statuses, signals, a full
// device, and the real gzip as the peer on both sides. File mode is also
// run as an ordinary user, on special files and planted links, on a full
// tmpfs and a failing disk, and for the attributes it carries over.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "failing_file.h"
#include "files.h"
#include "gzip_peer.h"
#include "gzstream.h"
#include "parallel_member.h"
#include "run.h"

namespace {

using namespace testsupport;
using testsupport::random_data;  // not glibc's struct of that name

// Runs the command as a child process and checks what a caller can see: exit status, both output
// streams and the files left behind. A test puts files in the fixture's own directory, starts the
// program there and reads the directory back, with gzip producing or checking the other side of
// the exchange. Tests that need a signal or a slow feed start the child with spawn(), wait for its
// output to grow, and collect the result with wait_for(). Where rows of a table reuse a name, the
// old output must go first, because an existing output makes the next run refuse.
const std::string kVxgzip = VXGZIP_PATH;

// The prefix of every message: the program name exactly as invoked.
std::string msg(const std::string &text)
{
    // Always adds one newline, so a text that ends in its own newline, as "can't read header\n"
    // does, expects a blank line after the message.
    return kVxgzip + ": " + text + "\n";
}

// gzip's own compressed form of data.
std::string gzip_of(const std::string &data, const char *level = "-6")
{
    RunOptions o;
    o.input = data;
    // The data goes in on standard input, so gzip has no file name to store and the header is its
    // bare ten bytes. The damage tests count offsets on that.
    RunResult r = run({kGzip, level, "-c"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

RunOptions in_dir(const TempDir &dir)
{
    RunOptions o;
    o.cwd = dir.path();
    return o;
}

mode_t file_mode(const std::string &path)
{
    struct stat st;
    // lstat reports on a symbolic link itself rather than on its target.
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The name stored in the header of a member made by vxgzip (FNAME only).
std::string stored_name(const std::string &member)
{
    // Ten fixed header bytes come first, then the name up to a zero byte, so an empty name already
    // makes 11. For "notes.txt" the name starts at 10, the zero is found at 19, and 9 characters
    // are returned.
    EXPECT_GE(member.size(), 11u);
    EXPECT_EQ(member.substr(0, 4), std::string("\x1f\x8b\x08\x08", 4));
    return member.substr(10, member.find('\0', 10) - 10);
}

class Vxgzip : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so no test sees another's files.
    TempDir dir;

    RunResult vx(std::vector<std::string> args, RunOptions options = {})
    {
        // args is the function's own copy, so callers pass only options and operands and their
        // vectors stay unchanged.
        args.insert(args.begin(), kVxgzip);
        // Relative operands resolve in the test's directory unless the caller chose another.
        if (options.cwd.empty())
            options.cwd = dir.path();
        return run(args, options);
    }

    std::string path(const std::string &name) const { return dir / name; }
    void put(const std::string &name, const std::string &data) { write_file(path(name), data); }
    std::string get(const std::string &name) const { return read_file(path(name)); }
    bool has(const std::string &name) const { return exists(path(name)); }

    // gzip accepts the file `name` and restores data from it.
    void expect_gzip_restores(const std::string &name, const std::string &data)
    {
        ::expect_gzip_restores(path(name), data);
    }

    // Our own stream layer's member for data at a level, named name.
    std::string layer_member(const std::string &name, const std::string &data, char level)
    {
        // The stream layer stores the last path component in the header, less ".gz". Writing to
        // "layer/f" therefore stores "f", the same as a run that produces "f.gz", and the two
        // members can be compared byte for byte.
        std::string p = path("layer/" + name);
        // The result is ignored because from the second call in a test the directory already
        // exists.
        mkdir(path("layer").c_str(), 0755);
        // Builds a mode such as "wb6"; gz_open takes the digit as the compression level and keeps
        // the rest for fopen.
        const char mode[] = {'w', 'b', level, '\0'};
        vxgz::gzFile g = vxgz::gzopen(p.c_str(), mode);
        EXPECT_NE(g, nullptr);
        EXPECT_EQ(vxgz::gzwrite(g, data.data(), static_cast<unsigned>(data.size())),
                  static_cast<int>(data.size()));
        // The close writes the remaining deflate data and the trailer, so the file is a complete
        // member only after it.
        EXPECT_EQ(vxgz::gzclose(g), Z_OK);
        return read_file(p);
    }
};

// --- option scan ---

TEST_F(Vxgzip, HelpAndVersionAnswerAtOnce)
{
    const std::string usage = "usage: " + kVxgzip + " [-cdfhV19] [file ...]\n";
    const std::string version = kVxgzip + ", based on zlib 1.2.2.f-Velden\n";
    // Whichever of -h and -V comes first decides the answer: "-f -c -h -V" prints the usage, "-9
    // -V -h missing" the version. The operand "missing" must not cause an error, which shows that
    // operands are not touched.
    const struct {
        std::vector<std::string> args;
        const std::string &out;
    } cases[] = {
        {{"-h"}, usage},
        {{"-h", "-d", "missing"}, usage},
        {{"-f", "-c", "-h", "-V"}, usage},
        {{"-V"}, version},
        {{"-9", "-V", "-h", "missing"}, version},
        {{"-d", "-V"}, version},
    };
    for (const auto &c : cases) {
        RunResult r = vx(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(has("missing.gz"));
}

TEST_F(Vxgzip, FirstOperandEndsTheOptions)
{
    // Every argument after the first operand is an operand, option-like or
    // not; arguments that only look like options are operands everywhere.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> inputs;
    } cases[] = {
        {{"a", "-d"}, {"a", "-d"}},
        {{"a", "-c"}, {"a", "-c"}},
        {{"-cd"}, {"-cd"}},
        {{"-0"}, {"-0"}},
        {{"-10"}, {"-10"}},
        {{"-"}, {"-"}},
        {{"--"}, {"--"}},
        {{"-1", "a", "-9", "-f"}, {"a", "-9", "-f"}},
    };
    // Each file's content includes its own name, so an output made from the wrong operand would
    // fail the comparison.
    for (const auto &c : cases) {
        for (const auto &name : c.inputs)
            put(name, "content of " + name);
        RunResult r = vx(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "");
        for (const auto &name : c.inputs) {
            EXPECT_FALSE(has(name)) << name;
            expect_gzip_restores(name + ".gz", "content of " + name);
            // Later rows use the name "a" again, and a leftover a.gz would stop them.
            unlink(path(name + ".gz").c_str());
        }
    }
}

TEST_F(Vxgzip, LevelOptionsLastOneWins)
{
    std::string data = text_data(200000, 11) + random_data(30000, 11);
    const struct {
        std::vector<std::string> options;
        char level;
    } cases[] = {
        {{}, '6'}, {{"-1"}, '1'}, {{"-5", "-9"}, '9'}, {{"-9", "-2"}, '2'}, {{"-3", "-3"}, '3'},
    };
    for (const auto &c : cases) {
        put("f", data);
        std::vector<std::string> args = c.options;
        args.push_back("f");
        ASSERT_EQ(vx(args).exit_code, 0);
        // The suite runs once more with VXGZIP_THREADS, down the other path.
        std::string want = threads_in_environment() ? parallel_member("f", data, c.level - '0')
                                                    : layer_member("f", data, c.level);
        EXPECT_TRUE(get("f.gz") == want) << "level " << c.level;
        unlink(path("f.gz").c_str());
    }
}

// --- filter mode ---

TEST_F(Vxgzip, FilterCompressesStandardInput)
{
    for (const std::string &data : {std::string(), std::string("x"), text_data(500000, 2)}) {
        RunOptions o;
        o.input = data;
        RunResult r = vx({}, o);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Standard output has no file name, so the header carries the one that fd_open composes
        // from the descriptor number.
        EXPECT_EQ(stored_name(r.out), "<fd:1>");
        put("out.gz", r.out);
        expect_gzip_restores("out.gz", data);
    }
}

TEST_F(Vxgzip, FilterDecompressionChecksTheMagic)
{
    std::string gz = gzip_of("gzip's data");
    // Inputs shorter than the two magic bytes and inputs with wrong ones get different messages.
    // After a complete member, check_header looks for another magic: a second member continues the
    // output, while anything else leaves the end-of-stream status alone, so the junk is ignored
    // without an error.
    const struct {
        std::string input;
        int status;
        std::string out, err;
    } cases[] = {
        {"", 1, "", msg("can't read header\n")},
        {"\x1f", 1, "", msg("can't read header\n")},
        {"plain text", 1, "", msg("not in gzip format")},
        {"\x1f\x8c", 1, "", msg("not in gzip format")},
        {gz, 0, "gzip's data", ""},
        {gz + gz, 0, "gzip's datagzip's data", ""},
        {gz + "trailing junk", 0, "gzip's data", ""},
    };
    for (const auto &c : cases) {
        RunOptions o;
        o.input = c.input;
        RunResult r = vx({"-d"}, o);
        EXPECT_EQ(r.exit_code, c.status) << c.input.size();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(Vxgzip, FilterReadsAMagicThatArrivesOneByteAtATime)
{
    // The two magic bytes are left out here because the shell's printf sends them, in octal, as
    // \037 and \213. The pauses make each arrive alone, so a single read of the pipe cannot be
    // relied on to give both. The pipeline's status is that of its last command, the program under
    // test.
    put("rest", gzip_of("slow pipe").substr(2));
    RunResult r = run({"/bin/sh", "-c",
                       "{ printf '\\037'; sleep 0.3; printf '\\213'; sleep 0.3; cat rest; } | " +
                           kVxgzip + " -d"},
                      in_dir(dir));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "slow pipe");
}

TEST_F(Vxgzip, FilterDecompressionReportsACutStream)
{
    std::string data = text_data(100000, 3);
    std::string gz = gzip_of(data);
    // Cut in the deflate data, and just after the magic (with and without
    // one more byte): each is a member that ended early. What comes out
    // before the error is the data's beginning.
    for (size_t cut : {gz.size() / 2, size_t{2}, size_t{3}}) {
        RunOptions o;
        o.input = gz.substr(0, cut);
        RunResult r = vx({"-d"}, o);
        EXPECT_EQ(r.exit_code, 1) << "cut at " << cut;
        if (cut > 3)
            EXPECT_TRUE(r.out.size() < data.size() && data.compare(0, r.out.size(), r.out) == 0)
                << "cut at " << cut << ": " << r.out.size() << " bytes out";
        else
            EXPECT_EQ(r.out, "") << "cut at " << cut;
        // gzerror puts the stream's path before the reason, and for a stream opened on descriptor
        // 0 that path is "<fd:0>".
        EXPECT_EQ(r.err, msg("<fd:0>: unexpected end of file")) << "cut at " << cut;
    }
}

// --- file mode ---

TEST_F(Vxgzip, CompressesAndRestoresFiles)
{
    const std::string inputs[] = {"", "1", text_data(300000, 4),
                                  random_data(3 << 20, 4) + text_data(1 << 20, 4)};
    for (const auto &data : inputs) {
        put("notes.txt", data);
        RunResult c = vx({"notes.txt"});
        ASSERT_EQ(c.exit_code, 0) << c.err;
        // A successful run prints nothing on either stream; joining the two checks both at once.
        EXPECT_EQ(c.out + c.err, "");
        EXPECT_FALSE(has("notes.txt"));
        EXPECT_EQ(stored_name(get("notes.txt.gz")), "notes.txt");
        expect_gzip_restores("notes.txt.gz", data);

        RunResult d = vx({"-d", "notes.txt.gz"});
        ASSERT_EQ(d.exit_code, 0) << d.err;
        EXPECT_FALSE(has("notes.txt.gz"));
        EXPECT_TRUE(get("notes.txt") == data);
    }
}

TEST_F(Vxgzip, DecompressesGzipsOwnFiles)
{
    std::string a = text_data(70000, 5), b = random_data(20000, 5);
    put("a", a);
    put("b", b);
    // gzip replaces a and b with a.gz and b.gz, which leaves the name "a" free for the
    // decompression below.
    ASSERT_EQ(run({kGzip, "-9", path("a"), path("b")}).exit_code, 0);
    put("ab.gz", get("a.gz") + get("b.gz"));  // two members
    // One operand is given with its suffix and one without; "ab" is looked up as ab.gz.
    ASSERT_EQ(vx({"-d", "a.gz", "ab"}).exit_code, 0);
    EXPECT_TRUE(get("a") == a);
    EXPECT_TRUE(get("ab") == a + b);
    EXPECT_FALSE(has("a.gz"));
    EXPECT_FALSE(has("ab.gz"));
}

TEST_F(Vxgzip, DecompressionNames)
{
    // A final ".gz" is taken as the suffix only if something stands before it and the case
    // matches. So ".gz" reads .gz.gz and "foo.GZ" reads foo.GZ.gz, while "x.gz" reads x.gz itself.
    const struct {
        const char *operand, *input, *output;
    } cases[] = {
        {"foo", "foo.gz", "foo"},
        {"foo.gz", "foo.gz", "foo"},
        {".gz", ".gz.gz", ".gz"},
        {"x.gz", "x.gz", "x"},
        {"gz", "gz.gz", "gz"},
        {"foo.GZ", "foo.GZ.gz", "foo.GZ"},
    };
    for (const auto &c : cases) {
        put(c.input, gzip_of(c.operand));
        RunResult r = vx({"-d", c.operand});
        EXPECT_EQ(r.exit_code, 0) << c.operand << ": " << r.err;
        EXPECT_EQ(get(c.output), c.operand);
        EXPECT_FALSE(has(c.input)) << c.operand;
        // The first two rows both write "foo", so the output must be gone before the next run.
        unlink(path(c.output).c_str());
    }
}

TEST_F(Vxgzip, PlainFileIsCopiedOnDecompression)
{
    // The stream layer passes a file without the magic through unchanged. Filter mode differs:
    // there the same kind of input is refused with "not in gzip format".
    put("foo.gz", "this is not gzip\n");
    ASSERT_EQ(vx({"-d", "foo"}).exit_code, 0);
    EXPECT_EQ(get("foo"), "this is not gzip\n");
    EXPECT_FALSE(has("foo.gz"));
}

TEST_F(Vxgzip, OutputTakesExactlyTheInputsPermissions)
{
    // 0666 and 0777 are not narrowed by the umask (022 or wider).
    for (mode_t perms : {0600, 0640, 0644, 0400, 0666, 0777}) {
        put("p", "private");
        chmod(path("p").c_str(), perms);
        ASSERT_EQ(vx({"p"}).exit_code, 0);
        EXPECT_EQ(file_mode(path("p.gz")), perms) << std::oct << perms;
        ASSERT_EQ(vx({"-d", "p"}).exit_code, 0);
        EXPECT_EQ(file_mode(path("p")), perms) << std::oct << perms;
        unlink(path("p").c_str());
    }
}

// What stands at the output's name before the run.
enum class Existing { file, dangling_link, link_to_other, directory };

// Runs each test for every pairing of a direction (true means decompress) with a kind of obstacle.
// SetUp places the obstacle at output() and then a fresh input at input(), so the bodies need not
// know the direction.
class VxgzipOverwrite : public Vxgzip,
                        public ::testing::WithParamInterface<std::tuple<bool, Existing>> {
protected:
    void SetUp() override
    {
        // The target of the link_to_other case. Its text must survive every run, or the program
        // wrote through the link.
        put("other", "someone else's file");
        switch (std::get<1>(GetParam())) {
        case Existing::file:
            put(output(), "old output");
            break;
        case Existing::dangling_link:
            ASSERT_EQ(symlink("nowhere", path(output()).c_str()), 0);
            break;
        case Existing::link_to_other:
            ASSERT_EQ(symlink("other", path(output()).c_str()), 0);
            break;
        case Existing::directory:
            ASSERT_EQ(mkdir(path(output()).c_str(), 0755), 0);
            break;
        }
        if (decompressing())
            put("in.gz", gzip_of("fresh data"));
        else
            put("in", "fresh data");
    }

    bool decompressing() const { return std::get<0>(GetParam()); }
    std::string input() const { return decompressing() ? "in.gz" : "in"; }
    std::string output() const { return decompressing() ? "in" : "in.gz"; }
    std::string restored() const
    {
        // After a compression gzip does the restoring, so the program's output is not judged by
        // its own decompressor.
        return decompressing() ? get("in") : run({kGzip, "-dc", path("in.gz")}).out;
    }
    std::vector<std::string> args(bool force) const
    {
        std::vector<std::string> a;
        if (decompressing())
            a.push_back("-d");
        if (force)
            a.push_back("-f");
        a.push_back(input());
        return a;
    }
};

TEST_P(VxgzipOverwrite, ExistingOutputStopsTheRun)
{
    std::string input_before = get(input());
    RunResult r = vx(args(false));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, kVxgzip + ": " + output() + " already exists\n");
    EXPECT_EQ(get(input()), input_before);
    EXPECT_EQ(get("other"), "someone else's file");
    // Only the plain file is read back here; the link's target was checked just above, and the
    // other two kinds have no content to read.
    if (std::get<1>(GetParam()) == Existing::file) {
        EXPECT_EQ(get(output()), "old output");
    }
}

TEST_P(VxgzipOverwrite, ForceReplacesTheNameNeverWritesThroughIt)
{
    RunResult r = vx(args(true));
    EXPECT_EQ(get("other"), "someone else's file");
    // A directory is not replaced even with -f. The run must fail, and the input must remain
    // because no output was made from it.
    if (std::get<1>(GetParam()) == Existing::directory) {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(has(input()));
        return;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    struct stat st;
    // stat would follow a link that was left in place and report its regular target; lstat shows
    // whether the name itself is now a regular file.
    ASSERT_EQ(lstat(path(output()).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(restored(), "fresh data");
    EXPECT_FALSE(has(input()));
}

std::string overwrite_case_name(
    const ::testing::TestParamInfo<std::tuple<bool, Existing>> &info)
{
    // Indexed by the enumerator's value, so the order must match Existing. gtest accepts only
    // letters, digits and underscores in these names and needs each to be unique.
    const char *kinds[] = {"File", "DanglingLink", "LinkToOther", "Directory"};
    return std::string(std::get<0>(info.param) ? "Decompress" : "Compress") +
           kinds[static_cast<int>(std::get<1>(info.param))];
}

// Two directions times four kinds give eight cases for each TEST_P.
INSTANTIATE_TEST_SUITE_P(BothDirections, VxgzipOverwrite,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Existing::file,
                                                              Existing::dangling_link,
                                                              Existing::link_to_other,
                                                              Existing::directory)),
                         overwrite_case_name);

TEST_F(Vxgzip, StdoutKeepsInputsAndCreatesNothing)
{
    put("foo", "keep me");
    RunResult r = vx({"-c", "foo"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(get("foo"), "keep me");
    EXPECT_FALSE(has("foo.gz"));
    EXPECT_EQ(stored_name(r.out), "<fd:1>");
    put("out.gz", r.out);
    expect_gzip_restores("out.gz", "keep me");
}

TEST_F(Vxgzip, StdoutWithSeveralOperandsGivesEachInTurn)
{
    std::string a = text_data(40000, 8), b = "second", c = random_data(30000, 8);
    put("a", a);
    put("b", b);
    put("c", c);
    RunResult r = vx({"-c", "a", "b", "c"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    put("abc.gz", r.out);
    // Members written one after another form a valid gzip file whose content is the joined data.
    expect_gzip_restores("abc.gz", a + b + c);
    EXPECT_EQ(stored_name(r.out), "<fd:1>");
    EXPECT_TRUE(has("a") && has("b") && has("c"));

    // Each member names descriptor 1, whatever descriptor wrote it.
    size_t first_size = vx({"-c", "a"}).out.size();
    // Compressing "a" alone gives the length of the first member, as the header holds no time that
    // could vary, so the cut falls where the second member begins.
    EXPECT_EQ(stored_name(r.out.substr(first_size)), "<fd:1>");

    put("a.gz", gzip_of(a));
    put("c.gz", gzip_of(c));
    // The file "a" already exists, yet nothing is refused, since -c creates no output file. The
    // operand "abc" holds three members and adds a, b and c after the first two results.
    RunResult d = vx({"-d", "-c", "a", "c.gz", "abc"});
    ASSERT_EQ(d.exit_code, 0) << d.err;
    EXPECT_TRUE(d.out == a + c + a + b + c);
    EXPECT_TRUE(has("a.gz") && has("c.gz") && has("abc.gz"));
}

TEST_F(Vxgzip, NameThatDoesNotFitIsRefused)
{
    // A path of nested directories, so that the operand is long but the
    // file really exists: 1020 bytes plus ".gz" fits the 1023-byte limit.
    std::string sub;
    // Each round adds 101 bytes and the loop stops at 909, since 909 + 101 is not below 1000. The
    // last component then takes the rest: 111 characters for a length of 1020 and 191 for 1100,
    // within the usual 255-byte limit for one name.
    while (sub.size() + 101 < 1000) {
        sub += std::string(100, 'd') + "/";
        ASSERT_EQ(mkdir(path(sub).c_str(), 0755), 0);
    }
    // The limit falls between the first two: 1020 + 3 is 1023 and fits, 1021 + 3 is 1024 and does
    // not.
    for (size_t len : {1020u, 1021u, 1100u}) {
        std::string operand = sub + std::string(len - sub.size(), 'f');
        put(operand, "long named");
        RunResult r = vx({operand});
        if (len == 1020) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_TRUE(has(operand + ".gz"));
            continue;
        }
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, msg(operand + ": name too long"));
        EXPECT_EQ(get(operand), "long named");
        RunResult d = vx({"-d", operand});
        EXPECT_EQ(d.exit_code, 1);
        EXPECT_EQ(d.err, msg(operand + ": name too long"));
        EXPECT_EQ(get(operand), "long named");
    }
    // The same for an operand that already ends in ".gz".
    std::string gz = sub + std::string(1100 - sub.size(), 'g') + ".gz";
    put(gz, gzip_of("long named"));
    RunResult d = vx({"-d", gz});
    EXPECT_EQ(d.exit_code, 1);
    EXPECT_EQ(d.err, msg(gz + ": name too long"));
    EXPECT_TRUE(has(gz));
}

TEST_F(Vxgzip, MissingAndUnreadableInputs)
{
    mkdir(path("dir").c_str(), 0755);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"missing"}, "missing: No such file or directory\n"},
        {{"dir"}, msg("dir: not a regular file")},
        {{"-c", "dir"}, "fread: Is a directory\n"},
        {{"-d", "missing"}, msg("can't gzopen missing.gz")},
        {{"-d", "missing.gz"}, msg("can't gzopen missing.gz")},
    };
    for (const auto &c : cases) {
        RunResult r = vx(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args.back();
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(has("dir"));
}

TEST_F(Vxgzip, DamagedInputIsReportedAndKept)
{
    std::string data = text_data(100000, 12);
    std::string gz = gzip_of(data);
    std::string bad_crc = gz;
    bad_crc[bad_crc.size() - 8] ^= 0x40;
    std::string bad_header = gz;
    bad_header[3] = 0x20;  // a reserved flag
    const struct {
        std::string bytes;
        const char *reason;
    } cases[] = {
        {gz.substr(0, gz.size() / 2), "unexpected end of file"},
        {gz.substr(0, gz.size() - 4), "unexpected end of file"},
        {gz.substr(0, 6), "unexpected end of file"},
        {bad_crc, "data error"},
        {bad_header, "data error"},
    };
    for (const auto &c : cases) {
        put("cut.gz", c.bytes);
        RunResult r = vx({"-d", "cut.gz"});
        EXPECT_EQ(r.exit_code, 1) << c.reason;
        EXPECT_EQ(r.err, msg("cut.gz: " + std::string(c.reason)));
        EXPECT_TRUE(get("cut.gz") == c.bytes) << "the only copy must stay";
        EXPECT_FALSE(has("cut")) << c.reason << ": the partial output must go";
    }
}

TEST_F(Vxgzip, FullDeviceIsAnErrorAndKeepsTheInput)
{
    // A small output fails only when it is flushed at the close; a large one
    // at a write.
    struct Case {
        std::string data;
        const char *compress_error;
        const char *decompress_error;
    };
    // The small output fits in stdio's buffer and reaches the device only at the close. A megabyte
    // of random data hardly shrinks and overflows the buffer many times, so a write fails first.
    const Case cases[] = {
        {"small", "failed gzclose", "failed fclose"},
        {random_data(1 << 20, 13), "<fd:1>: file error", "failed fwrite"},
    };
    for (const auto &c : cases) {
        put("big", c.data);
        RunOptions o;
        // Every write to /dev/full fails with ENOSPC, as on a full disk.
        o.stdout_path = "/dev/full";
        RunResult r = vx({"-c", "big"}, o);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, msg(c.compress_error));
        EXPECT_TRUE(get("big") == c.data);

        put("big.gz", gzip_of(c.data));
        r = vx({"-d", "-c", "big.gz"}, o);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, msg(c.decompress_error));
        EXPECT_TRUE(has("big.gz"));
    }
    RunOptions o;
    o.stdout_path = "/dev/full";
    for (const char *option : {"-h", "-V"}) {
        RunResult r = vx({option}, o);
        EXPECT_EQ(r.exit_code, 1) << option;
        // Even these short texts must be flushed and checked before exit, or the lost output would
        // go unnoticed. The message starts with "stdout" and not with the program's name.
        EXPECT_EQ(r.err, "stdout: No space left on device\n") << option;
    }
}

// Where a write fails decides the message: in the last piece of the output,
// which goes out only at the close, it is "failed fclose", before it
// "failed fwrite"; the pieces are of 16 KiB, and an output ending on a
// piece boundary writes its last piece at the close when the count of
// pieces is even. A file size limit fails the write at exactly that byte.
TEST_F(Vxgzip, WriteFailureIsNamedByWhereItFalls)
{
    const size_t big = size_t{3} << 20;  // past the decoder's 2 MiB of held output
    const std::string data = text_data(big + 5, 17);
    const char *ok = "";
    const char *fwrite_error = "failed fwrite";
    const char *fclose_error = "failed fclose";
    const struct {
        size_t size, limit;
        const char *error;
    } cases[] = {
        {5, 0, fclose_error},
        {5, 5, ok},
        {16383, 1, fclose_error},
        {16384, 0, fwrite_error},
        {16384, 16384, ok},
        {20000, 16383, fwrite_error},
        {20000, 16384, fclose_error},
        {20000, 20000, ok},
        {32768, 16383, fwrite_error},
        {32768, 16384, fclose_error},
        {32768, 32767, fclose_error},
        {49152, 32768, fwrite_error},
        {49152, 49151, fwrite_error},
        {big, big - 16385, fwrite_error},
        {big, big - 16384, fclose_error},
        {big, big, ok},
        {big + 5, big - 1, fwrite_error},
        {big + 5, big, fclose_error},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, at most " + std::to_string(c.limit));
        put("in.gz", gzip_of(data.substr(0, c.size)));
        RunOptions o;
        o.stdin_path = path("in.gz");
        o.stdout_path = path("out");
        unlink(path("out").c_str());
        // The limit's signal ignored, the write past it fails with EFBIG.
        RunResult r = run({"/bin/sh", "-c", "trap '' XFSZ; exec prlimit --fsize=\"$0\" \"$1\" -d",
                           std::to_string(c.limit), kVxgzip},
                          o);
        bool fails = *c.error != '\0';
        EXPECT_EQ(r.exit_code, fails ? 1 : 0);
        EXPECT_EQ(r.err, fails ? msg(c.error) : "");
        EXPECT_TRUE(get("out") == data.substr(0, std::min(c.size, c.limit)));
    }
}

// Large outputs, of several members, reach a pipe (from standard input and
// from a file) and a file whole.
TEST_F(Vxgzip, LargeOutputReachesAPipeAndAFileWhole)
{
    const std::string a = text_data(size_t{5} << 20, 21), b = random_data(size_t{3} << 20, 21),
                      tail = text_data(70000, 22);
    const std::string gz = gzip_of(a) + gzip_of(b, "-1") + gzip_of(tail);
    const std::string data = a + b + tail;
    put("big.gz", gz);
    RunOptions o;
    o.input = gz;
    RunResult filter = vx({"-d"}, o);
    EXPECT_EQ(filter.exit_code, 0) << filter.err;
    EXPECT_TRUE(filter.out == data) << filter.out.size() << " bytes from the filter";
    RunResult to_stdout = vx({"-d", "-c", "big.gz"});
    EXPECT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
    EXPECT_TRUE(to_stdout.out == data) << to_stdout.out.size() << " bytes with -c";
    RunResult to_file = vx({"-d", "big.gz"});
    EXPECT_EQ(to_file.exit_code, 0) << to_file.err;
    EXPECT_TRUE(get("big") == data) << get("big").size() << " bytes in the file";
    EXPECT_FALSE(has("big.gz"));
}

// --- file mode: what is taken, what is left behind, what travels ---

// Ordinary users made up for the tests, with no entry in the user database:
// kUser runs the command, kOther owns inputs and plants links.
constexpr uid_t kUser = 4711;
constexpr gid_t kUserGroup = 4711;
constexpr uid_t kOther = 4712;
constexpr gid_t kOtherGroup = 4712;

bool is_root()
{
    return geteuid() == 0;
}

// Runs vxgzip in cwd under the umask mask, as the test's own identity or,
// with as_user, as kUser in kUserGroup and no other group.
RunResult vx_in(const std::string &cwd, std::vector<std::string> args, bool as_user,
                mode_t mask = 022)
{
    args.insert(args.begin(), kVxgzip);
    RunOptions options;
    options.cwd = cwd;
    options.umask = static_cast<int>(mask);
    options.timeout_seconds = 60;
    if (as_user) {
        options.uid = static_cast<int>(kUser);
        options.gid = static_cast<int>(kUserGroup);
    }
    return testsupport::run(args, options);
}

// File mode run as the test itself (root in CI) and as an ordinary user.
class VxgzipAs : public Vxgzip, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        if (as_user()) {
            if (!is_root())
                GTEST_SKIP() << "running as another user needs root";
            ASSERT_EQ(chown(dir.path().c_str(), kUser, kUserGroup), 0);
        }
    }

    bool as_user() const { return GetParam(); }
    // Whether the runner may give a file away (fchown to any owner).
    bool privileged() const { return !as_user() && is_root(); }
    uid_t runner_uid() const { return as_user() ? kUser : geteuid(); }
    gid_t runner_gid() const { return as_user() ? kUserGroup : getegid(); }

    RunResult run_vx(const std::vector<std::string> &args, mode_t mask = 022)
    {
        return vx_in(dir.path(), args, as_user(), mask);
    }
};

INSTANTIATE_TEST_SUITE_P(Runner, VxgzipAs, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &runner) {
                             return std::string(runner.param ? "AsUser" : "AsTest");
                         });

// The arguments for one operand: [-d] [-f] operand.
std::vector<std::string> operand_args(bool decompress, bool force, const std::string &operand)
{
    std::vector<std::string> args;
    if (decompress)
        args.push_back("-d");
    if (force)
        args.push_back("-f");
    args.push_back(operand);
    return args;
}

enum class Kind { device, fifo, socket, directory };

// Makes a file of the kind at p; false when that fails (a device node needs
// root). The device is a null device of our own, never the system's.
bool make_special(Kind kind, const std::string &p)
{
    switch (kind) {
    case Kind::device:
        return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Kind::fifo:
        return mkfifo(p.c_str(), 0666) == 0;
    case Kind::socket: {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (p.size() >= sizeof addr.sun_path)
            return false;
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        bool made = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (fd >= 0)
            close(fd);
        return made;
    }
    case Kind::directory:
        return mkdir(p.c_str(), 0777) == 0;
    }
    return false;
}

TEST_P(VxgzipAs, OnlyRegularFilesAreTaken)
{
    const struct {
        Kind kind;
        const char *name;
    } kinds[] = {{Kind::device, "device"},
                 {Kind::fifo, "FIFO"},
                 {Kind::socket, "socket"},
                 {Kind::directory, "directory"}};
    for (const auto &k : kinds)
        for (bool decompress : {false, true})
            for (bool force : {false, true}) {
                SCOPED_TRACE(std::string(k.name) + (decompress ? ", -d" : "") +
                             (force ? ", -f" : ""));
                const std::string input = decompress ? "x.gz" : "x";
                const std::string output = decompress ? "x" : "x.gz";
                if (!make_special(k.kind, path(input))) {
                    if (k.kind == Kind::device && !is_root())
                        continue;
                    FAIL() << "can't make the " << k.name;
                }
                struct stat before;
                ASSERT_EQ(lstat(path(input).c_str(), &before), 0);
                RunResult r = run_vx(operand_args(decompress, force, input));
                EXPECT_FALSE(r.timed_out) << "a FIFO must not hold the run";
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_EQ(r.err, msg(input + ": not a regular file"));
                struct stat after;
                ASSERT_EQ(lstat(path(input).c_str(), &after), 0) << "the input must stay";
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(after.st_rdev, before.st_rdev);
                EXPECT_FALSE(has(output));
                remove(path(input).c_str());
            }

    // With -c, which removes nothing, any input that can be read is read.
    if (make_special(Kind::device, path("null"))) {
        RunResult r = run_vx({"-c", "null"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        put("null-member.gz", r.out);
        expect_gzip_restores("null-member.gz", "");
        EXPECT_TRUE(has("null"));
    }
}

TEST_P(VxgzipAs, SymbolicLinksAreRefusedUnlessForced)
{
    // The runner's private directory holds a file that anyone may read who
    // can reach it; another user links to it from a directory of theirs,
    // where the runner may write too.
    const std::string secret = text_data(5000, 21);
    ASSERT_EQ(mkdir(path("private").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("planted").c_str(), 0777), 0);
    ASSERT_EQ(chmod(path("planted").c_str(), 0777), 0);
    put("private/secret", secret);
    put("private/secret.gz", gzip_of(secret));
    for (const char *f : {"private", "private/secret", "private/secret.gz"}) {
        ASSERT_EQ(chmod(path(f).c_str(), std::string(f) == "private" ? 0700 : 0644), 0);
        if (as_user()) {
            ASSERT_EQ(chown(path(f).c_str(), kUser, kUserGroup), 0);
        }
    }
    if (is_root()) {
        ASSERT_EQ(chown(path("planted").c_str(), kOther, kOtherGroup), 0);
    }

    for (bool decompress : {false, true})
        for (bool force : {false, true}) {
            SCOPED_TRACE(std::string(decompress ? "-d" : "compress") + (force ? ", -f" : ""));
            const std::string link = decompress ? "planted/app.log.gz" : "planted/app.log";
            const std::string output = decompress ? "planted/app.log" : "planted/app.log.gz";
            const std::string target = decompress ? "../private/secret.gz" : "../private/secret";
            ASSERT_EQ(symlink(target.c_str(), path(link).c_str()), 0);
            if (is_root()) {
                ASSERT_EQ(lchown(path(link).c_str(), kOther, kOtherGroup), 0);
            }
            RunResult r = run_vx(operand_args(decompress, force, link));
            EXPECT_EQ(get("private/secret"), secret);
            EXPECT_TRUE(has("private/secret.gz"));
            if (!force) {
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_EQ(r.err, msg(link + ": is a symbolic link"));
                EXPECT_FALSE(has(output)) << "nothing may be created";
                struct stat st;
                ASSERT_EQ(lstat(path(link).c_str(), &st), 0);
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link must stay";
                unlink(path(link).c_str());
                continue;
            }
            // -f reads the link's target and removes the link, not the target.
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_FALSE(has(link));
            if (decompress)
                EXPECT_EQ(get(output), secret);
            else
                expect_gzip_restores(output, secret);
            unlink(path(output).c_str());
        }
}

// What a run left, seen from inside a private mount namespace that a child
// made and set up with mount_input (false when that failed).
std::string outcome_in_namespace(const std::function<bool()> &mount_input,
                                 const std::string &cwd, const std::vector<std::string> &args,
                                 bool as_user, const std::string &input,
                                 const std::string &output)
{
    ChildResult c = run_in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            report("no private mount namespace\n");
            return 1;
        }
        if (!mount_input()) {
            report(std::string("mount failed: ") + std::strerror(errno) + "\n");
            return 1;
        }
        RunResult r = vx_in(cwd, args, as_user);
        report("status " + std::to_string(r.exit_code) + "\n" + r.err + "output " +
               (exists(output) ? "left" : "gone") + "\ninput " +
               (exists(input) ? "kept" : "gone") + "\n");
        return 0;
    });
    return c.report + (c.exit_code == 0 ? "" : describe(c));
}

std::string expected_outcome(const std::string &err)
{
    return "status 1\n" + err + "output gone\ninput kept\n";
}

TEST_P(VxgzipAs, FailedRunLeavesNoOutput)
{
    // A cut or corrupt input: its output is removed, the input kept.
    std::string data = text_data(200000, 22);
    std::string gz = gzip_of(data);
    std::string corrupt = gz;
    corrupt[gz.size() / 2] ^= 0x55;
    std::string cut = gz.substr(0, gz.size() / 2);
    const struct {
        const char *name;
        std::string bytes;
        const char *reason;
    } damaged[] = {
        {"cut", cut, "unexpected end of file"},
        {"corrupt", corrupt, "data error"},
    };
    for (const auto &c : damaged) {
        SCOPED_TRACE(c.name);
        put("in.gz", c.bytes);
        RunResult r = run_vx({"-d", "in.gz"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, msg("in.gz: " + std::string(c.reason)));
        EXPECT_FALSE(has("in"));
        EXPECT_TRUE(get("in.gz") == c.bytes);
        // A second try is not stopped by a leftover.
        put("in.gz", gz);
        RunResult again = run_vx({"-d", "in.gz"});
        EXPECT_EQ(again.exit_code, 0) << again.err;
        EXPECT_TRUE(get("in") == data);
        unlink(path("in").c_str());
    }

    if (!is_root())
        GTEST_SKIP() << "a full tmpfs and a failing disk are mounted, which needs root";

    // A full disk: a 1 MB tmpfs, in both directions.
    const std::string full = path("full");
    ASSERT_EQ(mkdir(full.c_str(), 0777), 0);
    const std::string incompressible = random_data(700000, 23);
    const std::string expands = gzip_of(std::string(4 << 20, 'a'));
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string input, output, bytes, err;
    } full_cases[] = {
        {"compress", {"in"}, "in", "in.gz", incompressible, msg("in.gz: file error")},
        {"decompress", {"-d", "in.gz"}, "in.gz", "in", expands, msg("failed fwrite")},
    };
    for (const auto &c : full_cases) {
        SCOPED_TRACE(std::string("full tmpfs, ") + c.name);
        auto mount_full = [&] {
            if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m,mode=0777") != 0)
                return false;
            write_file(full + "/" + c.input, c.bytes);
            return !as_user() || chown((full + "/" + c.input).c_str(), kUser, kUserGroup) == 0;
        };
        EXPECT_EQ(outcome_in_namespace(mount_full, full, c.args, as_user(),
                                       full + "/" + c.input, full + "/" + c.output),
                  expected_outcome(c.err));
    }

    // A read error part-way: a disk that fails after the first bytes, or
    // (with VXGZIP_THREADS) after several blocks are out and more in flight.
    const std::string mnt = path("mnt");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    const std::string long_data = text_data(4 << 20, 24);
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string input, output, good, err;
        size_t size;
    } read_cases[] = {
        {"compress", {"in"}, "in", "in.gz", data.substr(0, 100000), "fread: Input/output error\n",
         data.size()},
        {"compress, later", {"in"}, "in", "in.gz", long_data.substr(0, 2 << 20),
         "fread: Input/output error\n", long_data.size()},
        {"decompress", {"-d", "in.gz"}, "in.gz", "in", gz.substr(0, gz.size() / 2),
         msg("in.gz: file error"), gz.size()},
    };
    for (const auto &c : read_cases) {
        SCOPED_TRACE(std::string("read error, ") + c.name);
        put(c.input, "");  // where the failing file is bound
        failing_file::Server server(c.good, c.size);
        auto mount_failing = [&] {
            return server.mount_at(mnt) &&
                   mount((mnt + "/f").c_str(), path(c.input).c_str(), nullptr, MS_BIND, nullptr) == 0;
        };
        EXPECT_EQ(outcome_in_namespace(mount_failing, dir.path(), c.args, as_user(),
                                       path(c.input), path(c.output)),
                  expected_outcome(c.err));
        unlink(path(c.input).c_str());
    }
}

TEST_P(VxgzipAs, AttributesTravelBothWays)
{
    // The umask narrows nothing of what is kept; times to the nanosecond.
    const timespec times[2] = {{1262304000, 123456789}, {1234567890, 987654321}};
    const struct {
        bool other_owner;  // owned by kOther, not by the runner
        mode_t mode;
    } cases[] = {
        {false, 0600}, {false, 0640}, {false, 0751}, {false, 0444},
        {false, 04755}, {false, 02750}, {false, 06711},
        {true, 0644}, {true, 0604}, {true, 06755},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.other_owner ? "another user's, " : "the runner's, ") +
                     std::to_string(c.mode));
        if (c.other_owner && !is_root())
            continue;  // can't make another user's file
        const uid_t uid = c.other_owner ? kOther : runner_uid();
        const gid_t gid = c.other_owner ? kOtherGroup : runner_gid();
        const std::string data = text_data(30000, static_cast<unsigned>(c.mode));
        put("a", data);
        ASSERT_EQ(chown(path("a").c_str(), uid, gid), 0);
        ASSERT_EQ(chmod(path("a").c_str(), c.mode), 0);  // after chown, which clears set-id bits
        ASSERT_EQ(utimensat(AT_FDCWD, path("a").c_str(), times, 0), 0);

        // Where the runner can't give the file away, the output is its own
        // and loses the set-id bits.
        const bool kept = privileged() || !c.other_owner;
        const uid_t want_uid = kept ? uid : runner_uid();
        const gid_t want_gid = kept ? gid : runner_gid();
        const mode_t want_mode = kept ? c.mode : c.mode & ~static_cast<mode_t>(06000);
        auto check = [&](const std::string &name) {
            struct stat st;
            ASSERT_EQ(lstat(path(name).c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(st.st_uid, want_uid) << name;
            EXPECT_EQ(st.st_gid, want_gid) << name;
            EXPECT_EQ(st.st_mode & 07777, want_mode) << name << std::oct << " mode " << (st.st_mode & 07777);
            EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec) << name;
            EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec) << name;
            EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec) << name;
            EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec) << name;
        };
        RunResult r = run_vx({"a"}, 077);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(has("a"));
        check("a.gz");
        // Read without touching its access time, which goes on to "a".
        int fd = open(path("a.gz").c_str(), O_RDONLY | O_NOATIME);
        ASSERT_GE(fd, 0);
        char header[8] = {};
        EXPECT_EQ(read(fd, header, sizeof header), static_cast<ssize_t>(sizeof header));
        close(fd);
        EXPECT_EQ(std::string(header + 4, 4), std::string(4, '\0')) << "the header's MTIME stays 0";

        r = run_vx({"-d", "a.gz"}, 0777);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(has("a.gz"));
        check("a");
        EXPECT_TRUE(get("a") == data);
        unlink(path("a").c_str());
    }
}

// --- signals ---

// Waits until the file exists with at least size bytes, or the time is up.
bool wait_for_size(const std::string &p, off_t size, int seconds = 60)
{
    // At 2 ms a poll there are 500 polls a second, so the default of 60 seconds allows 30000. A
    // file that does not exist yet counts as too small.
    for (int i = 0; i < seconds * 500; i++) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && st.st_size >= size)
            return true;
        usleep(2000);
    }
    return false;
}

TEST_F(Vxgzip, SignalRemovesThePartialOutput)
{
    // The child is stopped while it writes, so the signal always arrives in
    // the middle of the output, however fast the machine.
    std::string data = random_data(48 << 20, 14);
    put("large", data);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        Spawned child = spawn({kVxgzip, "-9", "large"}, in_dir(dir));
        ASSERT_TRUE(wait_for_size(path("large.gz"), 64 << 10)) << "no output appeared";
        // A stopped process does not act on the second signal until it is continued, so the order
        // of these three calls matters.
        kill(child.pid, SIGSTOP);
        kill(child.pid, sig);
        kill(child.pid, SIGCONT);
        RunResult r = wait_for(child);
        // A status of 1 means the program caught the signal and exited by itself; the default
        // action would have killed it.
        EXPECT_EQ(r.exit_code, 1) << "signal " << sig;
        EXPECT_FALSE(has("large.gz")) << "signal " << sig;
        // The intact input and the removed output are also what lets the next signal's run start.
        EXPECT_TRUE(get("large") == data);
    }
}

// Stops the child once the file at p has at least size bytes. False when
// it never got there, or ended first.
bool stop_when_grown(Spawned child, const std::string &p, off_t size)
{
    if (!wait_for_size(p, size))
        return false;
    kill(child.pid, SIGSTOP);
    int status;
    return waitpid(child.pid, &status, WUNTRACED) == child.pid && WIFSTOPPED(status);
}

off_t file_size(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

// Started with the hang-up ignored (as nohup does), the run goes on through
// a hang-up that arrives mid-output.
TEST_F(Vxgzip, SignalIgnoredAtStartStaysIgnored)
{
    std::string data = random_data(48 << 20, 16);
    put("large", data);
    Spawned child = spawn({"/bin/sh", "-c", "trap '' HUP; exec \"$0\" -9 large", kVxgzip}, in_dir(dir));
    ASSERT_TRUE(stop_when_grown(child, path("large.gz"), 64 << 10)) << "no output appeared";
    ASSERT_TRUE(has("large")) << "the run must still be writing";
    kill(child.pid, SIGHUP);
    kill(child.pid, SIGCONT);
    RunResult r = wait_for(child);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(has("large"));
    expect_gzip_restores("large.gz", data);
}

TEST_F(Vxgzip, SignalWhileDecompressingRemovesThePartialOutput)
{
    // Stopped once some output is out, the child is sure to be mid-output
    // when the signal comes.
    std::string data = text_data(64 << 20, 15);
    std::string gz = gzip_of(data, "-1");
    put("feed.gz", gz);
    Spawned child = spawn({kVxgzip, "-d", "feed.gz"}, in_dir(dir));
    ASSERT_TRUE(stop_when_grown(child, path("feed"), 1 << 20)) << "no output appeared";
    ASSERT_LT(file_size(path("feed")), static_cast<off_t>(data.size()));
    kill(child.pid, SIGINT);
    kill(child.pid, SIGCONT);
    RunResult r = wait_for(child);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(has("feed"));
    EXPECT_TRUE(get("feed.gz") == gz);
}

TEST_F(Vxgzip, SignalAfterAnOperandKeepsItsOutput)
{
    // Once the first operand is complete (its input removed), a signal
    // takes only what belongs to the second: its output, whether it is
    // being prepared or half written; never the first one's.
    put("a", "first operand");
    std::string data = random_data(16 << 20, 17);
    put("b", data);
    Spawned child = spawn({kVxgzip, "-9", "a", "b"}, in_dir(dir));
    for (int i = 0; i < 30000 && has("a"); i++)
        usleep(2000);
    ASSERT_FALSE(has("a"));
    kill(child.pid, SIGSTOP);
    int status;
    ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the second operand must not be complete yet";
    kill(child.pid, SIGINT);
    kill(child.pid, SIGCONT);
    RunResult r = wait_for(child);
    EXPECT_EQ(r.exit_code, 1);
    expect_gzip_restores("a.gz", "first operand");
    EXPECT_TRUE(get("b") == data);
    EXPECT_FALSE(has("b.gz"));
}

}  // namespace
