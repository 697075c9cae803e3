// SeedEncrypt, SeedDecrypt: ECB over a buffer, last block zero-completed.
#include <cstring>

#include "fernix.h"
#include "seed/seed_buffer.hpp"
#include "seed/seed_kernels.hpp"

using namespace fernix::seed;

// Both calls copy src into dst and transform it there in place, whole blocks at a time, so dst
// needs room for length rounded up to a multiple of 16. A length that Transformable rejects
// returns 0 before dst is written.
extern "C" FERNIX_API int32_t FERNIX_CALL SeedEncrypt(const unsigned char* src, unsigned char* dst,
                                                      int32_t length, const uint32_t* round_keys) {
    if (!Transformable(length)) return 0;
    CopyIn(src, dst, length);
    const std::size_t whole = static_cast<std::size_t>(length) / 16;
    const std::size_t rest = static_cast<std::size_t>(length) % 16;
    // Length 20 gives whole 1 and rest 4, so bytes 20 to 31 are cleared; otherwise old dst
    // contents would enter the last ciphertext block.
    if (rest != 0) std::memset(dst + 16 * whole + rest, 0, 16 - rest);
    EncryptBlocks(dst, whole + (rest != 0), round_keys);
    return PaddedLength(length);
}

// Adding 15 before dividing rounds the block count up: lengths 17 to 32 all decrypt two blocks.
extern "C" FERNIX_API int32_t FERNIX_CALL SeedDecrypt(const unsigned char* src, unsigned char* dst,
                                                      int32_t length, const uint32_t* round_keys) {
    if (!Transformable(length)) return 0;
    CopyIn(src, dst, length);
    // A partial last block is decrypted with whatever dst held beyond it.
    DecryptBlocks(dst, (static_cast<std::size_t>(length) + 15) / 16, round_keys);
    return PaddedLength(length);
}
