// The server address as hosts pass it: a dotted IPv4 quad of at most 16
// characters. The one rule for it, shared by FernixSend and the
// command-line tool; the tool words the reasons it gives.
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

// Why a text is not taken as an address, in the order the rule looks.
enum class AddressFault {
    kNone,            // taken
    kMissing,         // a null pointer
    kEmpty,           // no characters at all
    kHostName,        // begins with a letter: a name, and names are never looked up
    kTooLong,         // more than kMaxAddressLength characters
    kAfterBlank,      // a blank or tab with more after it (only trailing blanks may follow)
    kPartCount,       // not four parts separated by dots
    kEmptyPart,       // two dots in a row, or a dot at either end
    kNotDecimal,      // a part with anything but the digits 0 to 9
    kNoOctalReading,  // a part with a leading zero and an 8 or 9
    kOctalDiffers,    // a part with a leading zero whose octal and decimal readings differ
    kAbove255,        // a part above 255
};

// The verdict with what the wording of a refusal needs.
struct AddressVerdict {
    AddressFault fault = AddressFault::kNone;
    int parts = 0;               // kPartCount: how many there are
    std::size_t part_begin = 0;  // the part's kind of fault: where it is in the text
    std::size_t part_end = 0;
    std::uint64_t octal = 0;  // kOctalDiffers: the part's two readings
    std::uint64_t decimal = 0;
};

// Accepts four dot-separated parts of decimal digits, each 0 to 255, then
// only blanks (0x20), all in at most kMaxAddressLength characters. A part may
// have leading zeros only where the octal reading that inet_addr gives it
// equals its decimal value: zeros and at most one digit 0 to 7 ("001" yes,
// "010" and "09" no). Everything else, hexadecimal parts, other part counts,
// tabs, leading blanks or anything after a blank, is refused: each could
// reach an address the text does not plainly say. *address is set only when
// the text is taken.
AddressVerdict CheckDottedAddress(const char* text, DottedAddress* address);

inline bool ParseDottedAddress(const char* text, DottedAddress* address) {
    return CheckDottedAddress(text, address).fault == AddressFault::kNone;
}

// The canonical dotted form, "127.0.0.1", zero-terminated.
using DottedText = std::array<char, 16>;
DottedText CanonicalText(const DottedAddress& address);

}  // namespace fernix
