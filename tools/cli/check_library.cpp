// Thin call sites into the library's internals.
#include "cli/check_library.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "transaction/client_context_build.hpp"
#include "transaction/ssl_connection.hpp"

namespace fernix::cli::check {

ssl_ctx_st* BuildLibraryContext(const char** failure) {
    return BuildClientContext(kIdentityFile, kIdentityFile, failure);
}

bool AcceptAddress(const char* text, std::uint32_t* network_address, std::string* canonical) {
    if (!platform::ParseDottedIPv4(text, network_address)) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(network_address);
    *canonical = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
                 std::to_string(bytes[3]);
    return true;
}

platform::SocketHandle OpenSocket() {
    const platform::SocketHandle socket = platform::OpenTcpSocket();
    if (socket != platform::kNoSocket && platform::SetSocketTimeouts(socket, kSocketTimeoutMs) != 0) {
        platform::CloseSocket(socket);
        return platform::kNoSocket;
    }
    return socket;
}

int Connect(platform::SocketHandle socket, std::uint32_t network_address, std::uint16_t port) {
    return platform::ConnectIPv4(socket, network_address, port);
}

ssl_st* MakeConnection(ssl_ctx_st* context, platform::SocketHandle socket, const std::string& canonical) {
    SSL* connection = SSL_new(context);
    SSL_CTX_free(context);
    if (connection == nullptr) return nullptr;
    BIO* attachment = BIO_new_socket(static_cast<int>(socket), BIO_NOCLOSE);
    if (attachment == nullptr ||
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection), canonical.c_str()) != 1) {
        BIO_free(attachment);
        SSL_free(connection);
        return nullptr;
    }
    SSL_set_bio(connection, attachment, attachment);
    return connection;
}

bool Handshake(ssl_st* connection) { return SSL_connect(connection) > 0; }

bool CertificateNamesAddress(x509_st* certificate, const std::string& canonical) {
    return certificate != nullptr && X509_check_ip_asc(certificate, canonical.c_str(), 0) == 1;
}

bool WaitForData(ssl_st* connection, int milliseconds) {
    const auto socket = static_cast<platform::SocketHandle>(SSL_get_fd(connection));
    platform::SetSocketTimeouts(socket, milliseconds);
    unsigned char byte = 0;
    const bool arrived = SSL_peek(connection, &byte, 1) > 0;
    platform::SetSocketTimeouts(socket, kSocketTimeoutMs);
    ERR_clear_error();
    return arrived;
}

}  // namespace fernix::cli::check
