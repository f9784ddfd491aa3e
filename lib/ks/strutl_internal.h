// What the sources of the string module share: the module's message
// numbers, and the character stepping of strutl_step.h. Not installed.
#ifndef KS_STRUTL_INTERNAL_H
#define KS_STRUTL_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "ks/strutl.h"
#include "ks_msg.h"
#include "strutl_msg.h"
#include "strutl_step.h"

namespace ks_strutl {

// The names of the module's own messages; those of the shared "ks" table
// stay qualified (ks_msg::), so that the table a name belongs to shows.
using namespace strutl_msg;

}  // namespace ks_strutl

#endif
