/*
 * Transforms one block in place, from bytes or from words, through the shared Feistel template.
 * Both directions take the same round-key array; the sign of the step, 2 or -2, tells them apart.
 */
#include "seed/seed_block.hpp"

#include "seed/seed_bytes.hpp"
#include "seed/seed_round.hpp"

namespace fernix {
namespace {

template <int kStep>
void TransformBytes(unsigned char* b, const std::uint32_t* rk) {
    // All four words are loaded before any store, so the block can be overwritten.
    std::uint32_t w0 = seed::LoadBe32(b), w1 = seed::LoadBe32(b + 4);
    std::uint32_t w2 = seed::LoadBe32(b + 8), w3 = seed::LoadBe32(b + 12);
    seed::Feistel<kStep>(w0, w1, w2, w3, rk);
    seed::StoreBe32(b, w0);
    seed::StoreBe32(b + 4, w1);
    seed::StoreBe32(b + 8, w2);
    seed::StoreBe32(b + 12, w3);
}

}  // namespace

void SeedEncryptBlock(unsigned char* block, const std::uint32_t* round_keys) {
    TransformBytes<2>(block, round_keys);
}

void SeedDecryptBlock(unsigned char* block, const std::uint32_t* round_keys) {
    TransformBytes<-2>(block, round_keys);
}

// No byte-order conversion happens here: the words must already hold big-endian-loaded values.
void SeedEncryptBlockWords(std::uint32_t* w, const std::uint32_t* round_keys) {
    seed::Feistel<2>(w[0], w[1], w[2], w[3], round_keys);
}

void SeedDecryptBlockWords(std::uint32_t* w, const std::uint32_t* round_keys) {
    seed::Feistel<-2>(w[0], w[1], w[2], w[3], round_keys);
}

}  // namespace fernix
