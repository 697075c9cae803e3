// InitializeCTX: the client context, from the PEM files or from their bytes,
// and the cores that make it without logging (for the diagnosis, which must
// judge with the very same context and write nothing).
#include "transaction/tls_context.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <memory>

#include "log/write_log.hpp"
#include "transaction/client_files.hpp"
#include "transaction/ssl_connection.hpp"

namespace fernix {

namespace {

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

SSL_CTX* NewClientContext() {
    StartOpenSsl();
    return SSL_CTX_new(TLS_client_method());
}

SSL_CTX* FinishClientContext(SSL_CTX* context) {
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // The ENQ message carries the session key in clear: OpenSSL's copy of
    // it in the record buffer is wiped once it has been read.
    SSL_CTX_set_options(context, SSL_OP_CLEANSE_PLAINTEXT);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    ERR_clear_error();  // a failed trust-anchor load shows at the handshake
    return context;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// A read-only BIO over the text; each load reads from the start, as each
// *_file call opens the file afresh.
Bio Reader(PemText text) { return Bio(BIO_new_mem_buf(text.data, static_cast<int>(text.size))); }

// As SSL_CTX_use_certificate_file: the first certificate of the text.
bool UseCertificate(SSL_CTX* context, PemText identity) {
    const Bio in = Reader(identity);
    if (!in) return false;
    X509* certificate = PEM_read_bio_X509(in.get(), nullptr, SSL_CTX_get_default_passwd_cb(context),
                                          SSL_CTX_get_default_passwd_cb_userdata(context));
    const bool ok = certificate != nullptr && SSL_CTX_use_certificate(context, certificate) == 1;
    X509_free(certificate);
    return ok;
}

// As SSL_CTX_use_PrivateKey_file: the first private key of the text, which
// must match the certificate.
bool UsePrivateKey(SSL_CTX* context, PemText identity) {
    const Bio in = Reader(identity);
    if (!in) return false;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in.get(), nullptr, SSL_CTX_get_default_passwd_cb(context),
                                            SSL_CTX_get_default_passwd_cb_userdata(context));
    const bool ok = key != nullptr && SSL_CTX_use_PrivateKey(context, key) == 1;
    EVP_PKEY_free(key);  // the context holds its own reference
    return ok;
}

// As SSL_CTX_load_verify_file: every certificate and CRL of the text, or
// none when the text does not parse as a whole.
void LoadTrustAnchors(SSL_CTX* context, PemText anchors) {
    const Bio in = Reader(anchors);
    STACK_OF(X509_INFO)* items = in ? PEM_X509_INFO_read_bio(in.get(), nullptr, nullptr, nullptr) : nullptr;
    if (items == nullptr) return;
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (int i = 0; i < sk_X509_INFO_num(items); ++i) {
        const X509_INFO* item = sk_X509_INFO_value(items, i);
        if (item->x509 != nullptr && X509_STORE_add_cert(store, item->x509) != 1) break;
        if (item->crl != nullptr && X509_STORE_add_crl(store, item->crl) != 1) break;
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
}

}  // namespace

void StartOpenSsl() { OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); }

ssl_ctx_st* BuildClientContext(const char* certificate_file, const char* key_file, const char** failure) {
    SSL_CTX* context = NewClientContext();
    if (context == nullptr) return Fail(nullptr, log::kNoContextText, failure);
    if (SSL_CTX_use_certificate_file(context, certificate_file, SSL_FILETYPE_PEM) != 1)
        return Fail(context, log::kCertificateUnreadableText, failure);
    if (SSL_CTX_use_PrivateKey_file(context, key_file, SSL_FILETYPE_PEM) != 1)
        return Fail(context, log::kKeyUnreadableText, failure);
    SetTrustAnchors(context);
    return FinishClientContext(context);
}

ssl_ctx_st* BuildClientContextFromPem(PemText identity, const PemText* trust_anchors, const char** failure) {
    SSL_CTX* context = NewClientContext();
    if (context == nullptr) return Fail(nullptr, log::kNoContextText, failure);
    if (!UseCertificate(context, identity)) return Fail(context, log::kCertificateUnreadableText, failure);
    if (!UsePrivateKey(context, identity)) return Fail(context, log::kKeyUnreadableText, failure);
    if (trust_anchors != nullptr) {
        LoadTrustAnchors(context, *trust_anchors);
    } else {
        SSL_CTX_set_default_verify_paths(context);
    }
    return FinishClientContext(context);
}

// Each failure is one line.
ssl_ctx_st* InitializeCTX(const char* certificate_file, const char* key_file) {
    const char* failure = nullptr;
    SSL_CTX* context = BuildClientContext(certificate_file, key_file, &failure);
    if (context == nullptr) WriteLog(log::kTagInitializeCtx, failure);
    return context;
}

ssl_ctx_st* InitializeCTXFromPem(PemText identity, const PemText* trust_anchors) {
    const char* failure = nullptr;
    SSL_CTX* context = BuildClientContextFromPem(identity, trust_anchors, &failure);
    if (context == nullptr) WriteLog(log::kTagInitializeCtx, failure);
    return context;
}

}  // namespace fernix
