// The member that vxgzip writes with VXGZIP_THREADS, built here from its
// definition with zlib alone: 128 KiB blocks, each deflated by a fresh
// stream at the level with the 32 KiB before it as its dictionary and ended
// with a sync flush, the last one finished; one header and one trailer
// around them. Users may keep such files and compare them by their bytes,
// so the layout is pinned, not only the data that comes back.
#ifndef TESTS_TOOL_PARALLEL_MEMBER_H
#define TESTS_TOOL_PARALLEL_MEMBER_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>

inline std::string parallel_member(const std::string &stored_name, const std::string &data,
                                   int level)
{
    constexpr size_t kBlock = 128 * 1024, kDict = 32 * 1024;
    std::string out("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10);
    out += stored_name;
    out += '\0';
    size_t at = 0;
    do {
        size_t len = std::min(kBlock, data.size() - at);
        bool last = at + len == data.size();
        z_stream zs = {};
        EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        if (at != 0) {
            size_t dict = std::min(kDict, at);
            EXPECT_EQ(deflateSetDictionary(&zs, reinterpret_cast<const Bytef *>(&data[at - dict]),
                                           static_cast<uInt>(dict)),
                      Z_OK);
        }
        std::string block(deflateBound(&zs, len) + 64, '\0');
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + at));
        zs.avail_in = static_cast<uInt>(len);
        zs.next_out = reinterpret_cast<Bytef *>(block.data());
        zs.avail_out = static_cast<uInt>(block.size());
        EXPECT_EQ(deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
        EXPECT_NE(zs.avail_out, 0u);
        out.append(block.data(), block.size() - zs.avail_out);
        deflateEnd(&zs);
        at += len;
    } while (at < data.size());
    uLong crc =
        crc32(0L, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
    for (uLong v : {crc, static_cast<uLong>(data.size())})
        for (int i = 0; i < 4; i++)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// Whether this run of the suite sends the command down the parallel path.
inline bool threads_in_environment()
{
    const char *v = std::getenv("VXGZIP_THREADS");
    return v != nullptr && *v != '\0' && std::string(v) != "1";
}

#endif
