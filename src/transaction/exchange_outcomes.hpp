// The order of one FernixSend call's log lines and the code each last line
// goes with, from the library's own tags and texts: what a reader of the
// log (`fernix log`) judges an exchange by. log_report_test holds it to what
// FernixSend returns.
#pragma once

#include <cstddef>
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

// Whether a reply, as "RECV DATA" logs it (the decrypted bytes up to the
// first zero byte, joined with the lines after it that a line feed in it
// began), is framed as the request is: 0x02 first and 0x03 last, or 0x02
// first and cut by a zero byte. A reply with no zero byte is logged whole,
// always a multiple of 16 bytes, so a shorter length shows the cut; one cut
// by a zero byte just at a block's end cannot be told from a whole one and
// counts as not framed.
inline constexpr unsigned char kFrameStart = 0x02;
inline constexpr unsigned char kFrameEnd = 0x03;
constexpr bool ReplyFramed(std::size_t length, unsigned char first, unsigned char last) {
    return length > 0 && first == kFrameStart && (last == kFrameEnd || length % 16 != 0);
}
constexpr bool ReplyFramed(std::string_view logged) {
    return !logged.empty() &&
           ReplyFramed(logged.size(), static_cast<unsigned char>(logged.front()), static_cast<unsigned char>(logged.back()));
}

// Tags of the lines that carry data, not a status.
inline constexpr std::string_view kAddressTag = log::kTagRuvoIp;
inline constexpr std::string_view kStatusTag = log::kTagFernixSend;

}  // namespace fernix
