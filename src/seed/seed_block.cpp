#include "seed/seed_block.hpp"

#include "platform/secure_wipe.hpp"
#include "seed/seed_bytes.hpp"
#include "seed/seed_kernels.hpp"

namespace fernix {
namespace {

// The word form through the byte form: the active path's serial code reads
// words most significant byte first. The block is as secret as the words.
void TransformWords(std::uint32_t* w, const std::uint32_t* rk, bool decrypt) {
    unsigned char block[kSeedBlockSize];
    for (int i = 0; i < 4; ++i) seed::StoreBe32(block + 4 * i, w[i]);
    if (decrypt) {
        seed::DecryptBlocks(block, 1, rk);
    } else {
        seed::EncryptBlocks(block, 1, rk);
    }
    for (int i = 0; i < 4; ++i) w[i] = seed::LoadBe32(block + 4 * i);
    platform::SecureWipe(block, sizeof block);
}

}  // namespace

void SeedEncryptBlock(unsigned char* block, const std::uint32_t* round_keys) {
    seed::EncryptBlocks(block, 1, round_keys);
}

void SeedDecryptBlock(unsigned char* block, const std::uint32_t* round_keys) {
    seed::DecryptBlocks(block, 1, round_keys);
}

void SeedEncryptBlockWords(std::uint32_t* w, const std::uint32_t* round_keys) {
    TransformWords(w, round_keys, false);
}

void SeedDecryptBlockWords(std::uint32_t* w, const std::uint32_t* round_keys) {
    TransformWords(w, round_keys, true);
}

}  // namespace fernix
