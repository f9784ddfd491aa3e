// Layer 3: above the message core.
//
// What the sources of sysutl and credutl share: the readers of the user and
// group databases and the NIS domain. Not installed.
#ifndef KS_SYSUTL_INTERNAL_H
#define KS_SYSUTL_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <grp.h>
#include <pwd.h>

namespace ks_sysutl {

// Looks up the user `name` (or, when null, the uid `id`) with the
// reentrant reader, growing its buffer as the entry needs, and calls `fn`
// with the entry, or with null when there is none (or the database fails).
// The entry lives only during the call.
void passwd_entry(const char *name, uint32_t id, void (*fn)(const struct passwd *, void *),
                  void *context);
// The same for groups.
void group_entry(const char *name, uint32_t id, void (*fn)(const struct group *, void *),
                 void *context);

// This host's NIS domain into `buf`: 0, or 1 when there is none (Linux says
// "(none)" until one is set) or it does not fit.
int nis_domain(char *buf, size_t size);

}  // namespace ks_sysutl

#endif
