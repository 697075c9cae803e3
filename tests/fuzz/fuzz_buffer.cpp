// The four buffer operations on every kernel path this CPU has, against the
// scalar path and against a reference that works one block at a time with
// the single-block functions. Input: 16 key bytes, 16 IV bytes, one byte
// whose low bit asks for in-place operation and whose other bits fill the
// destination beyond the length, then the data.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fernix.h"
#include "fuzz_scratch.hpp"
#include "seed/seed_block.hpp"
#include "seed/seed_dispatch.hpp"

namespace {

using Bytes = std::vector<unsigned char>;
using fernix::fuzz::Require;
using fernix::seed::KernelPath;

constexpr std::size_t kBlock = 16;
constexpr std::size_t kGuard = 32;  // bytes past the rounded length that no call may touch
constexpr unsigned char kGuardByte = 0xA5;

struct Input {
    unsigned char key[16];
    unsigned char iv[16];
    bool in_place;
    unsigned char fill;  // what the destination holds before the call
    Bytes data;
    std::uint32_t rk[32];
};

enum class Op { kEcbEncrypt, kEcbDecrypt, kCbcEncrypt, kCbcDecrypt };

struct Mode {
    const char* name;
    Op op;
    bool decrypt;
    bool chained;
};
constexpr Mode kModes[] = {
    {"SeedEncrypt", Op::kEcbEncrypt, false, false},
    {"SeedDecrypt", Op::kEcbDecrypt, true, false},
    {"SeedCBCEncrypt", Op::kCbcEncrypt, false, true},
    {"SeedCBCDecrypt", Op::kCbcDecrypt, true, true},
};

std::int32_t Call(Op op, const unsigned char* source, unsigned char* destination, std::size_t length,
                  const std::uint32_t* rk, const unsigned char* iv) {
    const auto n = static_cast<std::int32_t>(length);
    switch (op) {
        case Op::kEcbEncrypt: return SeedEncrypt(source, destination, n, rk);
        case Op::kEcbDecrypt: return SeedDecrypt(source, destination, n, rk);
        case Op::kCbcEncrypt: return SeedCBCEncrypt(source, destination, n, rk, iv);
        case Op::kCbcDecrypt: return SeedCBCDecrypt(source, destination, n, rk, iv);
    }
    return -1;
}

std::size_t Rounded(std::size_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

// What the operation must leave in the destination: the last partial block
// is completed with zero bytes for encryption and with what the
// destination held for decryption.
Bytes Reference(const Mode& mode, const Input& in) {
    Bytes out(Rounded(in.data.size()), mode.decrypt ? in.fill : 0);
    std::memcpy(out.data(), in.data.data(), in.data.size());
    unsigned char chain[kBlock];
    std::memcpy(chain, in.iv, kBlock);
    for (std::size_t at = 0; at < out.size(); at += kBlock) {
        unsigned char* block = out.data() + at;
        if (!mode.decrypt) {
            if (mode.chained) {
                for (std::size_t i = 0; i < kBlock; ++i) block[i] ^= chain[i];
            }
            fernix::SeedEncryptBlock(block, in.rk);
            std::memcpy(chain, block, kBlock);
        } else {
            unsigned char cipher[kBlock];
            std::memcpy(cipher, block, kBlock);
            fernix::SeedDecryptBlock(block, in.rk);
            if (mode.chained) {
                for (std::size_t i = 0; i < kBlock; ++i) block[i] ^= chain[i];
            }
            std::memcpy(chain, cipher, kBlock);
        }
    }
    return out;
}

// One call on the active path; returns the rounded bytes and checks the
// result and the guard behind them.
Bytes Run(const Mode& mode, const Input& in) {
    const std::size_t n = in.data.size();
    Bytes destination(Rounded(n) + kGuard, kGuardByte);
    std::memset(destination.data(), in.fill, Rounded(n));
    Bytes source = in.data;
    const unsigned char* from = source.data();
    if (in.in_place) {
        std::memcpy(destination.data(), source.data(), n);
        from = destination.data();
    }
    Bytes iv(in.iv, in.iv + kBlock);
    const std::int32_t result = Call(mode.op, from, destination.data(), n, in.rk, iv.data());
    Require(result == static_cast<std::int32_t>(Rounded(n)), mode.name);
    for (std::size_t i = Rounded(n); i < destination.size(); ++i) Require(destination[i] == kGuardByte, "guard");
    Require(std::memcmp(iv.data(), in.iv, kBlock) == 0, "the IV is only read");
    if (!in.in_place) Require(source == in.data, "the source is only read");
    destination.resize(Rounded(n));
    return destination;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 33) return 0;
    FuzzedDataProvider provider(data, size);
    Input in;
    provider.ConsumeData(in.key, sizeof in.key);
    provider.ConsumeData(in.iv, sizeof in.iv);
    const unsigned char flags = provider.ConsumeIntegral<unsigned char>();
    in.in_place = (flags & 1) != 0;
    in.fill = static_cast<unsigned char>(flags & 0xFE);
    in.data = provider.ConsumeRemainingBytes<unsigned char>();
    SeedEncRoundKey(in.rk, in.key);

    if (in.data.empty()) {
        // Nothing to do: 0, and the destination untouched.
        unsigned char destination[kBlock];
        std::memset(destination, kGuardByte, sizeof destination);
        for (const Mode& mode : kModes) {
            Require(Call(mode.op, data, destination, 0, in.rk, in.iv) == 0, "length 0");
        }
        for (unsigned char b : destination) Require(b == kGuardByte, "length 0 wrote");
        return 0;
    }

    for (const Mode& mode : kModes) {
        const Bytes expected = Reference(mode, in);
        Require(fernix::seed::ForceKernelPath(KernelPath::kScalar), "scalar path");
        const Bytes scalar = Run(mode, in);
        Require(scalar == expected, "scalar path differs from the single-block reference");
        for (KernelPath path : fernix::seed::kAllKernelPaths) {
            if (path == KernelPath::kScalar || !fernix::seed::ForceKernelPath(path)) continue;
            if (Run(mode, in) != scalar) {
                std::fprintf(stderr, "fuzz_buffer: %s on %s differs from the scalar path\n", mode.name,
                             fernix::seed::KernelPathName(path));
                std::abort();
            }
        }
    }

    // Encryption undone gives the data back, zero-completed.
    Input round = in;
    round.data = Run(kModes[2], in);
    round.in_place = false;
    Bytes back = Run(kModes[3], round);
    Bytes padded = in.data;
    padded.resize(Rounded(in.data.size()), 0);
    Require(back == padded, "CBC round trip");
    return 0;
}
