#include "transaction/opening_steps.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "transaction/context_cache.hpp"
#include "transaction/server_name_check.hpp"
#include "transaction/ssl_connection.hpp"
#include "transaction/tls_call.hpp"

namespace fernix {

namespace {

OpeningAttempt Failed(OpeningObserver& observer, OpeningStep step, const log::FixedLine& line,
                      platform::SocketHandle socket, SSL* connection) {
    observer.StepEnded(step, &line, connection);
    if (socket != platform::kNoSocket) platform::CloseSocket(socket);
    ReleaseConnection(connection);
    return {OpeningAttempt::Outcome::kFailed, &line};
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

}  // namespace

OpeningAttempt RunOpening(SSL_CTX* context, const DottedAddress* server, std::uint16_t port, bool aborts_count,
                          OpeningObserver& observer) {
    // The time-outs stay as a second bound; the steps wait through poll.
    observer.StepBegun(OpeningStep::kSocket);
    const platform::SocketHandle socket = platform::OpenTcpSocket();
    if (socket == platform::kNoSocket || platform::SetSocketTimeouts(socket, StepTimeoutMs()) != 0 ||
        platform::SetNonBlocking(socket) != 0) {
        return Failed(observer, OpeningStep::kSocket, log::kSocketOptionError, socket, nullptr);
    }
    observer.StepEnded(OpeningStep::kSocket, nullptr, nullptr);

    observer.StepBegun(OpeningStep::kConnect);
    if (server == nullptr || platform::ConnectIPv4(socket, server->NetworkOrder(), port, StepDeadline()) != 0)
        return Failed(observer, OpeningStep::kConnect, log::kUnableToConnectServer, socket, nullptr);
    observer.StepEnded(OpeningStep::kConnect, nullptr, nullptr);

    observer.StepBegun(OpeningStep::kConnection);
    SSL_CTX_up_ref(context);  // for the connection, which takes it over
    SSL* connection = MakeConnection(context, socket);
    if (connection == nullptr) return Failed(observer, OpeningStep::kConnection, log::kUnableToConnectSsl, socket, nullptr);
    // Once stopped, the server is offered nothing.
    const bool offered = OfferSession(connection, server->NetworkOrder(), port);
    observer.StepEnded(OpeningStep::kConnection, nullptr, connection);
    observer.ConnectionMade(connection);

    observer.StepBegun(OpeningStep::kHandshake);
    const platform::Deadline deadline = StepDeadline();
    const bool shook = SSLHandshake(connection, deadline);
    if (aborts_count && offered && ResumptionAborted(connection, shook, deadline)) {
        platform::CloseSocket(socket);
        SSL_free(connection);
        ERR_clear_error();
        return {OpeningAttempt::Outcome::kResumptionAborted};
    }
    if (!shook) return Failed(observer, OpeningStep::kHandshake, log::kUnableToConnectSsl, socket, connection);
    observer.StepEnded(OpeningStep::kHandshake, nullptr, connection);

    observer.StepBegun(OpeningStep::kServerName);
    if (!CertificateNamesAddress(SSL_get0_peer_certificate(connection), *server))
        return Failed(observer, OpeningStep::kServerName, log::kUnableToConnectSsl, socket, connection);
    observer.StepEnded(OpeningStep::kServerName, nullptr, connection);
    KeepResumedSession(connection);
    return {OpeningAttempt::Outcome::kOpened, nullptr, socket, connection};
}

}  // namespace fernix
