// SSLOpenServer, SSLRead, SSLWrite, SSLCloseServer and the slot they share.
#include "transaction/ssl_connection.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "log/write_log.hpp"
#include "platform/secure_wipe.hpp"
#include "platform/socket_wait.hpp"
#include "transaction/context_cache.hpp"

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

// The connection, made from the context, reads and writes the socket through
// a no-close attachment and checks that the server's certificate names
// address. It holds the context's last reference, so freeing the connection
// frees the context too.
SSL* MakeConnection(SSL_CTX* context, platform::SocketHandle socket, const char* address) {
    SSL* connection = SSL_new(context);
    SSL_CTX_free(context);
    if (connection == nullptr) return nullptr;
    BIO* attachment = BIO_new_socket(static_cast<int>(socket), BIO_NOCLOSE);
    if (attachment == nullptr ||
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection), address) != 1) {
        BIO_free(attachment);
        SSL_free(connection);
        return nullptr;
    }
    SSL_set_bio(connection, attachment, attachment);
    return connection;
}

// Whether the server ended a connection on which a session was offered
// before the ENQ message (an alert or a close during the handshake, or a
// close after it), as servers do that check client certificates but cannot
// resume. A time-out is no abort: a silent server is not asked twice.
bool ResumptionAborted(int handshake) {
    auto timed_out = [](int result) {
        const int error = SSL_get_error(ServerSSL, result);
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ||
               (error == SSL_ERROR_SYSCALL && platform::LastSocketCallTimedOut());
    };
    if (handshake <= 0) return !timed_out(handshake);
    if (SSL_session_reused(ServerSSL) != 1) return false;
    unsigned char first = 0;
    const int peeked = SSL_peek(ServerSSL, &first, 1);
    if (peeked > 0) return false;
    if (timed_out(peeked)) {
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

int InitializeWinsock() {
    if (platform::StartSocketLibrary() == 0) return 0;
    WriteLog("InitializeWinsock", "WSAStartup error");
    return -1;
}

platform::SocketHandle SSLOpenServer(const char* address, std::int32_t port) {
    if (InitializeWinsock() != 0) return -1;

    SSL_CTX* context = AcquireClientContext();
    if (context == nullptr) {
        platform::StopSocketLibrary();
        return -1;
    }

    // A second attempt only after a server aborted a resumed connection: a
    // full handshake on a new connection, with time-outs of its own.
    for (bool first = true;; first = false) {
        const platform::SocketHandle socket = platform::OpenTcpSocket();
        if (socket == platform::kNoSocket ||
            platform::SetSocketTimeouts(socket, kSocketTimeoutMs) != 0) {
            SSL_CTX_free(context);
            return FailOpening(socket, "setsockopt error");
        }

        // Anything but a dotted IPv4 address is refused before any connection
        // attempt: there is no host name lookup and no inet_addr fallback.
        std::uint32_t network_address = 0;
        const auto tcp_port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFFu);
        if (!platform::ParseDottedIPv4(address, &network_address) ||
            platform::ConnectIPv4(socket, network_address, tcp_port) != 0) {
            SSL_CTX_free(context);
            return FailOpening(socket, "Unable to connect server.");
        }

        if (first) SSL_CTX_up_ref(context);  // kept for a second attempt
        ServerSSL = MakeConnection(context, socket, address);
        const bool offered = first && ServerSSL != nullptr && OfferSession(ServerSSL, network_address, tcp_port);
        const int handshake = ServerSSL != nullptr ? SSL_connect(ServerSSL) : 0;
        const bool connected = handshake > 0;
        if (offered && ResumptionAborted(handshake)) {
            DropAbortedConnection(socket);
            StopResuming(network_address, tcp_port);
            continue;
        }
        if (first) SSL_CTX_free(context);
        if (!connected) return FailOpening(socket, "Unable to connect SSL.");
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
    const int count = SSL_read(ServerSSL, work, kTransferSize);
    if (count <= 0) {
        ERR_clear_error();
        return -1;
    }
    std::memcpy(buffer, work, static_cast<std::size_t>(count));
    return count;
}

int SSLWrite(const unsigned char* data, int length) {
    if (ServerSSL == nullptr || length <= 0 || length > kTransferSize) return -1;
    unsigned char work[kTransferSize] = {};
    platform::WipeOnExit wipe(work);
    std::memcpy(work, data, static_cast<std::size_t>(length));
    const int count = SSL_write(ServerSSL, work, length);
    if (count <= 0) {
        ERR_clear_error();
        return -1;
    }
    return count;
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
