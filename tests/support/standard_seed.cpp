/*
 * Computes the SEED block cipher word by word and derives from it what the library's variant must
 * produce. Encryption and decryption share one sixteen-round loop and differ only in the order in
 * which the round keys are taken. The variant is reached by exchanging the words of each key pair
 * and of each block half, running the standard cipher on them, and exchanging the words of the
 * result back.
 */
#include "support/standard_seed.hpp"

#include <cstring>

#include "seed/seed_sbox.hpp"

namespace fernix::test {
namespace {

std::uint32_t Load(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void Store(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// RFC 4269's F: (X2 + X3, X3), the second addition taking the key-mixed
// high word.
void StandardF(std::uint32_t c, std::uint32_t d, std::uint32_t k0, std::uint32_t k1,
               std::uint32_t& hi, std::uint32_t& lo) {
    const std::uint32_t p = c ^ k0, q = d ^ k1;
    const std::uint32_t x1 = StandardG(p ^ q);
    const std::uint32_t x2 = StandardG(p + x1);
    const std::uint32_t x3 = StandardG(x1 + x2);
    hi = x2 + x3;
    lo = x3;
}

Block Transform(const Block& in, const RoundKeys& rk, bool decrypt) {
    std::uint32_t l0 = Load(&in[0]), l1 = Load(&in[4]), r0 = Load(&in[8]), r1 = Load(&in[12]);
    for (int round = 0; round < 16; ++round) {
        // Encryption takes words 0 and 1 first; decryption counts down, so its round 0 takes words
        // 30 and 31 and its round 15 words 0 and 1.
        const int k = 2 * (decrypt ? 15 - round : round);
        std::uint32_t f0, f1;
        StandardF(r0, r1, rk[k], rk[k + 1], f0, f1);
        // Both new words are computed before the halves move, because l0 and l1 are overwritten
        // next.
        const std::uint32_t n0 = l0 ^ f0, n1 = l1 ^ f1;
        l0 = r0;
        l1 = r1;
        r0 = n0;
        r1 = n1;
    }
    Block out;  // no exchange after the last round: the right half leads
    Store(&out[0], r0);
    Store(&out[4], r1);
    Store(&out[8], l0);
    Store(&out[12], l1);
    return out;
}

// Exchanges W0 with W1 and W2 with W3.
Block ExchangeWords(const Block& b) {
    Block out;
    for (int half = 0; half < 2; ++half) {
        // Half 0 swaps bytes 0-3 with 4-7, half 1 bytes 8-11 with 12-15. Applying the function
        // twice restores the block.
        std::memcpy(&out[8 * half], &b[8 * half + 4], 4);
        std::memcpy(&out[8 * half + 4], &b[8 * half], 4);
    }
    return out;
}

RoundKeys ExchangeKeyWords(const RoundKeys& rk) {
    RoundKeys out;
    for (int i = 0; i < 32; i += 2) {
        out[i] = rk[i + 1];
        out[i + 1] = rk[i];
    }
    return out;
}

}  // namespace

std::uint32_t StandardG(std::uint32_t x) {
    constexpr std::uint8_t m[4] = {0xFC, 0xF3, 0xCF, 0x3F};
    const std::uint8_t y[4] = {seed::kS1[x & 0xFF], seed::kS2[(x >> 8) & 0xFF],
                               seed::kS1[(x >> 16) & 0xFF], seed::kS2[x >> 24]};
    std::uint32_t out = 0;
    for (int j = 0; j < 4; ++j) {  // Zj = Y0&m(j) ^ Y1&m(j+1) ^ Y2&m(j+2) ^ Y3&m(j+3)
        std::uint32_t z = 0;
        // For j = 1 the masks of Y0 to Y3 are F3, CF, 3F and FC, so each S-box output loses a
        // different pair of bits in each output byte.
        for (int i = 0; i < 4; ++i) z ^= y[i] & m[(i + j) % 4];
        out |= z << (8 * j);
    }
    return out;
}

Block StandardSeedEncrypt(const Block& in, const RoundKeys& rk) { return Transform(in, rk, false); }

Block StandardSeedDecrypt(const Block& in, const RoundKeys& rk) { return Transform(in, rk, true); }

Block VariantByStandard(const Block& in, const RoundKeys& rk, bool decrypt) {
    const RoundKeys exchanged = ExchangeKeyWords(rk);
    const Block x = ExchangeWords(in);
    return ExchangeWords(decrypt ? StandardSeedDecrypt(x, exchanged) : StandardSeedEncrypt(x, exchanged));
}

}  // namespace fernix::test
