// The order of one FernixSend call's log lines and the code each last line
// goes with, from the library's own tags and texts: what a reader of the
// log (`fernix log`) judges an exchange by. log_report_test holds it to what
// FernixSend returns.
#pragma once

#include <cstdint>
#include <string_view>

#include "log/log_texts.hpp"

namespace fernix {

// Where a call stands after each of its lines, in the order they come.
enum class ExchangeStep : std::uint8_t {
    kStarted,   // "RUVO IP"
    kOpened,    // "SSLOpenServer OK"
    kEnq,       // "ENQ : "
    kSent,      // "SEND DATA"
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
    {log::kDataLengthError.tag, log::kDataLengthError.text, ExchangeStep::kStarted, ExchangeStep::kEnded, -5},
    {log::kOpenServerOk.tag, log::kOpenServerOk.text, ExchangeStep::kStarted, ExchangeStep::kOpened, 0},
    {log::kEnqRecvError.tag, log::kEnqRecvError.text, ExchangeStep::kOpened, ExchangeStep::kEnded, -3},
    {log::kTagEnq, "", ExchangeStep::kOpened, ExchangeStep::kEnq, 0},
    {log::kTagSendData, "", ExchangeStep::kEnq, ExchangeStep::kSent, 0},
    {log::kWriteError.tag, log::kWriteError.text, ExchangeStep::kSent, ExchangeStep::kEnded, -2},
    {log::kReadError.tag, log::kReadError.text, ExchangeStep::kSent, ExchangeStep::kEnded, -3},
    {log::kTagRecvData, "", ExchangeStep::kSent, ExchangeStep::kReceived, 0},
    {log::kCloseOk.tag, log::kCloseOk.text, ExchangeStep::kReceived, ExchangeStep::kEnded, 0},
};

// The opening writes at most one line, under one of these tags, with any
// text; each ends the call with -1.
inline constexpr std::string_view kOpeningFailureTags[] = {log::kTagInitializeWinsock, log::kTagInitializeCtx,
                                                           log::kTagSslOpenServer};
inline constexpr std::int32_t kOpeningFailureCode = -1;

// Tags of the lines that carry data, not a status.
inline constexpr std::string_view kAddressTag = log::kTagRuvoIp;
inline constexpr std::string_view kStatusTag = log::kTagFernixSend;

}  // namespace fernix
