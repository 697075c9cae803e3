/*
 * Turns the text of an IPv4 address into four bytes, or into a verdict that says why it is
 * refused, and writes accepted bytes back as text. Checks on the whole text come first, then the
 * parts are judged from left to right, and the first fault found ends the work. The digits are
 * converted here, so a part that the system's parser could read as octal is caught.
 */
#include "transaction/dotted_address.hpp"

#include <cstdio>
#include <cstring>

#include "platform/bounded_length.hpp"

namespace fernix {

namespace {

constexpr int kParts = 4;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

AddressVerdict Refuse(AddressFault fault) {
    AddressVerdict verdict;
    verdict.fault = fault;
    return verdict;
}

// The part text[at, end), non-empty and all digits: its value, or the fault.
AddressVerdict JudgePart(const char* text, std::size_t at, std::size_t end, std::uint8_t* value) {
    AddressVerdict verdict;
    verdict.part_begin = at;
    verdict.part_end = end;
    // A text of at most 16 characters with three dots leaves a part 13 digits at most, so neither
    // sum can overflow 64 bits.
    std::uint64_t decimal = 0;
    std::uint64_t octal = 0;
    bool octal_digits = true;
    for (std::size_t i = at; i < end; ++i) {
        const int digit = text[i] - '0';
        decimal = decimal * 10 + static_cast<unsigned>(digit);
        octal = octal * 8 + static_cast<unsigned>(digit);
        octal_digits = octal_digits && digit < 8;
    }
    // inet_addr reads a part with a leading zero as octal: taken only where
    // both readings agree.
    if (text[at] == '0' && end - at > 1) {
        // This comes before the range check: "0377" is 255 in octal but 377 in decimal, and is
        // reported as kOctalDiffers, not kAbove255.
        if (!octal_digits) {
            verdict.fault = AddressFault::kNoOctalReading;
        } else if (octal != decimal) {
            verdict.fault = AddressFault::kOctalDiffers;
            verdict.octal = octal;
            verdict.decimal = decimal;
        }
        if (verdict.fault != AddressFault::kNone) return verdict;
    }
    if (decimal > 255) {
        verdict.fault = AddressFault::kAbove255;
        return verdict;
    }
    *value = static_cast<std::uint8_t>(decimal);
    return verdict;
}

}  // namespace

std::uint32_t DottedAddress::NetworkOrder() const {
    std::uint32_t network = 0;
    std::memcpy(&network, bytes.data(), sizeof network);
    return network;
}

AddressVerdict CheckDottedAddress(const char* text, DottedAddress* address) {
    if (text == nullptr) return Refuse(AddressFault::kMissing);
    if (text[0] == 0) return Refuse(AddressFault::kEmpty);
    if (IsLetter(text[0])) return Refuse(AddressFault::kHostName);
    const std::size_t length = platform::BoundedLength(text, kMaxAddressLength + 1);
    if (length > kMaxAddressLength) return Refuse(AddressFault::kTooLong);
    // Trailing blanks have already counted towards the length limit. A trailing tab is not
    // dropped, so the loop below refuses it.
    std::size_t end = length;
    while (end > 0 && text[end - 1] == ' ') --end;
    for (std::size_t i = 0; i < end; ++i)
        if (text[i] == ' ' || text[i] == '\t') return Refuse(AddressFault::kAfterBlank);
    int parts = 1;
    // Parts are dots plus one, so a text of blanks alone counts as one part and is refused here.
    for (std::size_t i = 0; i < end; ++i) parts += text[i] == '.' ? 1 : 0;
    if (parts != kParts) {
        AddressVerdict verdict = Refuse(AddressFault::kPartCount);
        verdict.parts = parts;
        return verdict;
    }

    DottedAddress parsed;
    std::size_t at = 0;
    for (int part = 0; part < kParts; ++part) {
        std::size_t stop = at;
        while (stop < end && text[stop] != '.') ++stop;
        AddressVerdict verdict;
        verdict.part_begin = at;
        verdict.part_end = stop;
        if (stop == at) {
            verdict.fault = AddressFault::kEmptyPart;
            return verdict;
        }
        for (std::size_t i = at; i < stop; ++i) {
            if (!IsDigit(text[i])) {
                verdict.fault = AddressFault::kNotDecimal;
                return verdict;
            }
        }
        // JudgePart relies on the two checks above: it reads text[at] and subtracts '0' without
        // testing either.
        verdict = JudgePart(text, at, stop, &parsed.bytes[static_cast<std::size_t>(part)]);
        if (verdict.fault != AddressFault::kNone) return verdict;
        at = stop + 1;
    }
    *address = parsed;
    return {};
}

DottedText CanonicalText(const DottedAddress& address) {
    DottedText text{};
    std::snprintf(text.data(), text.size(), "%u.%u.%u.%u", address.bytes[0], address.bytes[1], address.bytes[2],
                  address.bytes[3]);
    return text;
}

}  // namespace fernix
