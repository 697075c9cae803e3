// The exchange between the opening and the close: the ENQ message and its
// session key, the request framed and encrypted, the reply read and
// decrypted. FernixSend and `fernix check` run the same steps and differ only
// in what they do with each step's report: FernixSend logs it, check records
// it for its verdicts.
#pragma once

#include <cstddef>

#include "transaction/send_limits.hpp"

struct ssl_st;

namespace fernix {

// Told of each step as it happens, on the exchange's thread, so a line's
// moment is the step's. It sees what the log shows and the counts, never
// the session key or the working areas.
class ExchangeObserver {
public:
    // A line of the daily log, at the moment FernixSend writes it.
    virtual void Line(const char* tag, const char* text) = 0;
    // The ENQ read: its count (-1 when it failed) and the message's first
    // byte (0 when nothing was read).
    virtual void EnqRead(int /*count*/, unsigned char /*first_byte*/) {}
    // The reply read: its count, -1 when it failed.
    virtual void ReplyRead(int /*count*/) {}

protected:
    ~ExchangeObserver() = default;
};

// Runs the steps on connection, open and its server checked: reads the ENQ
// message; with a text (text_length bytes, at most kMaxRequestTextLength) drops
// whatever else is readable, sends the request, reads the reply and fills
// reply (kReplyBufferSize bytes) with it. A null text stops after the ENQ
// message and sends nothing. Returns 0, -2 (the request write failed) or -3
// (the ENQ read failed or was short, or the reply read failed) once the
// failure's line is reported. The caller closes.
int RunExchange(ssl_st* connection, const char* text, std::size_t text_length, char* reply,
                ExchangeObserver& observer);

}  // namespace fernix
