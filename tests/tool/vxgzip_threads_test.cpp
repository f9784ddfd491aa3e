// vxgzip with VXGZIP_THREADS, run as a real process: the setting itself,
// the member it writes (the same bytes for every thread count, at every
// level and block boundary, and what gzip accepts), one member per operand,
// an input past 4 GiB, and the threads that 0 takes from the affinity mask.
// The command's other behaviour under the setting (signals, overwriting,
// permissions, full and failing disks) is vxgzip_test run again with it.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "gzip_peer.h"
#include "gzstream.h"
#include "parallel_member.h"
#include "run.h"

namespace {

using namespace testsupport;
using testsupport::random_data;  // not glibc's struct of that name

const std::string kVxgzip = VXGZIP_PATH;
constexpr size_t kBlock = 128 * 1024;

// glibc's putenv removes a setting given without "=": the run goes without
// VXGZIP_THREADS whatever the test's own environment holds.
const std::string kUnset = "VXGZIP_THREADS";

std::string threads(const std::string &value)
{
    return "VXGZIP_THREADS=" + value;
}

class VxgzipThreads : public ::testing::Test {
protected:
    TempDir dir;

    RunResult vx(std::vector<std::string> args, const std::string &setting,
                 const std::string &input = "")
    {
        args.insert(args.begin(), kVxgzip);
        RunOptions o;
        o.cwd = dir.path();
        o.env = {setting};
        o.input = input;
        o.timeout_seconds = 300;
        return run(args, o);
    }

    std::string path(const std::string &name) const { return dir / name; }
    void put(const std::string &name, const std::string &data) { write_file(path(name), data); }
    std::string get(const std::string &name) const { return read_file(path(name)); }
    bool has(const std::string &name) const { return exists(path(name)); }
};

// Data whose blocks differ from each other: text, then incompressible, so
// that a block deflated with the wrong dictionary or out of place shows.
std::string mixed(size_t size, unsigned seed)
{
    std::string d = text_data(size / 2, seed) + random_data(size / 4, seed) + text_data(size, seed);
    d.resize(size);
    return d;
}

TEST_F(VxgzipThreads, BadSettingStopsTheRunBeforeAnyFile)
{
    const char *bad[] = {
        "abc", "-1", "+2", " 2", "2 ", "2k", "0x4", "1025", "99999999999999999999999"};
    put("in", "kept as it is");
    put("in.gz", "not read either");
    for (const char *value : bad) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"in"}, {"-c", "in"}, {"-d", "in.gz"}, {}}) {
            SCOPED_TRACE(std::string(value) + (args.empty() ? " filter" : " " + args[0]));
            RunResult r = vx(args, threads(value), "filter input");
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, kVxgzip + ": VXGZIP_THREADS=" + value +
                                 ": not a thread count (1 to 1024, or 0 for all processors)\n");
            EXPECT_EQ(get("in"), "kept as it is");
            EXPECT_EQ(get("in.gz"), "not read either");
        }
    }
    // -h and -V answer at once, as they do whatever follows them.
    EXPECT_EQ(vx({"-h"}, threads("abc")).exit_code, 0);
}

TEST_F(VxgzipThreads, UnsetEmptyAndOneKeepTheSingleThreadedBytes)
{
    const std::string data = mixed(5 * kBlock + 77, 1);
    put("ref", data);
    vxgz::gzFile g = vxgz::gzopen(path("ref.gz").c_str(), "wb6");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(vxgz::gzwrite(g, data.data(), static_cast<unsigned>(data.size())),
              static_cast<int>(data.size()));
    ASSERT_EQ(vxgz::gzclose(g), Z_OK);
    const std::string single = get("ref.gz");
    unlink(path("ref.gz").c_str());

    for (const std::string &setting : {kUnset, threads(""), threads("1")}) {
        SCOPED_TRACE(setting);
        put("ref", data);
        RunResult r = vx({"ref"}, setting);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(get("ref.gz") == single);
        unlink(path("ref.gz").c_str());
    }
    // Any other count writes the parallel layout, the same for all.
    for (const char *count : {"2", "3", "15", "0", "1024", "0002"}) {
        SCOPED_TRACE(count);
        put("ref", data);
        RunResult r = vx({"ref"}, threads(count));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(get("ref.gz") == parallel_member("ref", data, 6));
        unlink(path("ref.gz").c_str());
    }
}

TEST_F(VxgzipThreads, BlockBoundariesAtEveryLevel)
{
    // Empty, tiny, and one, two and three blocks exactly, a byte short and
    // a byte more.
    std::vector<size_t> sizes = {0, 1};
    for (size_t blocks = 1; blocks <= 3; blocks++)
        for (size_t size : {blocks * kBlock - 1, blocks * kBlock, blocks * kBlock + 1})
            sizes.push_back(size);
    const std::string data = mixed(3 * kBlock + 1, 2);
    for (size_t size : sizes) {
        const std::string input = data.substr(0, size);
        for (int level = 1; level <= 9; level++) {
            const std::string option = {'-', static_cast<char>('0' + level)};
            SCOPED_TRACE("size " + std::to_string(size) + ", " + option);
            const std::string want = parallel_member("<fd:1>", input, level);
            for (const char *count : {"2", "15"}) {
                RunResult r = vx({option}, threads(count), input);
                ASSERT_EQ(r.exit_code, 0) << r.err;
                EXPECT_TRUE(r.out == want) << count << " threads";
                put("member.gz", r.out);
            }
            expect_gzip_restores(path("member.gz"), input);
        }
    }
}

TEST_F(VxgzipThreads, EachOperandIsAMemberOfItsOwn)
{
    const std::string a = mixed(4 * kBlock + 3, 3), b, c = "tiny";
    put("a", a);
    put("b", b);
    put("c", c);
    RunResult r = vx({"-9", "-c", "a", "b", "c"}, threads("3"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out == parallel_member("<fd:1>", a, 9) + parallel_member("<fd:1>", b, 9) +
                             parallel_member("<fd:1>", c, 9));
    put("abc.gz", r.out);
    expect_gzip_restores(path("abc.gz"), a + b + c);
    EXPECT_TRUE(has("a") && has("b") && has("c"));

    r = vx({"a", "b", "c"}, threads("3"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(has("a") || has("b") || has("c"));
    EXPECT_TRUE(get("a.gz") == parallel_member("a", a, 6));
    EXPECT_TRUE(get("b.gz") == parallel_member("b", b, 6));
    EXPECT_TRUE(get("c.gz") == parallel_member("c", c, 6));
}

TEST_F(VxgzipThreads, InputPastFourGigabytes)
{
    // A sparse file: the data costs no disk, and its length and CRC-32 in
    // the trailer must wrap at 2^32. Written bytes at the start, across the
    // 4 GiB mark and at the end tell a skipped or repeated block apart from
    // the zeros. gzip judges the trailer; cmp the data.
    const off_t size = (off_t{4} << 30) + 3 * kBlock + 5;
    const std::string big = path("big");
    int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    const struct {
        off_t at;
        std::string text;
    } marks[] = {{0, "start"}, {(off_t{4} << 30) - 3, "across"}, {size - 3, "end"}};
    for (const auto &m : marks)
        ASSERT_EQ(pwrite(fd, m.text.data(), m.text.size(), m.at),
                  static_cast<ssize_t>(m.text.size()));
    ASSERT_EQ(close(fd), 0);

    RunOptions o;
    o.cwd = dir.path();
    o.env = {threads("2")};
    o.timeout_seconds = 900;
    RunResult r = run({"/bin/sh", "-c",
                       "{ \"$0\" -1 < big || echo vxgzip failed >&2; } |"
                       "{ gzip -dc || echo gzip failed >&2; } | cmp - big",
                       kVxgzip},
                      o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
}

// The threads of the running process pid.
int task_count(int pid)
{
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (d == nullptr)
        return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

TEST_F(VxgzipThreads, ZeroTakesAThreadPerProcessorOfTheAffinityMask)
{
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE && cpus.size() < 3; i++)
        if (CPU_ISSET(i, &own))
            cpus.push_back(i);
    // Long enough at level 9 that every thread is started and the run is
    // still going when it is looked at.
    put("large", random_data(64 << 20, 5));

    // The threads of a run on the first n processors, midway.
    auto threads_midway = [&](size_t n, const std::string &setting) {
        std::string list;
        for (size_t i = 0; i < n; i++) {
            if (i != 0)
                list += ',';
            list += std::to_string(cpus[i]);
        }
        unlink(path("large.gz").c_str());  // the last round's must not pass for this one's
        RunOptions o;
        o.cwd = dir.path();
        o.env = {setting};
        o.stdin_path = path("large");
        o.stdout_path = path("large.gz");
        // taskset execs the command in its place: the pid stays.
        Spawned child = spawn({"/usr/bin/taskset", "-c", list, kVxgzip, "-9"}, o);
        bool grown = false;
        for (int i = 0; i < 30000 && !grown; i++) {
            struct stat st;
            grown = stat(path("large.gz").c_str(), &st) == 0 && st.st_size >= (1 << 20);
            if (!grown)
                usleep(2000);
        }
        kill(child.pid, SIGSTOP);
        int status;
        bool stopped = waitpid(child.pid, &status, WUNTRACED) == child.pid && WIFSTOPPED(status);
        int count = grown && stopped ? task_count(child.pid) : -1;
        kill(child.pid, SIGKILL);
        kill(child.pid, SIGCONT);
        wait_for(child);
        return count;
    };

    // Beside the pool, a run has the command's own thread and whatever the
    // build adds (a sanitizer's, once there are threads): two threads asked
    // for by count tell how many that is. 0 gives one per processor.
    const int base = threads_midway(1, threads("2")) - 2;
    ASSERT_GE(base, 1) << "the run ended before it was looked at";
    for (size_t n = 1; n <= cpus.size(); n++)
        EXPECT_EQ(threads_midway(n, threads("0")), base + static_cast<int>(n))
            << n << " processors";
}

}  // namespace
