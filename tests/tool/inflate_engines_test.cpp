// The two raw-deflate engines of the read side side by side: every gzip
// file here (the peers' at all their levels, ours, several members, header
// fields, empty members, trailing garbage, and the same cut and damaged)
// must come out of both with the same bytes, read results, error texts and
// close results, through the stream layer on a file and on a pipe, and
// through the command on a file and on standard input.
#include "gzstream.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "crafted_member.h"
#include "files.h"
#include "run.h"
#include "write_all.h"

namespace {

using namespace testsupport;
using crafted::le32;
using crafted::raw_deflate;
using testsupport::random_data;

const std::string kVxgzipZlib = VXGZIP_ZLIB_PATH;

struct GzCase {
    std::string name;
    std::string bytes;
};

// A member with every optional header field (FEXTRA of extra_len bytes,
// FNAME, FCOMMENT, FHCRC).
std::string member_with_fields(const std::string &data, size_t extra_len, int level = 6)
{
    std::string m = {'\x1f', '\x8b', 8, 0x1e, 0, 0, 0, 0, 0, 3};
    m += static_cast<char>(extra_len & 0xff);
    m += static_cast<char>(extra_len >> 8);
    m += std::string(extra_len, 'x');
    static const char kFields[] = "name.txt\0a comment\0\x12\x34";  // FNAME, FCOMMENT, FHCRC
    m.append(kFields, sizeof kFields - 1);
    uLong crc =
        crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
    return m + raw_deflate(data, level) + le32(crc) + le32(data.size());
}

// What a peer (or our command) writes for data on its standard input.
std::string compressed_by(const std::vector<std::string> &argv, const std::string &in_path)
{
    RunOptions o;
    o.stdin_path = in_path;
    RunResult r = run(argv, o);
    EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
    return r.out;
}

// Everything a read stream gives: the bytes, each read's result, the error
// text and the close's result.
struct Outcome {
    std::string bytes;
    std::vector<int> results;
    std::string error;
    int errnum = 0;
    int eof = 0;
    int close = 0;
};

bool operator==(const Outcome &a, const Outcome &b)
{
    return a.bytes == b.bytes && a.results == b.results && a.error == b.error &&
           a.errnum == b.errnum && a.eof == b.eof && a.close == b.close;
}

std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    os << o.bytes.size() << " bytes, " << o.results.size() << " reads ending in "
       << (o.results.empty() ? 0 : o.results.back()) << ", error \"" << o.error << "\" ("
       << o.errnum << "), eof " << o.eof << ", close " << o.close;
    return os;
}

// How a stream is read: gzread into a buffer of chunk bytes, or
// gzread_direct's slices of at most chunk bytes, whose sizes are the
// engine's own (only the results that end the data go into the outcome).
struct Reads {
    unsigned chunk;
    bool direct;
};

int read_once(vxgz::gzFile g, const Reads &how, std::vector<char> &buf, Outcome &o)
{
    int n;
    if (how.direct) {
        const void *data = nullptr;
        n = vxgz::gzread_direct(g, &data, how.chunk);
        EXPECT_LE(n, static_cast<int>(how.chunk));
        if (n > 0)
            o.bytes.append(static_cast<const char *>(data), static_cast<size_t>(n));
        else
            o.results.push_back(n);
    } else {
        n = vxgz::gzread(g, buf.data(), how.chunk);
        o.results.push_back(n);
        if (n > 0)
            o.bytes.append(buf.data(), static_cast<size_t>(n));
    }
    return n;
}

Outcome drain(vxgz::gzFile g, const Reads &how)
{
    Outcome o;
    std::vector<char> buf(how.chunk);
    size_t reads = 0;
    // A read after an error or the end says so again.
    while (read_once(g, how, buf, o) > 0 && ++reads < 100000) {
    }
    read_once(g, how, buf, o);
    o.error = vxgz::gzerror(g, &o.errnum);
    o.eof = vxgz::gzeof(g);
    o.close = vxgz::gzclose(g);
    return o;
}

// Reads path with the given engine, from the file itself or through a pipe
// (a file that can't seek back).
Outcome read_with(int engine, const std::string &path, const Reads &how, bool pipe_in)
{
    EXPECT_EQ(vxgz::gz_set_inflate_engine(engine), 0);
    Outcome o;
    if (!pipe_in) {
        vxgz::gzFile g = vxgz::gzopen(path.c_str(), "rb");
        EXPECT_NE(g, nullptr);
        if (g != nullptr)
            o = drain(g, how);
    } else {
        std::string bytes = read_file(path);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            _exit(write_all(fds[1], bytes.data(), bytes.size()) ? 0 : 1);
        }
        close(fds[1]);
        vxgz::gzFile g = vxgz::gzdopen(fds[0], "rb");
        EXPECT_NE(g, nullptr);
        if (g != nullptr)
            o = drain(g, how);
        int status;
        waitpid(pid, &status, 0);  // a writer cut off by an early close is fine
    }
    vxgz::gz_set_inflate_engine(vxgz::GZ_INFLATE_ISAL);
    return o;
}

class InflateEngines : public ::testing::Test {
protected:
    static std::vector<GzCase> *files;  // the valid files, made once
    TempDir dir;

    static void SetUpTestSuite()
    {
        files = new std::vector<GzCase>;
        TempDir src;
        const struct {
            const char *name;
            std::string data;
        } inputs[] = {
            {"text", text_data(700000, 3)},
            {"mixed", text_data(150000, 4) + random_data(100000, 5) + text_data(90000, 6)},
            {"short", "hello\n"},
            {"empty", ""},
        };
        for (const auto &in : inputs) {
            std::string path = src / in.name;
            write_file(path, in.data);
            auto add = [&](const std::string &peer, const std::vector<std::string> &argv) {
                files->push_back({std::string(in.name) + "/" + peer, compressed_by(argv, path)});
            };
            for (const char *lv : {"-1", "-6", "-9"}) {
                add(std::string("gzip") + lv, {"/usr/bin/gzip", lv, "-c"});
                add(std::string("vxgzip") + lv, {VXGZIP_PATH, lv});
            }
            add("pigz-6", {"/usr/bin/pigz", "-6", "-c"});
            add("pigz-11", {"/usr/bin/pigz", "-11", "-c"});
            add("pigz-i", {"/usr/bin/pigz", "-6", "-i", "-b", "32", "-c"});
            for (int lv = 1; lv <= 12; lv++)
                add(std::string("libdeflate-") + std::to_string(lv),
                    {"/usr/bin/libdeflate-gzip", std::string("-") + std::to_string(lv), "-c"});
            for (int lv = 0; lv <= 3; lv++)
                add(std::string("igzip-") + std::to_string(lv),
                    {"/usr/bin/igzip", std::string("-") + std::to_string(lv), "-c"});
            files->push_back({std::string(in.name) + "/fields", member_with_fields(in.data, 3)});
        }
        // Several members, empty ones among them, and what may follow the last.
        // Copies: the vector grows below.
        const std::string text = (*files)[0].bytes;
        const std::string empty = files->back().bytes;
        std::string many = text;
        const std::string *parts[] = {&empty, &(*files)[20].bytes, &empty, &(*files)[40].bytes};
        for (const std::string *m : parts)
            many.append(*m);
        const struct {
            const char *name;
            std::string tail;
        } tails[] = {
            {"members+garbage", "trailing garbage"},
            {"member+1f", "\x1f"},
            {"member+1f8b", "\x1f\x8b"},
            {"member+badheader", std::string("\x1f\x8b\x07\x00", 4)},
            {"member+cutheader", std::string("\x1f\x8b\x08\x1e\0\0", 6)},
        };
        files->push_back({"members", many});
        for (const auto &t : tails) {
            std::string bytes = t.name == std::string("members+garbage") ? many : text;
            bytes.append(t.tail);
            files->push_back({t.name, bytes});
        }
        files->push_back({"not-gzip", "plain text, passed through\n"});
    }

    static void TearDownTestSuite()
    {
        delete files;
        files = nullptr;
    }

    // The same file, damaged: cut at several points, bytes flipped at
    // several points (in block headers and inside blocks), a wrong CRC.
    static std::vector<GzCase> damaged(const GzCase &c)
    {
        std::vector<GzCase> out;
        const std::string &b = c.bytes;
        for (size_t cut : {size_t{11}, size_t{14}, size_t{40}, b.size() / 3, b.size() / 2,
                           b.size() - 9, b.size() - 4, b.size() - 1}) {
            if (cut < b.size())
                out.push_back(
                    {c.name + std::string(" cut@") + std::to_string(cut), b.substr(0, cut)});
        }
        for (size_t at : {size_t{12}, size_t{13}, size_t{16}, size_t{30}, size_t{100}, b.size() / 4,
                          b.size() / 2, b.size() - 12}) {
            for (unsigned char mask : {0x01, 0x10, 0xff}) {
                if (at >= b.size())
                    continue;
                std::string d = b;
                d[at] = static_cast<char>(d[at] ^ mask);
                out.push_back({c.name + std::string(" flip@") + std::to_string(at) + "^" +
                                   std::to_string(mask),
                               d});
            }
        }
        return out;
    }

    void expect_layer_alike(const GzCase &c)
    {
        std::string path = dir / "case.gz";
        write_file(path, c.bytes);
        for (bool pipe_in : {false, true}) {
            for (Reads how : {Reads{16384, false}, Reads{1000, false}, Reads{1u << 20, true},
                              Reads{1000, true}}) {
                Outcome fast = read_with(vxgz::GZ_INFLATE_ISAL, path, how, pipe_in);
                Outcome zlib = read_with(vxgz::GZ_INFLATE_ZLIB, path, how, pipe_in);
                EXPECT_EQ(fast, zlib)
                    << c.name << (pipe_in ? " (pipe" : " (file")
                    << (how.direct ? ", direct reads of " : ", reads of ") << how.chunk << ")";
            }
        }
    }

    void expect_command_alike(const GzCase &c)
    {
        std::string path = dir / "case.gz";
        write_file(path, c.bytes);
        RunResult fast_file = run({VXGZIP_PATH, "-d", "-c", path});
        RunResult zlib_file = run({kVxgzipZlib, "-d", "-c", path});
        RunOptions piped;
        piped.input = c.bytes;
        RunResult fast_pipe = run({VXGZIP_PATH, "-d"}, piped);
        RunResult zlib_pipe = run({kVxgzipZlib, "-d"}, piped);
        for (const auto &[fast, zlib, how] :
             {std::tuple{&fast_file, &zlib_file, "file"}, {&fast_pipe, &zlib_pipe, "pipe"}}) {
            // The twin's name differs: the messages begin with it.
            std::string zlib_err = zlib->err;
            for (size_t at; (at = zlib_err.find(kVxgzipZlib)) != std::string::npos;)
                zlib_err.replace(at, kVxgzipZlib.size(), VXGZIP_PATH);
            EXPECT_EQ(fast->exit_code, zlib->exit_code) << c.name << " (" << how << ")";
            EXPECT_EQ(fast->err, zlib_err) << c.name << " (" << how << ")";
            EXPECT_TRUE(fast->out == zlib->out)
                << c.name << " (" << how << "): " << fast->out.size() << " bytes against "
                << zlib->out.size();
        }
    }
};

std::vector<GzCase> *InflateEngines::files = nullptr;

TEST_F(InflateEngines, TheBuildDecodesWithTheFastEngine)
{
    EXPECT_EQ(vxgz::gz_inflate_engine(), vxgz::GZ_INFLATE_ISAL);
    EXPECT_EQ(vxgz::gz_set_inflate_engine(7), -1);
}

TEST_F(InflateEngines, EveryFileReadsAlike)
{
    for (const GzCase &c : *files)
        expect_layer_alike(c);
}

TEST_F(InflateEngines, EveryDamagedFileReadsAlike)
{
    // One file of each peer's kind of blocks, on both inputs.
    const char *const kinds[] = {"gzip-6",        "vxgzip-1", "pigz-i",  "pigz-11", "libdeflate-1",
                                 "libdeflate-12", "igzip-0",  "igzip-3", "fields"};
    for (const GzCase &c : *files) {
        bool picked = c.name == "members";
        for (const char *kind : kinds)
            picked |=
                c.name == std::string("text/") + kind || c.name == std::string("mixed/") + kind;
        if (picked) {
            for (const GzCase &d : damaged(c))
                expect_layer_alike(d);
        }
    }
}

TEST_F(InflateEngines, TheCommandWritesAndSaysTheSame)
{
    for (const GzCase &c : *files) {
        expect_command_alike(c);
        if (c.name == "text/gzip-6" || c.name == "mixed/libdeflate-12" ||
            c.name == "text/igzip-1" || c.name == "members") {
            for (const GzCase &d : damaged(c))
                expect_command_alike(d);
        }
    }
}

// Member ends at every offset around the ends of the input blocks: the
// fast decoder's read-ahead goes back to the layer whole, wherever the
// block boundary falls in the deflate data's last bytes or the trailer.
TEST_F(InflateEngines, MemberEndsAcrossInputBlocks)
{
    std::string second = member_with_fields("the second member\n", 0);
    for (size_t boundary : {size_t{16384}, size_t{131072}, size_t{262144}}) {
        std::string data = random_data(boundary - 3000, 9);
        size_t pad = boundary - member_with_fields(data, 0, 1).size();
        for (size_t shift = 0; shift < 24; shift++) {
            if (pad + shift < 12)
                continue;
            std::string m = member_with_fields(data, pad + shift - 12, 1);
            expect_layer_alike({std::string("ends@") + std::to_string(boundary) + std::string("-") +
                                    std::to_string(shift),
                                m + second + "x"});
        }
    }
    // Short members in a row: many member ends within one input block.
    std::string many;
    for (int i = 0; i < 300; i++)
        many += member_with_fields(std::string(static_cast<size_t>(i), 'a' + i % 26), 0);
    expect_layer_alike({"300 members", many});
}

}  // namespace

namespace {

// A member on a pipe whose deflate data outgrows what the layer keeps of it
// (64 MiB) can't be decoded again by zlib: the fast decoder's verdict
// stands, in zlib's words, after all that it decoded. With a wrong CRC
// that is exactly zlib's outcome; cut short, zlib may get out a few bytes
// more from the last incomplete symbol.
TEST(InflateEnginesPipe, AMemberPastTheKeptInputKeepsTheFastVerdict)
{
    TempDir dir;
    const std::string data = random_data(size_t{66} << 20, 11);
    const std::string m = member_with_fields(data, 0, 1);
    std::string bad_crc = m;
    bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 1);
    write_file(dir / "bad-crc.gz", bad_crc);
    Outcome fast = read_with(vxgz::GZ_INFLATE_ISAL, dir / "bad-crc.gz", {65536, false}, true);
    Outcome zlib = read_with(vxgz::GZ_INFLATE_ZLIB, dir / "bad-crc.gz", {65536, false}, true);
    EXPECT_EQ(fast, zlib);
    EXPECT_TRUE(fast.bytes == data);

    write_file(dir / "cut.gz", m.substr(0, m.size() - 5000));
    fast = read_with(vxgz::GZ_INFLATE_ISAL, dir / "cut.gz", {65536, false}, true);
    zlib = read_with(vxgz::GZ_INFLATE_ZLIB, dir / "cut.gz", {65536, false}, true);
    EXPECT_EQ(fast.error, zlib.error);
    const std::string cut_reason = ": unexpected end of file";
    EXPECT_TRUE(fast.error.size() > cut_reason.size() &&
                fast.error.compare(fast.error.size() - cut_reason.size(), std::string::npos,
                                   cut_reason) == 0)
        << fast.error;
    EXPECT_EQ(fast.close, zlib.close);
    ASSERT_LE(fast.bytes.size(), zlib.bytes.size());
    EXPECT_LE(zlib.bytes.size() - fast.bytes.size(), 258u);
    EXPECT_TRUE(zlib.bytes.compare(0, fast.bytes.size(), fast.bytes) == 0);
}

}  // namespace
