/*
 * Holds one TLS connection and records what happens on it. Open makes the socket, and Attach then
 * builds the TLS object on it and hooks in two callbacks that find the connection's Trace through
 * an ex-data slot. The TLS object keeps the address of trace_, so the Connection must stay in
 * place while it is in use.
 */
#include "cli/check_connection.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "cli/check_library.hpp"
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

}  // namespace

Trace::~Trace() { X509_free(server_certificate); }

Connection::Connection() { socket_library_ = platform::StartSocketLibrary() == 0; }

Connection::~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (socket_ != platform::kNoSocket) platform::CloseSocket(socket_);
    if (socket_library_) platform::StopSocketLibrary();
}

bool Connection::Open() { return socket_library_ && (socket_ = OpenSocket()) != platform::kNoSocket; }

bool Connection::Attach(SSL_CTX* context) {
    SSL_CTX_up_ref(context);
    ssl_ = MakeConnection(context, socket_);
    if (ssl_ == nullptr) return false;
    SSL_set_ex_data(ssl_, TraceIndex(), &trace_);
    SSL_set_info_callback(ssl_, &OnInfo);
    // SSL_set_verify sets mode and callback together, so the current mode is passed back to keep
    // it unchanged.
    SSL_set_verify(ssl_, SSL_get_verify_mode(ssl_), &OnVerify);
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
