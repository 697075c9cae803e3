// One message through SEED ECB in a fixed work area: the last block is
// completed with zero bytes, and a zero byte follows the output.
#pragma once

#include <cstdint>

namespace fernix {

inline constexpr int kMessageAreaSize = 256;

// Encrypt or decrypt length (1 to kMessageAreaSize) bytes of source into
// destination. Return n = 16 * ceil(length / 16); destination receives n + 1
// bytes.
int EncryptMessage(const std::uint32_t* round_keys, const unsigned char* source,
                   unsigned char* destination, int length);
int DecryptMessage(const std::uint32_t* round_keys, const unsigned char* source,
                   unsigned char* destination, int length);

}  // namespace fernix
