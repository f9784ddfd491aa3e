// The checked heap in real child processes: the mode is fixed by the first
// allocation of a process, so each case gets a fresh process with its own
// TRACE_VERBOSITY and TRACE_SUBSYS. The parent never allocates through the
// library.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "child.h"
#include "ks/imsg.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {


// The data of a checked block is preceded by its size in a header as long
// as malloc's alignment.
constexpr size_t kHeader = alignof(std::max_align_t);

const std::vector<std::string> kChecked = {"TRACE_VERBOSITY=1", "TRACE_SUBSYS=ks/stg"};
const std::vector<std::string> kTraced = {"TRACE_VERBOSITY=5", "TRACE_SUBSYS=ks/stg"};

std::string hex(const void *p)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

size_t header_of(const void *p)
{
    size_t size;
    std::memcpy(&size, static_cast<const unsigned char *>(p) - kHeader, sizeof size);
    return size;
}

// Reads `n` bytes at `addr` of this process through /proc/self/mem, so that
// memory already given back can be inspected without touching it directly.
bool peek(const void *addr, void *out, size_t n)
{
    int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t r = pread(fd, out, n, static_cast<off_t>(reinterpret_cast<uintptr_t>(addr)));
    close(fd);
    return r == static_cast<ssize_t>(n);
}

TEST(StgHeap, PlainModeBehavesAsTheSystemAllocator)
{
    auto r = run_in_child(
        [] {
            auto p = static_cast<char *>(stg_malloc(0));  // a usable byte
            p[0] = 'x';
            char *q = stg_strdup("");
            if (q == nullptr || q[0] != '\0')
                report("strdup of empty|");
            char *s = stg_strdup("abc");
            s = static_cast<char *>(stg_realloc(s, 1000));
            if (std::strcmp(s, "abc") != 0)
                report("realloc lost the text|");
            s = static_cast<char *>(stg_realloc(s, 0));
            if (s == nullptr)
                report("realloc to 0|");
            errno = 0;
            if (stg_strdup(nullptr) != nullptr || errno != EINVAL)
                report("strdup of null|");
            stg_free(nullptr);
            stg_free(p);
            stg_free(q);
            stg_free(s);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "");
    EXPECT_EQ(r.err, "");
}

// Header, data fill and guard of fresh blocks: the guard runs from the end
// of the data to the next multiple of 8, plus 8 bytes.
TEST(StgHeap, CheckedBlocksHaveHeaderFillAndGuard)
{
    struct Case {
        size_t size, stored, guard;
    };
    static constexpr Case cases[] = {{0, 1, 15}, {1, 1, 15}, {5, 5, 11}, {7, 7, 9},
                                     {8, 8, 8},  {9, 9, 15}, {16, 16, 8}, {100, 100, 12}};
    // The table itself: every guard it expects ends on a multiple of 8.
    static_assert([] {
        for (const Case &c : cases)
            if ((c.stored + c.guard) % 8 != 0)
                return false;
        return true;
    }());
    auto r = run_in_child(
        [&] {
            for (const auto &c : cases) {
                auto p = static_cast<unsigned char *>(stg_malloc(c.size));
                std::string row = "size " + std::to_string(c.size) + ": ";
                if (reinterpret_cast<uintptr_t>(p) % kHeader != 0)
                    report(row + "misaligned|");
                if (header_of(p) != c.stored)
                    report(row + "header " + std::to_string(header_of(p)) + "|");
                for (size_t i = 0; i < c.stored; i++)
                    if (p[i] != 0xFF)
                        report(row + "data byte " + std::to_string(i) + "|");
                for (size_t i = 0; i < c.guard; i++)
                    if (p[c.stored + i] != 0xAA)
                        report(row + "guard byte " + std::to_string(i) + "|");
                stg_free(p);
            }
            return 0;
        },
        kstest::env(kChecked));
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "");
    EXPECT_EQ(r.err, "") << "an intact guard is not reported";
}

// An overrun anywhere in the guard is reported once, at its first byte, by
// the free or resize that checks it; the block is still released.
TEST(StgHeap, OverwrittenGuardIsReported)
{
    struct Case {
        size_t size;
        size_t first, last;  // bytes overwritten, offsets from the data
        bool by_realloc;
    };
    const Case cases[] = {{5, 5, 5, false},  {5, 15, 15, false}, {5, 6, 9, false},
                          {8, 8, 8, false},  {16, 23, 23, false}, {5, 5, 5, true},
                          {40, 40, 47, true}};
    for (const auto &c : cases) {
        auto r = run_in_child(
            [&] {
                imsg_set_app_name("t");
                auto p = static_cast<unsigned char *>(stg_malloc(c.size));
                for (size_t i = c.first; i <= c.last; i++)
                    p[i] = 0;
                report(hex(p) + " " + hex(p + c.first));
                if (c.by_realloc) {
                    p = static_cast<unsigned char *>(stg_realloc(p, c.size + 100));
                    if (p == nullptr || header_of(p) != c.size + 100)
                        return 2;
                }
                stg_free(p);
                return 0;
            },
            kstest::env(kChecked));
        std::string block = r.report.substr(0, r.report.find(' '));
        std::string byte = r.report.substr(r.report.find(' ') + 1);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.err, "t: Error: Heap block " + block + ": end overwritten at " + byte + ".\n")
            << "size " << c.size << " from " << c.first;
    }
}

TEST(StgHeap, CheckedReallocKeepsDataAndMovesTheGuard)
{
    auto r = run_in_child(
        [] {
            auto p = static_cast<unsigned char *>(stg_malloc(5));
            std::memcpy(p, "abcde", 5);
            p = static_cast<unsigned char *>(stg_realloc(p, 40));
            if (std::memcmp(p, "abcde", 5) != 0 || header_of(p) != 40)
                report("grown block lost its data or size|");
            for (size_t i = 40; i < 48; i++)
                if (p[i] != 0xAA)
                    report("guard of the grown block|");
            p = static_cast<unsigned char *>(stg_realloc(p, 3));
            if (std::memcmp(p, "abc", 3) != 0 || header_of(p) != 3)
                report("shrunk block|");
            for (size_t i = 3; i < 16; i++)
                if (p[i] != 0xAA)
                    report("guard of the shrunk block|");
            auto q = static_cast<unsigned char *>(stg_realloc(nullptr, 9));
            if (header_of(q) != 9)
                report("realloc of null|");
            stg_free(p);
            stg_free(q);
            return 0;
        },
        kstest::env(kChecked));
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "");
    EXPECT_EQ(r.err, "");
}

// A freed block is overwritten with the double 3735928559.0 in 8-byte units.
// The system allocator keeps its own links in the first bytes of a freed
// block, which is where the header lies; data and guard are checked.
TEST(StgHeap, FreedBlockIsFilled)
{
    auto r = run_in_child(
        [] {
            auto p = static_cast<unsigned char *>(stg_malloc(37));
            std::memset(p, 'x', 37);
            stg_free(p);
            unsigned char after[48];
            if (!peek(p, after, sizeof after))
                return 2;
            const double fill = 3735928559.0;
            for (size_t off = 0; off < sizeof after; off += 8)
                if (std::memcmp(after + off, &fill, 8) != 0)
                    report("unit at " + std::to_string(off) + "|");
            return 0;
        },
        kstest::env(kChecked));
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "");
}

TEST(StgHeap, CallsAreTracedAtLevelFive)
{
    auto r = run_in_child(
        [] {
            imsg_set_app_name("t");
            imsg_print(IMSG_ERROR_NOPREFIX, "--\n", -1);  // the calls before are the core's
            void *p = stg_malloc(5);
            void *q = stg_realloc(p, 300);
            char *s = stg_strdup("ab");
            stg_free(q);
            stg_free(nullptr);
            report(hex(p) + " " + hex(q) + " " + hex(s));
            return 0;
        },
        kstest::env(kTraced));
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    ASSERT_NE(r.err.find("allocated (size 2)"), std::string::npos) << "the name's copy is traced";
    std::string calls = r.err.substr(r.err.find("--\n") + 3);
    char p[32], q[32], s[32];
    ASSERT_EQ(std::sscanf(r.report.c_str(), "%31s %31s %31s", p, q, s), 3);
    const std::string stamp = R"(>>> \d\d:\d\d:\d\d\.\d\d\d \(t\): \(stg\) )";
    std::regex expected(stamp + "Heap block " + p + R"(: allocated \(size 5\)\.\n)" + stamp +
                        "Heap block " + p + ": reallocated as " + q + R"(: \(size 300\)\.\n)" +
                        stamp + "Heap block " + s + R"(: allocated \(size 3\)\.\n)" + stamp +
                        "Heap block " + q + R"(: freeing block\.\n)" + stamp +
                        R"(Heap block 0x00000000: freeing block\.\n)");
    EXPECT_TRUE(std::regex_match(calls, expected)) << r.err;
}

// The mode is that of the first allocation: changing the trace settings
// later changes the tracing of calls, never how a live block is freed.
TEST(StgHeap, ModeIsFixedByTheFirstAllocation)
{
    // Checked first, then the settings say plain: the block is still freed
    // as a checked one, so its overwritten guard is reported.
    auto r = run_in_child(
        [] {
            imsg_set_app_name("t");
            auto p = static_cast<unsigned char *>(stg_malloc(5));
            p[5] = 0;
            imsg_set_trace_verbosity(0);
            auto q = static_cast<unsigned char *>(stg_malloc(5));
            if (header_of(q) != 5)
                report("second block not checked|");
            stg_free(p);
            stg_free(q);
            return 0;
        },
        kstest::env(kChecked));
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.report, "");
    EXPECT_NE(r.err.find("end overwritten"), std::string::npos) << describe(r);

    // Plain first, then the settings say checked: blocks stay plain.
    r = run_in_child(
        [] {
            void *p = stg_malloc(24);
            imsg_set_trace_subsys("ks/stg");
            imsg_set_trace_verbosity(1);
            void *q = stg_realloc(p, 4000);
            stg_free(q);
            std::memset(stg_malloc(8), 0x11, 8);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "");
}

// A size whose block does not fit in a size_t is a failure like any other,
// never a small block filled past its end.
TEST(StgHeap, UnrepresentableSizesFail)
{
    auto r = run_in_child(
        [] {
            imsg_set_app_name("t");
            auto p = static_cast<char *>(stg_malloc(3));
            std::memcpy(p, "ab", 3);
            int failures = 0;
            for (size_t size : {SIZE_MAX, SIZE_MAX - 3, SIZE_MAX - kHeader - 8, SIZE_MAX / 2 * 2}) {
                errno = 0;
                if (stg_malloc(size) == nullptr && errno == ENOMEM)
                    failures++;
                errno = 0;
                if (stg_realloc(p, size) == nullptr && errno == ENOMEM)
                    failures++;
            }
            if (std::strcmp(p, "ab") != 0)
                report("block changed by a failed realloc|");
            stg_free(p);
            return failures;
        },
        kstest::env(kChecked));
    EXPECT_EQ(r.exit_code, 8) << describe(r);
    EXPECT_EQ(r.report, "");
    std::string line = "t: Error: No more memory available.\n";
    std::string all;
    for (int i = 0; i < 8; i++)
        all += line;
    EXPECT_EQ(r.err, all);
}

// Real exhaustion: the address space is limited so that the system
// allocator fails. AddressSanitizer reserves terabytes of address space and
// aborts instead of returning null, so the sanitizer build skips this case;
// the optimised build runs it.
TEST(StgHeap, RealOutOfMemoryReturnsNullAndKeepsTheBlock)
{
    if (kstest::kUnderAsan)
        GTEST_SKIP() << "AddressSanitizer's allocator aborts on exhaustion";
    for (const auto &settings : {std::vector<std::string>{}, kChecked}) {
        auto r = run_in_child(
            [] {
                imsg_set_app_name("t");
                auto p = static_cast<char *>(stg_malloc(100));
                std::strcpy(p, "kept");
                stg_area_t *area = stg_create_area(1000);
                if (area == STG_AREA_NULL)
                    return 10;
                if (!kstest::limit_address_space(rlim_t{64} << 20))
                    return 11;
                const size_t big = size_t{1} << 30;
                int failures = 0;
                errno = 0;
                if (stg_malloc(big) == nullptr && errno == ENOMEM)
                    failures++;
                errno = 0;
                if (stg_realloc(p, big) == nullptr && errno == ENOMEM)
                    failures++;
                errno = 0;
                if (stg_alloc(area, big) == nullptr && errno == ENOMEM)
                    failures++;
                if (std::strcmp(p, "kept") != 0)
                    report("block lost|");
                // Small requests still work afterwards.
                void *q = stg_alloc(area, 64);
                char *s = stg_strdup("after");
                if (q == nullptr || s == nullptr)
                    report("small requests fail|");
                stg_free(s);
                stg_free(p);
                stg_delete_area(&area);
                return failures;
            },
            kstest::env(settings));
        EXPECT_EQ(r.exit_code, 3) << describe(r);
        EXPECT_EQ(r.report, "");
        EXPECT_EQ(r.err, "t: Error: No more memory available.\n"
                         "t: Error: No more memory available.\n"
                         "t: Error: No more memory available.\n");
    }
}

}  // namespace
