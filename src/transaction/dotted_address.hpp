// The server address as hosts pass it: a dotted IPv4 quad of at most 16
// characters. The one rule for it, shared by FernixSend and the
// command-line tool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fernix {

inline constexpr std::size_t kMaxAddressLength = 16;

struct DottedAddress {
    std::array<std::uint8_t, 4> bytes{};  // in the order written

    std::uint32_t NetworkOrder() const;
};

// Accepts four dot-separated parts of decimal digits, each 0 to 255, then
// only blanks (0x20), all in at most kMaxAddressLength characters. A part may
// have leading zeros only where the octal reading that inet_addr gives it
// equals its decimal value: zeros and at most one digit 0 to 7 ("001" yes,
// "010" and "09" no). Everything else, hexadecimal parts, other part counts,
// tabs, leading blanks or anything after a blank, is refused: each could
// reach an address the text does not plainly say.
bool ParseDottedAddress(const char* text, DottedAddress* address);

// The canonical dotted form, "127.0.0.1", zero-terminated.
using DottedText = std::array<char, 16>;
DottedText CanonicalText(const DottedAddress& address);

}  // namespace fernix
