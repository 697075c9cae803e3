// InitializeCTX: the client context of one opening, and its core that logs
// nothing (for the diagnosis, which must build the very same context).
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>

#include "log/write_log.hpp"
#include "transaction/client_context_build.hpp"
#include "transaction/ssl_connection.hpp"

namespace fernix {

namespace {

constexpr const char* kTrustAnchorFile = "ca.pem";

bool FileExists(const char* name) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

// A "ca.pem" that exists but does not load leaves the store empty, so the
// handshake fails instead of quietly trusting the system's store.
void SetTrustAnchors(SSL_CTX* context) {
    if (FileExists(kTrustAnchorFile)) {
        SSL_CTX_load_verify_file(context, kTrustAnchorFile);
    } else {
        SSL_CTX_set_default_verify_paths(context);
    }
}

SSL_CTX* Fail(SSL_CTX* context, const char* text, const char** failure) {
    *failure = text;
    SSL_CTX_free(context);
    ERR_clear_error();
    return nullptr;
}

}  // namespace

ssl_ctx_st* BuildClientContext(const char* certificate_file, const char* key_file, const char** failure) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return Fail(nullptr, "SSL_new() error.", failure);
    if (SSL_CTX_use_certificate_file(context, certificate_file, SSL_FILETYPE_PEM) != 1)
        return Fail(context, "Unable to read certificate file.", failure);
    if (SSL_CTX_use_PrivateKey_file(context, key_file, SSL_FILETYPE_PEM) != 1)
        return Fail(context, "Unable to read key file.", failure);

    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // The ENQ message carries the session key in clear: OpenSSL's copy of
    // it in the record buffer is wiped once it has been read.
    SSL_CTX_set_options(context, SSL_OP_CLEANSE_PLAINTEXT);
    SetTrustAnchors(context);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    ERR_clear_error();  // a failed trust-anchor load shows at the handshake
    return context;
}

ssl_ctx_st* InitializeCTX(const char* certificate_file, const char* key_file) {
    const char* failure = nullptr;
    SSL_CTX* context = BuildClientContext(certificate_file, key_file, &failure);
    if (context == nullptr) WriteLog("InitializeCTX", failure);
    return context;
}

}  // namespace fernix
