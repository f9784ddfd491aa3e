// The vxgzip command, run as a real process on real files: option scan,
// naming, overwrite refusal, messages and exit statuses, signals, a full
// device, and the real gzip as the peer on both sides.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "gzip_peer.h"
#include "gzstream.h"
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

mode_t current_umask()
{
    // umask() can only be read by setting it, so the old value goes straight back. A file created
    // between the two calls would get no mask.
    mode_t m = umask(0);
    umask(m);
    return m;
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
    // The comparison can tell one level from another only if this data deflates to different bytes
    // at each, so a small or uniform input would weaken the test.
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
        // A plain truth check keeps a failure from printing hundreds of kilobytes of binary, which
        // EXPECT_EQ would do.
        EXPECT_TRUE(get("f.gz") == layer_member("f", data, c.level)) << "level " << c.level;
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

TEST_F(Vxgzip, OutputIsNoMorePermissiveThanItsInput)
{
    // The child inherits this process's umask, so the expected mode is the input's with the masked
    // bits removed. With a mask of 077, an input of 0640 gives 0600 in both directions.
    mode_t mask = current_umask();
    for (mode_t perms : {0600, 0640, 0644, 0400}) {
        put("p", "private");
        // chmod is not subject to the umask, so the input has exactly these permissions.
        chmod(path("p").c_str(), perms);
        ASSERT_EQ(vx({"p"}).exit_code, 0);
        EXPECT_EQ(file_mode(path("p.gz")), perms & ~mask) << std::oct << perms;
        ASSERT_EQ(vx({"-d", "p"}).exit_code, 0);
        EXPECT_EQ(file_mode(path("p")), perms & ~mask) << std::oct << perms;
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
    // The first two messages name the failing file or call without the program's name in front, so
    // they are not built with msg(). A directory can be opened for reading; it is the first read
    // that fails.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"missing"}, "missing: No such file or directory\n"},
        {{"dir"}, "fread: Is a directory\n"},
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
    // The last eight bytes are the CRC and then the length, so this flips one bit in the CRC's
    // lowest byte and leaves the deflate data intact.
    bad_crc[bad_crc.size() - 8] ^= 0x40;
    std::string bad_header = gz;
    bad_header[3] = 0x20;  // a reserved flag
    // The cuts fall in different parts of a member: in the deflate data, between the CRC and the
    // length, and inside the ten-byte header. For the two damaged copies zlib has no text of its
    // own, so gzerror falls back on zError's "data error".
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
        // Frees the name for the next row; if no output was left, the failed unlink does no harm.
        unlink(path("cut").c_str());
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

// Started with the hang-up ignored (as nohup does), the run goes on through
// a hang-up that arrives mid-output.
TEST_F(Vxgzip, SignalIgnoredAtStartStaysIgnored)
{
    std::string data = random_data(4 << 20, 16);
    std::string gz = gzip_of(data, "-1");
    ASSERT_EQ(mkfifo(path("feed.gz").c_str(), 0644), 0);
    // The shell receives the program's path as $0. exec keeps the process id, so child.pid is the
    // program itself, and an ignored signal stays ignored across exec.
    Spawned child = spawn({"/bin/sh", "-c", "trap '' HUP; exec \"$0\" -d feed.gz", kVxgzip}, in_dir(dir));
    // Opening a FIFO for writing waits until the child has opened it for reading.
    int fd = open(path("feed.gz").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Random data barely shrinks, so half of the member yields about 2 MiB, enough to pass the 1
    // MiB wait below.
    size_t half = gz.size() / 2;
    ASSERT_EQ(write(fd, gz.data(), half), static_cast<ssize_t>(half));
    ASSERT_TRUE(wait_for_size(path("feed"), 1 << 20)) << "no output appeared";
    kill(child.pid, SIGHUP);
    ASSERT_EQ(write(fd, gz.data() + half, gz.size() - half), static_cast<ssize_t>(gz.size() - half));
    // Must come before wait_for: after the trailer the child looks for a further member and would
    // wait for ever on an open pipe.
    close(fd);
    RunResult r = wait_for(child);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(get("feed") == data);
}

TEST_F(Vxgzip, SignalWhileDecompressingRemovesThePartialOutput)
{
    // The input is a FIFO that the test feeds half of the data and then
    // holds open: the child waits for more, mid-output, when the signal comes.
    std::string gz = gzip_of(random_data(4 << 20, 15), "-1");
    ASSERT_EQ(mkfifo(path("feed.gz").c_str(), 0644), 0);
    Spawned child = spawn({kVxgzip, "-d", "feed.gz"}, in_dir(dir));
    int fd = open(path("feed.gz").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, gz.data(), gz.size() / 2), static_cast<ssize_t>(gz.size() / 2));
    ASSERT_TRUE(wait_for_size(path("feed"), 1 << 20)) << "no output appeared";
    kill(child.pid, SIGINT);
    RunResult r = wait_for(child);
    // Closed only after the child is gone. An earlier close would end its input, and the run could
    // fail as a truncated file instead of by the signal.
    close(fd);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(has("feed"));
    EXPECT_TRUE(has("feed.gz"));
}

TEST_F(Vxgzip, SignalBetweenOperandsRemovesNothing)
{
    // The second operand is a FIFO with no writer: its open waits, after the
    // first operand is complete.
    put("a", "first operand");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    Spawned child = spawn({kVxgzip, "a", "fifo"}, in_dir(dir));
    // The input disappears once its output is complete, so this marks the point between the two
    // operands. It waits up to about 60 seconds.
    for (int i = 0; i < 30000 && has("a"); i++)
        usleep(2000);
    ASSERT_FALSE(has("a"));
    kill(child.pid, SIGINT);
    RunResult r = wait_for(child);
    EXPECT_EQ(r.exit_code, 1);
    // The finished output must outlive the signal: only an output still being written may be
    // removed.
    expect_gzip_restores("a.gz", "first operand");
    EXPECT_FALSE(has("fifo.gz"));
}

}  // namespace
