// Multi-block transforms behind the buffer operations: whole 16-byte blocks
// in byte form, in place or from a source to a destination apart from it.
// The buffer operations call only EncryptBlocks, DecryptBlocks,
// CbcEncryptBlocks and FusedCbcDecrypt, and the key schedule ScheduleKey,
// which go to the path chosen for this CPU (seed_dispatch).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fernix::seed {

void EncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void DecryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);

// From in to out, which share no byte: the kernels read the one and write
// the other, so the source is never copied first.
void EncryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* round_keys);
void DecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* round_keys);

// CBC encryption of count whole blocks in place, iv the chaining block
// before the first; and the key schedule. Both on the active path.
void CbcEncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys,
                      const unsigned char* iv);
void ScheduleKey(std::uint32_t* round_keys, const unsigned char* user_key);

// A count of blocks that every kernel runs in whole batches, with no tail:
// the piece size for callers that feed a kernel piece by piece. The least
// common multiple of the batches (24 and 12 blocks for AES-NI, 64 VAES, 128
// GFNI with AVX2, 128 with AVX-512): 6 KiB.
inline constexpr std::size_t kKernelChunkBlocks = 384;

// The kernels themselves, each with a test probe that evaluates G on eight
// words with that kernel's arithmetic. The portable one works in place; the
// vector ones from in to out, the same place or apart.
using BlocksFn = void (*)(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
using TransformFn = void (*)(const unsigned char* in, unsigned char* out, std::size_t count,
                             const std::uint32_t* round_keys);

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

// One path's entries, as its known-answer check (seed_kernel_check) and the
// dispatch take them. cbc_decrypt is null where the path has no fused one.
struct KernelEntries {
    TransformFn encrypt;
    TransformFn decrypt;
    CbcDecryptFn cbc_decrypt;
    BlocksFn serial_encrypt;
    BlocksFn serial_decrypt;
    CbcEncryptFn cbc_encrypt;
    KeyScheduleFn schedule;
};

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
// AES-NI with SSSE3/SSE4.1 (4 blocks per register; x86-64 also a build in
// VEX encodings for CPUs with AVX), VAES with AVX2 (8).
void AesNiEncryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                        const std::uint32_t* round_keys);
void AesNiDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                        const std::uint32_t* round_keys);
void AesNiCbcDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                           const std::uint32_t* round_keys, const unsigned char* head);
void AesNiSerialEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void AesNiSerialDecrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void AesNiCbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys,
                     const unsigned char* iv);
void AesNiKeySchedule(std::uint32_t* round_keys, const unsigned char* user_key);
void AesNiG8(const std::uint32_t* in, std::uint32_t* out);
void AesNiAvxEncryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                           const std::uint32_t* round_keys);
void AesNiAvxDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                           const std::uint32_t* round_keys);
void AesNiAvxCbcDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                              const std::uint32_t* round_keys, const unsigned char* head);
void AesNiAvxSerialEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void AesNiAvxSerialDecrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void AesNiAvxCbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys,
                        const unsigned char* iv);
void AesNiAvxKeySchedule(std::uint32_t* round_keys, const unsigned char* user_key);
void AesNiAvxG8(const std::uint32_t* in, std::uint32_t* out);
void VaesEncryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                       const std::uint32_t* round_keys);
void VaesDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                       const std::uint32_t* round_keys);
void VaesCbcDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                          const std::uint32_t* round_keys, const unsigned char* head);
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
void Gfni256EncryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                          const std::uint32_t* round_keys);
void Gfni256DecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                          const std::uint32_t* round_keys);
void Gfni256CbcDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                             const std::uint32_t* round_keys, const unsigned char* head);
void Gfni256SerialEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void Gfni256SerialDecrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys);
void Gfni256CbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* round_keys,
                       const unsigned char* iv);
void Gfni256KeySchedule(std::uint32_t* round_keys, const unsigned char* user_key);
void Gfni256G8(const std::uint32_t* in, std::uint32_t* out);
void Gfni256Primitives(const unsigned char* in, unsigned char* out);
void Gfni512EncryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                          const std::uint32_t* round_keys);
void Gfni512DecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                          const std::uint32_t* round_keys);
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
