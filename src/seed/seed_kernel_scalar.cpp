// Portable kernel: four blocks interleaved round by round, so the table
// lookups of one block overlap those of the others instead of waiting on
// each other's latency. Fewer than four blocks go one at a time.
#include "seed/seed_block.hpp"
#include "seed/seed_bytes.hpp"
#include "seed/seed_kernels.hpp"
#include "seed/seed_round.hpp"

namespace fernix::seed {
namespace {

constexpr std::size_t kLanes = 4;

template <int kStep>
void FourBlocks(unsigned char* b, const std::uint32_t* rk) {
    std::uint32_t l0[kLanes], l1[kLanes], r0[kLanes], r1[kLanes];
    for (std::size_t i = 0; i < kLanes; ++i) {
        const unsigned char* p = b + 16 * i;
        l0[i] = LoadBe32(p);
        l1[i] = LoadBe32(p + 4);
        r0[i] = LoadBe32(p + 8);
        r1[i] = LoadBe32(p + 12);
    }
    const std::uint32_t* k = kStep > 0 ? rk : rk + 30;
    for (int round = 0; round < 8; ++round) {
        for (std::size_t i = 0; i < kLanes; ++i) {
            std::uint32_t f0, f1;
            RoundF(r0[i], r1[i], k[0], k[1], f0, f1);
            l0[i] ^= f0;
            l1[i] ^= f1;
        }
        k += kStep;
        for (std::size_t i = 0; i < kLanes; ++i) {
            std::uint32_t f0, f1;
            RoundF(l0[i], l1[i], k[0], k[1], f0, f1);
            r0[i] ^= f0;
            r1[i] ^= f1;
        }
        k += kStep;
    }
    for (std::size_t i = 0; i < kLanes; ++i) {
        unsigned char* p = b + 16 * i;
        StoreBe32(p, r0[i]);
        StoreBe32(p + 4, r1[i]);
        StoreBe32(p + 8, l0[i]);
        StoreBe32(p + 12, l1[i]);
    }
}

template <int kStep>
void Blocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    for (; count >= kLanes; count -= kLanes, blocks += 16 * kLanes) FourBlocks<kStep>(blocks, rk);
    for (; count > 0; --count, blocks += 16) {
        if constexpr (kStep > 0) {
            SeedEncryptBlock(blocks, rk);
        } else {
            SeedDecryptBlock(blocks, rk);
        }
    }
}

}  // namespace

void ScalarEncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    Blocks<2>(blocks, count, rk);
}

void ScalarDecryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    Blocks<-2>(blocks, count, rk);
}

void ScalarG8(const std::uint32_t* in, std::uint32_t* out) {
    for (std::size_t i = 0; i < kGProbeWords; ++i) out[i] = G(in[i]);
}

}  // namespace fernix::seed
