// The one naming scheme of the library's temporary files: ".NAME.XXXXXX.tmp"
// beside the file NAME they will become, so that a rename stays within one
// directory and a file left behind by a killed process matches neither "*"
// nor "*.enc".
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/random.hpp"

namespace fernix::platform {

inline constexpr std::size_t kTempRandomLength = 6;
inline constexpr std::size_t kTempExtraLength = 1 + 1 + kTempRandomLength + 4;  // "." "." XXXXXX ".tmp"

// Writes the temporary name for `target` into `name` (room for `size` bytes,
// terminating zero included). `separators` lists the characters that end a
// directory part. False when it does not fit or no random bytes came.
inline bool TempNameBeside(const char* target, const char* separators, char* name, std::size_t size) {
    const std::size_t length = std::strlen(target);
    std::size_t base = length;
    while (base > 0 && std::strchr(separators, target[base - 1]) == nullptr) --base;
    if (length == base || length + kTempExtraLength + 1 > size) return false;
    unsigned char random[kTempRandomLength];
    if (!RandomBytes(random, sizeof random)) return false;
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    char* p = name;
    std::memcpy(p, target, base);
    p += base;
    *p++ = '.';
    std::memcpy(p, target + base, length - base);
    p += length - base;
    *p++ = '.';
    for (unsigned char byte : random) *p++ = kAlphabet[byte % (sizeof kAlphabet - 1)];
    std::memcpy(p, ".tmp", 5);
    return true;
}

}  // namespace fernix::platform
