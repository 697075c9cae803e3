// A kernel's known-answer check, run by the dispatch before it chooses the
// kernel. The bytes are fixed, not secret.
#pragma once

#include "seed/seed_kernels.hpp"

namespace fernix::seed {

// True when encrypt, decrypt and (unless null) cbc_decrypt give the fixed
// vectors' bytes, from a source apart and in place.
bool KernelPassesCheck(TransformFn encrypt, TransformFn decrypt, CbcDecryptFn cbc_decrypt);

}  // namespace fernix::seed
