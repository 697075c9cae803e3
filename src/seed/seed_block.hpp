// Internal block functions: one 16-byte block in place, in byte form (words
// read most significant byte first) or word form (four native words).
#pragma once

#include <cstdint>

namespace fernix {

inline constexpr int kSeedBlockSize = 16;
inline constexpr int kSeedRoundKeyWords = 32;

void SeedEncryptBlock(unsigned char* block, const std::uint32_t* round_keys);
void SeedDecryptBlock(unsigned char* block, const std::uint32_t* round_keys);
void SeedEncryptBlockWords(std::uint32_t* words, const std::uint32_t* round_keys);
void SeedDecryptBlockWords(std::uint32_t* words, const std::uint32_t* round_keys);

}  // namespace fernix
