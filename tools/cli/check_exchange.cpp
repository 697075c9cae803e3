#include "cli/check_exchange.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "cli/check_connection.hpp"
#include "cli/check_library.hpp"
#include "cli/check_run.hpp"
#include "cli/common.hpp"
#include "fernix.h"

namespace fernix::cli::check {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEnqMinimum = 16;     // FernixSend's shortest ENQ message
constexpr int kSessionKeyEnd = 17;  // the key is bytes 1 to 16 of it
constexpr unsigned char kEnq = 0x05;
constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEtx = 0x03;

}  // namespace

int CheckEnq(Report& report, Connection& connection, ExchangeAreas& a) {
    const Clock::time_point start = Clock::now();
    // As long as FernixSend waits for it: an alert comes at once, and a
    // shorter wait would pass a server that FernixSend gives up on.
    const int wait = kSocketTimeoutMs;
    if (!WaitForData(connection.ssl(), wait)) {
        const Trace& trace = connection.trace();
        const bool timed_out = Clock::now() - start >= std::chrono::milliseconds(wait - 50);
        const char* fernix = "FernixSend logs \"SSLOpenServer OK\", then fails at the ENQ read (-3, \"ENQ Recv error.\")";
        if (!trace.alert_received.empty()) {
            report.Add({"enq", Verdict::kFail,
                        "the server refused the client certificate after the handshake with the alert \"" +
                            trace.alert_received + "\": " + fernix + ClientRefusalHint(report, trace.alert_received),
                        {}});
            return -1;
        }
        if (!timed_out) {
            report.Add({"enq", Verdict::kFail,
                        std::string("the server closed the connection without an ENQ message: ") + fernix +
                            "; look at the server's log",
                        {}});
            return -1;
        }
        report.Add({"enq", Verdict::kFail,
                    std::string("no ENQ message within 15 s: ") + fernix + "; the server must send its ENQ message "
                    "first, right after the handshake",
                    {}});
        return -1;
    }
    ServerSSL = connection.ssl();
    const int count = SSLRead(a.enq);
    ServerSSL = nullptr;
    report.Set("enq_length", static_cast<std::int64_t>(count));
    if (count < kEnqMinimum) {
        report.Add({"enq", Verdict::kFail,
                    "the ENQ message has " + std::to_string(count < 0 ? 0 : count) +
                        " bytes, FernixSend needs at least 16 (-3, log \"FernixSend ENQ Recv error.\"); the server "
                        "must send 0x05 and the 16-byte session key",
                    {}});
        return -1;
    }
    std::string message = "ENQ message of " + std::to_string(count) + " bytes (its key bytes are not shown)";
    if (a.enq[0] != kEnq) {
        report.Add({"enq", Verdict::kWarn, message + ", starting with " + Printable(std::string(1, static_cast<char>(a.enq[0]))) +
                                               " instead of 0x05; FernixSend takes bytes 1 to 16 as the key all the same",
                    {}});
    } else {
        report.Add({"enq", Verdict::kOk, message, {}});
    }
    return count;
}

void CheckExchange(Report& report, Connection& connection, const std::string& text, int enq_length, ExchangeAreas& a) {
    // As FernixSend: the rest of a longer ENQ message is dropped, the key
    // is bytes 1 to 16 (a 16-byte message ends it with a zero byte).
    ServerSSL = connection.ssl();
    SSLDiscardReadable();
    ServerSSL = nullptr;
    std::memset(a.cipher, 0, sizeof a.cipher);
    std::memcpy(a.cipher, a.enq + 1, static_cast<std::size_t>(std::min(enq_length, kSessionKeyEnd) - 1));
    SeedEncRoundKey(a.round_keys, a.cipher);

    std::memset(a.message, 0, sizeof a.message);
    a.message[0] = kStx;
    std::memcpy(a.message + 1, text.data(), text.size());
    a.message[text.size() + 1] = kEtx;
    std::memset(a.cipher, 0, sizeof a.cipher);
    const int n = EncryptMessage(a.round_keys, a.message, a.cipher, static_cast<int>(text.size()) + 2);
    ServerSSL = connection.ssl();
    const bool sent = SSLWrite(a.cipher, n) >= 0;
    std::memset(a.cipher, 0, sizeof a.cipher);
    const int r = sent ? SSLRead(a.cipher) : -1;
    ServerSSL = nullptr;
    if (!sent) {
        report.Add({"exchange", Verdict::kFail,
                    "the request could not be sent (FernixSend: -2, log \"FernixSend SSLWrite error\"); the server "
                    "closed or reset the connection after its ENQ message: look at the server's log",
                    {}});
        return;
    }
    if (r < 0) {
        report.Add({"exchange", Verdict::kFail,
                    "no reply (FernixSend: -3, log \"FernixSend SSLRead error\"): the server closed the connection or "
                    "sent nothing within 15 s after the request; look at the server's log for the request",
                    {}});
        return;
    }
    const int m = DecryptMessage(a.round_keys, a.cipher, a.message, r);
    const std::string reply(reinterpret_cast<const char*>(a.message), std::strlen(reinterpret_cast<const char*>(a.message)));
    // Framed: 0x02, text, 0x03, then only zero bytes.
    std::size_t end = static_cast<std::size_t>(m);
    while (end > 0 && a.message[end - 1] == 0) --end;
    const bool framed = end >= 2 && a.message[0] == kStx && a.message[end - 1] == kEtx;
    const std::string reply_text = ReplyText(reinterpret_cast<const char*>(a.message) + (reply.empty() ? 0 : 1));
    report.Set("reply_length", static_cast<std::int64_t>(r));
    report.Set("reply_decrypted", framed);
    report.Set("reply", reply_text);
    if (framed) {
        report.Add({"exchange", Verdict::kOk,
                    "reply of " + std::to_string(r) + " bytes decrypted: \"" + Printable(reply_text) + "\"", {}});
    } else {
        report.Add({"exchange", Verdict::kWarn,
                    "a reply of " + std::to_string(r) + " bytes that does not decrypt to 0x02, text, 0x03 (FernixSend "
                    "returns 0 with whatever it holds): the server encrypts with another key or cipher",
                    {"decrypted: " + Printable(reply)}});
    }
}

void CheckResumption(Report& report, SSL_CTX* context, SSL_SESSION* session, std::uint32_t network,
                     std::uint16_t port, const CheckOptions& options) {
    if (session == nullptr || SSL_SESSION_is_resumable(session) != 1) {
        report.Set("resumption", std::string("not offered"));
        report.Add({"resumption", Verdict::kOk,
                    "the server issues no session to resume: every exchange makes a full handshake", {}});
        return;
    }
    Connection second;
    if (!second.Open() || Connect(second.socket(), network, port) != 0 || !second.Attach(context) ||
        SSL_set_session(second.ssl(), session) != 1 || !Handshake(second.ssl())) {
        report.Set("resumption", std::string("failed"));
        report.Add({"resumption", Verdict::kWarn,
                    "the second connection, offering the server's session, failed" +
                        (second.trace().alert_received.empty() ? std::string()
                                                               : " (alert \"" + second.trace().alert_received + "\")") +
                        ": FernixSend then opens a new connection with a full handshake",
                    {}});
        return;
    }
    const bool resumed = SSL_session_reused(second.ssl()) == 1;
    if (!resumed) {
        report.Set("resumption", std::string("declined"));
        report.Add({"resumption", Verdict::kOk,
                    "the server issued a session but did not resume it: full handshakes", {}});
        return;
    }
    // Ended before the wait ran out: the server aborted the resumed connection.
    const Clock::time_point start = Clock::now();
    if (!WaitForData(second.ssl(), options.resumed_wait_ms) &&
        Clock::now() - start < std::chrono::milliseconds(options.resumed_wait_ms - 50)) {
        report.Set("resumption", std::string("aborted"));
        report.Add({"resumption", Verdict::kWarn,
                    "the server aborts resumed connections before its ENQ message: FernixSend then makes a full "
                    "handshake and stops offering it sessions",
                    {}});
        return;
    }
    report.Set("resumption", std::string("resumed"));
    report.Add({"resumption", Verdict::kOk, "the server resumes sessions: later exchanges skip the full handshake", {}});
}

}  // namespace fernix::cli::check
