// SSLOpenServer, SSLRead, SSLWrite, SSLCloseServer and the slot they share.
#include "transaction/ssl_connection.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>

#include "log/write_log.hpp"
#include "platform/secure_wipe.hpp"
#include "transaction/context_cache.hpp"
#include "transaction/dotted_address.hpp"
#include "transaction/server_name_check.hpp"
#include "transaction/tls_call.hpp"

namespace fernix {

thread_local SSL* ServerSSL = nullptr;

namespace {

// Set when the opening already waited out the receive time-out for the ENQ
// message; the next read then fails at once.
thread_local bool t_enq_wait_expired = false;

platform::SocketHandle FailOpening(platform::SocketHandle socket, const char* text) {
    WriteLog("SSLOpenServer", text);
    SSLCloseServer(socket);
    ERR_clear_error();
    return -1;
}

}  // namespace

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

// Whether the server ended a connection on which a session was offered
// before the ENQ message (an alert or a close during the handshake, or a
// close after it), as servers do that check client certificates but cannot
// resume: a handshake that failed before its deadline without a certificate
// that failed to verify, or a resumed one closed before the ENQ. A time-out
// is no abort: a silent server is not asked twice.
bool ResumptionAborted(bool shook, platform::Deadline handshake_deadline) {
    if (!shook)
        return platform::Deadline::clock::now() < handshake_deadline &&
               SSL_get_verify_result(ServerSSL) == X509_V_OK;
    if (SSL_session_reused(ServerSSL) != 1) return false;
    // The ENQ message is waited for here, with the ENQ read's deadline, and
    // left in place for that read.
    const platform::Deadline enq_deadline = StepDeadline();
    SSL* connection = ServerSSL;
    unsigned char first = 0;
    if (RunTlsCall(connection, enq_deadline, [connection, &first] { return SSL_peek(connection, &first, 1); }) > 0)
        return false;
    if (platform::Deadline::clock::now() >= enq_deadline) {
        t_enq_wait_expired = true;  // the ENQ read must not wait a second time
        return false;
    }
    return true;
}

// The aborted attempt leaves no trace: no line, no error, no socket.
void DropAbortedConnection(platform::SocketHandle socket) {
    platform::CloseSocket(socket);
    SSL_free(ServerSSL);
    ServerSSL = nullptr;
    ERR_clear_error();
}

}  // namespace

platform::Deadline StepDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(kSocketTimeoutMs);
}

int InitializeWinsock() {
    if (platform::StartSocketLibrary() == 0) return 0;
    WriteLog("InitializeWinsock", "WSAStartup error");
    return -1;
}

bool SSLHandshake(SSL* connection, platform::Deadline deadline) {
    return RunTlsCall(connection, deadline, [connection] { return SSL_connect(connection); }) > 0;
}

platform::SocketHandle SSLOpenServer(const char* address, std::int32_t port) {
    if (InitializeWinsock() != 0) return -1;

    SSL_CTX* context = AcquireClientContext();
    if (context == nullptr) {
        platform::StopSocketLibrary();
        return -1;
    }

    // A second attempt only after a server aborted a resumed connection: a
    // full handshake on a new connection, with deadlines of its own.
    for (bool first = true;; first = false) {
        // The time-outs stay as a second bound; the steps wait through poll.
        const platform::SocketHandle socket = platform::OpenTcpSocket();
        if (socket == platform::kNoSocket || platform::SetSocketTimeouts(socket, kSocketTimeoutMs) != 0 ||
            platform::SetNonBlocking(socket) != 0) {
            SSL_CTX_free(context);
            return FailOpening(socket, "setsockopt error");
        }

        // Anything but a dotted IPv4 address is refused before any connection
        // attempt: there is no host name lookup.
        DottedAddress server;
        const auto tcp_port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFFu);
        if (!ParseDottedAddress(address, &server) ||
            platform::ConnectIPv4(socket, server.NetworkOrder(), tcp_port, StepDeadline()) != 0) {
            SSL_CTX_free(context);
            return FailOpening(socket, "Unable to connect server.");
        }

        if (first) SSL_CTX_up_ref(context);  // kept for a second attempt
        ServerSSL = MakeConnection(context, socket);
        // Once stopped, the server is offered nothing on the second attempt.
        const bool offered = ServerSSL != nullptr && OfferSession(ServerSSL, server.NetworkOrder(), tcp_port);
        const platform::Deadline deadline = StepDeadline();
        const bool shook = ServerSSL != nullptr && SSLHandshake(ServerSSL, deadline);
        if (first && offered && ResumptionAborted(shook, deadline)) {
            DropAbortedConnection(socket);
            StopResuming(server.NetworkOrder(), tcp_port);
            continue;
        }
        if (first) SSL_CTX_free(context);
        if (!shook || !CertificateNamesAddress(SSL_get0_peer_certificate(ServerSSL), server))
            return FailOpening(socket, "Unable to connect SSL.");
        KeepResumedSession(ServerSSL);
        return socket;
    }
}

int SSLRead(unsigned char* buffer) {
    if (ServerSSL == nullptr) return -1;
    if (t_enq_wait_expired) {
        t_enq_wait_expired = false;
        return -1;
    }
    // The area holds the session key on the ENQ read.
    unsigned char work[kTransferSize] = {};
    platform::WipeOnExit wipe(work);
    SSL* connection = ServerSSL;
    const int count =
        RunTlsCall(connection, StepDeadline(), [connection, &work] { return SSL_read(connection, work, kTransferSize); });
    if (count <= 0) return -1;
    std::memcpy(buffer, work, static_cast<std::size_t>(count));
    return count;
}

void SSLDiscardReadable() {
    if (ServerSSL == nullptr) return;
    unsigned char sink[kTransferSize];
    platform::WipeOnExit wipe(sink);
    // The socket is non-blocking: a read that finds nothing in the record
    // or on the socket returns at once.
    const platform::Deadline deadline = StepDeadline();
    while (platform::Deadline::clock::now() < deadline && SSL_read(ServerSSL, sink, kTransferSize) > 0) {
    }
    ERR_clear_error();
}

int SSLWrite(const unsigned char* data, int length) {
    if (ServerSSL == nullptr || length <= 0 || length > kTransferSize) return -1;
    unsigned char work[kTransferSize] = {};
    platform::WipeOnExit wipe(work);
    std::memcpy(work, data, static_cast<std::size_t>(length));
    SSL* connection = ServerSSL;
    // A retried write passes the same area and length, as OpenSSL asks.
    return RunTlsCall(connection, StepDeadline(),
                      [connection, &work, length] { return SSL_write(connection, work, length); });
}

void SSLCloseServer(platform::SocketHandle socket) {
    if (socket != platform::kNoSocket) platform::CloseSocket(socket);
    if (ServerSSL != nullptr) {
        // Shut down locally, sending nothing: freeing a connection that was
        // not shut down would spoil the sessions it brought.
        SSL_set_quiet_shutdown(ServerSSL, 1);
        SSL_set_shutdown(ServerSSL, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        SSL_free(ServerSSL);
        ServerSSL = nullptr;
    }
    t_enq_wait_expired = false;
    platform::StopSocketLibrary();
}

}  // namespace fernix
