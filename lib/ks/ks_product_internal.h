// Layer 3: the product directories as the library's own modules ask for
// them. Not installed.
#ifndef KS_KS_PRODUCT_INTERNAL_H
#define KS_KS_PRODUCT_INTERNAL_H

#include <cstddef>

namespace ks_product {

// The host data directory, then "/" `sub1` and "/" `sub2` for each that is
// not null, into `buf` of `size` bytes, as ks_hostdata_dir builds it, but
// without ending the process: for a module that can do without the host's
// data (the command history, the host configuration files). Returns 0, or
// -1 with errno ENOENT when no host data directory exists (nothing is
// printed; the next call looks again) or ENAMETOOLONG when the path does
// not fit; `buf` then holds the empty text.
int hostdata_path(char *buf, size_t size, const char *sub1, const char *sub2);

}  // namespace ks_product

#endif
