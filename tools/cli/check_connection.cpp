#include "cli/check_connection.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "cli/check_library.hpp"
#include "log/log_texts.hpp"
#include "transaction/ssl_connection.hpp"

namespace fernix::cli::check {

namespace {

// The library keeps its own data in a connection's application data.
int TraceIndex() {
    // Static, so that the slot is reserved once and shared by the connections of the process.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

Trace* TraceOf(const SSL* connection) { return static_cast<Trace*>(SSL_get_ex_data(connection, TraceIndex())); }

void OnInfo(const SSL* connection, int where, int value) {
    Trace* trace = TraceOf(connection);
    if (trace == nullptr) return;
    if (where & SSL_CB_ALERT) {
        std::string& alert = (where & SSL_CB_READ) ? trace->alert_received : trace->alert_sent;
        // The high byte of value is the alert's level and the low byte its description: 0x0230 is
        // level 2, fatal, with description 48, unknown CA.
        if (alert.empty() && (value >> 8) == SSL3_AL_FATAL) alert = SSL_alert_desc_string_long(value);
    }
    if ((where & SSL_CB_EXIT) && value <= 0 && trace->reason.empty()) {
        // Peeking leaves the entry in the queue for code that reads it afterwards.
        if (const unsigned long error = ERR_peek_last_error()) {
            if (const char* text = ERR_reason_error_string(error)) trace->reason = text;
        }
    }
}

// Keeps the verdict; only looks at the certificate being verified.
int OnVerify(int verdict, X509_STORE_CTX* store) {
    auto* connection = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    Trace* trace = connection != nullptr ? TraceOf(connection) : nullptr;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    // The callback can run several times for one chain; the first call takes a reference, which
    // ~Trace releases.
    if (trace != nullptr && trace->server_certificate == nullptr && leaf != nullptr && X509_up_ref(leaf) == 1)
        trace->server_certificate = leaf;
    return verdict;
}

// Hooks the trace onto the connection as soon as it is made, and passes
// every report on.
class Traced final : public OpeningObserver {
public:
    Traced(Trace& trace, OpeningObserver& next) : trace_(trace), next_(next) {}
    void StepBegun(OpeningStep step) override { next_.StepBegun(step); }
    void ConnectionMade(SSL* connection) override {
        SSL_set_ex_data(connection, TraceIndex(), &trace_);
        SSL_set_info_callback(connection, &OnInfo);
        SSL_set_verify(connection, SSL_get_verify_mode(connection), &OnVerify);
        next_.ConnectionMade(connection);
    }
    void StepEnded(OpeningStep step, const log::FixedLine* failure, SSL* connection) override {
        next_.StepEnded(step, failure, connection);
    }

private:
    Trace& trace_;
    OpeningObserver& next_;
};

}  // namespace

Trace::~Trace() { X509_free(server_certificate); }

Connection::Connection() { socket_library_ = platform::StartSocketLibrary() == 0; }

Connection::~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (socket_ != platform::kNoSocket) platform::CloseSocket(socket_);
    if (socket_library_) platform::StopSocketLibrary();
}

bool Connection::Open(SSL_CTX* context, const std::string& canonical, std::uint16_t port,
                      OpeningObserver& observer) {
    if (!socket_library_) {
        observer.StepEnded(OpeningStep::kSocket, &log::kWsaStartupError, nullptr);
        return false;
    }
    Traced traced(trace_, observer);
    const OpeningAttempt attempt = OpenAsLibrary(context, canonical, port, traced);
    if (attempt.outcome != OpeningAttempt::Outcome::kOpened) return false;
    socket_ = attempt.socket;
    ssl_ = attempt.connection;
    return true;
}

void Connection::CloseAsLibrary() {
    CloseConnection(ssl_, socket_);
    // Resetting the members keeps the destructor from releasing the same things again.
    ssl_ = nullptr;
    socket_ = platform::kNoSocket;
    socket_library_ = false;
}

}  // namespace fernix::cli::check
