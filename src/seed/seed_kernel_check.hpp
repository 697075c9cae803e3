// A kernel's known-answer check, run by the dispatch before it chooses the
// kernel. The bytes are fixed, not secret.
#pragma once

#include "seed/seed_kernels.hpp"

namespace fernix::seed {

// True when every entry gives the fixed vectors' bytes: the kernels (and
// cbc_decrypt unless null) from a source apart and in place, the serial
// entries on one and on two blocks both ways, CBC encryption, and the key
// schedule.
bool KernelPassesCheck(const KernelEntries& k);

}  // namespace fernix::seed
