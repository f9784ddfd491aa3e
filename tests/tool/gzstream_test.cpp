// The gzip stream layer on real files: the members it writes (checked byte
// by byte and by the real gzip), and the read side on members crafted byte
// by byte, cut, corrupted and concatenated.
#include "gzstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "crafted_member.h"
#include "files.h"
#include "gzip_peer.h"
#include "run.h"

namespace {

using namespace testsupport;
using crafted::crc_of;
using crafted::le32;
using crafted::raw_deflate;
using testsupport::random_data;  // not glibc's struct of that name
using vxgz::gzFile;

// Optional header fields of a crafted member.
struct HeaderFields {
    // Written as it stands into the fourth header byte. Bits 0x02, 0x04, 0x08 and 0x10 also make
    // member() write the header CRC, extra, name and comment; a string whose bit is off is left
    // out.
    int flags = 0;
    std::string extra, name, comment;
    // Reaches the header byte only. The body is deflate data whatever stands here, so a wrong
    // value tests the header check alone.
    int method = Z_DEFLATED;
};

// Builds a complete gzip member with data compressed at level 6: the fixed header, the optional
// fields in the order the gzip format demands, the raw deflate body, then CRC and length. Tests
// damage its output by position, counting back from the end, where the trailer takes eight bytes.
std::string member(const std::string &data, const HeaderFields &h = {})
{
    // Ten fixed bytes: the two of the magic, method, flags, four of a zero time stamp, extra flags
    // and the system code, 3 for Unix.
    std::string m = {'\x1f', '\x8b', static_cast<char>(h.method), static_cast<char>(h.flags),
                     0, 0, 0, 0, 0, 3};
    // The extra field goes by a two-byte length, low byte first, not by a terminator: 300 bytes
    // give 0x2C, 0x01. It may therefore hold zero bytes.
    if (h.flags & 0x04) {
        m += static_cast<char>(h.extra.size() & 0xff);
        m += static_cast<char>(h.extra.size() >> 8);
        m += h.extra;
    }
    // Name and comment have no length in the header; the zero byte added here is what ends them.
    if (h.flags & 0x08)
        m += h.name + '\0';
    if (h.flags & 0x10)
        m += h.comment + '\0';
    if (h.flags & 0x02)
        m += "\x12\x34";  // header CRC: skipped, not verified
    return m + raw_deflate(data) + le32(crc_of(data)) + le32(data.size());
}

// Everything a stream delivers, in reads of chunk bytes; *last receives the
// result that ended the loop (0 at the end, -1 on an error).
std::string read_all(gzFile g, unsigned chunk = 16384, int *last = nullptr)
{
    std::string out;
    std::vector<char> buf(chunk);
    int n;
    // Bytes that came before an error stay in the result, so a test can check both the data
    // delivered and, through last, how the stream ended.
    while ((n = vxgz::gzread(g, buf.data(), chunk)) > 0)
        out.append(buf.data(), static_cast<size_t>(n));
    if (last != nullptr)
        *last = n;
    return out;
}

// gtest makes a new fixture object, and with it a new dir, for each test. Loops inside a test
// reuse one file name, so each round overwrites the file of the round before.
class GzStream : public ::testing::Test {
protected:
    TempDir dir;

    // Writes bytes to a file and opens a read stream on it.
    gzFile open_read(const std::string &bytes, const char *name = "in.gz")
    {
        // The caller owns the stream and has to close it. A failed open is recorded here but still
        // returns null, since a helper with a result cannot use ASSERT.
        write_file(dir / name, bytes);
        gzFile g = vxgz::gzopen((dir / name).c_str(), "rb");
        EXPECT_NE(g, nullptr);
        return g;
    }

    // Writes data with a single gzwrite and returns the whole file, not only the new member: in
    // mode "ab" the members already there come back too.
    std::string write_member(const char *name, const char *mode, const std::string &data)
    {
        gzFile g = vxgz::gzopen((dir / name).c_str(), mode);
        EXPECT_NE(g, nullptr);
        if (g == nullptr)
            return "";
        // Empty data makes no write call, so the empty member has to come from the open and the
        // close alone.
        if (!data.empty()) {
            EXPECT_EQ(vxgz::gzwrite(g, data.data(), static_cast<unsigned>(data.size())),
                      static_cast<int>(data.size()));
        }
        // The close comes before the file is read back, because until then the end of the member
        // and its trailer may be missing.
        EXPECT_EQ(vxgz::gzclose(g), Z_OK);
        return read_file(dir / name);
    }
};

// --- write side ---

TEST_F(GzStream, HeaderStoresTheLastPathComponentLessGz)
{
    mkdir((dir / "sub").c_str(), 0755);
    // Only a lower-case ".gz" at the end is dropped, and only once: "a.gz.gz" is stored as "a.gz".
    // A component that is nothing but ".gz" stays, as a name would otherwise be empty.
    const struct {
        const char *path;
        const char *stored;
    } cases[] = {
        {"sub/foo.gz", "foo"},  {"foo", "foo"},        {"foo.GZ", "foo.GZ"},
        {".gz", ".gz"},         {"x.gz", "x"},         {"a.gz.gz", "a.gz"},
        {"sub/.gz", ".gz"},     {"foo.tgz", "foo.tgz"},
    };
    for (const auto &c : cases) {
        std::string bytes = write_member(c.path, "wb", "");
        std::string expect = std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + c.stored + '\0';
        // Compares the header up to and including the name's terminator. The fourth byte, 0x08, is
        // the flag that says a name follows.
        EXPECT_EQ(bytes.substr(0, expect.size()), expect) << c.path;
    }
}

TEST_F(GzStream, DescriptorStreamStoresItsDescriptorName)
{
    int fd = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    gzFile g = vxgz::gzdopen(fd, "wb");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(vxgz::gzclose(g), Z_OK);
    // With no path to take a name from, the stream stores one made of the number: descriptor 5
    // gives "<fd:5>". It starts at offset 10, after the fixed header, and the extra byte compared
    // is its terminator.
    std::string name = "<fd:" + std::to_string(fd) + ">";
    EXPECT_EQ(read_file(dir / "out").substr(10, name.size() + 1), name + '\0');
    EXPECT_EQ(vxgz::gzdopen(-1, "wb"), nullptr);
}

TEST_F(GzStream, EmptyMemberIsHeaderEmptyDeflateAndZeroTrailer)
{
    std::string bytes = write_member("e.gz", "wb", "");
    // The literal is split after \x03 because a hex escape takes every hex digit that follows, and
    // 'e' is one. Twelve bytes are the fixed header and the name "e" with its terminator; CRC and
    // length of no data are both zero.
    std::string expect = std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03" "e\0", 12) +
                         raw_deflate("") + std::string(8, '\0');
    EXPECT_EQ(bytes, expect);
    expect_gzip_restores(dir / "e.gz", "");
}

TEST_F(GzStream, ModeSetsLevelAndStrategy)
{
    // The deflate data must be exactly what zlib makes with those settings
    // (stored blocks, level 0, are cut where the output buffer ends, so
    // there only gzip's verdict counts).
    std::string data = text_data(100000) + random_data(20000);
    // The digit picks the level and the letter h, f or R the strategy. "w9h" and "w3R" also show
    // that the 'b' can be left out.
    const struct {
        const char *mode;
        int level, strategy;
    } cases[] = {
        {"wb", Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY},
        {"wb1", 1, Z_DEFAULT_STRATEGY},
        {"w9h", 9, Z_HUFFMAN_ONLY},
        {"wb6f", 6, Z_FILTERED},
        {"w3R", 3, Z_RLE},
        {"wb0", 0, Z_DEFAULT_STRATEGY},
    };
    for (const auto &c : cases) {
        std::string bytes = write_member("m.gz", c.mode, data);
        // Guards the subtraction below: a file shorter than 20 bytes would make the unsigned
        // length wrap around.
        ASSERT_GT(bytes.size(), 20u);
        // The name stored for "m.gz" is "m", so the header takes 10 + 2 bytes; with the 8 of the
        // trailer, 20 bytes are not deflate data.
        std::string body = bytes.substr(12, bytes.size() - 20);
        if (c.level != 0) {
            EXPECT_TRUE(body == raw_deflate(data, c.level, c.strategy)) << c.mode;
        } else {
            // Stored blocks carry the data unchanged plus a header each, so the body must come out
            // longer than the input.
            EXPECT_GT(body.size(), data.size());
            expect_gzip_restores(dir / "m.gz", data);
        }
        EXPECT_EQ(bytes.substr(bytes.size() - 8), le32(crc_of(data)) + le32(data.size()))
            << c.mode;
    }
}

TEST_F(GzStream, BadModesFailTheOpenAndLeaveNothing)
{
    // "w" and then 'b's, size characters in all: fopen's mode needs size + 1
    // bytes with its terminator.
    auto write_mode = [](size_t size) {
        // The first character is replaced, not added to, so the length stays exact: write_mode(3)
        // is "wbb".
        std::string mode(size, 'b');
        mode[0] = 'w';
        return mode;
    };
    const std::string path = dir / "never";
    // The first three modes name no direction, neither r, w nor a; the last two are too long.
    for (const std::string &mode : {std::string("b"), std::string("9"), std::string(""),
                                    write_mode(80), write_mode(81)}) {
        EXPECT_EQ(vxgz::gzopen(path.c_str(), mode.c_str()), nullptr) << mode.size();
        // The refusal has to come before the file is opened: an open for writing would have
        // created it.
        EXPECT_FALSE(exists(path));
    }
    // 79 characters and the terminator make 80 bytes. Together with the refusal of 80 characters
    // above, this fixes the limit from both sides.
    gzFile g = vxgz::gzopen(path.c_str(), write_mode(79).c_str());  // the most that fits
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
    EXPECT_EQ(vxgz::gzopen(nullptr, "rb"), nullptr);
    EXPECT_EQ(vxgz::gzopen(path.c_str(), nullptr), nullptr);
}

TEST_F(GzStream, FailedOpenKeepsTheFileOpenErrno)
{
    // The parent directory does not exist. Whatever gzopen does between the failed open and its
    // return must leave errno alone, or the caller loses the reason.
    EXPECT_EQ(vxgz::gzopen((dir / "no/such/file").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(GzStream, RoundTripsThroughGzipAtEveryLevel)
{
    // From nothing and a single byte up to 4 MiB of text followed by random bytes, so that one
    // member holds data that compresses well and data that hardly does.
    const std::string inputs[] = {"", "x", text_data(300000), random_data(70000),
                                  text_data(3 << 20, 7) + random_data(1 << 20, 7)};
    for (char level = '1'; level <= '9'; level++) {
        for (const auto &data : inputs) {
            // Spells "wb1" to "wb9"; the array needs its own terminator because it is passed as a
            // C string.
            const char mode[] = {'w', 'b', level, '\0'};
            write_member("r.gz", mode, data);
            expect_gzip_restores(dir / "r.gz", data);
        }
    }
}

TEST_F(GzStream, SmallWritesPutcPutsAndPrintfMakeOneMember)
{
    gzFile g = vxgz::gzopen((dir / "p.gz").c_str(), "wb");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(vxgz::gzputc(g, 'A'), 'A');
    // 0x1C8 loses its high bits and leaves 0xC8. The result is that byte as a positive number,
    // 200, which cannot be mistaken for the -1 of a failure.
    EXPECT_EQ(vxgz::gzputc(g, 0x1C8), 0xC8);  // the byte of the value
    EXPECT_EQ(vxgz::gzputs(g, "bc"), 2);
    // zlib's crc32 returns its initial value, 0, when given a null buffer, so passing this call on
    // to it would wipe out the checksum of the bytes written before.
    EXPECT_EQ(vxgz::gzwrite(g, nullptr, 0), 0);  // changes nothing, not even the CRC
    EXPECT_EQ(vxgz::gzprintf(g, "%d-%s", 42, "x"), 4);
    EXPECT_EQ(vxgz::gzprintf(g, "%s", ""), 0);
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
    // The literal is split because 'b' and 'c' are hex digits and would otherwise be read as part
    // of the escape.
    expect_gzip_restores(dir / "p.gz", "A\xC8" "bc42-x");
}

TEST_F(GzStream, PrintfWritesNothingAtOrPastItsLimit)
{
    gzFile g = vxgz::gzopen((dir / "p.gz").c_str(), "wb");
    ASSERT_NE(g, nullptr);
    // 4095 characters are the most one call formats. One more gives 0 and writes nothing, not a
    // shortened text, and it is the total that counts: 4095 + 1 from two arguments is refused as
    // well.
    std::string fits(4095, 'a');
    EXPECT_EQ(vxgz::gzprintf(g, "%s", fits.c_str()), 4095);
    EXPECT_EQ(vxgz::gzprintf(g, "%s", std::string(4096, 'b').c_str()), 0);
    EXPECT_EQ(vxgz::gzprintf(g, "%s%s", fits.c_str(), "c"), 0);
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
    expect_gzip_restores(dir / "p.gz", fits);
}

TEST_F(GzStream, SecondFlushInARowIsNoErrorAndWritesNothing)
{
    gzFile g = vxgz::gzopen((dir / "f.gz").c_str(), "wb");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(vxgz::gzputs(g, "hello"), 5);
    EXPECT_EQ(vxgz::gzflush(g, Z_SYNC_FLUSH), Z_OK);
    // Read while the stream is still open: the flush has to carry the bytes into the file itself,
    // not just into a buffer of the process.
    std::string after_first = read_file(dir / "f.gz");
    // With no new input deflate can make no progress and reports Z_BUF_ERROR. The stream layer
    // must treat that as harmless and return Z_OK.
    EXPECT_EQ(vxgz::gzflush(g, Z_SYNC_FLUSH), Z_OK);
    EXPECT_EQ(read_file(dir / "f.gz"), after_first);
    // A sync flush makes the data so far decodable: it ends in 00 00 FF FF.
    EXPECT_EQ(after_first.substr(after_first.size() - 4), std::string("\0\0\xff\xff", 4));
    ASSERT_EQ(vxgz::gzputs(g, " world"), 6);
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
    expect_gzip_restores(dir / "f.gz", "hello world");
}

// After a finishing flush deflate takes no more data: a write then stores
// nothing, and the member's checksum covers only what it holds.
TEST_F(GzStream, WriteAfterAFinishingFlushKeepsTheChecksumExact)
{
    gzFile g = vxgz::gzopen((dir / "f.gz").c_str(), "wb");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(vxgz::gzputs(g, "abc"), 3);
    EXPECT_EQ(vxgz::gzflush(g, Z_FINISH), Z_OK);
    // Zero or a negative result will do; what matters is that none of the three bytes is claimed
    // as written.
    EXPECT_LE(vxgz::gzputs(g, "def"), 0);
    // The result is left unchecked, as the file is the judge: had "def" entered the CRC or the
    // length, gzip would reject the member.
    vxgz::gzclose(g);
    expect_gzip_restores(dir / "f.gz", "abc");
}

TEST_F(GzStream, SetParamsChangesCodingMidMember)
{
    gzFile g = vxgz::gzopen((dir / "s.gz").c_str(), "wb1");
    ASSERT_NE(g, nullptr);
    std::string a = text_data(50000, 3), b = text_data(50000, 4);
    ASSERT_EQ(vxgz::gzwrite(g, a.data(), static_cast<unsigned>(a.size())), 50000);
    // Changes from level 1 to Huffman coding only while the member is open. Both halves have to
    // decode as one run of data under a single checksum.
    EXPECT_EQ(vxgz::gzsetparams(g, 9, Z_HUFFMAN_ONLY), Z_OK);
    ASSERT_EQ(vxgz::gzwrite(g, b.data(), static_cast<unsigned>(b.size())), 50000);
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
    expect_gzip_restores(dir / "s.gz", a + b);
}

TEST_F(GzStream, AppendModeAddsAMember)
{
    write_member("a.gz", "wb", "first ");
    std::string both = write_member("a.gz", "ab", "second");
    expect_gzip_restores(dir / "a.gz", "first second");
    // Reads a copy of the two members back through the stream layer, so that its own reader and
    // gzip have to agree on them.
    gzFile g = open_read(both, "a2.gz");
    EXPECT_EQ(read_all(g), "first second");
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
}

TEST_F(GzStream, FullDeviceShortensWritesAndFailsTheClose)
{
    // /dev/full opens normally and fails writes with ENOSPC. Level 0 stores the data uncompressed,
    // so some 200000 bytes have to go out during the call and the failure already shows in
    // gzwrite's count.
    gzFile g = vxgz::gzopen("/dev/full", "wb0");
    ASSERT_NE(g, nullptr);
    std::string data = random_data(200000);
    int n = vxgz::gzwrite(g, data.data(), static_cast<unsigned>(data.size()));
    EXPECT_LT(n, static_cast<int>(data.size()));
    int err;
    EXPECT_STREQ(vxgz::gzerror(g, &err), "/dev/full: file error");
    EXPECT_EQ(err, Z_ERRNO);
    // The close reports the earlier error again, so a caller who checks only the close still
    // learns of it.
    EXPECT_EQ(vxgz::gzclose(g), Z_ERRNO);

    // A small member fits stdio's buffer: the failure shows at the close.
    g = vxgz::gzopen("/dev/full", "wb");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(vxgz::gzputs(g, "tiny"), 4);
    EXPECT_EQ(vxgz::gzclose(g), Z_ERRNO);
}

TEST_F(GzStream, WriteSeekWritesZerosForward)
{
    gzFile g = vxgz::gzopen((dir / "z.gz").c_str(), "wb");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(vxgz::gzputs(g, "ab"), 2);
    // On a write stream a seek forward is carried out by writing zeros. "ab" takes offsets 0 and
    // 1, the zeros 2 to 40002, which is 40001 bytes, and "z" lands at 40003.
    EXPECT_EQ(vxgz::gzseek(g, 40000, SEEK_SET), 40000);
    EXPECT_EQ(vxgz::gzseek(g, 3, SEEK_CUR), 40003);
    EXPECT_EQ(vxgz::gztell(g), 40003);
    // What is written cannot be taken back, and the end of a stream being written is not known.
    // The refused seeks must not move the position, which the final comparison would show.
    EXPECT_EQ(vxgz::gzseek(g, 10, SEEK_SET), -1);  // backward
    EXPECT_EQ(vxgz::gzseek(g, -1, SEEK_CUR), -1);
    EXPECT_EQ(vxgz::gzseek(g, 0, SEEK_END), -1);
    ASSERT_EQ(vxgz::gzputs(g, "z"), 1);
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
    expect_gzip_restores(dir / "z.gz", "ab" + std::string(40001, '\0') + "z");
}

TEST_F(GzStream, WrongDirectionAndNullHandlesAreRefused)
{
    char buf[4];
    gzFile w = vxgz::gzopen((dir / "w.gz").c_str(), "wb");
    gzFile r = open_read(member("x"));
    ASSERT_NE(w, nullptr);
    // The kind of refusal follows the function's normal result: Z_STREAM_ERROR where a count or
    // status comes back, -1 for characters and positions, null for gzgets.
    EXPECT_EQ(vxgz::gzread(w, buf, 4), Z_STREAM_ERROR);
    EXPECT_EQ(vxgz::gzwrite(r, "x", 1), Z_STREAM_ERROR);
    EXPECT_EQ(vxgz::gzputc(r, 'x'), -1);
    EXPECT_EQ(vxgz::gzsetparams(r, 1, 0), Z_STREAM_ERROR);
    EXPECT_EQ(vxgz::gzflush(r, Z_SYNC_FLUSH), Z_STREAM_ERROR);
    EXPECT_EQ(vxgz::gzungetc('a', w), -1);
    EXPECT_EQ(vxgz::gzrewind(w), -1);
    EXPECT_EQ(vxgz::gzeof(w), 0);
    EXPECT_EQ(vxgz::gzread(nullptr, buf, 4), Z_STREAM_ERROR);
    EXPECT_EQ(vxgz::gzwrite(nullptr, buf, 4), Z_STREAM_ERROR);
    EXPECT_EQ(vxgz::gzclose(nullptr), Z_STREAM_ERROR);
    EXPECT_EQ(vxgz::gzgetc(nullptr), -1);
    EXPECT_EQ(vxgz::gzgets(nullptr, buf, 4), nullptr);
    EXPECT_EQ(vxgz::gzseek(nullptr, 0, SEEK_SET), -1);
    int err = 0;
    // With no stream there is no path to put in front, so the text is zlib's own for the code.
    EXPECT_STREQ(vxgz::gzerror(nullptr, &err), zError(Z_STREAM_ERROR));
    EXPECT_EQ(err, Z_STREAM_ERROR);
    vxgz::gzclearerr(nullptr);
    // Calls in the wrong direction leave no lasting error behind: both streams still close with
    // Z_OK.
    EXPECT_EQ(vxgz::gzclose(w), Z_OK);
    EXPECT_EQ(vxgz::gzclose(r), Z_OK);
}

// --- read side ---

TEST_F(GzStream, ReadsGzipsOwnOutputInEveryChunkSize)
{
    std::string data = text_data(200000, 5) + random_data(50000, 5);
    write_file(dir / "g", data);
    // gzip replaces "g" with "g.gz", which is why the loop opens the latter.
    ASSERT_EQ(run({kGzip, "-9", dir / "g"}).exit_code, 0);
    for (unsigned chunk : {1u, 7u, 4096u, 16384u, 100000u}) {
        gzFile g = vxgz::gzopen((dir / "g.gz").c_str(), "rb");
        ASSERT_NE(g, nullptr);
        int last;
        EXPECT_TRUE(read_all(g, chunk, &last) == data) << chunk;
        EXPECT_EQ(last, 0);
        // The end shows once a read has run into it, as read_all's last read did.
        EXPECT_EQ(vxgz::gzeof(g), 1);
        EXPECT_EQ(vxgz::gzclose(g), Z_OK);
    }
}

TEST_F(GzStream, AllOptionalHeaderFieldsAreSkipped)
{
    // The extra field of the first case contains a zero byte, so it must be skipped by its length.
    // The third case has an extra field of length zero, which still has its two length bytes.
    const HeaderFields cases[] = {
        {0x04 | 0x08 | 0x10 | 0x02, std::string("ab\0cd", 5), "name.txt", "a comment"},
        {0x04, std::string(300, 'e'), "", ""},  // extra length above 255
        {0x04, "", "", ""},
        {0x10, "", "", "only a comment"},
        {0x02, "", "", ""},
        {0x01 | 0x08, "", "text flag is ignored", ""},
    };
    for (const auto &h : cases) {
        gzFile g = open_read(member("payload", h));
        int last;
        // A field skipped by one byte too many or too few would start inflate at the wrong place,
        // so the payload proves the header was measured correctly.
        EXPECT_EQ(read_all(g, 16384, &last), "payload") << "flags " << h.flags;
        EXPECT_EQ(last, 0);
        EXPECT_EQ(vxgz::gzclose(g), Z_OK);
    }
}

TEST_F(GzStream, BadHeaderFailsTheFirstRead)
{
    HeaderFields reserved;
    // One of the flag bits the gzip format reserves; a reader cannot know what such a bit adds to
    // the header.
    reserved.flags = 0x20;
    HeaderFields method7;
    method7.method = 7;
    for (const auto &h : {reserved, method7}) {
        gzFile g = open_read(member("data", h));
        char buf[16];
        // The open has succeeded; the bad header comes to light only with the first read.
        EXPECT_EQ(vxgz::gzread(g, buf, sizeof buf), -1);
        int err;
        EXPECT_EQ(std::string(vxgz::gzerror(g, &err)), dir / "in.gz" + ": data error");
        EXPECT_EQ(err, Z_DATA_ERROR);
        EXPECT_EQ(vxgz::gzclose(g), Z_DATA_ERROR);
    }
}

TEST_F(GzStream, MembersFormOneOutputAndTrailingJunkIsIgnored)
{
    // The empty member in the middle gives no bytes, and that must not be taken for the end of the
    // data: a read has to go on to the next member.
    std::string two = member("first,") + member("") + member("second");
    const struct {
        std::string tail;
        const char *what;
    } cases[] = {
        {"", "nothing"},
        {"Z", "one byte"},
        {"\x1f", "half a magic"},
        {"not gzip at all", "text"},
        {std::string(10, '\0'), "zeros"},
    };
    for (const auto &c : cases) {
        // In reads of 3 the six bytes of "first," end exactly at a read's end, so the next read
        // starts at the member boundary. The large chunk crosses the boundaries within one call.
        for (unsigned chunk : {1u, 3u, 16384u}) {
            gzFile g = open_read(two + c.tail);
            int last;
            EXPECT_EQ(read_all(g, chunk, &last), "first,second") << c.what;
            EXPECT_EQ(last, 0) << c.what;
            EXPECT_EQ(vxgz::gzclose(g), Z_OK) << c.what;
        }
    }
}

TEST_F(GzStream, WrongCrcDeliversTheDataThenFails)
{
    std::string m = member("some data");
    // The trailer is the last eight bytes, CRC first, so this flips a bit in the CRC's lowest byte
    // and leaves the length correct.
    m[m.size() - 8] ^= 1;  // stored CRC
    gzFile g = open_read(m);
    char buf[64];
    // The nine bytes are handed out although the check has already failed or is about to; the
    // error is kept for the next call.
    EXPECT_EQ(vxgz::gzread(g, buf, sizeof buf), 9);
    EXPECT_EQ(vxgz::gzread(g, buf, sizeof buf), -1);
    EXPECT_EQ(vxgz::gzread(g, buf, sizeof buf), -1);  // and stays so
    int err;
    EXPECT_EQ(std::string(vxgz::gzerror(g, &err)), dir / "in.gz" + ": data error");
    EXPECT_EQ(vxgz::gzclose(g), Z_DATA_ERROR);
}

TEST_F(GzStream, StoredLengthIsNotCompared)
{
    std::string m = member("abc");
    // The highest byte of the length field: the member now claims 9 * 2^24 + 3 bytes instead of 3,
    // while its CRC still matches.
    m[m.size() - 1] = 9;
    gzFile g = open_read(m);
    int last;
    EXPECT_EQ(read_all(g, 16384, &last), "abc");
    EXPECT_EQ(last, 0);
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
}

TEST_F(GzStream, EveryCutOfAMemberIsReportedNeverTakenAsTheEnd)
{
    std::string data = text_data(3000, 9);
    std::string full = member(data, {0x08, "", "n", ""});
    // Starts at 2 because fewer bytes do not hold the whole magic, and such a file is read as
    // plain data. The cuts fall in the header, the name, the deflate data and the trailer.
    for (size_t cut = 2; cut < full.size(); cut++) {
        gzFile g = open_read(full.substr(0, cut));
        int last;
        std::string got = read_all(g, 1000, &last);
        EXPECT_EQ(last, -1) << "cut at " << cut;
        // Whatever was delivered before the cut has to be a true beginning of the data; how much
        // of it came is left open.
        EXPECT_EQ(data.compare(0, got.size(), got), 0) << "cut at " << cut;
        int err;
        EXPECT_EQ(std::string(vxgz::gzerror(g, &err)),
                  dir / "in.gz" + ": unexpected end of file")
            << "cut at " << cut;
        EXPECT_EQ(err, Z_DATA_ERROR);
        EXPECT_EQ(vxgz::gzclose(g), Z_DATA_ERROR);
    }
}

TEST_F(GzStream, SecondMemberCutShortIsAnErrorToo)
{
    std::string second = member("second part");
    // Taking 3 bytes off leaves the CRC whole and one byte of the length. The data is complete and
    // its CRC could be checked, yet the missing bytes still count as an error.
    gzFile g = open_read(member("first part ") + second.substr(0, second.size() - 3));
    int last;
    EXPECT_EQ(read_all(g, 16384, &last), "first part second part");
    EXPECT_EQ(last, -1);
    EXPECT_EQ(vxgz::gzclose(g), Z_DATA_ERROR);
}

TEST_F(GzStream, CorruptDeflateDataIsAnErrorOnTheFirstRead)
{
    // An error met before any byte came out is -1 at once, not an empty read.
    std::string m = std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + "\xff\xff\xff\xff" +
                    std::string(8, '\0');
    // The first body byte, 0xff, selects block type 3, which deflate does not define, so inflate
    // fails before it produces anything.
    gzFile g = open_read(m);
    char buf[64];
    EXPECT_EQ(vxgz::gzread(g, buf, sizeof buf), -1);
    int err;
    std::string text = vxgz::gzerror(g, &err);
    EXPECT_EQ(err, Z_DATA_ERROR);
    // Only the path in front and the presence of some text after it are checked, not zlib's
    // wording.
    EXPECT_EQ(text.rfind(dir / "in.gz: ", 0), 0u) << text;
    EXPECT_GT(text.size(), (dir / "in.gz: ").size()) << "zlib's reason follows the path";
    EXPECT_EQ(vxgz::gzclose(g), Z_DATA_ERROR);
}

TEST_F(GzStream, ClearErrForgetsTheError)
{
    std::string m = member("abc");
    m[m.size() - 8] ^= 1;
    gzFile g = open_read(m + member("def"));
    int last;
    EXPECT_EQ(read_all(g, 16384, &last), "abc");
    EXPECT_EQ(last, -1);
    vxgz::gzclearerr(g);
    int err;
    EXPECT_STREQ(vxgz::gzerror(g, &err), "");
    EXPECT_EQ(err, Z_OK);
    // After WrongCrcDeliversTheDataThenFails the close repeats the data error; here the error was
    // cleared, so the close has nothing to report.
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
}

TEST_F(GzStream, PlainDataIsPassedThrough)
{
    // "\x1f" alone and "\x1f\x8c" start like the magic but do not complete it. The bytes looked at
    // for the check must come out as data again, even in reads of one byte.
    const std::string cases[] = {"", "x", "\x1f", "plain text\n", std::string("\x1f\x8c rest"),
                                 random_data(40000, 2)};
    for (const auto &data : cases) {
        for (unsigned chunk : {1u, 5u, 16384u}) {
            gzFile g = open_read(data, "plain");
            int last;
            EXPECT_TRUE(read_all(g, chunk, &last) == data) << data.size() << "/" << chunk;
            EXPECT_EQ(last, 0);
            EXPECT_EQ(vxgz::gzeof(g), 1);
            EXPECT_EQ(vxgz::gztell(g), static_cast<long>(data.size()));
            EXPECT_EQ(vxgz::gzclose(g), Z_OK);
        }
    }
}

TEST_F(GzStream, TransparentSeekAndTell)
{
    std::string data = text_data(50000, 4);
    gzFile g = open_read(data, "plain");
    char buf[10];
    ASSERT_EQ(vxgz::gzread(g, buf, 10), 10);
    EXPECT_EQ(vxgz::gztell(g), 10);
    EXPECT_EQ(vxgz::gzseek(g, 30000, SEEK_SET), 30000);
    ASSERT_EQ(vxgz::gzread(g, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(30000, 10));
    // The read left the position at 30010, so 20 back is 29990. In plain data the stream offset is
    // the file offset too.
    EXPECT_EQ(vxgz::gzseek(g, -20, SEEK_CUR), 29990);
    ASSERT_EQ(vxgz::gzread(g, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(29990, 10));
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
}

TEST_F(GzStream, MagicAlreadyConsumed)
{
    // The files begin where a caller who has already read the two magic bytes would hand over.
    // last is the result that ends the reading, close that of gzclose.
    const struct {
        std::string after_magic;
        std::string expect;
        int last;
        int close;
    } cases[] = {
        // With the magic read, a member has begun: its header cannot be cut.
        {"", "", -1, Z_DATA_ERROR},
        {"Q", "", -1, Z_DATA_ERROR},
        {member("body").substr(2), "body", 0, Z_OK},           // the rest of a member
        {member("a").substr(2) + member("b"), "ab", 0, Z_OK},  // later members need their magic
    };
    for (const auto &c : cases) {
        write_file(dir / "m", c.after_magic);
        // Runs each case through the path and through a descriptor, which have to behave the same.
        for (bool by_fd : {false, true}) {
            gzFile g;
            int fd = -1;
            if (by_fd) {
                fd = open((dir / "m").c_str(), O_RDONLY);
                g = vxgz::gzdopen_gotmagic(fd, "rb");
            } else {
                g = vxgz::gzopen_gotmagic((dir / "m").c_str(), "rb");
            }
            ASSERT_NE(g, nullptr);
            int last;
            EXPECT_EQ(read_all(g, 16384, &last), c.expect);
            EXPECT_EQ(last, c.last);
            EXPECT_EQ(vxgz::gzclose(g), c.close);
            if (by_fd) {  // the close closed the descriptor
                EXPECT_EQ(fcntl(fd, F_GETFD), -1);
            }
        }
    }
}

TEST_F(GzStream, EmptyFileIsEmptyData)
{
    gzFile g = open_read("");
    char buf[8];
    EXPECT_EQ(vxgz::gzread(g, buf, sizeof buf), 0);
    EXPECT_EQ(vxgz::gzeof(g), 1);
    // Reading on after the end gives 0 again, not an error.
    EXPECT_EQ(vxgz::gzread(g, buf, sizeof buf), 0);
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
}

TEST_F(GzStream, ZeroLengthReadChangesNothing)
{
    gzFile g = open_read(member("abc"));
    char buf[8];
    EXPECT_EQ(vxgz::gzread(g, buf, 0), 0);
    // Pushing back works before anything has been decoded, and the byte then comes out ahead of
    // the first one of the data.
    EXPECT_EQ(vxgz::gzungetc('x', g), 'x');
    EXPECT_EQ(vxgz::gzread(g, buf, 0), 0);  // the pushed-back byte still waits
    EXPECT_EQ(vxgz::gzgetc(g), 'x');
    EXPECT_EQ(read_all(g), "abc");
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
}

TEST_F(GzStream, UngetcHoldsOneByte)
{
    gzFile g = open_read(member("xyz"));
    EXPECT_EQ(vxgz::gzgetc(g), 'x');
    EXPECT_EQ(vxgz::gzungetc('x', g), 'x');
    // One byte is already waiting, so the second is refused and the first must survive, as the
    // reading below shows.
    EXPECT_EQ(vxgz::gzungetc('w', g), -1);
    EXPECT_EQ(vxgz::gzungetc(-1, g), -1);
    // The position counts what the caller has yet to read again: one byte read and one pushed back
    // make 0.
    EXPECT_EQ(vxgz::gztell(g), 0);
    EXPECT_EQ(read_all(g), "xyz");
    // At the end: the byte comes back once, then the end again.
    EXPECT_EQ(vxgz::gzeof(g), 1);
    EXPECT_EQ(vxgz::gzungetc('!', g), '!');
    // A waiting byte means there is something to read, so the end is withdrawn until that byte is
    // taken.
    EXPECT_EQ(vxgz::gzeof(g), 0);
    char buf[8];
    EXPECT_EQ(vxgz::gzread(g, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], '!');
    EXPECT_EQ(vxgz::gzread(g, buf, sizeof buf), 0);
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
}

TEST_F(GzStream, GetsReadsLines)
{
    gzFile g = open_read(member("one\ntwo\nlonger line\nend"));
    char buf[8];
    // A size of 1 has room for the terminator only: the result is an empty string, and no byte is
    // consumed, since "one\n" still comes first below.
    EXPECT_EQ(vxgz::gzgets(g, buf, 1), buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(vxgz::gzgets(g, buf, 0), nullptr);
    EXPECT_EQ(vxgz::gzgets(g, nullptr, 8), nullptr);
    // Eight bytes hold seven characters and the terminator, so "longer line\n" arrives as "longer
    // " and "line\n". The last line has no newline and ends with the data.
    const char *lines[] = {"one\n", "two\n", "longer ", "line\n", "end"};
    for (const char *line : lines) {
        ASSERT_EQ(vxgz::gzgets(g, buf, sizeof buf), buf);
        EXPECT_STREQ(buf, line);
    }
    EXPECT_EQ(vxgz::gzgets(g, buf, sizeof buf), nullptr);
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
}

TEST_F(GzStream, SeekForwardBackwardAndRewind)
{
    std::string data = text_data(100000, 6);
    // The first member holds a single byte, so nearly every position in the test lies in the
    // second and offsets have to count across the boundary.
    gzFile g = open_read(member(data.substr(0, 1)) + member(data.substr(1)));  // across members
    char buf[16];
    EXPECT_EQ(vxgz::gzseek(g, 0, SEEK_END), -1);
    EXPECT_EQ(vxgz::gzseek(g, -1, SEEK_SET), -1);
    EXPECT_EQ(vxgz::gzseek(g, 70000, SEEK_SET), 70000);
    ASSERT_EQ(vxgz::gzread(g, buf, 16), 16);
    EXPECT_EQ(std::string(buf, 16), data.substr(70000, 16));
    EXPECT_EQ(vxgz::gzseek(g, 5, SEEK_SET), 5);  // backward: decodes again from the start
    ASSERT_EQ(vxgz::gzread(g, buf, 16), 16);
    EXPECT_EQ(std::string(buf, 16), data.substr(5, 16));
    // The read at 5 took 16 bytes and ended at 21; 100 further is 121.
    EXPECT_EQ(vxgz::gzseek(g, 100, SEEK_CUR), 121);
    EXPECT_EQ(vxgz::gztell(g), 121);
    EXPECT_EQ(vxgz::gzseek(g, 200000, SEEK_SET), -1);  // past the end
    // The failed seek has used up the data, and the rewind must still bring the whole of it back.
    EXPECT_EQ(vxgz::gzrewind(g), 0);
    EXPECT_EQ(vxgz::gztell(g), 0);
    EXPECT_TRUE(read_all(g, 777) == data);
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
}

TEST_F(GzStream, SeekSkipsAPushedBackByte)
{
    gzFile g = open_read(member("abcdef"));
    EXPECT_EQ(vxgz::gzgetc(g), 'a');
    EXPECT_EQ(vxgz::gzungetc('a', g), 'a');
    // After the push-back the position is 0. The waiting 'a' is the first of the two bytes skipped
    // and 'b' the second, which leaves 'c'.
    EXPECT_EQ(vxgz::gzseek(g, 2, SEEK_CUR), 2);
    EXPECT_EQ(vxgz::gzgetc(g), 'c');
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
}

TEST_F(GzStream, RewindAfterTrailingJunkStillDecodes)
{
    // The junk after the last member must not turn the stream into a plain
    // pass-through of the compressed bytes.
    gzFile g = open_read(member("the data") + "junk");
    EXPECT_EQ(read_all(g), "the data");
    // The reading before ran to the end, so the rewind has to clear that state as well as move the
    // file position.
    EXPECT_EQ(vxgz::gzrewind(g), 0);
    EXPECT_EQ(read_all(g), "the data");
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
}

TEST_F(GzStream, RewindOnAPipeFails)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string m = member("piped");
    // Written in full before anyone reads, which works because so short a member fits the pipe's
    // buffer.
    ASSERT_EQ(write(fds[1], m.data(), m.size()), static_cast<ssize_t>(m.size()));
    // Without this the reader would wait for more input after the member instead of seeing the
    // end.
    close(fds[1]);
    gzFile g = vxgz::gzdopen(fds[0], "rb");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(read_all(g), "piped");
    // A pipe cannot go back to its start. The refusal is no stream error, so the close below still
    // succeeds.
    EXPECT_EQ(vxgz::gzrewind(g), -1);
    EXPECT_EQ(vxgz::gzclose(g), Z_OK);
}

TEST_F(GzStream, ReadErrorIsAFileError)
{
    mkdir((dir / "d").c_str(), 0755);
    // One round fails in the look for the magic, the other in the header after it. There a plain
    // end of file would be a data error, so the second round shows that a failed read is told
    // apart from an end.
    for (bool magic_consumed : {false, true}) {
        // A directory opens, but every read of it fails.
        gzFile g = magic_consumed ? vxgz::gzopen_gotmagic((dir / "d").c_str(), "rb")
                         : vxgz::gzopen((dir / "d").c_str(), "rb");
        ASSERT_NE(g, nullptr);
        char buf[8];
        EXPECT_EQ(vxgz::gzread(g, buf, sizeof buf), -1);
        int err;
        EXPECT_EQ(std::string(vxgz::gzerror(g, &err)), dir / "d" + ": file error");
        EXPECT_EQ(err, Z_ERRNO);
        EXPECT_EQ(vxgz::gzclose(g), Z_ERRNO);
    }
}

}  // namespace
