// What the tests of the cipher's leftovers (on the stack, in registers) run
// alike: one key, the lengths that take every branch of the kernels, and the
// four buffer exports under one signature.
#pragma once

#include <cstdint>

#include "support/standard_seed.hpp"

namespace fernix::test::residue {

inline const Block kKey = {0x28, 0xDB, 0xC3, 0xBC, 0x49, 0xFF, 0xD8, 0x7D,
                           0xCF, 0xA5, 0x09, 0xB1, 0x1D, 0x42, 0x2B, 0xE7};

// One block (the block function), two (the scalar remainder), three with a
// partial last block (a partial group), 63 and 259 blocks (whole batches,
// then a tail), and 255 blocks, the last one partial: a batch, then the
// deepest tail (all but one block of the widest batch), which runs in the
// kernels' largest frames.
inline constexpr std::int32_t kLengths[] = {16, 32, 40, 1000, 4136, 4072};

// Each export behind a function of the compiler's own calling convention
// (on 32-bit Windows the exports are __stdcall); CBC from a fixed IV.
using BufferOperation = std::int32_t (*)(const unsigned char* src, unsigned char* dst, std::int32_t length,
                                         const std::uint32_t* round_keys);
struct BufferExport {
    const char* name;
    BufferOperation run;
};
extern const BufferExport kBufferExports[4];

}  // namespace fernix::test::residue
