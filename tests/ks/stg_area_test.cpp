// Storage areas in real child processes, observed through what stg_dump_area
// and stg_dump print: chunk sizes for each way of growing, block placement,
// emptying, the area table past its first 512 slots, checked-mode
// verification and the trace lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "ks/imsg.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "ks_test.h"

using testsupport::ChildResult;
using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

// The settings of a child whose heap works in checked mode (tracing the
// storage subsystem at level 1), or in plain mode.
std::vector<std::string> heap_mode(bool checked)
{
    // An empty list adds no settings, so the child gets just what kstest::env supplies by default.
    if (!checked)
        return {};
    return {"TRACE_VERBOSITY=1", "TRACE_SUBSYS=ks/stg"};
}

// Spells an address as the dump and trace lines do, so tests can compare text instead of parsing
// pointers. The width of 8 is a minimum: null gives "0x00000000", and a longer address keeps its
// extra digits.
std::string hex(const void *p)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

// One chunk line of a dump. `used` is read from the number printed after "avail=", which the tests
// expect to be the bytes handed out: 696 after a single request for 696. `data` and `prev` stay
// text, to be compared with hex().
struct ChunkLine {
    std::string chunk;
    unsigned long size = 0, used = 0;
    std::string data, prev;
};

struct AreaDump {
    std::string area;
    unsigned long allocd = 0, used = 0, first = 0, base = 0, des = 0;
    // -1 cannot be mistaken for a real reading: an emptied area prints a count of 0, and an area
    // without growth prints a factor of 0.
    int count = -1;
    double gf = -1;
    std::vector<ChunkLine> chunks;  // most recent first, as printed
};

// The areas of a dump on standard output, in the order printed.
std::vector<AreaDump> parse_dumps(const std::string &out)
{
    std::vector<AreaDump> dumps;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // The %31 limits in both formats leave room for the terminating null in these 32-byte
        // buffers.
        char a[32], b[32], c[32];
        AreaDump d;
        ChunkLine k;
        // sscanf returns the number of fields it converted, so a line counts as an area line when
        // the 8 fields are read, and as a chunk line when 5 are. Lines matching neither are
        // skipped, so other output may be mixed in.
        if (std::sscanf(line.c_str(),
                        "(stg) area %31[^:]: allocd=%lu used=%lu #chks=%d 1st=%lu base=%lu "
                        "des=%lu gf=%lf",
                        a, &d.allocd, &d.used, &d.count, &d.first, &d.base, &d.des, &d.gf) == 8) {
            d.area = a;
            dumps.push_back(d);
        } else if (std::sscanf(line.c_str(),
                               "(stg)   chunk %31[^:]: size=%lu avail=%lu data=%31s prev=%31s", a,
                               &k.size, &k.used, b, c) == 5 &&
                   !dumps.empty()) {
            // A chunk line names no area, so it belongs to the area line last seen. One that comes
            // before any area line is dropped, which also keeps dumps.back() valid.
            k.chunk = a;
            k.data = b;
            k.prev = c;
            dumps.back().chunks.push_back(k);
        }
    }
    return dumps;
}

// The chunk sizes of a dump, oldest first.
std::vector<unsigned long> sizes_oldest_first(const AreaDump &d)
{
    std::vector<unsigned long> sizes;
    // The dump prints the newest chunk first. Walking it backwards gives the order in which the
    // chunks were made, the order the expected lists use.
    for (auto it = d.chunks.rbegin(); it != d.chunks.rend(); ++it)
        sizes.push_back(it->size);
    return sizes;
}

constexpr double kNone = 0;    // no growth factor set
// The increment is a signed long so that -1 can stand outside the sizes; it is cast to size_t when
// it is really passed on.
constexpr long kNoIncr = -1;   // no increment set

// One row of the growth table: how the area is set up, what is asked of it, and the chunks and
// totals its dump must then show.
struct GrowthCase {
    const char *name;
    size_t first;
    double growth;
    long incr;
    // Counts are chosen to overflow the last chunk by one block. With growth 2, chunks of 1000,
    // 2000 and 4000 bytes hold 125 + 250 + 500 = 875 blocks of 8, so the 876th opens the 8000-byte
    // chunk.
    std::vector<std::pair<size_t, int>> requests;  // (size, how many), in order
    std::vector<unsigned long> chunks;             // oldest first
    // The sum of the sizes wanted for chunks, without requests put on top or rounding. With growth
    // 1.5 it is 1000 + 1500 + 2256 = 4756, although the second chunk is 1504 bytes; the third size
    // grows from that 1504. Once an increment is set, the first chunk is left out: 504 + 504 =
    // 1008.
    unsigned long des;
    std::vector<unsigned long> used;  // oldest first; empty: not checked
};

// Requests round up to 8 and large ones are added to the chunk's size: 697 becomes 704 and gives
// 1000 + 704 = 1704, while 696 still fits the plain 1000. The cap of 102400 applies before that
// addition, so a first size and request of 200000 give 102400 + 200000 = 302400. In "the oldest
// that fits", the first 504 leaves 496 bytes, too few for the second 504, which opens a third
// chunk; the last 8 goes back to the first chunk, making 512.
const GrowthCase growth_cases[] = {
    {"small first request", 1000, kNone, kNoIncr, {{696, 1}}, {1000}, 1000, {696}},
    {"large first request is added", 1000, kNone, kNoIncr, {{697, 1}}, {1704}, 1000, {704}},
    {"large requests, fixed base", 1000, kNone, kNoIncr, {{1000, 3}}, {2000, 2000}, 2000, {2000, 1000}},
    {"growth 2", 1000, 2, kNoIncr, {{8, 876}}, {1000, 2000, 4000, 8000}, 15000, {}},
    {"growth capped", 50000, 10, kNoIncr, {{8, 6251}}, {50000, 102400}, 152400, {}},
    {"first size capped, request on top", 200000, kNone, kNoIncr, {{200000, 1}}, {302400}, 102400, {}},
    {"request above the cap in a later chunk", 1000, 200, kNoIncr, {{8, 126}, {200000, 1}},
     {1000, 102400, 302400}, 205800, {}},
    {"fixed increment", 1000, kNone, 504, {{8, 189}}, {1000, 504, 504}, 1008, {}},
    {"increment then growth", 1000, 2, 400, {{8, 276}}, {1000, 400, 800, 1600}, 2800, {}},
    {"growth rounded to 8", 1000, 1.5, kNoIncr, {{8, 314}}, {1000, 1504, 2256}, 4756, {}},
    {"huge growth clamped", 1000, 1e30, kNoIncr, {{8, 126}}, {1000, 102400}, 103400, {}},
    {"infinite growth clamped", 1000, 1e300, kNoIncr, {{8, 126}}, {1000, 102400}, 103400, {}},
    {"growth of 1.0 ignored", 1000, 1.0, kNoIncr, {{8, 126}}, {1000, 1000}, 2000, {}},
    {"growth of NaN ignored", 1000, std::nan(""), kNoIncr, {{8, 126}}, {1000, 1000}, 2000, {}},
    {"older chunk takes what fits", 1000, kNone, kNoIncr, {{600, 1}, {1000, 2}, {400, 1}},
     {1000, 2000}, 2000, {1000, 2000}},
    {"the oldest that fits", 1000, kNone, kNoIncr,
     {{504, 1}, {1000, 2}, {504, 1}, {1000, 2}, {8, 1}}, {1000, 2000, 1000, 2000}, 4000,
     {512, 2000, 504, 2000}},
    // 400 fits no older chunk and gets a new one; the 296 after it still
    // finds the first chunk, which has 296 bytes left.
    {"an older chunk after a search that found none", 1000, kNone, kNoIncr,
     {{504, 1}, {1000, 2}, {200, 1}, {400, 1}, {600, 1}, {296, 1}}, {1000, 2000, 1000}, 3000,
     {1000, 2000, 1000}},
};

// The rows run in separate children, so no area or setting carries over from one to the next. The
// child just allocates and dumps; the parent makes the comparisons from its output.
TEST(StgArea, ChunkSizesFollowFirstSizeGrowthIncrementAndCap)
{
    for (const auto &c : growth_cases) {
        auto r = run_in_child(
            [&] {
                stg_area_t *area = stg_create_area(c.first);
                // NaN compares unequal to everything, so the NaN row does reach stg_set_growth and
                // tests that the setter ignores it.
                if (c.growth != kNone)
                    stg_set_growth(area, c.growth);
                if (c.incr != kNoIncr)
                    stg_set_incr(area, static_cast<size_t>(c.incr));
                for (const auto &[size, count] : c.requests)
                    for (int i = 0; i < count; i++)
                        if (stg_alloc(area, size) == nullptr)
                            return 2;
                // The dump must come before the deletion, which frees the chunks it describes.
                stg_dump_area(area);
                stg_delete_area(&area);
                return 0;
            },
            kstest::env());
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << describe(r);
        auto dumps = parse_dumps(r.out);
        // Stops here if the dump is missing, because dumps[0] is read next.
        ASSERT_EQ(dumps.size(), 1u) << c.name << "\n" << r.out;
        const auto &d = dumps[0];
        EXPECT_EQ(sizes_oldest_first(d), c.chunks) << c.name;
        EXPECT_EQ(d.count, static_cast<int>(c.chunks.size())) << c.name;
        // allocd counts the real chunk sizes, requests on top included, and so can exceed des:
        // 1704 against 1000 in the second row.
        unsigned long total = 0;
        for (unsigned long s : c.chunks)
            total += s;
        EXPECT_EQ(d.allocd, total) << c.name;
        EXPECT_EQ(d.des, c.des) << c.name;
        EXPECT_EQ(d.first, c.first) << c.name;
        // base is the increment when one is set, otherwise the first size: 504 in the fixed
        // increment row, 1000 in the rows around it.
        EXPECT_EQ(d.base, c.incr != kNoIncr ? static_cast<unsigned long>(c.incr) : c.first) << c.name;
        // Factors of 1.0 or less are expected to print as 0, and so is NaN, for which this
        // comparison is false.
        double gf = c.growth > 1.0 ? c.growth : 0.0;
        // The factor is expected with float precision. 1e300 is beyond float's range and must read
        // back as infinity; 1e30 fits, but its float value is much further than 0.005 from the
        // double, hence the cast in the other branch.
        if (gf > std::numeric_limits<float>::max())
            EXPECT_TRUE(std::isinf(d.gf)) << c.name;
        else
            EXPECT_NEAR(d.gf, static_cast<float>(gf), 0.005) << c.name;
        if (!c.used.empty()) {
            std::vector<unsigned long> used;
            for (auto it = d.chunks.rbegin(); it != d.chunks.rend(); ++it)
                used.push_back(it->used);
            EXPECT_EQ(used, c.used) << c.name;
        }
    }
}

// The child reports the first block's address and appends a word for each failed check, so a
// single comparison with the dumped chunk start catches both a wrong address and a failed check.
TEST(StgArea, BlocksAreCarvedInOrderFromTheChunkStart)
{
    auto r = run_in_child(
        [] {
            stg_area_t *area = stg_create_area(1000);
            auto a = static_cast<char *>(stg_alloc(area, 8));
            auto b = static_cast<char *>(stg_alloc(area, 8));
            auto c = static_cast<char *>(stg_alloc(area, 1));
            auto d = static_cast<char *>(stg_alloc(area, 0));  // takes no space
            auto e = static_cast<char *>(stg_alloc(area, 3));
            // The exported function itself, not the header's inline path:
            // both move the same cursor.
            auto f = static_cast<char *>((stg_alloc)(area, 5));
            char *s = stg_area_strdup(area, "text");
            // Offsets from the chunk start: a 0, b 8, c 16, d 24, e 24, f 32, s 40. The 1-, 3- and
            // 5-byte requests take 8 each, and the empty one shares its address with the block
            // after it.
            if (b - a != 8 || c - b != 8 || d != c + 8 || e != d || f != e + 8)
                report("placement|");
            for (char *p : {a, b, c, d, e, f, s})
                if (reinterpret_cast<uintptr_t>(p) % 8 != 0)
                    report("alignment|");
            if (s != f + 8 || std::strcmp(s, "text") != 0)
                report("strdup|");
            if (stg_area_strdup(area, nullptr) != nullptr)
                report("strdup of null|");
            report(hex(a));
            stg_dump_area(area);
            stg_delete_area(&area);
            // stg_delete_area takes the handle's address so that it can null it; the second call
            // below then gets a null handle, not a dangling one.
            if (area != STG_AREA_NULL)
                report("|handle kept");
            stg_delete_area(&area);  // a null handle is accepted
            stg_delete_area(nullptr);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    auto dumps = parse_dumps(r.out);
    ASSERT_EQ(dumps.size(), 1u) << r.out;
    ASSERT_EQ(dumps[0].chunks.size(), 1u);
    EXPECT_EQ(dumps[0].chunks[0].data, r.report) << "the first block is the chunk's start";
    // Six blocks of 8 bytes; the zero-size request adds nothing, and "text" with its null rounds
    // from 5 to 8.
    EXPECT_EQ(dumps[0].chunks[0].used, 48u);
    // A lone chunk has no older one to link to.
    EXPECT_EQ(dumps[0].chunks[0].prev, "0x00000000");
}

TEST(StgArea, HeapHandleIsTheHeap)
{
    auto r = run_in_child(
        [] {
            // In checked mode a heap block carries its size before the data.
            auto p = static_cast<unsigned char *>(stg_alloc(STG_AREA_HEAP, 5));
            size_t size;
            // Has to be read before p is freed. The stored size is the 5 that was asked for, not
            // rounded to 8 as in an area.
            std::memcpy(&size, p - alignof(std::max_align_t), sizeof size);
            char *s = stg_area_strdup(STG_AREA_HEAP, "abc");
            stg_free(s);
            stg_free(p);
            stg_free_area(STG_AREA_HEAP, 1);  // nothing to do for the heap
            stg_dump_area(STG_AREA_HEAP);
            return size == 5 ? 0 : 1;
        },
        kstest::env({"TRACE_VERBOSITY=1", "TRACE_SUBSYS=ks/stg"}));
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    // Dumping the heap handle prints nothing, unlike dumping a real area.
    EXPECT_EQ(r.out, "");
}

// Fills several chunks, empties the area keeping the oldest, then empties it entirely, with a dump
// after each step. The two dumps are told apart by their order.
TEST(StgArea, FreeAreaKeepsTheOldestChunkOnRequest)
{
    struct Case {
        bool fixed;     // an increment is set
        bool checked;   // heap in checked mode: the kept chunk is refilled
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        auto r = run_in_child(
            [&] {
                stg_area_t *area = stg_create_area(1000);
                if (c.fixed)
                    stg_set_incr(area, 504);
                auto first = static_cast<unsigned char *>(stg_alloc(area, 8));
                std::memset(first, 0x11, 8);
                // With the first block this makes 301 blocks, or 2408 bytes. The first chunk holds
                // 125 of them, so later chunks exist for stg_free_area to drop.
                for (int i = 0; i < 300; i++)
                    stg_alloc(area, 8);
                stg_free_area(area, 1);
                stg_dump_area(area);
                auto again = static_cast<unsigned char *>(stg_alloc(area, 8));
                if (again != first)
                    report("not at the start of the oldest chunk|");
                // These 8 bytes held 0x11 before the area was emptied, so reading 0xFF shows that
                // the kept chunk was filled again. In plain mode the loop does not run.
                for (int i = 0; c.checked && i < 8; i++)
                    if (again[i] != 0xFF)
                        report("kept chunk not refilled|");
                stg_free_area(area, 0);
                stg_dump_area(area);
                if (stg_alloc(area, 8) == nullptr)
                    report("emptied area unusable|");
                stg_delete_area(&area);
                return 0;
            },
            kstest::env(heap_mode(c.checked)));
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.report, "");
        EXPECT_EQ(r.err, "");
        auto dumps = parse_dumps(r.out);
        ASSERT_EQ(dumps.size(), 2u) << r.out;
        EXPECT_EQ(dumps[0].count, 1);
        ASSERT_EQ(dumps[0].chunks.size(), 1u);
        EXPECT_EQ(dumps[0].chunks[0].size, 1000u);
        EXPECT_EQ(dumps[0].chunks[0].used, 0u);
        EXPECT_EQ(dumps[0].allocd, 1000u);
        // With an increment set, the first chunk does not count towards des, so keeping just that
        // chunk leaves 0.
        EXPECT_EQ(dumps[0].des, c.fixed ? 0u : 1000u);
        EXPECT_EQ(dumps[1].count, 0);
        EXPECT_EQ(dumps[1].allocd, 0u);
        EXPECT_EQ(dumps[1].des, 0u);
    }
}

// Area memory reads 0xFF until written, in both modes, even where the heap
// held other data: a first chunk, a later one, and the chunk kept by
// stg_free_area after its blocks were written. The heap is first filled
// with a secret in blocks of the chunks' size and freed, so that the chunks
// are made from that very memory.
TEST(StgArea, FreshAreaMemoryReadsTheFillNotTheHeapsOldData)
{
    for (bool checked : {false, true}) {
        auto r = run_in_child(
            [&] {
                constexpr size_t kChunk = 4096;
                std::vector<void *> old(64);
                for (auto &p : old)
                    std::memset(p = stg_malloc(kChunk + 64), 0x5A, kChunk + 64);
                // Freed in a second loop on purpose: freeing each block right after filling it
                // could hand the same memory out again and leave far less of the heap marked.
                for (void *p : old)
                    stg_free(p);
                stg_area_t *area = stg_create_area(kChunk);
                // Checks that a new block reads 0xFF throughout, then overwrites it. The
                // overwriting matters for the kept chunk, whose check would otherwise pass even if
                // nothing had been refilled.
                auto stray = [&](const char *what, size_t size) {
                    auto block = static_cast<unsigned char *>(stg_alloc(area, size));
                    for (size_t i = 0; i < size; i++)
                        if (block[i] != 0xFF) {
                            report(std::string(what) + "|");
                            // One word per block is enough; without the break a bad block could
                            // add thousands.
                            break;
                        }
                    std::memset(block, 0x33, size);
                };
                stray("first chunk", kChunk);
                stray("later chunk", kChunk);
                stg_free_area(area, 1);
                stray("kept chunk", kChunk);
                stg_delete_area(&area);
                return 0;
            },
            kstest::env(heap_mode(checked)));
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.report, "") << (checked ? "checked" : "plain");
    }
}

// Chunks made after stg_set_zero are cleared, also the one that
// stg_free_area keeps; the earlier chunks keep 0xFF.
TEST(StgArea, ZeroedAreaClearsItsNewChunks)
{
    for (bool checked : {false, true}) {
        auto r = run_in_child(
            [&] {
                stg_area_t *area = stg_create_area(64);
                auto filled = static_cast<unsigned char *>(stg_alloc(area, 8));
                stg_set_zero(area);
                // 8 + 56 uses up the 64-byte chunk made before stg_set_zero, so the next request
                // has to open a new one.
                stg_alloc(area, 56);
                auto zeroed = static_cast<unsigned char *>(stg_alloc(area, 32));
                for (int i = 0; i < 8; i++)
                    if (filled[i] != 0xFF)
                        report("old chunk|");
                for (int i = 0; i < 32; i++)
                    if (zeroed[i] != 0)
                        report("new chunk|");
                // Dirties the whole first chunk through its first block, which is in bounds
                // because the 56-byte block follows directly.
                std::memset(filled, 0x22, 64);
                stg_free_area(area, 1);
                auto kept = static_cast<unsigned char *>(stg_alloc(area, 64));
                // This chunk was filled with 0xFF when it was made. Reading zeros now shows that
                // the setting in force at the time of emptying decides how the kept chunk is
                // cleared.
                for (int i = 0; i < 64; i++)
                    if (kept[i] != 0)
                        report("kept chunk|");
                stg_delete_area(&area);
                return 0;
            },
            kstest::env(heap_mode(checked)));
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.report, "");
    }
}

// Past the table's first 512 slots; a deleted slot is the next one taken.
TEST(StgArea, TableGrowsAndReusesTheLowestFreeSlot)
{
    auto r = run_in_child(
        [] {
            std::vector<stg_area_t *> areas;
            for (int i = 0; i < 600; i++) {
                areas.push_back(stg_create_area(16));
                if (areas.back() == STG_AREA_NULL)
                    return 2;
                stg_alloc(areas.back(), 8);
            }
            // One slot on each side of the 512 boundary. Of the two new areas, the one of size 32
            // must land in slot 3 and the one of size 48 in slot 520, because the lowest free slot
            // goes first.
            stg_delete_area(&areas[3]);
            stg_delete_area(&areas[520]);
            areas[3] = stg_create_area(32);
            areas[520] = stg_create_area(48);
            std::string order;
            // The vector index is meant to equal the slot number, so this list is the order in
            // which stg_dump must print the areas.
            for (stg_area_t *a : areas)
                order += hex(a) + "\n";
            report(order);
            stg_dump();
            for (auto &a : areas)
                stg_delete_area(&a);
            stg_dump();  // nothing left
            return 0;
        },
        kstest::env());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    auto dumps = parse_dumps(r.out);
    // The dumps of both stg_dump calls are counted together, so exactly 600 also proves that the
    // second printed no area.
    ASSERT_EQ(dumps.size(), 600u);
    std::istringstream expected(r.report);
    std::string line;
    for (size_t i = 0; i < dumps.size() && std::getline(expected, line); i++)
        EXPECT_EQ(dumps[i].area, line) << "slot " << i;
    EXPECT_EQ(dumps[3].first, 32u);
    EXPECT_EQ(dumps[520].first, 48u);
}

// In checked mode a byte of a chunk that was not yet handed out but no
// longer holds the fill value is reported by the allocation that takes it;
// at level 2 by any allocation from that chunk.
TEST(StgArea, CheckedModeReportsWritesPastTheBlocks)
{
    struct Case {
        const char *verbosity;
        size_t offset;  // written, from the first block
        bool reported;
    };
    // The second 8-byte block covers offsets 8 to 15. Level 1 checks just those bytes and finds
    // the write at 8 but not the one at 100; level 2 checks the chunk's unused rest and finds 100
    // too. Level 0 checks nothing.
    const Case cases[] = {{"1", 8, true}, {"1", 100, false}, {"2", 100, true}, {"0", 8, false}};
    for (const auto &c : cases) {
        auto r = run_in_child(
            [&] {
                imsg_set_app_name("t");
                stg_area_t *area = stg_create_area(1000);
                auto p = static_cast<unsigned char *>(stg_alloc(area, 8));
                // Zero differs from the 0xFF fill, and offsets 8 and 100 lie past the first block
                // but inside the 1000-byte chunk.
                p[c.offset] = 0;
                stg_alloc(area, 8);
                report(hex(area) + " " + hex(p + c.offset));
                stg_delete_area(&area);
                return 0;
            },
            kstest::env({std::string("TRACE_VERBOSITY=") + c.verbosity, "TRACE_SUBSYS=ks/stg"}));
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        std::string area = r.report.substr(0, r.report.find(' '));
        std::string byte = r.report.substr(r.report.find(' ') + 1);
        std::string expected =
            c.reported ? "t: Error: Storage area " + area + ": corrupted at " + byte + ".\n" : "";
        // Keeps just the error lines, since tracing may write other lines to standard error. With
        // an empty expected text, this also requires that deleting the area reports nothing.
        std::string errors;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("t: Error:", 0) == 0)
                errors += line + "\n";
        EXPECT_EQ(errors, expected) << "level " << c.verbosity << " offset " << c.offset;
    }
}

TEST(StgArea, TraceLinesAtLevelsFourAndFive)
{
    for (int level : {4, 5}) {
        auto r = run_in_child(
            [] {
                imsg_set_app_name("t");
                // Marks where the traced part begins: the parent drops everything up to and
                // including this line.
                imsg_print(IMSG_ERROR_NOPREFIX, "--\n", -1);
                stg_area_t *area = stg_create_area(1000);
                // stg_delete_area nulls `area`, and its address is still needed for the report.
                stg_area_t *kept = area;
                void *b1 = stg_alloc(area, 5);
                // The dump is how the parent learns the chunk's address, which the child has no
                // other way to report here. It must come before the chunk is freed; the second
                // dump does the same for the second chunk.
                stg_dump_area(area);
                stg_free_area(area, 0);
                void *b2 = stg_alloc(area, 8);
                stg_dump_area(area);
                stg_delete_area(&area);
                report(hex(kept) + " " + hex(b1) + " " + hex(b2));
                return 0;
            },
            kstest::env({"TRACE_VERBOSITY=" + std::to_string(level), "TRACE_SUBSYS=ks/stg"}));
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        std::istringstream ids(r.report);
        std::string a, b1, b2;
        ids >> a >> b1 >> b2;
        auto dumps = parse_dumps(r.out);
        ASSERT_EQ(dumps.size(), 2u) << r.out;
        ASSERT_EQ(dumps[0].chunks.size(), 1u);
        ASSERT_EQ(dumps[1].chunks.size(), 1u);
        const std::string c1 = dumps[0].chunks[0].chunk, c2 = dumps[1].chunks[0].chunk;
        std::string lines;
        std::istringstream err(r.err.substr(r.err.find("--\n") + 3));
        // Takes the area lines from "(stg)" on, so whatever prefix precedes it does not matter.
        for (std::string line; std::getline(err, line);)
            if (line.find("(stg) Area") != std::string::npos)
                lines += line.substr(line.find("(stg)")) + "\n";
        std::string expected = "(stg) Area " + a + ": created area.\n" + "(stg) Area " + a +
                               ": created chunk " + c1 + " (size 1000).\n";
        // Level 5 adds a line per allocation, showing the rounded size: the request for 5 bytes
        // appears as 8.
        if (level == 5)
            expected += "(stg) Area " + a + ": allocated " + b1 + " (size 8).\n";
        expected += "(stg) Area " + a + ": clearing area.\n" + "(stg) Area " + a +
                    ": freeing chunk " + c1 + ".\n" + "(stg) Area " + a + ": created chunk " + c2 +
                    " (size 1000).\n";
        if (level == 5)
            expected += "(stg) Area " + a + ": allocated " + b2 + " (size 8).\n";
        // Deleting empties the area first, so its own line is followed by the same clearing and
        // freeing lines as stg_free_area gives.
        expected += "(stg) Area " + a + ": deleting area.\n" + "(stg) Area " + a +
                    ": clearing area.\n" + "(stg) Area " + a + ": freeing chunk " + c2 + ".\n";
        EXPECT_EQ(lines, expected) << "level " << level;
    }
}

// Requests whose chunk cannot be sized fail as an allocation does; the area
// stays usable.
TEST(StgArea, UnrepresentableRequestsFail)
{
    auto r = run_in_child(
        [] {
            imsg_set_app_name("t");
            stg_area_t *area = stg_create_area(1000);
            int failures = 0;
            // The first two sizes wrap when rounded up to 8. SIZE_MAX - 200 can still be rounded,
            // to 200 below the wrap, but adding the 1000 of the chunk size then overflows.
            for (size_t size : {SIZE_MAX, SIZE_MAX - 2, SIZE_MAX - 200}) {
                // Reset each time, so that an ENOMEM left by the previous request cannot count for
                // this one.
                errno = 0;
                if (stg_alloc(area, size) == nullptr && errno == ENOMEM)
                    failures++;
            }
            // 20 lies outside the 0 to 3 that the failure count can give, so the exit code tells
            // the two outcomes apart.
            if (stg_alloc(area, 8) == nullptr)
                return 20;
            stg_dump_area(area);
            stg_delete_area(&area);
            return failures;
        },
        kstest::env({"TRACE_VERBOSITY=1", "TRACE_SUBSYS=ks/stg"}));
    EXPECT_EQ(r.exit_code, 3) << describe(r);
    EXPECT_EQ(r.err, "t: Error: No more memory available.\n"
                     "t: Error: No more memory available.\n"
                     "t: Error: No more memory available.\n");
    auto dumps = parse_dumps(r.out);
    ASSERT_EQ(dumps.size(), 1u);
    // The failed requests left no chunk behind; the one counted here comes from the later 8-byte
    // request.
    EXPECT_EQ(dumps[0].count, 1);
    EXPECT_EQ(dumps[0].allocd, 1000u);
}

TEST(StgArea, NullAreaIsAFailedAssertion)
{
    // If the call returned, the child would exit normally with 0 or 1, so the signal checked below
    // can only mean that it was stopped inside.
    auto r = run_in_child([] { return stg_alloc(STG_AREA_NULL, 8) != nullptr; }, kstest::env());
    EXPECT_EQ(r.signal, SIGABRT) << describe(r);
    EXPECT_NE(r.err.find("PFM_ASSERT:(area != STG_AREA_NULL) failed: '"), std::string::npos)
        << r.err;
}

}  // namespace
