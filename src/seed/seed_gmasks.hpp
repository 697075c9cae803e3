// SEED's four G masks. Data only, so that the SIMD kernels can share them
// with the table code without pulling in any inline functions.
#pragma once

#include <cstdint>

namespace fernix::seed {

inline constexpr std::uint8_t kM0 = 0xFC;
inline constexpr std::uint8_t kM1 = 0xF3;
inline constexpr std::uint8_t kM2 = 0xCF;
inline constexpr std::uint8_t kM3 = 0x3F;

}  // namespace fernix::seed
