// The network steps of `fernix check` up to the handshake, reported by the
// library's own opening, and the order of all of them.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>  // the verify error codes

#include <chrono>
#include <memory>

#include "cli/check_certificate.hpp"
#include "cli/check_account.hpp"
#include "cli/check_connection.hpp"
#include "cli/check_exchange.hpp"
#include "cli/check_library.hpp"
#include "cli/check_log.hpp"
#include "cli/check_log_line.hpp"
#include "cli/check_run.hpp"
#include "cli/common.hpp"
#include "fernix.h"
#include "platform/secure_wipe.hpp"

namespace fernix::cli::check {

namespace {

using Clock = std::chrono::steady_clock;


// "(FernixSend: -1, log "TAG TEXT")" for an opening's failure line.
std::string OpeningFails(const log::FixedLine& line) { return "(FernixSend: -1, log \"" + LoggedAs(line) + "\")"; }

const std::string kUnableToConnectServer = OpeningFails(log::kUnableToConnectServer);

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

// Judges the address in two stages, each with the code and log line FernixSend gives for it: first
// the length, then the rule in AcceptAddress. On true, network and canonical are filled for the
// steps that follow; on false the failing step is already in the report and the caller has to
// stop.
bool CheckAddress(Report& report, const CheckOptions& options, std::uint32_t* network, std::string* canonical) {
    // Set before any test, so that a refused address is among the facts too.
    report.Set("address", options.address);
    if (options.address.size() > kMaxAddressLength) {
        report.Add({"address", Verdict::kFail,
                    Quoted(options.address) + " is longer than 16 characters (FernixSend: -5, log \"" +
                        LoggedAs(log::kDataLengthError) +
                        "\"); pass the dotted IPv4 address alone",
                    {}});
        return false;
    }
    const AddressVerdict verdict = AcceptAddress(options.address.c_str(), network, canonical);
    if (verdict.fault != AddressFault::kNone) {
        report.Add({"address", Verdict::kFail,
                    "refused by FernixSend's address rule: " + DescribeAddressFault(options.address, verdict) + " " +
                        kUnableToConnectServer,
                    {}});
        return false;
    }
    // VerifyHint reads this fact again for the name the certificate needs, so it has to be set
    // before the connection is opened.
    report.Set("address_used", *canonical);
    std::string message = *canonical;
    // The text as given is shown only when it differs from the form in use, so that the user sees
    // which address was really tried.
    if (*canonical != options.address) message += " (as read from " + Quoted(options.address) + ")";
    report.Add({"address", Verdict::kOk, message, {}});
    return true;
}

std::string Endpoint(const std::string& canonical, std::uint16_t port) {
    return canonical + ":" + std::to_string(port);
}

// Records whose certificate the server showed, as facts and as an info step. The step does not
// judge: a certificate that lacks the address is failed later, by the handshake or by the server
// name step.
void AddServerCertificate(Report& report, X509* certificate, const std::string& canonical) {
    // There is no certificate when the handshake broke off before the server sent one; the facts
    // are then left out rather than set empty.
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

// The trusted CAs of the certificate's issuer's name: "" when none has that
// name, else what tells them from the one that issued it.
std::string SameNamedAnchors(X509* certificate, SSL_CTX* context) {
    // Told apart by key id and fingerprint, because two CAs can bear the same name with different
    // keys, and a reader who compares names alone would think the right one is there.
    if (certificate == nullptr || context == nullptr) return "";
    const std::string wanted = AuthorityKeyIdText(certificate);
    std::string found;
    // The list and the certificates in it belong to the context's store, so nothing is freed here.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* anchor = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        // A store object may also be a revocation list, for which the certificate is null.
        if (anchor == nullptr || X509_NAME_cmp(X509_get_subject_name(anchor), X509_get_issuer_name(certificate)) != 0)
            continue;
        found += (found.empty() ? "" : "; ") + std::string("key id ") + SubjectKeyIdText(anchor) + ", " +
                 FingerprintText(anchor);
    }
    if (found.empty()) return "";
    // The leading colon lets the text follow the sentence VerifyHint has begun; the issuer's key
    // id is left out when the certificate does not state it.
    return ": it holds a CA of that name, but another one (" + found + ") than the issuer" +
           (wanted.empty() ? std::string() : " (key id " + wanted + ")");
}

// Puts an OpenSSL verify result into words with advice. Where advice follows, it comes after the
// last "; ", and ShookHands cuts the text there, so a new case must keep that form and put no "; "
// inside its advice.
std::string VerifyHint(long result, X509* certificate, const Report& report, SSL_CTX* context = nullptr) {
    switch (result) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        // These five results share one cause for the user: no chain from the server's certificate
        // to a trusted CA could be built.
        case X509_V_ERR_CERT_UNTRUSTED: {
            const FactValue* anchors = report.Find("trust_anchors");
            // "trust_anchors" must hold a string, as std::get throws on another type. A missing
            // fact is read as the system's store.
            const std::string where = anchors != nullptr && std::get<std::string>(*anchors) == "ca.pem"
                                          ? "ca.pem" : "the system's store (there is no ca.pem)";
            return "the server is not trusted: " + where + " lacks the CA that issued its certificate" +
                   (certificate != nullptr ? " (" + IssuerText(certificate) + ")" : std::string()) +
                   SameNamedAnchors(certificate, context) + "; put that CA's certificate into ca.pem";
        }
        case X509_V_ERR_CERT_HAS_EXPIRED: return "the server's certificate has expired: the server must renew it";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "the server's certificate is not valid yet: check both clocks, or the server's certificate";
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
        case X509_V_ERR_HOSTNAME_MISMATCH:
            return "the server's certificate does not name the address: it needs subjectAltName IP:" +
                   std::string(report.Find("address_used") ? std::get<std::string>(*report.Find("address_used")) : "") +
                   " (or, without subjectAltName, that address as its only CN)";
        default: return "the server's certificate was refused; correct the server's certificate or ca.pem";
    }
}

// The CA names of the server's certificate request, if it listed any, and
// whether the issuer of any certificate the client sends is among them.
void AddRequestedCas(Report& report, SSL* connection, SSL_CTX* context) {
    // The list belongs to the connection and is not freed here. A server may send a request
    // without names, and then neither fact is set, which UnknownIssuerHint takes as nothing to
    // tell.
    const STACK_OF(X509_NAME)* names = SSL_get0_peer_CA_list(connection);
    if (names == nullptr || sk_X509_NAME_num(names) == 0) return;
    STACK_OF(X509)* sent = SentCertificates(context);
    std::vector<std::string> listed;
    bool among = false;
    for (int i = 0; i < sk_X509_NAME_num(names); ++i) {
        const X509_NAME* name = sk_X509_NAME_value(names, i);
        // Two nested passes compare each listed name with the issuer of each certificate sent; one
        // match anywhere is enough, and an empty chain leaves the answer at false.
        listed.push_back(NameText(name));
        for (int j = 0; j < sk_X509_num(sent); ++j)
            among = among || X509_NAME_cmp(X509_get_issuer_name(sk_X509_value(sent, j)), name) == 0;
    }
    // SentCertificates hands the stack over, so the stack and its certificates are released here,
    // after their last use.
    sk_X509_pop_free(sent, X509_free);
    report.Set("server_requested_cas", listed);
    report.Set("client_chain_issuer_requested", among);
}

// The library's opening steps as check's own: "connect", then "server
// certificate", "handshake" and "server name", each failure with its cause
// and the line FernixSend logs for it.
class OpeningReport final : public OpeningObserver {
public:
    // Keeps references to the report, the trace and the canonical address, so these must outlive
    // the observer; CheckServer declares them before it.
    OpeningReport(Report& report, const Trace& trace, SSL_CTX* context, const std::string& canonical,
                  std::uint16_t port, std::int32_t port_given)
        : report_(report), trace_(trace), context_(context), canonical_(canonical), used_(Endpoint(canonical, port)) {
        // Compared as 64-bit values, so a negative port differs too: -1 is used as 65535, and the
        // text then names both numbers.
        if (static_cast<std::int64_t>(port) != port_given)
            used_ += " (port " + std::to_string(port_given) + " is used as its low 16 bits, " + std::to_string(port) + ")";
    }

    // Each step's start, for how long a failed one waited.
    void StepBegun(OpeningStep /*step*/) override { begun_ = Clock::now(); }

    // Called as each opening step ends, with a null failure when it succeeded. Socket and
    // connection speak up only on failure, since their success tells the user nothing. A good
    // handshake is not reported at once but in Named, when the certificate's name has been judged
    // too.
    void StepEnded(OpeningStep step, const log::FixedLine* failure, SSL* connection) override {
        switch (step) {
            case OpeningStep::kSocket:
                if (failure != nullptr)
                    report_.Add({"connect", Verdict::kFail, "no socket could be made " + OpeningFails(*failure), {}});
                return;
            case OpeningStep::kConnect: return Connected(failure);
            case OpeningStep::kConnection:
                if (failure != nullptr)
                    report_.Add({"handshake", Verdict::kFail,
                                 "no TLS connection could be made " + OpeningFails(*failure), {}});
                return;
            case OpeningStep::kHandshake: return ShookHands(failure, connection);
            case OpeningStep::kServerName: return Named(failure, connection);
        }
    }

private:
    void Connected(const log::FixedLine* failure) {
        if (failure == nullptr) {
            report_.Add({"connect", Verdict::kOk, "TCP connection to " + used_, {}});
            return;
        }
        // Whole seconds, cut down: a failure after 0.9 s gives 0 and reads as refused at once, one
        // after 15.2 s as no answer within 15 s.
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begun_).count();
        report_.Add({"connect", Verdict::kFail,
                     "no TCP connection to " + used_ +
                         (waited < 1 ? ": refused at once, nothing listens there (or a firewall rejects) "
                                     : ": no answer within " + std::to_string(waited) + " s (a firewall drops, or no route) ") +
                         OpeningFails(*failure) + "; start the server or correct the address and port",
                     {}});
    }

    // Runs on success and on failure alike, because the certificate and the requested CAs help to
    // explain a failure. On failure it picks the first cause that applies: the client's refusal of
    // the certificate, an alert from the server, OpenSSL's own reason, and last a silent end,
    // where only the time waited tells more.
    void ShookHands(const log::FixedLine* failure, SSL* connection) {
        // Before any message is made: UnknownIssuerHint reads the facts set here.
        AddRequestedCas(report_, connection, context_);
        X509* certificate = trace_.server_certificate;
        AddServerCertificate(report_, certificate, canonical_);
        if (failure == nullptr) {
            // Only the fact is set now; the step that says ok is added by Named.
            report_.Set("protocol", std::string(SSL_get_version(connection)));
            return;
        }
        const std::string fails = OpeningFails(*failure);
        const long verify = SSL_get_verify_result(connection);
        std::string message;
        if (certificate != nullptr && verify != X509_V_OK) {
            // The cause in words first; OpenSSL's own text after it.
            const std::string hint = VerifyHint(verify, certificate, report_, context_);
            // The last "; " parts cause from advice, so that OpenSSL's text and the log line can
            // stand between them. It must be the last one, since SameNamedAnchors may join several
            // CAs with the same mark. A hint without it, as for an expired certificate, goes in
            // whole and nothing is appended.
            const std::size_t advice = hint.rfind("; ");
            message = hint.substr(0, advice) + " (OpenSSL: " + X509_verify_cert_error_string(verify) + ") " + fails +
                      (advice == std::string::npos ? "" : hint.substr(advice));
        } else if (!trace_.alert_received.empty()) {
            message = "the server ended the handshake with the alert \"" + trace_.alert_received + "\" " + fails;
            // These two alerts point to the TLS version or the cipher; other alerts may concern
            // the client's certificate, which ClientRefusalHint explains from the earlier steps.
            if (trace_.alert_received.find("protocol") != std::string::npos ||
                trace_.alert_received.find("handshake failure") != std::string::npos)
                message += "; no common TLS version or cipher: FernixSend needs TLS 1.2 or later";
            else
                message += ClientRefusalHint(report_, trace_.alert_received);
        } else if (!trace_.reason.empty()) {
            message = "TLS failed: " + trace_.reason + " " + fails;
            if (trace_.reason.find("wrong version number") != std::string::npos ||
                trace_.reason.find("packet length too long") != std::string::npos)
                message += "; the server does not speak TLS on this port";
            else if (trace_.reason.find("protocol") != std::string::npos)
                message += "; no common TLS version: FernixSend needs TLS 1.2 or later";
        } else {
            // Counted from this step's start, with 50 ms of slack, because the wait may end a
            // little before the full limit by this clock: with a limit of 15000 ms, 14950 ms
            // already counts as a timeout. A shorter wait means that the server closed the
            // connection.
            const bool timed_out = Clock::now() - begun_ >= std::chrono::milliseconds(StepTimeoutMs() - 50);
            message = (timed_out ? "the server sent nothing within " + StepTimeoutText() + " of the handshake "
                                 : std::string("the server closed the connection during the handshake ")) +
                      fails + "; is this port the transaction server's TLS port?";
        }
        report_.Add({"handshake", Verdict::kFail, message, {}});
    }

    // The last opening step. Its success also completes the handshake step, so the ok line can
    // claim both a verified certificate and a matching name.
    void Named(const log::FixedLine* failure, SSL* connection) {
        // Borrowed from the connection, so it is not freed.
        X509* certificate = SSL_get0_peer_certificate(connection);
        if (failure != nullptr) {
            report_.Add({"server name", Verdict::kFail,
                         "the server's certificate does not name " + canonical_ + " (subjectAltName: " +
                             ListText(SubjectAltNames(certificate)) + ") " + OpeningFails(*failure) + "; " +
                             VerifyHint(X509_V_ERR_IP_ADDRESS_MISMATCH, nullptr, report_),
                         {}});
            return;
        }
        report_.Add({"handshake", Verdict::kOk,
                     std::string(SSL_get_version(connection)) + ", " + SSL_get_cipher_name(connection) +
                         ", server certificate verified and naming " + canonical_,
                     {}});
    }

    Report& report_;
    const Trace& trace_;
    SSL_CTX* context_;
    const std::string& canonical_;
    std::string used_;
    Clock::time_point begun_{};
};

// Meant for facts that hold text: std::get throws on a fact of another type. The fallback covers
// facts that no earlier step has set.
std::string FactText(const Report& report, const char* key, const char* otherwise) {
    const FactValue* value = report.Find(key);
    return value != nullptr ? std::get<std::string>(*value) : otherwise;
}

// The server knows no issuer of what the client sent: the issuer of the
// last certificate sent is the one it needed, and the certificate request's
// CA names tell whom it trusts.
std::string UnknownIssuerHint(const Report& report) {
    // These client_chain facts have to be in the report before the network steps; without them the
    // hint still reads, with "its CA" for the name and the issuer taken as not held.
    const std::string issuer = FactText(report, "client_chain_last_issuer", "its CA");
    const FactValue* holds = report.Find("client_chain_holds_last_issuer");
    std::string hint;
    if (holds != nullptr && std::get<bool>(*holds)) {
        hint = "; the last certificate sent was issued by " + issuer + ", which server2.pem holds but the server does "
               "not trust: the server must trust it, or server2.pem must come from a CA the server trusts";
    } else {
        hint = "; the last certificate sent was issued by " + issuer + ", which server2.pem does not hold: the server "
               "must trust it, or its certificate (with any CA between it and one the server trusts) must follow the "
               "client certificate in server2.pem";
    }
    // Says more only when the server listed CA names. No match among them suggests that the
    // client's certificate comes from a CA this server does not accept.
    if (const FactValue* listed = report.Find("server_requested_cas")) {
        const auto& names = std::get<std::vector<std::string>>(*listed);
        const FactValue* among = report.Find("client_chain_issuer_requested");
        hint += "; the server's certificate request names " + ListText(names) +
                (among != nullptr && std::get<bool>(*among) ? ", and an issuer in the chain is among them"
                                                           : ", and no issuer in the chain is among them");
    }
    return hint;
}

}  // namespace

// Explains an alert against the client's certificate from what earlier steps left in the report.
// Each part begins with "; " so that it can be appended to a message, and the result is empty when
// nothing fits.
std::string ClientRefusalHint(const Report& report, const std::string& alert) {
    std::string hint;
    // The match hangs on step names and on the word "refuses" in the validity message; whoever
    // rewords those steps must change this test as well, or the hint is lost without an error.
    for (const Step& step : report.steps()) {
        // A near expiry is no cause; an expired or not yet valid one is.
        const bool cause = step.name == "client use" ||
                           (step.name == "validity" && step.message.find("refuses") != std::string::npos);
        if (step.verdict == Verdict::kWarn && cause) hint += "; server2.pem: " + step.message;
    }
    // find is case-sensitive, so both spellings of the CA alert are looked for.
    if (alert.find("unknown ca") != std::string::npos || alert.find("unknown CA") != std::string::npos ||
        alert.find("bad certificate") != std::string::npos) {
        hint += UnknownIssuerHint(report);
    }
    if (alert.find("certificate required") != std::string::npos)
        hint += "; the client sent no certificate the server accepts";
    return hint;
}

// Each stage returns at the first failure, so the failing step stays last in the report, as
// Report::Failed() requires.
void CheckServer(Report& report, SSL_CTX* context, const CheckOptions& options) {
    // Owns the context from the first line on, so every early return frees it. Being declared
    // first it is destroyed last, after the session and the connection.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> kept(context, &SSL_CTX_free);
    std::uint32_t network = 0;
    std::string canonical;
    if (!CheckAddress(report, options, &network, &canonical)) return;
    // By way of the unsigned type, so the low 16 bits are well defined for negative values as
    // well.
    const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(options.port) & 0xFFFFu);
    report.Set("port", static_cast<std::int64_t>(port));

    // Declared outside the block, as the session has to outlast the first connection for the
    // resumption probe.
    std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> session(nullptr, &SSL_SESSION_free);
    {
        Connection first;
        OpeningReport opening(report, first.trace(), context, canonical, port, options.port);
        // Nothing is added on failure here, because the observer has already reported the step
        // that failed.
        if (!first.Open(context, canonical, port, opening)) return;
        CheckExchange(report, first, options.exchange_text);
        // The probe must not run after a failed exchange: its steps would follow the failing one
        // and turn the result.
        if (report.Failed()) return;
        // get1 takes a reference of our own, which the unique_ptr gives back; the session thus
        // survives the connection it came from.
        session.reset(SSL_get1_session(first.ssl()));
        // Closed with a closing alert, unlike an exchange: a server with a
        // session cache drops the session of a connection that breaks off,
        // and this one ends before its request.
        SSL_shutdown(first.ssl());
        // What SSL_shutdown may leave in OpenSSL's error queue would otherwise be taken for an
        // error of the next connection.
        ERR_clear_error();
        first.CloseAsLibrary();
    }
    if (options.probe_resumption) CheckResumption(report, context, session.get(), canonical, port, options);
}

// Files come before the network because the handshake needs the context they yield. A null context
// means that CheckFiles has added the failing step, so nothing may follow it. CheckLog can only
// warn and therefore stands between without a test of its result.
Report RunCheck(const CheckOptions& options) {
    Report report;
    CheckAccount(report);
    SSL_CTX* context = CheckFiles(report);
    if (context != nullptr) {
        CheckLog(report);
        // Gives the context away: it is freed in there and must not be used afterwards.
        CheckServer(report, context, options);
    }
    // The error queue belongs to the thread, so the caller gets it back empty.
    ERR_clear_error();
    return report;
}

}  // namespace fernix::cli::check
