// The address rule's reasons and the tool's words for them, over the same
// inputs: the library decides, the tool only words what it was told.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "cli/common.hpp"
#include "transaction/dotted_address.hpp"

namespace fernix::test {
namespace {

struct RefusalCase {
    const char* text;
    AddressFault fault;
    const char* words;  // what the tool's message says
};

TEST(AddressWordsTest, EachRefusalHasItsReasonAndItsWords) {
    const RefusalCase cases[] = {
        {"", AddressFault::kEmpty, "the address is empty"},
        {"localhost", AddressFault::kHostName, "'localhost' looks like a host name"},
        {"host.example.com.very", AddressFault::kHostName, "looks like a host name"},  // long, but a name first
        {"127.0.0.1        ", AddressFault::kTooLong, "longer than the 16 characters"},
        {" 127.0.0.1", AddressFault::kAfterBlank, "starts with a blank or tab; the address comes first"},
        {"127.0.0.1\t", AddressFault::kAfterBlank, "goes on after a blank or tab"},
        {"127.0.0.1 x", AddressFault::kAfterBlank, "goes on after a blank or tab"},
        {"127.1", AddressFault::kPartCount, "has 2 parts separated by dots"},
        {"1", AddressFault::kPartCount, "has 1 part separated by dots"},
        {"1.2.3.4.5", AddressFault::kPartCount, "has 5 parts"},
        {"::1", AddressFault::kPartCount, "has 1 part"},
        {"127..0.1", AddressFault::kEmptyPart, "has an empty part"},
        {"1.2.3.", AddressFault::kEmptyPart, "has an empty part"},
        {"0x7f.0.0.1", AddressFault::kNotDecimal, "part '0x7f' is not a decimal number"},
        {"1.2.3.-4", AddressFault::kNotDecimal, "part '-4' is not a decimal number"},
        {"127.0.0.09", AddressFault::kNoOctalReading, "part '09' has a leading zero but no octal reading"},
        {"127.0.0.010", AddressFault::kOctalDiffers, "part '010' has a leading zero: it reads 8 as octal but 10 as decimal"},
        {"0255.0.0.1", AddressFault::kOctalDiffers, "it reads 173 as octal but 255 as decimal"},
        {"300.1.1.1", AddressFault::kAbove255, "part '300' is above 255"},
        {"1.2.3.1000", AddressFault::kAbove255, "part '1000' is above 255"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        DottedAddress address;
        address.bytes = {9, 9, 9, 9};
        const AddressVerdict verdict = CheckDottedAddress(c.text, &address);
        EXPECT_EQ(verdict.fault, c.fault);
        EXPECT_FALSE(ParseDottedAddress(c.text, &address));
        EXPECT_EQ(address.bytes, (std::array<std::uint8_t, 4>{9, 9, 9, 9})) << "touched on refusal";
        const std::string words = cli::DescribeAddressFault(c.text, verdict);
        EXPECT_NE(words.find(c.words), std::string::npos) << words;
    }
    EXPECT_EQ(CheckDottedAddress(nullptr, nullptr).fault, AddressFault::kMissing);
}

}  // namespace
}  // namespace fernix::test
