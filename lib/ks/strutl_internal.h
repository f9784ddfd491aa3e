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
#include "strutl_step.h"

namespace ks_strutl {

// Indexes of the module's own message table.
enum : int {
    kMsgBadFormat = 0,
    kMsgBufferTooSmall = 1,
    kMsgNoMemory = 2,
    kMsgNullString = 3,
    kMsgInvalidChar = 4,
    kMsgToWide = 5,
    kMsgFromWide = 6,
};

// Indexes of the shared "ks" table used by the module.
enum : int {
    kKsLine = 0,          // "%s\n"
    kKsNewline = 1,       // "\n"
    kKsOperation = 2,     // "Operation %s: %s\n"
    kKsOperationOn = 3,   // "Operation %s, %s: %s\n"
    kKsUnableToOpen = 4,  // "Unable to open %s: %s\n"
    kKsChangedSize = 33,  // "File \"%s\" changed size during read.\n"
};

}  // namespace ks_strutl

#endif
