// Drives one TLS call on a non-blocking socket to its end within a deadline.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/socket.hpp"

namespace fernix {

// Repeats call (SSL_connect, SSL_read or SSL_write on connection) while
// OpenSSL only waits for the socket, waiting for it until deadline. An
// interrupted socket call shows as such a wait, so a signal never ends the
// step. Returns call's positive result, or -1 on an error, the peer's close
// or the deadline, with the thread's error queue cleared.
template <typename Call>
int RunTlsCall(SSL* connection, platform::Deadline deadline, Call call) {
    const auto socket = static_cast<platform::SocketHandle>(SSL_get_fd(connection));
    for (;;) {
        ERR_clear_error();
        const int result = call();
        if (result > 0) return result;
        platform::Readiness readiness;
        switch (SSL_get_error(connection, result)) {
            case SSL_ERROR_WANT_READ: readiness = platform::Readiness::kReadable; break;
            case SSL_ERROR_WANT_WRITE: readiness = platform::Readiness::kWritable; break;
            default: ERR_clear_error(); return -1;
        }
        if (!platform::WaitForSocket(socket, readiness, deadline)) {
            ERR_clear_error();
            return -1;
        }
    }
}

}  // namespace fernix
