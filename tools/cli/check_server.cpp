// The network steps of `fernix check`: address, connect, handshake, the
// server's first bytes, the optional exchange and the resumption probe.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>  // the verify error codes

#include <chrono>
#include <cstring>
#include <memory>

#include "cli/check_certificate.hpp"
#include "cli/check_connection.hpp"
#include "cli/check_library.hpp"
#include "cli/check_run.hpp"
#include "cli/common.hpp"
#include "fernix.h"
#include "platform/secure_wipe.hpp"
#include "seed/seed_block.hpp"
#include "transaction/message_cipher.hpp"
#include "transaction/ssl_connection.hpp"

namespace fernix::cli::check {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEnqMinimum = 16;      // FernixSend's shortest ENQ message
constexpr int kSessionKeyEnd = 17;   // the key is bytes 1 to 16 of it
constexpr unsigned char kEnq = 0x05;
constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEtx = 0x03;

const char* const kUnableToConnectServer = "(FernixSend: -1, log \"SSLOpenServer Unable to connect server.\")";
const char* const kUnableToConnectSsl = "(FernixSend: -1, log \"SSLOpenServer Unable to connect SSL.\")";

// text in quotes, shown safely. Built by appending: GCC 12 warns falsely
// on "literal" + std::string.
std::string Quoted(const std::string& text) {
    std::string quoted(1, '"');
    quoted += Printable(text);
    quoted += '"';
    return quoted;
}

std::string ListText(const std::vector<std::string>& items) {
    if (items.empty()) return "none";
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) text += (i > 0 ? ", " : "") + items[i];
    return text;
}

bool CheckAddress(Report& report, const CheckOptions& options, std::uint32_t* network, std::string* canonical) {
    report.Set("address", options.address);
    if (options.address.size() > kMaxAddressLength) {
        report.Add({"address", Verdict::kFail,
                    Quoted(options.address) + " is longer than 16 characters (FernixSend: -5, log "
                    "\"FernixSend Data Length Error.\"); pass the dotted IPv4 address alone",
                    {}});
        return false;
    }
    if (!AcceptAddress(options.address.c_str(), network, canonical)) {
        report.Add({"address", Verdict::kFail,
                    "refused by FernixSend's address rule: " + AddressRefusal(options.address) + " " +
                        kUnableToConnectServer,
                    {}});
        return false;
    }
    report.Set("address_used", *canonical);
    std::string message = *canonical;
    if (*canonical != options.address) message += " (as read from " + Quoted(options.address) + ")";
    report.Add({"address", Verdict::kOk, message, {}});
    return true;
}

std::string Endpoint(const std::string& canonical, std::uint16_t port) {
    return canonical + ":" + std::to_string(port);
}

bool CheckConnect(Report& report, Connection& connection, std::uint32_t network, const std::string& canonical,
                  std::uint16_t port, std::int32_t port_given) {
    std::string used = Endpoint(canonical, port);
    if (static_cast<std::int64_t>(port) != port_given)
        used += " (port " + std::to_string(port_given) + " is used as its low 16 bits, " + std::to_string(port) + ")";
    if (!connection.Open()) {
        report.Add({"connect", Verdict::kFail, "no socket could be made " + std::string(kUnableToConnectServer), {}});
        return false;
    }
    const Clock::time_point start = Clock::now();
    if (Connect(connection.socket(), network, port) != 0) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
        report.Add({"connect", Verdict::kFail,
                    "no TCP connection to " + used +
                        (waited < 1 ? ": refused at once, nothing listens there (or a firewall rejects) "
                                    : ": no answer within " + std::to_string(waited) + " s (a firewall drops, or no route) ") +
                        kUnableToConnectServer + "; start the server or correct the address and port",
                    {}});
        return false;
    }
    report.Add({"connect", Verdict::kOk, "TCP connection to " + used, {}});
    return true;
}

void AddServerCertificate(Report& report, X509* certificate, const std::string& canonical) {
    if (certificate == nullptr) return;
    const bool names = CertificateNamesAddress(certificate, canonical);
    report.Set("server_subject", SubjectText(certificate));
    report.Set("server_issuer", IssuerText(certificate));
    report.Set("server_not_before", NotBeforeText(certificate));
    report.Set("server_not_after", NotAfterText(certificate));
    report.Set("server_subject_alt_names", SubjectAltNames(certificate));
    report.Set("server_names_address", names);
    report.Add({"server certificate", Verdict::kInfo,
                SubjectText(certificate) + (names ? ", names " : ", does not name ") + canonical,
                CertificateLines(certificate)});
}

// Why the server refused the client's certificate, from the alert and what
// the file steps saw of server2.pem.
std::string ClientRefusalHint(const Report& report, const std::string& alert) {
    std::string hint;
    for (const Step& step : report.steps()) {
        // A near expiry is no cause; an expired or not yet valid one is.
        const bool cause = step.name == "client use" ||
                           (step.name == "validity" && step.message.find("refuses") != std::string::npos);
        if (step.verdict == Verdict::kWarn && cause) hint += "; server2.pem: " + step.message;
    }
    if (alert.find("unknown ca") != std::string::npos || alert.find("unknown CA") != std::string::npos ||
        alert.find("bad certificate") != std::string::npos) {
        std::string issuer = "its CA";
        if (const FactValue* value = report.Find("client_issuer")) issuer = std::get<std::string>(*value);
        hint += "; the server must trust the CA of server2.pem (" + issuer + "), or server2.pem must come from a CA "
                "the server trusts";
    }
    if (alert.find("certificate required") != std::string::npos)
        hint += "; the client sent no certificate the server accepts";
    return hint;
}

std::string VerifyHint(long result, X509* certificate, const Report& report) {
    switch (result) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_CERT_UNTRUSTED: {
            const FactValue* anchors = report.Find("trust_anchors");
            const std::string where = anchors != nullptr && std::get<std::string>(*anchors) == "ca.pem"
                                          ? "ca.pem" : "the system's store (there is no ca.pem)";
            return "the server is not trusted: " + where + " lacks the CA that issued its certificate" +
                   (certificate != nullptr ? " (" + IssuerText(certificate) + ")" : std::string()) +
                   "; put that CA's certificate into ca.pem";
        }
        case X509_V_ERR_CERT_HAS_EXPIRED: return "the server's certificate has expired: the server must renew it";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "the server's certificate is not valid yet: check both clocks, or the server's certificate";
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
        case X509_V_ERR_HOSTNAME_MISMATCH:
            return "the server's certificate does not name the address: it needs subjectAltName IP:" +
                   std::string(report.Find("address_used") ? std::get<std::string>(*report.Find("address_used")) : "") +
                   " (or, without subjectAltName, that address as its only CN)";
        default: return "correct the server's certificate or ca.pem";
    }
}

bool CheckHandshake(Report& report, Connection& connection, SSL_CTX* context, const std::string& canonical) {
    if (!connection.Attach(context)) {
        report.Add({"handshake", Verdict::kFail, "no TLS connection could be made " + std::string(kUnableToConnectSsl), {}});
        return false;
    }
    const bool completed = Handshake(connection.ssl());
    Trace& trace = connection.trace();
    X509* certificate = trace.server_certificate;
    AddServerCertificate(report, certificate, canonical);
    if (!completed) {
        const long verify = SSL_get_verify_result(connection.ssl());
        std::string message;
        if (certificate != nullptr && verify != X509_V_OK) {
            message = std::string("the server's certificate was refused: ") + X509_verify_cert_error_string(verify) +
                      " " + kUnableToConnectSsl + "; " + VerifyHint(verify, certificate, report);
        } else if (!trace.alert_received.empty()) {
            message = "the server ended the handshake with the alert \"" + trace.alert_received + "\" " +
                      kUnableToConnectSsl;
            if (trace.alert_received.find("protocol") != std::string::npos ||
                trace.alert_received.find("handshake failure") != std::string::npos)
                message += "; no common TLS version or cipher: FernixSend needs TLS 1.2 or later";
            else
                message += ClientRefusalHint(report, trace.alert_received);
        } else if (!trace.reason.empty()) {
            message = "TLS failed: " + trace.reason + " " + kUnableToConnectSsl;
            if (trace.reason.find("wrong version number") != std::string::npos ||
                trace.reason.find("packet length too long") != std::string::npos)
                message += "; the server does not speak TLS on this port";
            else if (trace.reason.find("protocol") != std::string::npos)
                message += "; no common TLS version: FernixSend needs TLS 1.2 or later";
        } else {
            message = std::string("the server closed the connection during the handshake, or sent nothing within 15 s ") +
                      kUnableToConnectSsl + "; is this port the transaction server's TLS port?";
        }
        report.Add({"handshake", Verdict::kFail, message, {}});
        return false;
    }
    report.Set("protocol", std::string(SSL_get_version(connection.ssl())));
    if (!CertificateNamesAddress(SSL_get0_peer_certificate(connection.ssl()), canonical)) {
        report.Add({"server name", Verdict::kFail,
                    "the server's certificate does not name " + canonical + " (subjectAltName: " +
                        ListText(SubjectAltNames(SSL_get0_peer_certificate(connection.ssl()))) + ") " +
                        kUnableToConnectSsl + "; " + VerifyHint(X509_V_ERR_IP_ADDRESS_MISMATCH, nullptr, report),
                    {}});
        return false;
    }
    report.Add({"handshake", Verdict::kOk,
                std::string(SSL_get_version(connection.ssl())) + ", " + SSL_get_cipher_name(connection.ssl()) +
                    ", server certificate verified and naming " + canonical,
                {}});
    return true;
}

// The exchange's areas that hold the session key or the messages in clear.
struct Areas {
    unsigned char enq[kTransferSize + 1];
    unsigned char message[kMessageAreaSize + 1];
    unsigned char cipher[kMessageAreaSize + 1];
    std::uint32_t round_keys[kSeedRoundKeyWords];
};

// The server's first bytes: its ENQ message, or an alert that refuses the
// client certificate (TLS 1.3 sends it only after the client's handshake).
int CheckEnq(Report& report, Connection& connection, Areas& a) {
    const Clock::time_point start = Clock::now();
    // As long as FernixSend waits for it: an alert comes at once, and a
    // shorter wait would pass a server that FernixSend gives up on.
    const int wait = kStepTimeoutMs;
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

void CheckExchange(Report& report, Connection& connection, const std::string& text, int enq_length, Areas& a) {
    // As FernixSend: the rest of a longer ENQ message is dropped, the key
    // is bytes 1 to 16 (a 16-byte message ends it with a zero byte).
    ServerSSL = connection.ssl();
    SSLDiscardBuffered();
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

// A second connection that offers the first one's session.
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

}  // namespace

void CheckServer(Report& report, SSL_CTX* context, const CheckOptions& options) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> kept(context, &SSL_CTX_free);
    std::uint32_t network = 0;
    std::string canonical;
    if (!CheckAddress(report, options, &network, &canonical)) return;
    const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(options.port) & 0xFFFFu);
    report.Set("port", static_cast<std::int64_t>(port));

    Areas areas;
    platform::WipeOnExit wipe(areas);
    std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> session(nullptr, &SSL_SESSION_free);
    {
        Connection first;
        if (!CheckConnect(report, first, network, canonical, port, options.port)) return;
        if (!CheckHandshake(report, first, context, canonical)) return;
        const int enq_length = CheckEnq(report, first, areas);
        if (enq_length < 0) return;
        if (options.exchange_text) CheckExchange(report, first, *options.exchange_text, enq_length, areas);
        if (report.Failed()) return;
        session.reset(SSL_get1_session(first.ssl()));
        // Closed with a closing alert, unlike an exchange: a server with a
        // session cache drops the session of a connection that breaks off,
        // and this one ends before its request.
        SSL_shutdown(first.ssl());
        ERR_clear_error();
        first.CloseAsLibrary();
    }
    if (options.probe_resumption) CheckResumption(report, context, session.get(), network, port, options);
}

Report RunCheck(const CheckOptions& options) {
    Report report;
    SSL_CTX* context = CheckFiles(report);
    if (context != nullptr) CheckServer(report, context, options);
    ERR_clear_error();
    return report;
}

}  // namespace fernix::cli::check
