// Multi-block transforms behind the buffer operations: whole 16-byte blocks
// in place, in byte form. The buffer operations call only EncryptBlocks and
// DecryptBlocks, which go to the kernel chosen for this CPU (seed_dispatch).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fernix::seed {

void EncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void DecryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);

// CBC encryption of count whole blocks in place, iv the chaining block
// before the first; and the key schedule. Both on the active path.
void CbcEncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys,
                      const unsigned char* iv);
void ScheduleKey(std::uint32_t* round_keys, const unsigned char* user_key);

// A count of blocks that every kernel runs in whole batches, with no tail:
// the piece size for callers that feed a kernel piece by piece. The least
// common multiple of the batches (24 and 12 blocks for AES-NI, 32 VAES, 128
// GFNI with AVX2, 128 with AVX-512): 6 KiB.
inline constexpr std::size_t kKernelChunkBlocks = 384;

// The kernels themselves, each with a test probe that evaluates G on eight
// words with that kernel's arithmetic.
using BlocksFn = void (*)(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);

// CBC decryption of count whole blocks from in to out, which are the same
// place or do not overlap; head is the 16 bytes before in's first block.
// The exclusive or with the chaining block is fused into the kernel's
// stores. FusedCbcDecrypt gives the active path's, or null where it has
// none and the caller goes piece by piece through DecryptBlocks.
using CbcDecryptFn = void (*)(const unsigned char* in, unsigned char* out, std::size_t count,
                              const std::uint32_t* round_keys, const unsigned char* head);
CbcDecryptFn FusedCbcDecrypt();

// Each path's serial entries: one or two blocks in place (a BlocksFn), CBC
// encryption and the key schedule. Every path but the scalar one computes
// them with no table and no branch on a key, round key or data byte.
using CbcEncryptFn = void (*)(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys,
                              const unsigned char* iv);
using KeyScheduleFn = void (*)(std::uint32_t* round_keys, const unsigned char* user_key);

using GProbeFn = void (*)(const std::uint32_t* in, std::uint32_t* out);
inline constexpr std::size_t kGProbeWords = 8;

// Portable: table lookups, several blocks interleaved. Every build.
void ScalarEncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void ScalarDecryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void ScalarSerialEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void ScalarSerialDecrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void ScalarCbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys,
                      const unsigned char* iv);
void ScalarKeySchedule(std::uint32_t* round_keys, const unsigned char* user_key);
void ScalarG8(const std::uint32_t* in, std::uint32_t* out);

// x86 and x86-64 builds only, called only on CPUs that have the instructions:
// AES-NI with SSSE3/SSE4.1 (4 blocks per register), VAES with AVX2 (8).
void AesNiEncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void AesNiDecryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void AesNiSerialEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void AesNiSerialDecrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void AesNiCbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys,
                     const unsigned char* iv);
void AesNiKeySchedule(std::uint32_t* round_keys, const unsigned char* user_key);
void AesNiG8(const std::uint32_t* in, std::uint32_t* out);
void VaesEncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void VaesDecryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void VaesSerialEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void VaesSerialDecrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void VaesCbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys,
                    const unsigned char* iv);
void VaesKeySchedule(std::uint32_t* round_keys, const unsigned char* user_key);
void VaesG8(const std::uint32_t* in, std::uint32_t* out);

// x86-64 builds only: GFNI with AVX2 (8 blocks per register) and with
// AVX-512 F/BW/VL (16). Each has a probe of its vector primitives:
// kPrimitiveProbeInputs registers in, kPrimitiveProbeResults out.
using PrimitiveProbeFn = void (*)(const unsigned char* in, unsigned char* out);
inline constexpr std::size_t kPrimitiveProbeInputs = 4;
inline constexpr std::size_t kPrimitiveProbeResults = 14;
void Gfni256EncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void Gfni256DecryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void Gfni256CbcDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                             const std::uint32_t* round_keys, const unsigned char* head);
void Gfni256SerialEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void Gfni256SerialDecrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void Gfni256CbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys,
                       const unsigned char* iv);
void Gfni256KeySchedule(std::uint32_t* round_keys, const unsigned char* user_key);
void Gfni256G8(const std::uint32_t* in, std::uint32_t* out);
void Gfni256Primitives(const unsigned char* in, unsigned char* out);
void Gfni512EncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void Gfni512DecryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void Gfni512CbcDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                             const std::uint32_t* round_keys, const unsigned char* head);
void Gfni512SerialEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void Gfni512SerialDecrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void Gfni512CbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys,
                       const unsigned char* iv);
void Gfni512KeySchedule(std::uint32_t* round_keys, const unsigned char* user_key);
void Gfni512G8(const std::uint32_t* in, std::uint32_t* out);
void Gfni512Primitives(const unsigned char* in, unsigned char* out);

}  // namespace fernix::seed
