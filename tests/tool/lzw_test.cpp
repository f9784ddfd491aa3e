// The .Z codec against the classic compress command (ncompress, run as a
// black box), through vxgzip -d and through zread and zwrite on real
// descriptors: files, pipes, a pty, /dev/full.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "lzw.h"
#include "run.h"

namespace {

using testsupport::read_file;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

constexpr const char *kCompress = COMPRESS_PATH;
constexpr const char *kVxgzip = VXGZIP_PATH;

// --- Helpers ----------------------------------------------------------------

// compress -b bits; -f so that it writes its output even when that is not
// smaller than the input.
std::string peer_compress(const std::string &data, int bits)
{
    RunOptions options;
    options.input = data;
    RunResult r = testsupport::run({kCompress, "-f", "-c", "-b", std::to_string(bits)}, options);
    EXPECT_EQ(r.exit_code, 0) << "compress: " << r.err;
    return r.out;
}

std::string peer_decompress(const std::string &z)
{
    RunOptions options;
    options.input = z;
    RunResult r = testsupport::run({kCompress, "-d", "-c"}, options);
    EXPECT_EQ(r.exit_code, 0) << "compress -d: " << r.err;
    return r.out;
}

// Our writer into a file, in zwrite calls of chunk bytes.
std::string encode(const std::string &data, int bits, size_t chunk = 65536)
{
    TempDir dir;
    std::string path = dir / "out.Z";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    vxgz::lzw_stream *z = vxgz::z_open(fd, "w", nullptr, bits, 0, 0);
    EXPECT_NE(z, nullptr);
    if (z == nullptr)
        return {};
    for (size_t at = 0; at < data.size(); at += chunk) {
        int n = static_cast<int>(std::min(chunk, data.size() - at));
        EXPECT_EQ(vxgz::zwrite(z, data.data() + at, n), n);
    }
    EXPECT_EQ(vxgz::z_close(z, nullptr), 0);
    return read_file(path);
}

struct Decoded {
    std::string data;
    int result = 0;  // the last zread's
    int err = 0;     // errno after it, when it failed
    int again = 0;   // the zread after that
    int again_err = 0;
};

// Our reader on a file holding z, in zread calls of bufsize bytes, until a
// zread returns 0 or -1; then one more zread. With magic_consumed the two
// magic bytes are read off first, as vxgzip does.
Decoded decode(const std::string &z, size_t bufsize, bool magic_consumed = false)
{
    TempDir dir;
    std::string path = dir / "in.Z";
    write_file(path, z);
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    if (magic_consumed) {
        char magic[2];
        EXPECT_EQ(read(fd, magic, 2), 2);
    }
    Decoded d;
    vxgz::lzw_stream *s = vxgz::z_open(fd, "r", nullptr, 0, 0, magic_consumed);
    EXPECT_NE(s, nullptr);
    if (s == nullptr)
        return d;
    std::vector<char> buf(bufsize);
    for (;;) {
        errno = 0;
        d.result = vxgz::zread(s, buf.data(), static_cast<int>(bufsize));
        d.err = errno;
        if (d.result <= 0)
            break;
        EXPECT_LE(d.result, static_cast<int>(bufsize));
        d.data.append(buf.data(), static_cast<size_t>(d.result));
    }
    errno = 0;
    d.again = vxgz::zread(s, buf.data(), static_cast<int>(bufsize));
    d.again_err = errno;
    EXPECT_EQ(vxgz::z_close(s, nullptr), 0);
    return d;
}

RunResult vxgzip_decompress(const std::string &z)
{
    TempDir dir;
    write_file(dir / "in.Z", z);
    RunOptions options;
    options.stdin_path = dir / "in.Z";
    return testsupport::run({kVxgzip, "-d"}, options);
}

struct Layout {
    int clears = 0;
    bool zero_filler = true;  // every group left early is filled up with 0 bits
};

// Follows the layout of a block-mode stream, its widths and groups, apart
// from the reader under test: it shows that an input really exercises the
// table resets, and what the filler holds.
Layout walk_layout(const std::string &z)
{
    Layout layout;
    if (z.size() < 3)
        return layout;
    const size_t stream_bits = 8 * z.size();
    auto bit_at = [&](size_t bit) { return static_cast<unsigned char>(z[bit / 8]) >> (bit % 8) & 1; };
    const int max_bits = z[2] & 0x1f;
    const long limit = 1L << max_bits;
    int bits = 9;
    long max_code = 511;
    long next = 257;
    bool first = true;
    bool clear = false;
    size_t group = 3;  // byte offset of the current group
    int offset = 0;    // bit offset in it
    for (;;) {
        if (offset == 8 * bits || next > max_code || clear) {
            for (size_t bit = 8 * group + static_cast<size_t>(offset);
                 bit < 8 * group + static_cast<size_t>(8 * bits) && bit < stream_bits; bit++)
                if (bit_at(bit) != 0)
                    layout.zero_filler = false;
            group += static_cast<size_t>(bits);
            offset = 0;
            if (next > max_code) {
                bits++;
                max_code = bits == max_bits ? limit : (1L << bits) - 1;
            }
            if (clear) {
                bits = 9;
                max_code = 511;
                clear = false;
            }
        }
        if (8 * group + static_cast<size_t>(offset + bits) > stream_bits)
            return layout;
        long code = 0;
        for (int i = 0; i < bits; i++)
            code |= static_cast<long>(bit_at(8 * group + static_cast<size_t>(offset + i))) << i;
        offset += bits;
        if (code == 256) {
            layout.clears++;
            clear = true;
            next = 256;
            continue;
        }
        if (!first && next < limit)
            next++;
        first = false;
    }
}

// A .Z stream from its header flags and groups of 9-bit codes; every group
// but the last is filled up to its 9 bytes with zero filler.
std::string make_stream(int flags, const std::vector<std::vector<int>> &groups)
{
    std::string z = {'\x1f', '\x9d', static_cast<char>(flags)};
    for (size_t g = 0; g < groups.size(); g++) {
        std::string bytes(9, '\0');
        int bit = 0;
        for (int code : groups[g]) {
            for (int i = 0; i < 9; i++, bit++)
                if (code >> i & 1)
                    bytes[static_cast<size_t>(bit / 8)] |= static_cast<char>(1 << (bit % 8));
        }
        if (g + 1 == groups.size())
            bytes.resize(static_cast<size_t>((bit + 7) / 8));
        z += bytes;
    }
    return z;
}

// Ignores SIGPIPE while alive, so that a write to a closed pipe fails with
// EPIPE instead of ending the test process.
class IgnoreSigpipe {
public:
    IgnoreSigpipe() { old_ = signal(SIGPIPE, SIG_IGN); }
    ~IgnoreSigpipe() { signal(SIGPIPE, old_); }
    IgnoreSigpipe(const IgnoreSigpipe &) = delete;
    IgnoreSigpipe &operator=(const IgnoreSigpipe &) = delete;

private:
    void (*old_)(int);
};

// --- Inputs -----------------------------------------------------------------

struct Input {
    const char *name;
    std::string data;
};

const Input &small_text()
{
    static const Input input{"small text", testsupport::text_data(200)};
    return input;
}

// Each string is the previous one and its own first byte: the code being
// defined by itself, over and over.
const Input &run_of_one_byte()
{
    static const Input input{"run of one byte", std::string(5000, 'a')};
    return input;
}

const Input &text()
{
    static const Input input{"300 KB of text", testsupport::text_data(300000)};
    return input;
}

// Text, then incompressible bytes, then text again: the ratio drops once
// the table is full of text strings, so both writers emit CLEAR codes.
const Input &mixed()
{
    static const Input input{"4 MB compressing badly",
                             testsupport::text_data(1000000) +
                                 testsupport::random_data(2000000, 7) +
                                 testsupport::text_data(1000000, 3)};
    return input;
}

// --- Interoperation ---------------------------------------------------------

struct PeerCase {
    const Input &input;
    int bits;
    bool has_clears;
};

// compress's own -b 9 output is unreadable once its string table fills, so
// 9 bits only with inputs too short for that.
std::vector<PeerCase> peer_cases()
{
    return {
        {small_text(), 9, false},      {small_text(), 12, false},
        {small_text(), 16, false},     {run_of_one_byte(), 9, false},
        {run_of_one_byte(), 16, false}, {text(), 12, false},
        {text(), 16, false},           {mixed(), 12, true},
        {mixed(), 16, true},
    };
}

TEST(LzwInterop, ReaderRestoresWhatCompressWrote)
{
    for (const PeerCase &c : peer_cases()) {
        SCOPED_TRACE(std::string(c.input.name) + ", -b " + std::to_string(c.bits));
        const std::string z = peer_compress(c.input.data, c.bits);
        if (c.has_clears) {
            Layout layout = walk_layout(z);
            EXPECT_GT(layout.clears, 0);
            EXPECT_TRUE(layout.zero_filler) << "compress fills groups with 0 bits";
        }

        RunResult r = vxgzip_decompress(z);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.out == c.input.data) << "vxgzip -d: " << r.out.size() << " bytes";

        for (size_t bufsize : {size_t{1}, size_t{7}, size_t{65536}}) {
            Decoded d = decode(z, bufsize);
            EXPECT_EQ(d.result, 0) << "buffer " << bufsize << ": " << std::strerror(d.err);
            EXPECT_TRUE(d.data == c.input.data)
                << "buffer " << bufsize << ": " << d.data.size() << " bytes";
        }
    }
}

struct WriterCase {
    const Input &input;
    int bits;
    // Byte for byte compress's output: true where neither writer's ratio
    // check throws the table away. Where they do, the two choose different
    // places for CLEAR: ours measures the ratio at every 10000 input bytes
    // against the bytes already written out; compress has its own rule.
    bool identical;
};

TEST(LzwInterop, CompressRestoresWhatWriterWrote)
{
    const std::vector<WriterCase> cases = {
        {small_text(), 9, true},       {small_text(), 12, true},   {small_text(), 16, true},
        {run_of_one_byte(), 9, true},  {run_of_one_byte(), 12, true},
        {run_of_one_byte(), 16, true}, {text(), 16, true},
        // A full table at 9 bits: the width grows to 10 and stays there.
        {text(), 9, false},            {text(), 12, false},
        {mixed(), 12, false},          {mixed(), 16, false},
    };
    for (const WriterCase &c : cases) {
        SCOPED_TRACE(std::string(c.input.name) + ", -b " + std::to_string(c.bits));
        const std::string ours = encode(c.input.data, c.bits);
        ASSERT_GE(ours.size(), 3u);
        EXPECT_EQ(ours[2] & 0x1f, c.bits);
        EXPECT_TRUE(peer_decompress(ours) == c.input.data);
        EXPECT_TRUE(decode(ours, 65536).data == c.input.data);
        if (c.identical) {
            EXPECT_TRUE(ours == peer_compress(c.input.data, c.bits));
        }
    }
    for (int bits : {12, 16}) {
        Layout layout = walk_layout(encode(mixed().data, bits));
        EXPECT_GT(layout.clears, 0);
        EXPECT_TRUE(layout.zero_filler) << "as compress writes it";
    }
}

// Every width from 10 to 16 as the largest, with enough codes to reach it:
// codes straddle the bytes at every bit position of every width, and every
// width change skips the rest of a group.
TEST(LzwInterop, EveryWidthBothWays)
{
    const std::string data = testsupport::random_data(120000, 5) + testsupport::text_data(60000);
    for (int bits = 10; bits <= 16; bits++) {
        SCOPED_TRACE("-b " + std::to_string(bits));
        EXPECT_TRUE(decode(peer_compress(data, bits), 4096).data == data);
        EXPECT_TRUE(peer_decompress(encode(data, bits)) == data);
    }
}

TEST(LzwWriter, OutputDoesNotDependOnTheSizesOfWrites)
{
    const std::string data = testsupport::text_data(100000) + testsupport::random_data(50000);
    const std::string whole = encode(data, 16);
    EXPECT_TRUE(encode(data, 16, 1) == whole);
    EXPECT_TRUE(encode(data, 16, 7) == whole);
    EXPECT_TRUE(decode(whole, 65536).data == data);
}

// --- Reader edge cases ------------------------------------------------------

struct ReaderCase {
    const char *name;
    std::string stream;
    std::string output;  // delivered before the end or the error
    int err;             // 0: the data end cleanly
};

TEST(LzwReader, EdgeCases)
{
    const std::vector<ReaderCase> cases = {
        {"header only", "\x1f\x9d\x90", "", 0},
        {"magic without flags", "\x1f\x9d", "", 0},
        {"one 9-bit code", make_stream(0x90, {{'A'}}), "A", 0},
        {"the code being defined", make_stream(0x90, {{'A', 257}}), "AAA", 0},
        {"a last group too short for a code", "\x1f\x9d\x90\x41", "", 0},
        {"across a CLEAR", make_stream(0x90, {{'A', 'B', 256}, {'C', 257, 'D'}}), "ABCCCD", 0},
        {"256 is a string without block mode", make_stream(0x10, {{'A', 'B', 256}}), "ABAB", 0},
        {"empty input", "", "", EINVAL},
        {"gzip magic", "\x1f\x8b\x08\x00", "", EINVAL},
        {"width 17", make_stream(0x91, {{'A'}}), "", EINVAL},
        {"width 31", make_stream(0x9f, {{'A'}}), "", EINVAL},
        {"first code not a byte", make_stream(0x90, {{257}}), "", EINVAL},
        {"CLEAR first", make_stream(0x90, {{256}}), "", EINVAL},
        {"code above the next one", make_stream(0x90, {{'A', 258}}), "A", EINVAL},
        {"a string after a CLEAR", make_stream(0x90, {{'A', 256}, {257}}), "A", EINVAL},
        {"256 right after a CLEAR", make_stream(0x90, {{'A', 256}, {256}}), "A", EINVAL},
        // 258 was "BC" before the CLEAR; it is not defined again yet.
        {"a code forgotten by a CLEAR", make_stream(0x90, {{'A', 'B', 'C', 256}, {'A', 258}}),
         "ABCA", EINVAL},
        {"no room for the code being defined", make_stream(0x88, {{'A', 257}}), "A", EINVAL},
    };
    for (const ReaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        bool has_magic = c.stream.compare(0, 2, "\x1f\x9d") == 0;
        for (bool magic_consumed : {false, true}) {
            if (magic_consumed && !has_magic)
                continue;
            SCOPED_TRACE(magic_consumed ? "magic consumed" : "whole stream");
            for (size_t bufsize : {size_t{1}, size_t{4096}}) {
                Decoded d = decode(c.stream, bufsize, magic_consumed);
                EXPECT_EQ(d.data, c.output);
                EXPECT_EQ(d.result, c.err != 0 ? -1 : 0);
                EXPECT_EQ(d.again, c.err != 0 ? -1 : 0) << "the call after the end";
                if (c.err != 0) {
                    EXPECT_EQ(d.err, c.err) << std::strerror(d.err);
                    EXPECT_EQ(d.again_err, c.err) << std::strerror(d.again_err);
                }
            }
        }
    }
}

// A pipe that delivers a few bytes at a time: a short read is not the end
// of the data, and no group may be taken as the last before it is.
TEST(LzwReader, PipeFedInSmallPiecesDecodesExactly)
{
    const std::string data = testsupport::text_data(60000, 11);
    const std::string z = peer_compress(data, 16);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t feeder = fork();
    ASSERT_GE(feeder, 0);
    if (feeder == 0) {
        // Use _exit, not exit: the test process's handlers must not run
        // twice.
        close(fds[0]);
        size_t at = 0;
        for (size_t piece = 1; at < z.size(); piece = piece % 5 + 1) {
            size_t n = std::min(piece, z.size() - at);
            if (write(fds[1], z.data() + at, n) != static_cast<ssize_t>(n))
                _exit(1);
            at += n;
            usleep(200);
        }
        _exit(0);
    }
    close(fds[1]);
    RunOptions options;
    options.stdin_path = "/dev/fd/" + std::to_string(fds[0]);
    RunResult r = testsupport::run({kVxgzip, "-d"}, options);
    close(fds[0]);
    RunResult fed = testsupport::wait_for({feeder}, 60);
    EXPECT_FALSE(fed.timed_out);
    EXPECT_EQ(fed.exit_code, 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out == data) << r.out.size() << " bytes of " << data.size();
}

// The master side of a pty whose other side has closed: the bytes written
// into it can be read, then every read fails with EIO.
class PtyInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        // Non-blocking: should the data not fit, the write fails here
        // instead of waiting for a reader that never comes.
        int slave = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(slave, 0);
        termios raw;
        ASSERT_EQ(tcgetattr(slave, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
        // Small enough for the pty's buffer, and long enough that the error
        // comes in the middle of the codes.
        data_ = testsupport::text_data(2000, 4);
        const std::string z = peer_compress(data_, 16);
        ASSERT_EQ(write(slave, z.data(), z.size()), static_cast<ssize_t>(z.size()));
        close(slave);
    }
    void TearDown() override
    {
        if (master_ >= 0)
            close(master_);
    }

    int master_ = -1;
    std::string data_;
};

TEST_F(PtyInput, ReadErrorIsAnErrorNotTheEnd)
{
    vxgz::lzw_stream *s = vxgz::z_open(master_, "r", nullptr, 0, 0, 0);
    ASSERT_NE(s, nullptr);
    master_ = -1;  // z_close closes it
    std::string out;
    char buf[256];
    int n;
    while ((n = vxgz::zread(s, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EIO) << std::strerror(errno);
    EXPECT_EQ(vxgz::zread(s, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
    // The stream arrives whole; the error comes when its last, partial
    // group is needed, so the bytes decoded before it are delivered.
    EXPECT_EQ(data_.compare(0, out.size(), out), 0) << "what came before the error is good";
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), data_.size());
    EXPECT_EQ(vxgz::z_close(s, nullptr), 0);
}

TEST_F(PtyInput, VxgzipReportsTheReadError)
{
    TempDir dir;
    const std::string out_path = dir / "out";
    const std::string err_path = dir / "err";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(master_, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        execl(kVxgzip, kVxgzip, "-d", static_cast<char *>(nullptr));
        _exit(127);
    }
    RunResult w = testsupport::wait_for({pid}, 60);
    ASSERT_FALSE(w.timed_out);
    EXPECT_EQ(w.exit_code, 1);
    EXPECT_EQ(read_file(err_path), std::string(kVxgzip) + ": can't zread\n\n");
    const std::string out = read_file(out_path);
    EXPECT_EQ(data_.compare(0, out.size(), out), 0);
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), data_.size());
}

// --- Writer edge cases ------------------------------------------------------

struct WriterEdge {
    const char *name;
    int bits;
    bool magic_consumed;
    std::vector<std::string> writes;
    int result;  // of the last write; -1 fails with EBADF
    std::string file;
};

TEST(LzwWriter, EdgeCases)
{
    using namespace std::string_literals;
    const std::vector<WriterEdge> cases = {
        {"no write", 16, false, {}, 0, ""},
        {"a write of 0 bytes", 16, false, {""}, 0, ""},
        {"one byte", 16, false, {"A"}, 1, "\x1f\x9d\x90\x41\x00"s},
        {"one byte, 12 bits", 12, false, {"A"}, 1, "\x1f\x9d\x8c\x41\x00"s},
        {"one byte, 9 bits", 9, false, {"A"}, 1, "\x1f\x9d\x89\x41\x00"s},
        {"bits 0 is 16", 0, false, {"A"}, 1, "\x1f\x9d\x90\x41\x00"s},
        {"the code being defined", 16, false, {"AAA"}, 3, "\x1f\x9d\x90\x41\x02\x02"s},
        {"magic consumed", 16, true, {"A"}, -1, ""},
    };
    for (const WriterEdge &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        int fd = open((dir / "out.Z").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        vxgz::lzw_stream *z = vxgz::z_open(fd, "w", nullptr, c.bits, 0, c.magic_consumed);
        ASSERT_NE(z, nullptr);
        int result = 0;
        for (const std::string &w : c.writes) {
            errno = 0;
            result = vxgz::zwrite(z, w.data(), static_cast<int>(w.size()));
        }
        EXPECT_EQ(result, c.result);
        if (c.result < 0) {
            EXPECT_EQ(errno, EBADF);
        }
        EXPECT_EQ(vxgz::z_close(z, nullptr), 0);
        EXPECT_EQ(read_file(dir / "out.Z"), c.file);
    }
}

// A failed write leaves the stream failed: later writes and the close report
// it too, and nothing more is written after the gap.
TEST(LzwWriter, WriteFailuresAreReported)
{
    IgnoreSigpipe ignore;
    const std::string data = testsupport::text_data(100000);

    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    vxgz::lzw_stream *z = vxgz::z_open(full, "w", nullptr, 16, 0, 0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(vxgz::zwrite(z, data.data(), 100), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(vxgz::zwrite(z, data.data(), 100), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(vxgz::z_close(z, nullptr), -1);
    EXPECT_EQ(errno, ENOSPC);

    // The header and the first codes fit in the pipe; the final write-out at
    // the close finds the reader gone.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    z = vxgz::z_open(fds[1], "w", nullptr, 16, 0, 0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(vxgz::zwrite(z, data.data(), 1000), 1000);
    close(fds[0]);
    vxgz::lzw_summary summary = {};
    EXPECT_EQ(vxgz::z_close(z, &summary), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(summary.bytes_in, 0u) << "not filled after a failure";
}

// --- Opening, misuse and the close summary ----------------------------------

TEST(LzwStream, OpenRefusesBadArguments)
{
    struct Case {
        const char *mode;
        int bits;
    };
    const Case cases[] = {{"", 16}, {"rw", 16}, {"rb", 16}, {"a", 16}, {"W", 16},
                          {"w", -1}, {"w", 17}, {"r", 32}};
    int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("mode \"") + c.mode + "\", bits " + std::to_string(c.bits));
        errno = 0;
        EXPECT_EQ(vxgz::z_open(fd, c.mode, nullptr, c.bits, 0, 0), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), 0) << "a refused open leaves the descriptor alone";
    close(fd);
}

TEST(LzwStream, MisuseIsRefused)
{
    char buf[16] = {};
    vxgz::lzw_stream *w = vxgz::z_open(open("/dev/null", O_WRONLY), "w", nullptr, 16, 0, 0);
    vxgz::lzw_stream *r = vxgz::z_open(open("/dev/null", O_RDONLY), "r", nullptr, 0, 0, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    struct Case {
        const char *name;
        std::function<int()> call;
        int err;
    };
    const Case cases[] = {
        {"zread on a writer", [&] { return vxgz::zread(w, buf, sizeof buf); }, EBADF},
        {"zwrite on a reader", [&] { return vxgz::zwrite(r, buf, sizeof buf); }, EBADF},
        {"negative read count", [&] { return vxgz::zread(r, buf, -1); }, EINVAL},
        {"negative write count", [&] { return vxgz::zwrite(w, buf, -1); }, EINVAL},
        {"zread of no stream", [&] { return vxgz::zread(nullptr, buf, 1); }, EINVAL},
        {"zwrite of no stream", [&] { return vxgz::zwrite(nullptr, buf, 1); }, EINVAL},
        {"z_close of no stream", [&] { return vxgz::z_close(nullptr, nullptr); }, EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errno, c.err) << std::strerror(errno);
    }
    // Neither stream was harmed: the writer still writes, the reader reads.
    EXPECT_EQ(vxgz::zwrite(w, "A", 1), 1);
    EXPECT_EQ(vxgz::zread(r, buf, sizeof buf), -1) << "empty input: no magic";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vxgz::z_close(w, nullptr), 0);
    EXPECT_EQ(vxgz::z_close(r, nullptr), 0);
}

TEST(LzwStream, CloseSummaryCountsBothSides)
{
    const std::string data = testsupport::text_data(50000);
    TempDir dir;
    const std::string path = dir / "s.Z";
    vxgz::lzw_stream *w =
        vxgz::z_open(open(path.c_str(), O_WRONLY | O_CREAT, 0600), "w", nullptr, 12, 0, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(vxgz::zwrite(w, data.data(), static_cast<int>(data.size())),
              static_cast<int>(data.size()));
    // Filled with a pattern, so that a field z_close leaves alone shows.
    vxgz::lzw_summary ws;
    std::memset(&ws, 0xA5, sizeof ws);
    ASSERT_EQ(vxgz::z_close(w, &ws), 0);
    const std::string z = read_file(path);
    EXPECT_EQ(ws.time, 0u);
    EXPECT_EQ(ws.crc, 0xFFFFFFFFu);
    EXPECT_EQ(ws.header_len, 0u);
    EXPECT_EQ(ws.bytes_in, data.size());
    EXPECT_EQ(ws.bytes_out, z.size());

    vxgz::lzw_stream *r = vxgz::z_open(open(path.c_str(), O_RDONLY), "r", nullptr, 0, 0, 0);
    ASSERT_NE(r, nullptr);
    std::vector<char> buf(4096);
    while (vxgz::zread(r, buf.data(), static_cast<int>(buf.size())) > 0) {
    }
    vxgz::lzw_summary rs;
    std::memset(&rs, 0xA5, sizeof rs);
    ASSERT_EQ(vxgz::z_close(r, &rs), 0);
    EXPECT_EQ(rs.bytes_in, z.size());
    EXPECT_EQ(rs.bytes_out, data.size());
}

}  // namespace
