// One connection of `fernix check`, opened by the library's own opening
// steps, with a trace of what TLS said on it: alerts each way, OpenSSL's reason for a
// failed call, and the server's certificate as it was verified (a refused
// one is not kept by the connection itself).
#pragma once

#include <string>

#include "platform/socket.hpp"
#include "transaction/opening_steps.hpp"

struct ssl_st;
struct ssl_ctx_st;
struct x509_st;

namespace fernix::cli::check {

struct Trace {
    std::string alert_received;  // the first fatal alert, OpenSSL's words
    std::string alert_sent;
    std::string reason;                      // of the first failed TLS call
    x509_st* server_certificate = nullptr;  // owned
    Trace() = default;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    ~Trace();
};

// The socket, TLS and trace of a connection, released on every path.
class Connection {
public:
    Connection();  // starts the socket library
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The library's opening to the address (canonical dotted form) and
    // port with context (the caller keeps its reference), each step
    // reported to observer and the TLS connection traced from when it is
    // made. False when a step failed: observer has been told which.
    bool Open(ssl_ctx_st* context, const std::string& canonical, std::uint16_t port, OpeningObserver& observer);
    // Closes through the library, as FernixSend ends an exchange.
    void CloseAsLibrary();

    platform::SocketHandle socket() const { return socket_; }
    ssl_st* ssl() const { return ssl_; }
    Trace& trace() { return trace_; }

private:
    bool socket_library_ = false;
    platform::SocketHandle socket_ = platform::kNoSocket;
    ssl_st* ssl_ = nullptr;
    Trace trace_;
};

}  // namespace fernix::cli::check
