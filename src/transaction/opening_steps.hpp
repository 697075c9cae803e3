// The opening's steps from the socket to the handshake: a TCP socket with
// the step time-outs, the connect, the TLS connection on it, the handshake
// that verifies the server, and the check that its certificate names the
// address. SSLOpenServer and `fernix check` run the same steps and differ
// only in what they do with each step's report: SSLOpenServer logs the line
// of the step that failed, check records every step for its verdicts.
#pragma once

#include <cstdint>

#include "log/log_texts.hpp"
#include "platform/socket.hpp"
#include "transaction/dotted_address.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace fernix {

enum class OpeningStep {
    kSocket,      // the socket and its options
    kConnect,     // TCP, until the step deadline
    kConnection,  // the TLS connection made on the socket
    kHandshake,   // the client handshake, the server's certificate verified
    kServerName,  // the verified certificate names the address
};

// Told of each step as it happens, on the opening's thread.
class OpeningObserver {
public:
    virtual void StepBegun(OpeningStep /*step*/) {}
    // The TLS connection, made and not yet shaken: where a watcher sets its
    // callbacks (alerts, the certificate being verified) or a session of
    // its own to offer.
    virtual void ConnectionMade(ssl_st* /*connection*/) {}
    // A step's end: failure is null when it passed, else the line that
    // SSLOpenServer logs for an opening that ends there. connection is the
    // TLS connection from kConnection on (null before it, or when it could
    // not be made), still open, so that what the handshake left on it can be
    // read: the alert, the verify result, the server's certificate and the
    // CA names of its certificate request.
    virtual void StepEnded(OpeningStep /*step*/, const log::FixedLine* /*failure*/, ssl_st* /*connection*/) {}

protected:
    ~OpeningObserver() = default;
};

// What one opening attempt came to. Only an opened attempt leaves anything
// behind: its socket and connection, which the caller closes.
struct OpeningAttempt {
    enum class Outcome { kOpened, kResumptionAborted, kFailed };
    Outcome outcome;
    const log::FixedLine* failure = nullptr;  // the line of a failed attempt
    platform::SocketHandle socket = platform::kNoSocket;
    ssl_st* connection = nullptr;
};

// One attempt on a new socket, each step with a deadline of its own,
// offering a session of context's cache when it has one for the server.
// context keeps the caller's reference. server is null for an address that
// did not parse: it fails as a connect would, once the socket is there.
// With aborts_count, a server that aborts the offered session gives
// kResumptionAborted, leaving no trace (no report, no error, no socket);
// otherwise that is a failed handshake. Logs nothing.
OpeningAttempt RunOpening(ssl_ctx_st* context, const DottedAddress* server, std::uint16_t port, bool aborts_count,
                          OpeningObserver& observer);

}  // namespace fernix
