// Portable kernel: one block after another through the byte-form functions.
#include "seed/seed_block.hpp"
#include "seed/seed_kernels.hpp"

namespace fernix::seed {

void EncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    for (std::size_t i = 0; i < count; ++i) SeedEncryptBlock(blocks + 16 * i, rk);
}

void DecryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    for (std::size_t i = 0; i < count; ++i) SeedDecryptBlock(blocks + 16 * i, rk);
}

}  // namespace fernix::seed
