// SeedEncrypt, SeedDecrypt: ECB over a buffer, last block zero-completed.
#include <cstring>

#include "fernix.h"
#include "seed/seed_buffer.hpp"
#include "seed/seed_kernels.hpp"

using namespace fernix::seed;

namespace {

// A source apart from the destination is read by the kernel itself: no
// copy goes first, which for buffers a multiple of 4 KiB (plus a little)
// apart runs at a fraction of its usual speed. Three blocks or more: one or
// two take the copy and the block code, as in place. The partial last block
// is completed in dst (zeros for encryption; for decryption what dst held)
// and transformed there.
template <TransformFn kApart, BlocksFn kInPlace>
bool TransformApart(const unsigned char* src, unsigned char* dst, std::int32_t length, const std::uint32_t* rk,
                    bool zero_complete) {
    const std::size_t bytes = static_cast<std::size_t>(length);
    if (bytes <= 32 || !Apart(src, dst, bytes)) return false;
    const std::size_t whole = bytes / 16, rest = bytes % 16;
    if (rest != 0) {
        unsigned char* last = dst + 16 * whole;
        std::memcpy(last, src + 16 * whole, rest);
        if (zero_complete) std::memset(last + rest, 0, 16 - rest);
        kInPlace(last, 1, rk);
    }
    kApart(src, dst, whole, rk);
    return true;
}

}  // namespace

extern "C" FERNIX_API int32_t FERNIX_CALL SeedEncrypt(const unsigned char* src, unsigned char* dst,
                                                      int32_t length, const uint32_t* round_keys) {
    if (!Transformable(length)) return 0;
    if (TransformApart<EncryptBlocks, EncryptBlocks>(src, dst, length, round_keys, true)) return PaddedLength(length);
    CopyIn(src, dst, length);
    const std::size_t whole = static_cast<std::size_t>(length) / 16;
    const std::size_t rest = static_cast<std::size_t>(length) % 16;
    if (rest != 0) std::memset(dst + 16 * whole + rest, 0, 16 - rest);
    EncryptBlocks(dst, whole + (rest != 0), round_keys);
    return PaddedLength(length);
}

extern "C" FERNIX_API int32_t FERNIX_CALL SeedDecrypt(const unsigned char* src, unsigned char* dst,
                                                      int32_t length, const uint32_t* round_keys) {
    if (!Transformable(length)) return 0;
    if (TransformApart<DecryptBlocks, DecryptBlocks>(src, dst, length, round_keys, false)) return PaddedLength(length);
    CopyIn(src, dst, length);
    // A partial last block is decrypted with whatever dst held beyond it.
    DecryptBlocks(dst, (static_cast<std::size_t>(length) + 15) / 16, round_keys);
    return PaddedLength(length);
}
