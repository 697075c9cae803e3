// Multi-block transforms behind the buffer operations: whole 16-byte blocks
// in place, in byte form. The buffer operations call only these, so a faster
// kernel can replace the loop without touching the modes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fernix::seed {

void EncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void DecryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);

}  // namespace fernix::seed
