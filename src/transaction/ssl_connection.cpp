// SSLOpenServer, the steps on an open connection and the slot they share.
#include "transaction/ssl_connection.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "log/write_log.hpp"
#include "platform/secure_wipe.hpp"
#include "transaction/context_cache.hpp"
#include "transaction/dotted_address.hpp"
#include "transaction/server_name_check.hpp"
#include "transaction/tls_call.hpp"

namespace fernix {

thread_local SSL* ServerSSL = nullptr;

SSL* MakeConnection(SSL_CTX* context, platform::SocketHandle socket) {
    SSL* connection = SSL_new(context);
    SSL_CTX_free(context);
    if (connection == nullptr) return nullptr;
    BIO* attachment = BIO_new_socket(static_cast<int>(socket), BIO_NOCLOSE);
    if (attachment == nullptr) {
        SSL_free(connection);
        return nullptr;
    }
    SSL_set_bio(connection, attachment, attachment);
    return connection;
}

namespace {

// Atomic because a test may set it while another thread's exchange runs.
std::atomic<int> g_step_timeout_ms{kSocketTimeoutMs};

}  // namespace

int StepTimeoutMs() { return g_step_timeout_ms.load(std::memory_order_relaxed); }

platform::Deadline StepDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(StepTimeoutMs());
}

void SetStepTimeoutForTesting(int milliseconds) {
    g_step_timeout_ms.store(milliseconds > 0 ? milliseconds : kSocketTimeoutMs, std::memory_order_relaxed);
}

int InitializeWinsock() {
    if (platform::StartSocketLibrary() == 0) return 0;
    WriteLog(log::kWsaStartupError);
    return -1;
}

bool SSLHandshake(SSL* connection, platform::Deadline deadline) {
    return RunTlsCall(connection, deadline, [connection] { return SSL_connect(connection); }) > 0;
}

namespace {

struct ContextRelease {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ContextReference = std::unique_ptr<SSL_CTX, ContextRelease>;

// Frees a connection shut down locally, sending nothing: freeing one that
// was not shut down would spoil the sessions it brought.
void ReleaseConnection(SSL* connection) {
    if (connection == nullptr) return;
    SSL_set_quiet_shutdown(connection, 1);
    SSL_set_shutdown(connection, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_free(connection);
}

// What one opening attempt came to. Only an opened attempt leaves anything
// behind: its socket and connection.
struct Attempt {
    enum class Outcome { kOpened, kResumptionAborted, kFailed };
    Outcome outcome;
    const log::FixedLine* failure = nullptr;  // the line of a failed attempt
    platform::SocketHandle socket = platform::kNoSocket;
    SSL* connection = nullptr;
};

Attempt Failed(const log::FixedLine& line, platform::SocketHandle socket, SSL* connection) {
    if (socket != platform::kNoSocket) platform::CloseSocket(socket);
    ReleaseConnection(connection);
    return {Attempt::Outcome::kFailed, &line};
}

// Whether the server ended a connection on which a session was offered
// before the ENQ message (an alert or a close during the handshake, or a
// close after it), as servers do that check client certificates but cannot
// resume: a handshake that failed before its deadline without a certificate
// that failed to verify, or a resumed one closed before the ENQ. A time-out
// is no abort: a silent server is not asked twice.
bool ResumptionAborted(SSL* connection, bool shook, platform::Deadline handshake_deadline) {
    if (!shook)
        return platform::Deadline::clock::now() < handshake_deadline &&
               SSL_get_verify_result(connection) == X509_V_OK;
    if (SSL_session_reused(connection) != 1) return false;
    // The ENQ message is waited for here, with the ENQ read's deadline, and
    // left in place for that read.
    const platform::Deadline enq_deadline = StepDeadline();
    unsigned char first = 0;
    if (RunTlsCall(connection, enq_deadline, [connection, &first] { return SSL_peek(connection, &first, 1); }) > 0)
        return false;
    if (platform::Deadline::clock::now() >= enq_deadline) {
        // The ENQ read's time is spent: marked as closed by the peer, the
        // connection fails that read at once instead of waiting again.
        SSL_set_shutdown(connection, SSL_RECEIVED_SHUTDOWN);
        return false;
    }
    return true;
}

// One attempt on a new socket, with deadlines of its own. server is null
// for an address that did not parse: it fails as a connect would, once the
// socket is there. With aborts_count, a server that aborts the offered
// session gives kResumptionAborted, leaving no trace (no line, no error, no
// socket); otherwise that is a failed handshake.
Attempt OpenOnce(SSL_CTX* context, const DottedAddress* server, std::uint16_t port, bool aborts_count) {
    // The time-outs stay as a second bound; the steps wait through poll.
    const platform::SocketHandle socket = platform::OpenTcpSocket();
    if (socket == platform::kNoSocket || platform::SetSocketTimeouts(socket, StepTimeoutMs()) != 0 ||
        platform::SetNonBlocking(socket) != 0) {
        return Failed(log::kSocketOptionError, socket, nullptr);
    }
    if (server == nullptr || platform::ConnectIPv4(socket, server->NetworkOrder(), port, StepDeadline()) != 0)
        return Failed(log::kUnableToConnectServer, socket, nullptr);

    SSL_CTX_up_ref(context);  // for the connection, which takes it over
    SSL* connection = MakeConnection(context, socket);
    // Once stopped, the server is offered nothing.
    const bool offered = connection != nullptr && OfferSession(connection, server->NetworkOrder(), port);
    const platform::Deadline deadline = StepDeadline();
    const bool shook = connection != nullptr && SSLHandshake(connection, deadline);
    if (aborts_count && offered && ResumptionAborted(connection, shook, deadline)) {
        platform::CloseSocket(socket);
        SSL_free(connection);
        ERR_clear_error();
        return {Attempt::Outcome::kResumptionAborted};
    }
    if (!shook || !CertificateNamesAddress(SSL_get0_peer_certificate(connection), *server))
        return Failed(log::kUnableToConnectSsl, socket, connection);
    KeepResumedSession(connection);
    return {Attempt::Outcome::kOpened, nullptr, socket, connection};
}

}  // namespace

platform::SocketHandle SSLOpenServer(const char* address, std::int32_t port) {
    if (InitializeWinsock() != 0) return -1;

    const ContextReference context(AcquireClientContext());
    if (!context) {
        platform::StopSocketLibrary();
        return -1;
    }

    // Anything but a dotted IPv4 address is refused before any connection
    // attempt: there is no host name lookup.
    DottedAddress server;
    const DottedAddress* parsed = ParseDottedAddress(address, &server) ? &server : nullptr;
    const auto tcp_port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFFu);

    Attempt attempt = OpenOnce(context.get(), parsed, tcp_port, true);
    if (attempt.outcome == Attempt::Outcome::kResumptionAborted) {
        // A second attempt, a full handshake on a new connection.
        StopResuming(server.NetworkOrder(), tcp_port);
        attempt = OpenOnce(context.get(), parsed, tcp_port, false);
    }
    if (attempt.outcome != Attempt::Outcome::kOpened) {
        WriteLog(*attempt.failure);
        platform::StopSocketLibrary();
        ERR_clear_error();
        return -1;
    }
    ServerSSL = attempt.connection;
    return attempt.socket;
}

int ReadFrom(SSL* connection, unsigned char* buffer) {
    if (connection == nullptr) return -1;
    // The area holds the session key on the ENQ read.
    unsigned char work[kTransferSize] = {};
    platform::WipeOnExit wipe(work);
    const int count =
        RunTlsCall(connection, StepDeadline(), [connection, &work] { return SSL_read(connection, work, kTransferSize); });
    if (count <= 0) return -1;
    std::memcpy(buffer, work, static_cast<std::size_t>(count));
    return count;
}

void DiscardReadable(SSL* connection) {
    if (connection == nullptr) return;
    unsigned char sink[kTransferSize];
    platform::WipeOnExit wipe(sink);
    // The socket is non-blocking: a read that finds nothing in the record
    // or on the socket returns at once.
    const platform::Deadline deadline = StepDeadline();
    while (platform::Deadline::clock::now() < deadline && SSL_read(connection, sink, kTransferSize) > 0) {
    }
    ERR_clear_error();
}

int WriteTo(SSL* connection, const unsigned char* data, int length) {
    if (connection == nullptr || length <= 0 || length > kTransferSize) return -1;
    unsigned char work[kTransferSize] = {};
    platform::WipeOnExit wipe(work);
    std::memcpy(work, data, static_cast<std::size_t>(length));
    // A retried write passes the same area and length, as OpenSSL asks.
    return RunTlsCall(connection, StepDeadline(),
                      [connection, &work, length] { return SSL_write(connection, work, length); });
}

void CloseConnection(SSL* connection, platform::SocketHandle socket) {
    if (socket != platform::kNoSocket) platform::CloseSocket(socket);
    ReleaseConnection(connection);
    platform::StopSocketLibrary();
}

int SSLRead(unsigned char* buffer) { return ReadFrom(ServerSSL, buffer); }

int SSLWrite(const unsigned char* data, int length) { return WriteTo(ServerSSL, data, length); }

void SSLCloseServer(platform::SocketHandle socket) {
    CloseConnection(ServerSSL, socket);
    ServerSSL = nullptr;
}

}  // namespace fernix
