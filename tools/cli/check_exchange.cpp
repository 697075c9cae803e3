/*
 * Judges a connection once its handshake is done and words each outcome by what FernixSend would
 * do. CheckExchange waits for readable data, then runs the library's exchange with a StepRecord as
 * observer, and the "enq" and "exchange" verdicts come from that record and the result code. The
 * wait has to come first, because it tells an alert, a close and a timeout apart. CheckResumption
 * opens a second connection on which SessionOffer sets the first one's session. Both compare
 * elapsed time with the wait less 50 ms to tell a timeout from an early end.
 */
#include "cli/check_exchange.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "cli/check_connection.hpp"
#include "cli/check_library.hpp"
#include "cli/check_log_line.hpp"
#include "cli/check_run.hpp"
#include "cli/common.hpp"
#include "fernix.h"
#include "platform/secure_wipe.hpp"
#include "transaction/exchange_outcomes.hpp"
#include "transaction/exchange_steps.hpp"
#include "transaction/ssl_connection.hpp"

namespace fernix::cli::check {

namespace {

using Clock = std::chrono::steady_clock;

// A count of 16 passes and 15 fails. The -1 that stands for an unreported read falls below it too,
// so ReportEnq needs no separate test.
constexpr int kEnqMinimum = 16;     // FernixSend's shortest ENQ message
constexpr unsigned char kEnq = 0x05;  // what servers send first; FernixSend does not look

// What the exchange steps reported, in their order; nothing is logged.
class StepRecord final : public ExchangeObserver {
public:
    // Both texts are copied into strings, because the record is read after RunExchange has
    // returned, when the pointers may no longer hold.
    void Line(const char* tag, const char* text) override {
        lines_.push_back({tag, text});
        // string_view compares characters, where comparing the pointers could miss an equal tag
        // stored elsewhere. The time taken here is the start that ReplyRead measures from.
        if (std::string_view(tag) == log::kTagSendData) sent_at = Clock::now();
    }
    void EnqRead(int count, unsigned char first_byte) override {
        enq_count = count;
        enq_first_byte = first_byte;
    }
    void ReplyRead(int count) override {
        reply_count = count;
        reply_wait = Clock::now() - sent_at;
    }

    // The last line as check quotes it: "FernixSend SSLRead error".
    std::string LastLine() const { return lines_.empty() ? std::string() : LoggedAs(lines_.back().tag.c_str(), lines_.back().text.c_str()); }
    // The text of the line under tag, or "".
    std::string TextOf(const char* tag) const {
        // When several lines share a tag, the first one is returned.
        for (const auto& line : lines_)
            if (line.tag == tag) return line.text;
        return {};
    }

    // -1 means that no read was reported, which keeps it apart from a read that returned 0 bytes.
    int enq_count = -1;
    unsigned char enq_first_byte = 0;
    int reply_count = -1;
    Clock::time_point sent_at{};
    Clock::duration reply_wait{};  // from the request to the end of the reply read

private:
    struct Logged {
        std::string tag, text;
    };
    std::vector<Logged> lines_;
};

// Whether the server's first bytes came within FernixSend's wait; if not,
// the "enq" failure that says why.
bool CheckEnqArrives(Report& report, Connection& connection) {
    // WaitForData only answers yes or no, so the start time is needed to tell a timeout from a
    // close.
    const Clock::time_point start = Clock::now();
    // As long as FernixSend waits for it: an alert comes at once, and a
    // shorter wait would pass a server that FernixSend gives up on.
    const int wait = StepTimeoutMs();
    if (WaitForData(connection.ssl(), wait)) return true;
    const Trace& trace = connection.trace();
    // The 50 ms are a margin for a wait that ends slightly early: with a wait of 15000 ms, a
    // failure after 14950 ms or more is a timeout, and one after 200 ms is a close.
    const bool timed_out = Clock::now() - start >= std::chrono::milliseconds(wait - 50);
    const std::string fernix = std::string("FernixSend logs \"") + log::kOpenServerOk.text +
                               "\", then fails at the ENQ read (-3, \"" + log::kEnqRecvError.text + "\")";
    // Tested before the elapsed time, because an alert also ends the wait early and would
    // otherwise be worded as a plain close.
    if (!trace.alert_received.empty()) {
        report.Add({"enq", Verdict::kFail,
                    "the server refused the client certificate after the handshake with the alert \"" +
                        trace.alert_received + "\": " + fernix + ClientRefusalHint(report, trace.alert_received),
                    {}});
        return false;
    }
    if (!timed_out) {
        report.Add({"enq", Verdict::kFail,
                    "the server closed the connection without an ENQ message: " + fernix + "; look at the server's log",
                    {}});
        return false;
    }
    report.Add({"enq", Verdict::kFail,
                "no ENQ message within " + StepTimeoutText() + ": " + fernix + "; the server must send its ENQ message first, right after "
                "the handshake",
                {}});
    return false;
}

// The "enq" step from what the ENQ read reported; false when it failed.
bool ReportEnq(Report& report, const StepRecord& steps) {
    const int count = steps.enq_count;
    // The raw count is kept here, negative values included, while the failure message below words
    // a negative count as 0 bytes.
    report.Set("enq_length", static_cast<std::int64_t>(count));
    if (count < kEnqMinimum) {
        report.Add({"enq", Verdict::kFail,
                    "the ENQ message has " + std::to_string(count < 0 ? 0 : count) +
                        " bytes, FernixSend needs at least 16 (-3, log \"" + steps.LastLine() +
                        "\"); the server must send 0x05 and the 16-byte session key",
                    {}});
        return false;
    }
    std::string message = "ENQ message of " + std::to_string(count) + " bytes (its key bytes are not shown)";
    // A different first byte only warns and still returns true, so the exchange step is judged as
    // well, just as FernixSend would carry on.
    if (steps.enq_first_byte != kEnq) {
        report.Add({"enq", Verdict::kWarn,
                    message + ", starting with " + Printable(std::string(1, static_cast<char>(steps.enq_first_byte))) +
                        " instead of 0x05; FernixSend takes bytes 1 to 16 as the key all the same",
                    {}});
    } else {
        report.Add({"enq", Verdict::kOk, message, {}});
    }
    return true;
}

// The "exchange" step from the result and what the steps reported; reply
// is the buffer as FernixSend hands it to the host.
void ReportExchange(Report& report, int result, const StepRecord& steps, const char* reply) {
    if (result == -2) {
        report.Add({"exchange", Verdict::kFail,
                    "the request could not be sent (FernixSend: -2, log \"" + steps.LastLine() +
                        "\"); the server closed or reset the connection after its ENQ message: look at the server's "
                        "log",
                    {}});
        return;
    }
    // Any nonzero result other than -2 is worded as a missing reply. reply_wait then picks the
    // cause, so the clock has to start at the request and not at the ENQ read.
    if (result != 0) {
        const bool timed_out = steps.reply_wait >= std::chrono::milliseconds(StepTimeoutMs() - 50);
        report.Add({"exchange", Verdict::kFail,
                    "no reply (FernixSend: -3, log \"" + steps.LastLine() + "\"): the server " +
                        (timed_out ? "sent nothing within " + StepTimeoutText() + " after the request"
                                   : std::string("closed the connection after the request without a reply")) +
                        "; look at the server's log for the request",
                    {}});
        return;
    }
    // The decrypted reply as logged, up to its first zero byte: framed, it
    // is 0x02, text, 0x03.
    const std::string decrypted = steps.TextOf(log::kTagRecvData);
    // A result of 0 does not prove that the keys agree, so the verdict rests on the framing of the
    // logged text; the reply quoted to the operator is taken from the host's buffer instead.
    const bool framed = ReplyFramed(decrypted);
    const std::string reply_text = ReplyText(reply);
    const int r = steps.reply_count;
    report.Set("reply_length", static_cast<std::int64_t>(r));
    report.Set("reply_decrypted", framed);
    report.Set("reply", Bytes{reply_text});
    if (framed) {
        report.Add({"exchange", Verdict::kOk,
                    "reply of " + std::to_string(r) + " bytes decrypted: \"" + Printable(reply_text) + "\"", {}});
    } else {
        report.Add({"exchange", Verdict::kFail,
                    "a reply of " + std::to_string(r) + " bytes that does not decrypt to 0x02 ... 0x03: the server "
                    "encrypts with another key or cipher (FernixSend returns 0 with whatever it holds)",
                    {"decrypted: " + Printable(decrypted)}});
    }
}

// Offers the first connection's session on the second one.
class SessionOffer final : public OpeningObserver {
public:
    explicit SessionOffer(SSL_SESSION* session) : session_(session) {}
    // OpenSSL takes a session to resume only before the handshake starts, hence this callback.
    // SSL_set_session holds its own reference, so session_ stays borrowed and is not freed here.
    void ConnectionMade(SSL* connection) override { offered = SSL_set_session(connection, session_) == 1; }
    bool offered = false;

private:
    SSL_SESSION* session_;
};

}  // namespace

void CheckExchange(Report& report, Connection& connection, const std::optional<std::string>& text) {
    if (!CheckEnqArrives(report, connection)) return;
    char reply[kReplyBufferSize] = {};
    // Declared right after the buffer, so that each return below wipes it, the early one after
    // ReportEnq included.
    platform::WipeOnExit wipe(reply);
    StepRecord steps;
    // No text gives a null pointer, which asks for the ENQ message alone. An empty text still
    // gives a non-null pointer with length 0, and its exchange is reported.
    const int result = RunExchange(connection.ssl(), text ? text->c_str() : nullptr, text ? text->size() : 0,
                                   reply, steps);
    // The ENQ verdict goes first, so that an exchange that broke off there is not reported a
    // second time as a missing reply.
    if (!ReportEnq(report, steps) || !text) return;
    ReportExchange(report, result, steps, reply);
}

void CheckResumption(Report& report, SSL_CTX* context, SSL_SESSION* session, const std::string& canonical,
                     std::uint16_t port, const CheckOptions& options) {
    // The null test has to come first, since the session is handed to OpenSSL next. Each path
    // through this function sets "resumption" to one value and adds one step.
    if (session == nullptr || SSL_SESSION_is_resumable(session) != 1) {
        report.Set("resumption", std::string("not offered"));
        report.Add({"resumption", Verdict::kOk,
                    "the server issues no session to resume: every exchange makes a full handshake", {}});
        return;
    }
    Connection second;
    SessionOffer offer(session);
    // An opening that succeeded without the session set would only show an ordinary full
    // handshake, so it counts as failed too.
    if (!second.Open(context, canonical, port, offer) || !offer.offered) {
        report.Set("resumption", std::string("failed"));
        report.Add({"resumption", Verdict::kWarn,
                    "the second connection, offering the server's session, failed" +
                        (second.trace().alert_received.empty() ? std::string()
                                                               : " (alert \"" + second.trace().alert_received + "\")") +
                        ": FernixSend then opens a new connection with a full handshake",
                    {}});
        return;
    }
    // A server may decline a session and still complete the handshake, so a successful opening
    // does not show resumption by itself.
    const bool resumed = SSL_session_reused(second.ssl()) == 1;
    if (!resumed) {
        report.Set("resumption", std::string("declined"));
        report.Add({"resumption", Verdict::kOk,
                    "the server issued a session but did not resume it: full handshakes", {}});
        return;
    }
    // Ended before the wait ran out: the server aborted the resumed connection.
    const Clock::time_point start = Clock::now();
    // The wait runs before the clock is read again. With a wait of 1000 ms, a failure after 20 ms
    // is an abort, while one after 950 ms or more is a server that is merely slow to send and
    // counts as resumed.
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
