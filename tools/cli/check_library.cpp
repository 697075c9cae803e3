// Thin call sites into the library's internals.
#include "cli/check_library.hpp"

#include <openssl/ssl.h>

#include <cstdio>
#include <vector>

#include "platform/secure_wipe.hpp"
#include "transaction/dotted_address.hpp"
#include "transaction/server_name_check.hpp"
#include "transaction/ssl_connection.hpp"
#include "transaction/tls_call.hpp"
#include "transaction/tls_context.hpp"

namespace fernix::cli::check {

namespace {

// The whole file, or false when it cannot be opened or read.
bool ReadFile(const char* name, std::vector<unsigned char>* bytes) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return false;
    unsigned char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    const bool read = std::ferror(file) == 0;
    platform::SecureWipe(chunk, sizeof chunk);
    std::fclose(file);
    return read;
}

}  // namespace

// The exchange builds its context from the bytes of server2.pem and ca.pem
// (an absent ca.pem: the system's store), and leaves a file it cannot read
// to OpenSSL's own loading; so does this, through the same builders.
ssl_ctx_st* BuildLibraryContext(const char** failure) {
    std::vector<unsigned char> identity;
    std::vector<unsigned char> anchors;
    const bool identity_read = ReadFile(kIdentityFile, &identity);
    std::FILE* probe = std::fopen(kTrustAnchorFile, "rb");
    const bool anchors_present = probe != nullptr;
    if (probe != nullptr) std::fclose(probe);
    const bool anchors_read = anchors_present && ReadFile(kTrustAnchorFile, &anchors);
    ssl_ctx_st* context = nullptr;
    if (!identity_read || (anchors_present && !anchors_read)) {
        context = BuildClientContext(kIdentityFile, kIdentityFile, failure);
    } else {
        const PemText identity_text{identity.data(), identity.size()};
        const PemText anchors_text{anchors.data(), anchors.size()};
        context = BuildClientContextFromPem(identity_text, anchors_present ? &anchors_text : nullptr, failure);
    }
    if (!identity.empty()) platform::SecureWipe(identity.data(), identity.size());
    return context;
}

bool AcceptAddress(const char* text, std::uint32_t* network_address, std::string* canonical) {
    DottedAddress address;
    if (!ParseDottedAddress(text, &address)) return false;
    *network_address = address.NetworkOrder();
    *canonical = CanonicalText(address).data();
    return true;
}

platform::SocketHandle OpenSocket() {
    const platform::SocketHandle socket = platform::OpenTcpSocket();
    if (socket != platform::kNoSocket && (platform::SetSocketTimeouts(socket, kSocketTimeoutMs) != 0 ||
                                          platform::SetNonBlocking(socket) != 0)) {
        platform::CloseSocket(socket);
        return platform::kNoSocket;
    }
    return socket;
}

int Connect(platform::SocketHandle socket, std::uint32_t network_address, std::uint16_t port) {
    return platform::ConnectIPv4(socket, network_address, port, StepDeadline());
}

ssl_st* MakeConnection(ssl_ctx_st* context, platform::SocketHandle socket) {
    return fernix::MakeConnection(context, socket);
}

bool Handshake(ssl_st* connection) { return SSLHandshake(connection, StepDeadline()); }

bool CertificateNamesAddress(x509_st* certificate, const std::string& canonical) {
    DottedAddress address;
    return certificate != nullptr && ParseDottedAddress(canonical.c_str(), &address) &&
           fernix::CertificateNamesAddress(certificate, address);
}

bool WaitForData(ssl_st* connection, int milliseconds) {
    const platform::Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    unsigned char first = 0;
    return RunTlsCall(connection, deadline, [connection, &first] { return SSL_peek(connection, &first, 1); }) > 0;
}

}  // namespace fernix::cli::check
