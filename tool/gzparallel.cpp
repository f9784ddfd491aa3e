// The parallel gzip write stream: how the blocks move between the writing
// thread and the pool.
//
// Blocks are numbered from 0 in the order of the data; block n lives in
// slot n % slots. The writing thread fills block `fill`; every block before
// it has been handed to the pool and is waiting, being deflated or done,
// and the blocks go out in order from `written` on. A slot is filled again
// only after its block has been written, so at most `slots` blocks are in
// flight: with 15 threads 32 of them, each 160 KiB of input (dictionary and
// data) and about 128 KiB of output, some 9 MiB whatever the input's size.
//
// Lock order: there is one mutex. It guards `handed`, `taken`, `stop` and
// each block's `done` and `status`; the rest of a block belongs to the
// writing thread until it is handed over, to the thread that took it until
// it is done, and to the writing thread again after that. The mutex orders
// each of those hand-overs.
#include "gzparallel.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fdio.h"
#include "gzstream.h"

namespace vxgz {

namespace {

constexpr size_t kDictSize = 32 * 1024;  // deflate's window: all a block may refer back to
constexpr size_t kInSize = kDictSize + kGzpBlockSize;

struct Block {
    // The up to 32 KiB of data before the block, ending at kDictSize, and
    // then the block's own data from kDictSize on.
    std::unique_ptr<unsigned char[]> in;
    size_t dict_len = 0;
    size_t len = 0;
    bool last = false;  // deflated with Z_FINISH, and the trailer follows it
    std::unique_ptr<unsigned char[]> out;
    size_t out_size = 0;
    size_t out_len = 0;
    uLong crc = 0;      // of the block's data alone
    int status = Z_OK;  // guarded: the deflate's result
    bool done = false;  // guarded: out, out_len, crc and status are final
};

}  // namespace

struct gzp_stream {
    int fd = -1;
    std::string name;
    int level = 0;
    size_t threads = 0;
    std::vector<unsigned char> header;
    std::vector<Block> slots;
    std::vector<std::thread> pool;

    std::mutex mutex;
    std::condition_variable work;  // a block was handed over, or stop
    std::condition_variable done;  // a block is done
    uint64_t handed = 0;           // guarded: blocks handed to the pool
    uint64_t taken = 0;            // guarded: blocks a thread has taken
    bool stop = false;             // guarded: the threads are to end

    // The writing thread's own.
    uint64_t fill = 0;     // the block being filled
    uint64_t written = 0;  // the first block not yet written
    bool data_ended = false;
    uLong crc = 0;       // of the data written so far
    uint64_t total = 0;  // bytes of data written so far
    int status = Z_OK;
    std::string msg;  // the last text of gzp_error
};

namespace {

Block &slot(gzp_stream *s, uint64_t n)
{
    return s->slots[n % s->slots.size()];
}

// Room for a block's output: compressBound covers data that does not
// compress (stored blocks), the margin the sync flush's empty stored block.
size_t out_size()
{
    return compressBound(kGzpBlockSize) + 64;
}

// Gives the slot its buffers on first use. False without memory.
bool equip(Block &b)
{
    if (!b.in)
        b.in.reset(new (std::nothrow) unsigned char[kInSize]);
    if (!b.out) {
        b.out.reset(new (std::nothrow) unsigned char[out_size()]);
        b.out_size = b.out ? out_size() : 0;
    }
    return b.in && b.out;
}

// Deflates one block on zs, a stream of the level that is reset here: the
// output depends on the block, its dictionary and the level only.
int deflate_block(z_stream *zs, Block &b)
{
    int err = deflateReset(zs);
    if (err == Z_OK && b.dict_len != 0)
        err = deflateSetDictionary(zs, b.in.get() + kDictSize - b.dict_len,
                                   static_cast<uInt>(b.dict_len));
    if (err != Z_OK)
        return err;
    unsigned char *data = b.in.get() + kDictSize;
    zs->next_in = data;
    zs->avail_in = static_cast<uInt>(b.len);
    zs->next_out = b.out.get();
    zs->avail_out = static_cast<uInt>(b.out_size);
    const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        err = deflate(zs, flush);
        if (err != Z_OK && err != Z_STREAM_END)
            return err;
        bool complete = flush == Z_FINISH ? err == Z_STREAM_END : zs->avail_out != 0;
        if (complete)
            break;
        // Not met with the bound above; kept so that no output is ever cut.
        size_t used = b.out_size - zs->avail_out;
        size_t bigger = b.out_size * 2;
        std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[bigger]);
        if (!grown)
            return Z_MEM_ERROR;
        std::memcpy(grown.get(), b.out.get(), used);
        b.out = std::move(grown);
        b.out_size = bigger;
        zs->next_out = b.out.get() + used;
        zs->avail_out = static_cast<uInt>(bigger - used);
    }
    b.out_len = b.out_size - zs->avail_out;
    b.crc = crc32(0L, data, static_cast<uInt>(b.len));
    return Z_OK;
}

// A thread of the pool: takes the blocks in order and deflates each. Locks
// and waits on a valid mutex do not throw, and nothing else here does.
void worker(gzp_stream *s) noexcept
{
    z_stream zs = {};
    const int init = deflateInit2(&zs, s->level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::unique_lock lock(s->mutex);
    for (;;) {
        s->work.wait(lock, [s] { return s->stop || s->taken < s->handed; });
        if (s->stop)
            break;
        Block &b = slot(s, s->taken++);
        lock.unlock();
        int status = init == Z_OK ? deflate_block(&zs, b) : init;
        lock.lock();
        b.status = status;
        b.done = true;
        s->done.notify_one();  // the writing thread is the only one that waits for it
    }
    lock.unlock();
    if (init == Z_OK)
        deflateEnd(&zs);
}

// Starts one more thread of the pool, with every signal blocked: the
// command's cleanup on a signal must run on its own thread. False when the
// system has no thread to give.
bool start_worker(gzp_stream *s)
{
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    bool started = true;
    try {
        s->pool.emplace_back(worker, s);
    } catch (...) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return started;
}

void stop_pool(gzp_stream *s)
{
    {
        std::lock_guard lock(s->mutex);
        s->stop = true;
    }
    s->work.notify_all();
    for (std::thread &t : s->pool)
        t.join();
    s->pool.clear();
}

// Records the first error; the threads stop at once, as the run ends.
bool fail(gzp_stream *s, int status)
{
    if (s->status == Z_OK)
        s->status = status;
    stop_pool(s);
    return false;
}

// Hands block `fill` to the pool. A thread is started for each of the first
// blocks, up to the thread count: a small input starts few.
bool hand_over(gzp_stream *s, bool last)
{
    slot(s, s->fill).last = last;
    {
        std::lock_guard lock(s->mutex);
        slot(s, s->fill).done = false;
        s->handed = s->fill + 1;
    }
    s->work.notify_one();
    s->fill++;
    if (s->pool.size() < s->threads && s->pool.size() < s->fill && !start_worker(s) &&
        s->pool.empty())
        return fail(s, Z_MEM_ERROR);
    return true;
}

bool write_out(gzp_stream *s, const void *p, size_t n)
{
    return write_all(s->fd, p, n) || fail(s, Z_ERRNO);
}

// Writes block `written` once it is done: with wait, after waiting for it;
// without, only if it is done already. The first block brings the header,
// the last one the trailer. False when it was not done or on an error.
bool write_next(gzp_stream *s, bool wait)
{
    Block &b = slot(s, s->written);
    int status;
    {
        std::unique_lock lock(s->mutex);
        if (wait)
            s->done.wait(lock, [&b] { return b.done; });
        else if (!b.done)
            return false;
        status = b.status;
    }
    if (status != Z_OK)
        return fail(s, status);
    if (s->written == 0 && !write_out(s, s->header.data(), s->header.size()))
        return false;
    if (!write_out(s, b.out.get(), b.out_len))
        return false;
    s->crc = crc32_combine(s->crc, b.crc, static_cast<z_off_t>(b.len));
    s->total += b.len;
    s->written++;
    if (b.last) {
        unsigned char trailer[8];
        for (int i = 0; i < 4; i++) {
            trailer[i] = static_cast<unsigned char>(s->crc >> (8 * i));
            trailer[4 + i] = static_cast<unsigned char>(s->total >> (8 * i));
        }
        return write_out(s, trailer, sizeof trailer);
    }
    return true;
}

// The block being filled is full and more data comes: it goes to the pool,
// and the next one starts in a slot of its own, with the full one's last
// 32 KiB as its dictionary. When every slot is in flight, the oldest block
// is waited for and written first; finished blocks go out as they come.
bool next_block(gzp_stream *s)
{
    while (s->fill + 1 - s->written >= s->slots.size())
        if (!write_next(s, true))
            return false;
    Block &next = slot(s, s->fill + 1);
    if (!equip(next))
        return fail(s, Z_MEM_ERROR);
    const Block &full = slot(s, s->fill);
    std::memcpy(next.in.get(), full.in.get() + kInSize - kDictSize, kDictSize);
    next.dict_len = kDictSize;
    next.len = 0;
    if (!hand_over(s, false))
        return false;
    while (s->written < s->fill && write_next(s, false)) {
    }
    return s->status == Z_OK;
}

}  // namespace

gzpFile gzp_open(int fd, const char *name, int level, int threads)
{
    if (fd < 0 || name == nullptr || level < 0 || level > 9 || threads < 1 ||
        threads > kGzpMaxThreads) {
        errno = EINVAL;
        return nullptr;
    }
    std::unique_ptr<gzp_stream> s(new (std::nothrow) gzp_stream);
    if (!s) {
        errno = ENOMEM;
        return nullptr;
    }
    try {
        s->fd = fd;
        s->name = name;
        s->level = level;
        s->threads = static_cast<size_t>(threads);
        s->header.resize(gz_header(name, nullptr, 0));
        gz_header(name, s->header.data(), s->header.size());
        // Twice the threads: while the oldest block is still being deflated,
        // the other threads have the next ones to go on with.
        s->slots.resize(2 * s->threads + 2);
        s->pool.reserve(s->threads);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!equip(s->slots[0])) {
        errno = ENOMEM;
        return nullptr;
    }
    s->crc = crc32(0L, Z_NULL, 0);
    return s.release();
}

int gzp_write(gzpFile s, const void *buf, unsigned len)
{
    if (s == nullptr || s->data_ended)
        return Z_STREAM_ERROR;
    const auto *p = static_cast<const unsigned char *>(buf);
    size_t left = len;
    while (left > 0 && s->status == Z_OK) {
        if (slot(s, s->fill).len == kGzpBlockSize && !next_block(s))
            break;
        Block &b = slot(s, s->fill);
        size_t n = std::min(left, kGzpBlockSize - b.len);
        std::memcpy(b.in.get() + kDictSize + b.len, p, n);
        b.len += n;
        p += n;
        left -= n;
    }
    return static_cast<int>(len - left);
}

int gzp_end_data(gzpFile s)
{
    if (s == nullptr)
        return Z_STREAM_ERROR;
    if (s->data_ended || s->status != Z_OK)
        return s->status;
    s->data_ended = true;
    // The block being filled is the last one, empty only when the data is.
    if (!hand_over(s, true))
        return s->status;
    while (s->written + 1 < s->fill)
        if (!write_next(s, true))
            return s->status;
    return Z_OK;
}

int gzp_close(gzpFile s)
{
    if (s == nullptr)
        return Z_STREAM_ERROR;
    int err = gzp_end_data(s);
    if (err == Z_OK && !write_next(s, true))
        err = s->status;
    stop_pool(s);
    // Linux has released the descriptor even when close reports EINTR.
    if (close(s->fd) != 0 && errno != EINTR && err == Z_OK)
        err = Z_ERRNO;
    delete s;
    return err;
}

void gzp_abort(gzpFile s)
{
    if (s == nullptr)
        return;
    int saved = errno;
    stop_pool(s);
    close(s->fd);
    delete s;
    errno = saved;
}

const char *gzp_error(gzpFile s, int *errnum)
{
    int status = s == nullptr ? Z_STREAM_ERROR : s->status;
    if (errnum != nullptr)
        *errnum = status;
    if (s == nullptr)
        return zError(Z_STREAM_ERROR);
    if (status == Z_OK)
        return "";
    try {
        s->msg = s->name + ": " + zError(status);
    } catch (const std::bad_alloc &) {
        return zError(Z_MEM_ERROR);
    }
    return s->msg.c_str();
}

}  // namespace vxgz
