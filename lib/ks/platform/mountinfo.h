// Layer 3: the mount table of this platform, read from /proc/self/mountinfo.
//
// The file utilities want the classic mount table: one entry per mount
// with its special (a device, or server:/dir for a remote mount), mount
// directory, type, comma-separated options and device number. Linux has no
// such file; /proc/self/mountinfo carries the same facts in other fields:
//
//   36 35 98:0 /sub /mnt/b rw,noatime master:1 - ext4 /dev/sda1 rw,errors=continue
//   id parent dev root mount-point mount-options [tags] - type source super-options
//
// A bind mount is one whose root is not "/": it shows the directory /sub of
// the file system of 98:0 at /mnt/b. It stands for a loopback mount: its
// special becomes the directory that is mounted (the mount directory of
// that file system plus the root, /data/sub when 98:0 is mounted at
// /data), and its options gain "bind"; so does a second mount of a file
// system's root (a bind mount of a mount directory), whose special is the
// first one's mount directory. A remote source (server:/export)
// gets the root appended instead. The options are the mount options
// followed by those super options that differ from them (so that an NFS
// mount's "soft" is seen). Texts are unescaped (\040 is a space).
//
// Changes are detected by polling the open file: the kernel reports
// POLLPRI once after each change of the mount namespace, which is far
// cheaper than reading the table again. Not installed.
#ifndef KS_PLATFORM_MOUNTINFO_H
#define KS_PLATFORM_MOUNTINFO_H

#include <cstddef>
#include <cstdint>

namespace ks_platform {

// One mount as the file utilities see it. The texts point into storage of
// the parse and are valid only during the callback.
struct MountEntry {
    const char *special;
    const char *mountp;
    const char *fstype;
    const char *mntopts;
    uint64_t dev;  // makedev(major, minor) of the mount
};

// Called for each entry in table order; `context` is the parse's.
using MountEntryFn = void (*)(void *context, const MountEntry &entry);

// Takes the text of a mountinfo file (`length` bytes, not necessarily
// terminated, possibly cut in the middle of a line) apart and calls `fn`
// for each well-formed line; malformed lines are skipped. False when the
// heap had no room for the work copy (nothing was called then).
bool parse_mountinfo(const char *text, size_t length, MountEntryFn fn, void *context);

// Opens /proc/self/mountinfo: a descriptor, or -1 with errno.
int open_mountinfo();

// The whole table from the open descriptor `fd` (read again from its
// start) in a heap block that the caller frees with stg_free, its length in
// *length; null with errno when it cannot be read or the heap is out.
char *read_mountinfo(int fd, size_t *length);

// True when the table of `fd` may have changed since it was last read or
// polled (also when the poll itself fails).
bool mountinfo_changed(int fd);

}  // namespace ks_platform

#endif
