// SeedCBCEncrypt, SeedCBCDecrypt: CBC over a buffer. Encryption is serial,
// the active path's serial code holding the chaining value in registers;
// decryption uses the multi-block kernels, in one pass where the kernel
// fuses the chaining into its stores.
#include <cstring>

#include "fernix.h"
#include "seed/seed_buffer.hpp"
#include "seed/seed_kernels.hpp"

using namespace fernix::seed;

namespace {

// One block: the active path's serial code, then the chaining value.
void CbcDecryptOneBlock(unsigned char* dst, const std::uint32_t* round_keys, const unsigned char* iv) {
    DecryptBlocks(dst, 1, round_keys);
    for (std::size_t i = 0; i < 16; ++i) dst[i] ^= iv[i];
}

// The portable path, the one without a fused kernel: whole chunks go
// through the multi-block kernel, since blocks decrypt independently; each
// then takes the exclusive or with the ciphertext block before it. Chunk by
// chunk, so that the bytes are still in the cache for the exclusive or.

// src and dst do not overlap: the ciphertext stays in src. The last block
// may be partial; as in the copy of the other case, the rest of it is what
// dst held.
void CbcDecryptApart(const unsigned char* src, unsigned char* dst, std::size_t bytes,
                     const std::uint32_t* round_keys, const unsigned char* iv) {
    const unsigned char* previous = iv;
    for (std::size_t at = 0; at < bytes; at += 16 * kKernelChunkBlocks) {
        const std::size_t n = bytes - at < 16 * kKernelChunkBlocks ? bytes - at : 16 * kKernelChunkBlocks;
        const std::size_t whole = (n + 15) / 16 * 16;
        unsigned char* b = dst + at;
        std::memcpy(b, src + at, n);
        DecryptBlocks(b, whole / 16, round_keys);
        for (std::size_t i = 0; i < 16; ++i) b[i] ^= previous[i];
        for (std::size_t i = 16; i < whole; ++i) b[i] ^= src[at + i - 16];
        previous = src + at + whole - 16;
    }
}

// In place (or overlapping, after the copy): each chunk's ciphertext is
// saved first, behind the chaining value.
[[gnu::noinline]] void CbcDecryptInPlace(unsigned char* dst, std::size_t blocks, const std::uint32_t* round_keys,
                                         const unsigned char* iv) {
    unsigned char chained[16 * (kKernelChunkBlocks + 1)];
    std::memcpy(chained, iv, 16);
    for (unsigned char* b = dst; blocks > 0;) {
        const std::size_t n = blocks < kKernelChunkBlocks ? blocks : kKernelChunkBlocks;
        std::memcpy(chained + 16, b, 16 * n);
        DecryptBlocks(b, n, round_keys);
        for (std::size_t i = 0; i < 16 * n; ++i) b[i] ^= chained[i];
        std::memcpy(chained, chained + 16 * n, 16);
        b += 16 * n;
        blocks -= n;
    }
}

}  // namespace

extern "C" FERNIX_API int32_t FERNIX_CALL SeedCBCEncrypt(const unsigned char* src, unsigned char* dst,
                                                         int32_t length, const uint32_t* round_keys,
                                                         const unsigned char* iv) {
    if (!Transformable(length)) return 0;
    CopyIn(src, dst, length);
    const std::size_t rest = static_cast<std::size_t>(length) % 16;
    const std::size_t blocks = (static_cast<std::size_t>(length) + 15) / 16;
    if (rest != 0) std::memset(dst + 16 * (blocks - 1) + rest, 0, 16 - rest);
    CbcEncryptBlocks(dst, blocks, round_keys, iv);
    return PaddedLength(length);
}

extern "C" FERNIX_API int32_t FERNIX_CALL SeedCBCDecrypt(const unsigned char* src, unsigned char* dst,
                                                         int32_t length, const uint32_t* round_keys,
                                                         const unsigned char* iv) {
    if (!Transformable(length)) return 0;
    const std::size_t bytes = static_cast<std::size_t>(length);
    // Two blocks or fewer take the scalar code, as in the kernels.
    const CbcDecryptFn fused = bytes > 32 ? FusedCbcDecrypt() : nullptr;
    if (bytes > 16 && Apart(src, dst, bytes)) {
        if (fused == nullptr) {
            CbcDecryptApart(src, dst, bytes, round_keys, iv);
            return PaddedLength(length);
        }
        const std::size_t whole = bytes / 16;
        fused(src, dst, whole, round_keys, iv);
        if (bytes % 16 != 0) {
            // The partial last block, completed with what dst held there.
            unsigned char* last = dst + 16 * whole;
            std::memcpy(last, src + 16 * whole, bytes % 16);
            DecryptBlocks(last, 1, round_keys);
            for (std::size_t i = 0; i < 16; ++i) last[i] ^= src[16 * whole - 16 + i];
        }
        return PaddedLength(length);
    }
    CopyIn(src, dst, length);
    if (length <= 16) {
        CbcDecryptOneBlock(dst, round_keys, iv);
        return 16;
    }
    if (fused != nullptr) {
        fused(dst, dst, (bytes + 15) / 16, round_keys, iv);
    } else {
        CbcDecryptInPlace(dst, (bytes + 15) / 16, round_keys, iv);
    }
    return PaddedLength(length);
}
