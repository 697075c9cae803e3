// The address rule that FernixSend and the command-line tool share.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "support/socket_probe.hpp"
#include "transaction/dotted_address.hpp"

namespace fernix::test {
namespace {

struct Accepted {
    const char* text;
    std::array<std::uint8_t, 4> bytes;
    const char* canonical;
};

// What the rule takes is what inet_addr reads the text as: the bytes plainly
// written, in network order.
TEST(DottedAddressTest, AcceptsQuadsWithTrailingBlanksAndAgreeingZeros) {
    const Accepted cases[] = {
        {"127.0.0.1", {127, 0, 0, 1}, "127.0.0.1"},
        {"0.0.0.0", {0, 0, 0, 0}, "0.0.0.0"},
        {"255.255.255.255", {255, 255, 255, 255}, "255.255.255.255"},
        {"10.20.30.40", {10, 20, 30, 40}, "10.20.30.40"},
        {"127.0.0.1 ", {127, 0, 0, 1}, "127.0.0.1"},
        {"127.0.0.1       ", {127, 0, 0, 1}, "127.0.0.1"},  // fills the 16-character field
        {"127.000.000.001", {127, 0, 0, 1}, "127.0.0.1"},
        {"00.007.0.1", {0, 7, 0, 1}, "0.7.0.1"},
        {"1.2.3.000 ", {1, 2, 3, 0}, "1.2.3.0"},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.text);
        DottedAddress address;
        ASSERT_TRUE(ParseDottedAddress(c.text, &address));
        EXPECT_EQ(address.bytes, c.bytes);
        EXPECT_EQ(address.NetworkOrder(), SystemInetAddr(c.text));
        EXPECT_STREQ(CanonicalText(address).data(), c.canonical);
    }
}

// Each of these reaches another address through inet_addr, or none.
TEST(DottedAddressTest, RefusesWhatCouldReachAnotherAddress) {
    for (const char* text : {
             "", " ", "1", "127.1", "1.2.3", "1.2.3.4.5", "1.2.3.4.",     // part counts
             "256.1.1.1", "1.2.3.1000", "1.2.3.-4", "+1.2.3.4",          // values
             "0x7f.0.0.1", "0X7F.0.0.1", "127.0.0.0x1",                   // hexadecimal
             "010.0.0.1", "127.0.0.010", "09.0.0.1", "127.0.0.08",        // octal and decimal differ
             "0255.0.0.1",
             " 127.0.0.1", "127.0.0.1\t", "127.0.0.1 10.0.0.9", "127.0.0.1 x",  // around the address
             "127.0.0.1        ",                                         // 17 characters
             "127..0.1", "127.0.0. 1", "host.example", "::1"}) {
        SCOPED_TRACE(text);
        DottedAddress address;
        address.bytes = {9, 9, 9, 9};
        EXPECT_FALSE(ParseDottedAddress(text, &address));
        EXPECT_EQ(address.bytes, (std::array<std::uint8_t, 4>{9, 9, 9, 9})) << "touched on refusal";
    }
    DottedAddress address;
    EXPECT_FALSE(ParseDottedAddress(nullptr, &address));
}

}  // namespace
}  // namespace fernix::test
