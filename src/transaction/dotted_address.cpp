#include "transaction/dotted_address.hpp"

#include <cstdio>
#include <cstring>

namespace fernix {

namespace {

constexpr int kParts = 4;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One part of digits at text[at, end): its value when the decimal and the
// octal reading agree, else -1.
int PartValue(const char* text, std::size_t at, std::size_t end) {
    if (at == end) return -1;
    if (text[at] == '0' && end - at > 1) {
        std::size_t first = at;
        while (first < end && text[first] == '0') ++first;
        if (end - first > 1 || (first < end && text[first] > '7')) return -1;
        return first == end ? 0 : text[first] - '0';
    }
    if (end - at > 3) return -1;
    int value = 0;
    for (std::size_t i = at; i < end; ++i) value = value * 10 + (text[i] - '0');
    return value <= 255 ? value : -1;
}

}  // namespace

std::uint32_t DottedAddress::NetworkOrder() const {
    std::uint32_t network = 0;
    std::memcpy(&network, bytes.data(), sizeof network);
    return network;
}

bool ParseDottedAddress(const char* text, DottedAddress* address) {
    if (text == nullptr) return false;
    std::size_t length = 0;
    while (length <= kMaxAddressLength && text[length] != 0) ++length;
    if (length > kMaxAddressLength) return false;
    std::size_t end = length;
    while (end > 0 && text[end - 1] == ' ') --end;

    DottedAddress parsed;
    std::size_t at = 0;
    for (int part = 0; part < kParts; ++part) {
        std::size_t stop = at;
        while (stop < end && IsDigit(text[stop])) ++stop;
        const int value = PartValue(text, at, stop);
        if (value < 0) return false;
        parsed.bytes[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
        const bool last = part == kParts - 1;
        if (last ? stop != end : (stop == end || text[stop] != '.')) return false;
        at = stop + 1;
    }
    *address = parsed;
    return true;
}

DottedText CanonicalText(const DottedAddress& address) {
    DottedText text{};
    std::snprintf(text.data(), text.size(), "%u.%u.%u.%u", address.bytes[0], address.bytes[1], address.bytes[2],
                  address.bytes[3]);
    return text;
}

}  // namespace fernix
