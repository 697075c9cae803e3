/*
 * Passes a message through a zeroed stack buffer that serves the cipher as both input and output,
 * then copies the result out with a closing zero byte. Both entry points differ only in the SEED
 * function they hand over. As source is copied in before destination is written, the two may
 * overlap.
 */
#include "transaction/message_cipher.hpp"

#include <cstring>

#include "fernix.h"
#include "platform/secure_wipe.hpp"

namespace fernix {

namespace {

using BufferCipher = int32_t(FERNIX_CALL*)(const unsigned char*, unsigned char*, int32_t, const uint32_t*);

int ThroughWorkArea(BufferCipher cipher, const std::uint32_t* round_keys,
                    const unsigned char* source, unsigned char* destination, int length) {
    // Cleared first so a short last block is completed with zero bytes;
    // wiped after because it held the message in clear.
    unsigned char work[kMessageAreaSize] = {};
    platform::WipeOnExit wipe(work);
    // Anything past the work area is dropped without an error: 300 bytes are handled as 256.
    if (length > kMessageAreaSize) length = kMessageAreaSize;
    if (length > 0) std::memcpy(work, source, static_cast<std::size_t>(length));
    // A length of 20 gives n = 32, with bytes 20 to 31 entering the cipher as zeros; n counts that
    // padding, so it doesn't tell the message's own length.
    const int n = cipher(work, work, length, round_keys);
    std::memcpy(destination, work, static_cast<std::size_t>(n));
    destination[n] = 0;
    return n;
}

}  // namespace

int EncryptMessage(const std::uint32_t* round_keys, const unsigned char* source,
                   unsigned char* destination, int length) {
    return ThroughWorkArea(SeedEncrypt, round_keys, source, destination, length);
}

int DecryptMessage(const std::uint32_t* round_keys, const unsigned char* source,
                   unsigned char* destination, int length) {
    return ThroughWorkArea(SeedDecrypt, round_keys, source, destination, length);
}

}  // namespace fernix
