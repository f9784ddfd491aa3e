// A regular file whose disk fails part-way: a minimal FUSE file system,
// served by a thread of the calling process, with one file "f" whose first
// bytes read as given and whose every read past them fails with EIO. No
// pipe or terminal can stand in: the command refuses anything but a regular
// file before it creates its output.
//
// Needs root (the mount) and should run in a child with a private mount
// namespace: the mount is never detached, it ends with the process.
#ifndef TESTS_TOOL_FAILING_FILE_H
#define TESTS_TOOL_FAILING_FILE_H

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace failing_file {

constexpr uint64_t kFileNode = 2;

class Server {
public:
    // The file says it is `size` bytes long; reads give `data`, then EIO.
    Server(std::string data, uint64_t size) : data_(std::move(data)), size_(size) {}

    // Mounts the file system at dir (an empty directory) and serves it for
    // the rest of the process's life. False, with errno, when the mount fails.
    bool mount_at(const std::string &dir)
    {
        fd_ = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0)
            return false;
        std::string opts = "fd=" + std::to_string(fd_) +
                           ",rootmode=40755,user_id=0,group_id=0,allow_other";
        if (mount("failing", dir.c_str(), "fuse", MS_NOSUID | MS_NODEV | MS_RDONLY,
                  opts.c_str()) != 0)
            return false;
        std::thread([this] { serve(); }).detach();
        return true;
    }

private:
    void serve()
    {
        std::vector<char> buf(FUSE_MIN_READ_BUFFER + (1 << 20));
        for (;;) {
            ssize_t n = read(fd_, buf.data(), buf.size());
            if (n < 0 && (errno == EINTR || errno == ENOENT))
                continue;  // ENOENT: a request was interrupted before it was read
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header)))
                return;  // the connection ended
            handle(*reinterpret_cast<const fuse_in_header *>(buf.data()),
                   buf.data() + sizeof(fuse_in_header));
        }
    }

    void reply(uint64_t unique, int error, const void *body = nullptr, size_t len = 0)
    {
        fuse_out_header out{};
        out.len = static_cast<uint32_t>(sizeof out + (error == 0 ? len : 0));
        out.error = error;
        out.unique = unique;
        iovec iov[2] = {{&out, sizeof out}, {const_cast<void *>(body), len}};
        // A reply the kernel refuses fails that request; nothing more to do.
        if (writev(fd_, iov, error == 0 && len > 0 ? 2 : 1) < 0)
            return;
    }

    fuse_attr attr(uint64_t node) const
    {
        fuse_attr a{};
        a.ino = node;
        a.nlink = 1;
        a.blksize = 4096;
        if (node == kFileNode) {
            a.mode = S_IFREG | 0644;
            a.size = size_;
        } else {
            a.mode = S_IFDIR | 0755;
            a.nlink = 2;
        }
        return a;
    }

    void handle(const fuse_in_header &in, const char *arg)
    {
        switch (in.opcode) {
        case FUSE_INIT: {
            const auto *init = reinterpret_cast<const fuse_init_in *>(arg);
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = init->minor < FUSE_KERNEL_MINOR_VERSION ? init->minor
                                                                  : FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = init->max_readahead;
            out.max_write = 4096;
            reply(in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_LOOKUP:
            if (in.nodeid == FUSE_ROOT_ID && std::strcmp(arg, "f") == 0) {
                fuse_entry_out out{};
                out.nodeid = kFileNode;
                out.attr = attr(kFileNode);
                reply(in.unique, 0, &out, sizeof out);
            } else {
                reply(in.unique, -ENOENT);
            }
            return;
        case FUSE_GETATTR: {
            fuse_attr_out out{};
            out.attr = attr(in.nodeid);
            reply(in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_OPEN: {
            // Direct I/O: each read of the command is one request here, and
            // no read-ahead fails the good bytes along with the bad ones.
            fuse_open_out out{};
            out.open_flags = FOPEN_DIRECT_IO;
            reply(in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_READ: {
            const auto *rd = reinterpret_cast<const fuse_read_in *>(arg);
            if (rd->offset >= data_.size()) {
                reply(in.unique, -EIO);
                return;
            }
            size_t len = std::min<size_t>(rd->size, data_.size() - rd->offset);
            reply(in.unique, 0, data_.data() + rd->offset, len);
            return;
        }
        case FUSE_FLUSH:
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
        case FUSE_DESTROY:
            reply(in.unique, 0);
            return;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return;  // these take no reply
        default:
            reply(in.unique, -ENOSYS);
            return;
        }
    }

    std::string data_;
    uint64_t size_;
    int fd_ = -1;
};

}  // namespace failing_file

#endif
