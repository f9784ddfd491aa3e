// Layer 0 (base): needs only pfm_assert_fail.
//
// The library's own assertions. Not installed.
#ifndef KS_ASSERT_H
#define KS_ASSERT_H

#include "ks/pfm.h"

// KS_ASSERT(cond, text): when `cond` is false, fails with `text`, which is
// printed as "PFM_ASSERT:(<text>) failed: '<file>':<line>" and is therefore
// part of the library's behaviour: users and tests match it. Many texts are
// the C spelling of the invariant (for example "out_buf_p != NULL" where the
// code checks that a buffer could be grown), not the condition as written
// here; keep each text byte for byte when the condition is rewritten. Where
// the condition as written is the text, PFM_ASSERT(cond) says it once.
// `cond` is evaluated exactly once; the whole is an expression of type void.
#define KS_ASSERT(cond, text) ((cond) ? (void)0 : pfm_assert_fail((text), __FILE__, __LINE__))

#endif
