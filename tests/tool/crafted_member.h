// Pieces of gzip members built by hand from zlib's raw deflate, for the
// suites of the stream layer.
#ifndef TESTS_TOOL_CRAFTED_MEMBER_H
#define TESTS_TOOL_CRAFTED_MEMBER_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace crafted {

// v as the four little-endian bytes of a trailer field.
inline std::string le32(uLong v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

inline uLong crc_of(const std::string &data)
{
    return crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
}

// zlib's raw deflate of data, as a member body.
inline std::string raw_deflate(const std::string &data, int level = 6,
                               int strategy = Z_DEFAULT_STRATEGY)
{
    z_stream zs = {};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace crafted

#endif
