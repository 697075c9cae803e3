// The log lines of one FernixSend call and the code each last line goes
// with: FernixSend writes its lines from these names, and readers of the log
// (`fernix log`) judge an exchange by the same table.
#pragma once

#include <cstdint>
#include <string_view>

namespace fernix {

// Tags of the lines that record data; their texts vary.
inline constexpr std::string_view kAddressTag = "RUVO IP";
inline constexpr std::string_view kEnqTag = "ENQ : ";
inline constexpr std::string_view kSendDataTag = "SEND DATA";
inline constexpr std::string_view kRecvDataTag = "RECV DATA";

// Tag of FernixSend's own status lines, which have fixed texts.
inline constexpr std::string_view kSendTag = "FernixSend";
inline constexpr const char* kDataLengthError = "Data Length Error.";
inline constexpr const char* kOpenedText = "SSLOpenServer OK";
inline constexpr const char* kEnqRecvError = "ENQ Recv error.";
inline constexpr const char* kWriteError = "SSLWrite error";
inline constexpr const char* kReadError = "SSLRead error";
inline constexpr const char* kClosedText = "Close OK";

// The opening writes at most one line, under one of these tags, with any
// text; each ends the call with -1.
inline constexpr std::string_view kOpeningFailureTags[] = {"InitializeWinsock", "InitializeCTX", "SSLOpenServer"};
inline constexpr std::int32_t kOpeningFailureCode = -1;

// Where a call stands after each of its lines, in the order they come.
enum class ExchangeStep : std::uint8_t {
    kStarted,  // "RUVO IP"
    kOpened,   // "SSLOpenServer OK"
    kEnq,      // "ENQ : "
    kSent,     // "SEND DATA"
    kReceived,  // "RECV DATA"
    kEnded,     // any last line
};

// A line of the table: its tag and text (text empty: any text), the step it
// follows, and for a last line the code FernixSend returns after it.
struct ExchangeLine {
    std::string_view tag;
    std::string_view text;
    ExchangeStep after;
    ExchangeStep next;
    std::int32_t code;  // meaningful when next is kEnded
};

inline constexpr ExchangeLine kExchangeLines[] = {
    {kSendTag, kDataLengthError, ExchangeStep::kStarted, ExchangeStep::kEnded, -5},
    {kSendTag, kOpenedText, ExchangeStep::kStarted, ExchangeStep::kOpened, 0},
    {kSendTag, kEnqRecvError, ExchangeStep::kOpened, ExchangeStep::kEnded, -3},
    {kEnqTag, "", ExchangeStep::kOpened, ExchangeStep::kEnq, 0},
    {kSendDataTag, "", ExchangeStep::kEnq, ExchangeStep::kSent, 0},
    {kSendTag, kWriteError, ExchangeStep::kSent, ExchangeStep::kEnded, -2},
    {kSendTag, kReadError, ExchangeStep::kSent, ExchangeStep::kEnded, -3},
    {kRecvDataTag, "", ExchangeStep::kSent, ExchangeStep::kReceived, 0},
    {kSendTag, kClosedText, ExchangeStep::kReceived, ExchangeStep::kEnded, 0},
};

}  // namespace fernix
