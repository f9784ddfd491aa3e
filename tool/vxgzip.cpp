// vxgzip: compresses files or standard input into the gzip format, and
// decompresses gzip data (and, on standard input, .Z data).
//
//   vxgzip [-c] [-d] [-f] [-h] [-V] [-1 ... -9] [file ...]
//
// Without file operands it is a filter; with them, each name becomes
// name.gz (or name.gz becomes name with -d) and the input is removed after
// success. Every failure prints a message and exits with status 1.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fdio.h"
#include "gzparallel.h"
#include "gzstream.h"
#include "lzw.h"

// Inside the namespace of the stream layer, so that an unqualified gzopen
// or gzread can only mean ours, never zlib's function of the same name.
namespace vxgz {
namespace {

constexpr size_t kCopySize = 16384;
// Decoded output goes to write(2) in slices of up to this many bytes.
constexpr unsigned kDirectSize = 1u << 20;
constexpr size_t kNameSize = 1024;  // derived names: at most 1023 bytes
constexpr const char *kZlibVersion = "1.2.2.f-Velden";
constexpr const char *kStdoutName = "<fd:1>";

const char *prog;
bool outfile_stdout;   // -c
bool force_overwrite;  // -f
char outmode[4] = "wb6";
// The threads of the parallel stream that compression runs on, from
// VXGZIP_THREADS; 0 compresses through the stream layer on this thread.
int compress_threads = 0;
unsigned char copy_buf[kCopySize];

// The output file being written, which a signal must remove. A lock-free
// atomic so that the handler reads either the old or the new value whole.
std::atomic<const char *> outfile_pname{nullptr};
static_assert(std::atomic<const char *>::is_always_lock_free);

constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// write(2) of a whole text, for the signal handler's use too. A failure
// leaves nothing to report it on.
void write_text(int fd, const char *text)
{
    write_all(fd, text, std::strlen(text));
}

// Removes path; a failure other than its absence is a warning. Uses only
// async-signal-safe calls: the signal handler calls it.
void cleanup_file(const char *path)
{
    int saved = errno;
    if (unlink(path) < 0 && errno != ENOENT) {
        write_text(2, prog);
        write_text(2, ": can't unlink ");
        write_text(2, path);
        write_text(2, "\n");
    }
    errno = saved;
}

void cleanup_handler(int)
{
    const char *path = outfile_pname.load();
    if (path != nullptr)
        cleanup_file(path);
    _exit(1);
}

void block_cleanup_signals(sigset_t *saved)
{
    sigset_t block;
    sigemptyset(&block);
    for (int sig : kCleanupSignals)
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, saved);
}

// Ends the run with status 1 after an error. The output file being written
// goes first, as on a signal: a cut output under the real name passes for
// the real thing, and a second try would stop at it as "already exists".
// The input is always kept.
[[noreturn]] void die()
{
    // No signal while the record is taken: its handler would find none and
    // leave the file behind.
    block_cleanup_signals(nullptr);
    const char *path = outfile_pname.exchange(nullptr);
    if (path != nullptr)
        cleanup_file(path);
    std::exit(1);
}

[[noreturn]] void fail(const char *msg)
{
    std::fprintf(stderr, "%s: %s\n", prog, msg);
    die();
}

[[noreturn]] void fail_errno(const char *prefix)
{
    std::perror(prefix);
    die();
}

void install_cleanup_handler()
{
    struct sigaction sa = {};
    sa.sa_handler = cleanup_handler;
    sigemptyset(&sa.sa_mask);
    for (int sig : kCleanupSignals)
        sigaddset(&sa.sa_mask, sig);  // one cleanup at a time
    // A signal ignored when the run began stays ignored: nohup, or a shell
    // that starts a job in the background without job control, asks for
    // the run to go on whatever that signal does elsewhere.
    for (int sig : kCleanupSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &sa, nullptr);
    }
}

// Refuses the operand whose input is at path, before anything is created.
[[noreturn]] void fail_input(const char *path, const char *why)
{
    std::fprintf(stderr, "%s: %s: %s\n", prog, path, why);
    die();
}

[[noreturn]] void fail_exists(const char *path)
{
    std::fprintf(stderr, "%s: %s already exists\n", prog, path);
    die();
}

// Opens the input of a file operand. An input that is to be replaced by its
// output must be a regular file: a device, a FIFO, a socket or a directory
// would be removed after its contents (or nothing) had been read, and
// /dev/null removed by root is lost to every program. It is opened without
// blocking, so that a FIFO with no writer is refused instead of holding the
// run, and its kind is taken from the descriptor, not from the name that
// another process may change in between. A symbolic link is taken only
// with -f: root compressing a link that a user planted would give that user
// the contents of the link's target. With -c, which removes nothing, any
// input that can be read is read, links followed. Fills *st from the
// descriptor (not with -c). Returns the descriptor, or -1 with errno from
// the open; a refused input ends the run.
int open_input(const char *path, struct stat *st)
{
    if (outfile_stdout)
        return open(path, O_RDONLY | O_CLOEXEC);

    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (!force_overwrite)
        flags |= O_NOFOLLOW;
    int fd = open(path, flags);
    if (fd < 0) {
        // A link (ELOOP) and a socket (ENXIO) end at the open; anything
        // that is not a regular file is named for what it is.
        int open_errno = errno;
        struct stat named;
        int found = force_overwrite ? stat(path, &named) : lstat(path, &named);
        if (found == 0 && S_ISLNK(named.st_mode))
            fail_input(path, "is a symbolic link");
        if (found == 0 && !S_ISREG(named.st_mode))
            fail_input(path, "not a regular file");
        errno = open_errno;
        return -1;
    }
    if (fstat(fd, st) != 0) {
        int fstat_errno = errno;
        close(fd);
        errno = fstat_errno;
        return -1;
    }
    if (!S_ISREG(st->st_mode))
        fail_input(path, "not a regular file");
    // A regular file never blocks; the flag only kept the open from waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Creates the output file exclusively and records it for cleanup. An
// existing name (a dangling symbolic link too) stops the run, unless -f
// removes it first; the exclusive creation makes the check and the
// creation one step and never writes through a link. The file stays
// private (0600) while it is written: its own permissions come with the
// rest of the input's attributes once it is complete (keep_attributes).
// Returns the descriptor, or -1 with errno.
int prepare_output(const char *path)
{
    if (force_overwrite)
        unlink(path);  // when this fails, so does the creation, which reports it
    install_cleanup_handler();

    // No signal between the creation and the record: the handler would
    // leave the file behind, or remove a file that is not ours.
    sigset_t saved;
    block_cleanup_signals(&saved);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int open_errno = errno;
    if (fd >= 0)
        outfile_pname.store(path);
    sigprocmask(SIG_SETMASK, &saved, nullptr);

    if (fd < 0 && open_errno == EEXIST)
        fail_exists(path);
    errno = open_errno;
    return fd;
}

// Builds prefix + suffix into a derived-name buffer; a name that does not
// fit stops the run before anything is created or removed.
void derive_name(char (&out)[kNameSize], const char *operand, size_t keep, const char *suffix)
{
    int n = std::snprintf(out, sizeof out, "%.*s%s", static_cast<int>(keep), operand, suffix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof out)
        fail_input(operand, "name too long");
}

// A descriptor of standard output that a stream may close: with -c and
// several operands, standard output stays open for the next one.
int dup_stdout()
{
    int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        fail_errno("stdout");
    return fd;
}

// A second descriptor of the output, on which its attributes are set after
// the stream that owns the first has written the last byte and closed it.
int keep_output_fd(int fd, const char *path)
{
    int kept = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (kept < 0)
        fail_errno(path);
    return kept;
}

// Gives the complete output at fd the input's attributes, as users of gzip
// tools expect them to travel with the data: root compressing a user's 0600
// file leaves that user a file of their own, and a file expanded a year
// after it was compressed keeps its date. The owner and group come first,
// since a change of owner clears the set-id bits. Where the owner can't be
// given (an ordinary user's run), ours stay, and the set-id bits go: they
// would lend our identity to whoever runs the file. The permission bits
// are then exactly the input's, not narrowed by our umask; the times come
// last, after the last write. Closes fd; a failure ends the run, which
// removes the output.
void keep_attributes(int fd, const char *path, const struct stat &st)
{
    mode_t perms = st.st_mode & 07777;
    if (fchown(fd, st.st_uid, st.st_gid) != 0)
        perms &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (fchmod(fd, perms) != 0 || futimens(fd, times) != 0)
        fail_errno(path);
    // Linux has released the descriptor even when close reports EINTR.
    if (close(fd) != 0 && errno != EINTR)
        fail_errno(path);
}

// The end of an operand whose output is complete and closed: the output
// takes the input's attributes while the record still names it (a failure
// removes it), and the input goes only then.
void finish_operand(int kept_fd, const char *outfile, const struct stat &st, const char *input)
{
    keep_attributes(kept_fd, outfile, st);
    outfile_pname.store(nullptr);
    cleanup_file(input);
}

void gz_compress(FILE *in, gzFile out)
{
    for (;;) {
        size_t len = std::fread(copy_buf, 1, sizeof copy_buf, in);
        if (std::ferror(in))
            fail_errno("fread");
        if (len == 0)
            break;
        if (gzwrite(out, copy_buf, static_cast<unsigned>(len)) != static_cast<int>(len)) {
            int err;
            fail(gzerror(out, &err));
        }
    }
    std::fclose(in);
    if (gzclose(out) != Z_OK)
        fail("failed gzclose");
}

// As gz_compress, on the parallel stream. Every block but the last is
// written before the close, as the single stream writes all but its last
// pieces from gzwrite: a full disk reads the same on both.
void gzp_compress(FILE *in, gzpFile out)
{
    for (;;) {
        size_t len = std::fread(copy_buf, 1, sizeof copy_buf, in);
        if (std::ferror(in)) {
            gzp_abort(out);  // the threads end before the message; errno is kept
            fail_errno("fread");
        }
        if (len == 0)
            break;
        if (gzp_write(out, copy_buf, static_cast<unsigned>(len)) != static_cast<int>(len)) {
            int err;
            fail(gzp_error(out, &err));
        }
    }
    std::fclose(in);
    if (gzp_end_data(out) != Z_OK) {
        int err;
        fail(gzp_error(out, &err));
    }
    if (gzp_close(out) != Z_OK)
        fail("failed gzclose");
}

// Compresses in into a member on fd named name, on the parallel stream when
// VXGZIP_THREADS asks for it, else through the stream layer. False when the
// stream can't be opened (fd is then still open); the data's errors end the
// run.
bool compress_to(FILE *in, int fd, const char *name, const char *mode)
{
    if (compress_threads > 0) {
        gzpFile out = gzp_open(fd, name, mode[2] - '0', compress_threads);
        if (out == nullptr)
            return false;
        gzp_compress(in, out);
        return true;
    }
    gzFile out = gzdopen_as(fd, name, mode);
    if (out == nullptr)
        return false;
    gz_compress(in, out);
    return true;
}

// The decoded output, handed on in the stream's own slices, straight to
// write(2). Where a failed write is reported stays what it was when a 16 KiB
// stdio buffer carried this output, fed in pieces of 16 KiB: a failure in
// the last piece, which went out only at the close, is "failed fclose",
// one before it "failed fwrite". So the bytes that such a buffer would
// still hold are kept back here until more output or the close comes.
struct direct_output {
    int fd;
    uint64_t total;    // handed on so far
    uint64_t written;  // of them, written; the rest is in held
    unsigned char held[kCopySize];
};

// The first bytes of an output of total bytes that had been written before
// the close: every whole 16 KiB piece, but where the output ends on a piece
// boundary, the last piece is written at the close when the count of pieces
// is even (a piece taken into the empty buffer waits there; the next one
// writes both). An output of 16 KiB fails at fwrite, one of 32 KiB at the
// close; one of 20,000 bytes writes 16,384 of them before the close.
uint64_t written_before_close(uint64_t total)
{
    uint64_t pieces = total / kCopySize;
    if (total % kCopySize == 0 && pieces % 2 == 0 && pieces > 0)
        pieces--;
    return pieces * kCopySize;
}

// Hands on n more bytes of output. False when a write fails, with errno.
bool output_put(direct_output *out, const unsigned char *p, size_t n)
{
    uint64_t end = out->total + n;
    uint64_t due = written_before_close(end);  // never less than out->written
    size_t held = static_cast<size_t>(out->total - out->written);
    size_t from_held = static_cast<size_t>(due - out->written < held ? due - out->written : held);
    size_t from_p = static_cast<size_t>(due > out->total ? due - out->total : 0);
    if (!write_all(out->fd, out->held, from_held) || !write_all(out->fd, p, from_p))
        return false;
    std::memmove(out->held, out->held + from_held, held - from_held);
    std::memcpy(out->held + held - from_held, p + from_p, n - from_p);
    out->written = due;
    out->total = end;
    return true;
}

// Writes what is kept back. False when the write fails, with errno.
bool output_flush(direct_output *out)
{
    size_t held = static_cast<size_t>(out->total - out->written);
    out->written = out->total;
    return write_all(out->fd, out->held, held);
}

void gz_uncompress(gzFile in, FILE *out)
{
    // Nothing goes through out's stdio buffer: only its close is used.
    static direct_output output;
    output.fd = fileno(out);
    output.total = output.written = 0;
    for (;;) {
        const void *data;
        int len = gzread_direct(in, &data, kDirectSize);
        if (len < 0) {
            int err;
            std::fprintf(stderr, "%s: %s\n", prog, gzerror(in, &err));
            // What was decoded before the error still goes out, after the
            // message, as a stdio buffer's contents would at the exit.
            output_flush(&output);
            die();
        }
        if (len == 0)
            break;
        if (!output_put(&output, static_cast<const unsigned char *>(data),
                        static_cast<size_t>(len)))
            fail("failed fwrite");
    }
    bool flushed = output_flush(&output);
    if (std::fclose(out) != 0 || !flushed)
        fail("failed fclose");
    if (gzclose(in) != Z_OK)
        fail("failed gzclose");
}

// Decodes .Z data whose two magic bytes were already read from in.
void z_uncompress(FILE *in, FILE *out)
{
    lzw_stream *z = z_open(fileno(in), "r", nullptr, 0, 0, 1);
    if (z == nullptr)
        fail("can't z_open\n");
    int out_fd = fileno(out);
    int len;
    while ((len = zread(z, copy_buf, sizeof copy_buf)) > 0)
        if (!write_all(out_fd, copy_buf, static_cast<size_t>(len)))
            fail("can't write output\n");
    if (len < 0)
        fail("can't zread\n");
    if (z_close(z, nullptr) < 0)
        fail("can't z_close");
}

void file_compress(const char *name, const char *mode)
{
    char outfile[kNameSize];
    derive_name(outfile, name, std::strlen(name), ".gz");

    struct stat st;
    int in_fd = open_input(name, &st);
    FILE *in = in_fd >= 0 ? fdopen(in_fd, "rb") : nullptr;
    if (in == nullptr)
        fail_errno(name);

    int fd;
    int kept_fd = -1;
    if (outfile_stdout) {
        fd = dup_stdout();
    } else {
        fd = prepare_output(outfile);
        if (fd >= 0)
            kept_fd = keep_output_fd(fd, outfile);
    }
    if (fd < 0 || !compress_to(in, fd, outfile_stdout ? kStdoutName : outfile, mode)) {
        if (fd >= 0)
            close(fd);
        std::fprintf(stderr, "%s: can't gzopen %s\n", prog, outfile);
        die();
    }
    if (!outfile_stdout)
        finish_operand(kept_fd, outfile, st, name);
}

void file_uncompress(const char *arg)
{
    char buf[kNameSize];
    const char *infile;
    const char *outfile;
    size_t len = std::strlen(arg);
    if (len > 3 && std::strcmp(arg + len - 3, ".gz") == 0) {
        derive_name(buf, arg, len - 3, "");
        infile = arg;
        outfile = buf;
    } else {
        derive_name(buf, arg, len, ".gz");
        infile = buf;
        outfile = arg;
    }

    struct stat st;
    int in_fd = open_input(infile, &st);
    gzFile in = in_fd >= 0 ? gzdopen_as(in_fd, infile, "rb") : nullptr;
    if (in == nullptr) {
        if (in_fd >= 0)
            close(in_fd);
        std::fprintf(stderr, "%s: can't gzopen %s\n", prog, infile);
        die();
    }

    int out_fd = outfile_stdout ? dup_stdout() : prepare_output(outfile);
    int kept_fd = out_fd >= 0 && !outfile_stdout ? keep_output_fd(out_fd, outfile) : -1;
    FILE *out = out_fd >= 0 ? fdopen(out_fd, "wb") : nullptr;
    if (out == nullptr)
        fail_errno(arg);

    gz_uncompress(in, out);
    if (!outfile_stdout)
        finish_operand(kept_fd, outfile, st, infile);
}

// Reads the two magic bytes of standard input; a pipe may deliver them one
// at a time. Returns the number read (2 unless the input ended first).
size_t read_magic(unsigned char (&magic)[2])
{
    size_t got = 0;
    while (got < sizeof magic) {
        ssize_t n = read(0, magic + got, sizeof magic - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

void filter_uncompress()
{
    unsigned char magic[2];
    if (read_magic(magic) != sizeof magic)
        fail("can't read header\n");
    if (magic[0] == 0x1f && magic[1] == 0x9d) {
        z_uncompress(stdin, stdout);
    } else if (magic[0] == 0x1f && magic[1] == 0x8b) {
        gzFile in = gzdopen_gotmagic(0, "rb");
        if (in == nullptr)
            fail("can't gzdopen stdin");
        gz_uncompress(in, stdout);
    } else {
        fail("not in gzip format");
    }
}

void filter_compress()
{
    if (!compress_to(stdin, 1, kStdoutName, outmode))
        fail("can't gzdopen stdout");
}

// Ends a run that only prints a line: status 0 when it reached standard
// output, else its reason and status 1.
int finish_line()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    std::perror("stdout");
    return 1;
}

// The processors this process may run on (at least 1).
int usable_processors()
{
    cpu_set_t set;
    long count = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        count = CPU_COUNT(&set);
    if (count <= 0)  // more processors than a cpu_set_t holds, or no answer
        count = sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<int>(std::clamp(count, 1L, static_cast<long>(kGzpMaxThreads)));
}

// VXGZIP_THREADS: unset, empty or 1 keeps compression on this thread, N
// runs it on N threads, 0 on one per usable processor. The setting is
// looked at before any file is, so that a bad one stops the run with
// nothing touched; a digit string is the only count ("+2", " 2" and "2k"
// are not), so that a typing error is never taken for a number.
void read_threads_setting()
{
    const char *value = std::getenv("VXGZIP_THREADS");
    if (value == nullptr || *value == '\0')
        return;
    long count = 0;
    for (const char *p = value; *p != '\0'; p++) {
        if (*p < '0' || *p > '9' || count > kGzpMaxThreads) {
            count = -1;
            break;
        }
        count = count * 10 + (*p - '0');
    }
    if (count < 0 || count > kGzpMaxThreads) {
        std::fprintf(stderr,
                     "%s: VXGZIP_THREADS=%s: not a thread count (1 to %d, or 0 for all "
                     "processors)\n",
                     prog, value, kGzpMaxThreads);
        std::exit(1);
    }
    if (count == 0)
        compress_threads = usable_processors();
    else if (count > 1)
        compress_threads = static_cast<int>(count);
}

bool is_level(const char *arg)
{
    return arg[0] == '-' && arg[1] >= '1' && arg[1] <= '9' && arg[2] == '\0';
}

int vxgzip_main(int argc, char **argv)
{
    prog = argv[0] != nullptr ? argv[0] : "vxgzip";
    bool uncompress = false;

    int first = 1;
    for (; first < argc; first++) {
        const char *arg = argv[first];
        if (std::strcmp(arg, "-d") == 0) {
            uncompress = true;
        } else if (std::strcmp(arg, "-c") == 0) {
            outfile_stdout = true;
        } else if (std::strcmp(arg, "-f") == 0) {
            force_overwrite = true;
        } else if (std::strcmp(arg, "-h") == 0) {
            std::printf("usage: %s [-cdfhV19] [file ...]\n", prog);
            return finish_line();
        } else if (std::strcmp(arg, "-V") == 0) {
            std::printf("%s, based on zlib %s\n", prog, kZlibVersion);
            return finish_line();
        } else if (is_level(arg)) {
            outmode[2] = arg[1];
        } else {
            break;
        }
    }

    read_threads_setting();
    if (first == argc) {
        if (uncompress)
            filter_uncompress();
        else
            filter_compress();
        return 0;
    }
    for (int i = first; i < argc; i++) {
        if (uncompress)
            file_uncompress(argv[i]);
        else
            file_compress(argv[i], outmode);
    }
    return 0;
}

}  // namespace
}  // namespace vxgz

int main(int argc, char **argv)
{
    return vxgz::vxgzip_main(argc, argv);
}
