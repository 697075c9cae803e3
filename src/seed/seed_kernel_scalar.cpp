// Portable kernel: eight (then four) blocks interleaved step by step, so
// the table lookups of one block overlap those of the others instead of
// waiting on each other's latency. The last few blocks go one at a time.
// With its serial entries, the one path that indexes tables with secret
// bytes: it serves CPUs with neither AES-NI nor GFNI.
#include "seed/seed_bytes.hpp"
#include "seed/seed_key_schedule.hpp"
#include "seed/seed_kernels.hpp"
#include "seed/seed_round.hpp"
#include "seed/seed_scrub.hpp"

namespace fernix::seed {
namespace {

// (a, b) ^= F(c, d) for every lane, step by step across the lanes so that
// independent lookups sit next to each other.
template <std::size_t kLanes>
inline void HalfRound(std::uint32_t (&a)[kLanes], std::uint32_t (&b)[kLanes],
                      const std::uint32_t (&c)[kLanes], const std::uint32_t (&d)[kLanes],
                      std::uint32_t k0, std::uint32_t k1) {
    std::uint32_t q[kLanes], x1[kLanes], x2[kLanes];
    for (std::size_t i = 0; i < kLanes; ++i) {
        q[i] = d[i] ^ k1;
        x1[i] = G(c[i] ^ k0 ^ q[i]);
    }
    for (std::size_t i = 0; i < kLanes; ++i) x2[i] = G(q[i] + x1[i]);
    for (std::size_t i = 0; i < kLanes; ++i) {
        const std::uint32_t x3 = G(x1[i] + x2[i]);
        a[i] ^= x3;
        b[i] ^= x2[i] + x3;
    }
}

template <int kStep, std::size_t kLanes>
void Interleaved(unsigned char* b, const std::uint32_t* rk) {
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
        HalfRound<kLanes>(l0, l1, r0, r1, k[0], k[1]);
        k += kStep;
        HalfRound<kLanes>(r0, r1, l0, l1, k[0], k[1]);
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

// One block in place, in byte form.
template <int kStep>
inline void TransformBlock(unsigned char* b, const std::uint32_t* rk) {
    std::uint32_t w0 = LoadBe32(b), w1 = LoadBe32(b + 4), w2 = LoadBe32(b + 8), w3 = LoadBe32(b + 12);
    Feistel<kStep>(w0, w1, w2, w3, rk);
    StoreBe32(b, w0);
    StoreBe32(b + 4, w1);
    StoreBe32(b + 8, w2);
    StoreBe32(b + 12, w3);
}

template <int kStep>
[[gnu::noinline]] void BlocksWork(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    static_assert(kKernelChunkBlocks % 8 == 0, "callers' pieces must be whole batches");
    for (; count >= 8; count -= 8, blocks += 16 * 8) Interleaved<kStep, 8>(blocks, rk);
    if (count >= 4) {
        Interleaved<kStep, 4>(blocks, rk);
        count -= 4;
        blocks += 16 * 4;
    }
    for (; count > 0; --count, blocks += 16) TransformBlock<kStep>(blocks, rk);
}

template <int kStep>
void Blocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    BlocksWork<kStep>(blocks, count, rk);
    ScrubAfterScalarWork<kScalarScrubBytes>();
}

template <int kStep>
[[gnu::noinline]] void SerialWork(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    for (; count > 0; --count, blocks += 16) TransformBlock<kStep>(blocks, rk);
}

// The word-form transform inline: the chaining value stays in registers
// from one block to the next instead of going through memory.
[[gnu::noinline]] void CbcEncryptWork(unsigned char* blocks, std::size_t count, const std::uint32_t* rk,
                                      const unsigned char* iv) {
    std::uint32_t c0 = LoadBe32(iv), c1 = LoadBe32(iv + 4), c2 = LoadBe32(iv + 8), c3 = LoadBe32(iv + 12);
    for (unsigned char* b = blocks; b != blocks + 16 * count; b += 16) {
        c0 ^= LoadBe32(b);
        c1 ^= LoadBe32(b + 4);
        c2 ^= LoadBe32(b + 8);
        c3 ^= LoadBe32(b + 12);
        Feistel<2>(c0, c1, c2, c3, rk);
        StoreBe32(b, c0);
        StoreBe32(b + 4, c1);
        StoreBe32(b + 8, c2);
        StoreBe32(b + 12, c3);
    }
}

[[gnu::noinline]] void ScheduleWork(std::uint32_t* round_keys, const unsigned char* user_key) {
    ForEachScheduleInput(user_key, [round_keys](int j, std::uint32_t x) { round_keys[j] = G(x); });
}

}  // namespace

void ScalarSerialEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SerialWork<2>(blocks, count, rk);
    ScrubAfterScalarWork<kBlockScrubBytes>();
}

void ScalarSerialDecrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SerialWork<-2>(blocks, count, rk);
    ScrubAfterScalarWork<kBlockScrubBytes>();
}

void ScalarCbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk, const unsigned char* iv) {
    CbcEncryptWork(blocks, count, rk, iv);
    ScrubAfterScalarWork<kBlockScrubBytes>();
}

// clang 14 keeps the schedule's words deeper than GCC's 56 bytes.
void ScalarKeySchedule(std::uint32_t* round_keys, const unsigned char* user_key) {
    ScheduleWork(round_keys, user_key);
    ScrubAfterScalarWork<kScalarScrubBytes>();
}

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
