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
#include "transaction/opening_steps.hpp"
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

void ReleaseConnection(SSL* connection) {
    if (connection == nullptr) return;
    SSL_set_quiet_shutdown(connection, 1);
    SSL_set_shutdown(connection, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_free(connection);
}

bool SSLHandshake(SSL* connection, platform::Deadline deadline) {
    return RunTlsCall(connection, deadline, [connection] { return SSL_connect(connection); }) > 0;
}

namespace {

struct ContextRelease {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ContextReference = std::unique_ptr<SSL_CTX, ContextRelease>;

// The opening of an exchange reports only through its one failure line.
class QuietOpening final : public OpeningObserver {};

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

    QuietOpening quiet;
    OpeningAttempt attempt = RunOpening(context.get(), parsed, tcp_port, true, quiet);
    if (attempt.outcome == OpeningAttempt::Outcome::kResumptionAborted) {
        // A second attempt, a full handshake on a new connection.
        StopResuming(server.NetworkOrder(), tcp_port);
        attempt = RunOpening(context.get(), parsed, tcp_port, false, quiet);
    }
    if (attempt.outcome != OpeningAttempt::Outcome::kOpened) {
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
