// Shared steps of the ECB and CBC buffer operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fernix::seed {

// The longest source whose rounded length the int32 result can still hold.
inline constexpr std::int32_t kMaxLength = INT32_MAX & ~15;

// Lengths the operations transform. Any other (0, negative, or one whose
// rounded length would not fit the result) touches nothing and gives 0.
inline bool Transformable(std::int32_t length) { return length > 0 && length <= kMaxLength; }

// Bytes written for a source of `length` bytes: rounded up to whole blocks.
inline std::int32_t PaddedLength(std::int32_t length) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(length) + 15u) & ~15u);
}

// Whether the source (`bytes` long) and the destination (rounded up to whole
// blocks) share no byte.
inline bool Apart(const unsigned char* src, const unsigned char* dst, std::size_t bytes) {
    const auto s = reinterpret_cast<std::uintptr_t>(src), d = reinterpret_cast<std::uintptr_t>(dst);
    const std::size_t written = (bytes + 15) / 16 * 16;
    return s >= d ? s - d >= written : d - s >= bytes;
}

// The source goes into the destination before any block is transformed;
// the same buffer for both is the in-place case and needs no copy.
inline void CopyIn(const unsigned char* src, unsigned char* dst, std::int32_t length) {
    if (src != dst) std::memmove(dst, src, static_cast<std::size_t>(length));
}

}  // namespace fernix::seed
