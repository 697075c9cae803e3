// Standard SEED (RFC 4269) block transform, for tests only: the reference
// that the library's variant is checked against through their relation.
// Its G is computed from the S-boxes and masks byte by byte, not from the
// library's tables, so the tables are checked too.
#pragma once

#include <array>
#include <cstdint>

namespace fernix::test {

using Block = std::array<unsigned char, 16>;
using RoundKeys = std::array<std::uint32_t, 32>;

std::uint32_t StandardG(std::uint32_t x);

// Words 2(i-1) and 2(i-1)+1 are K(i,0) and K(i,1), as in the library.
Block StandardSeedEncrypt(const Block& in, const RoundKeys& rk);
Block StandardSeedDecrypt(const Block& in, const RoundKeys& rk);

// What the library's variant must give for one block, computed through
// standard SEED: the variant sees each half, and each round's key pair,
// with its words the other way round from the standard.
Block VariantByStandard(const Block& in, const RoundKeys& rk, bool decrypt);

}  // namespace fernix::test
