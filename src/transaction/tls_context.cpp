// InitializeCTX: the client context, from the PEM files or from their bytes,
// and the cores that make it without logging (for the diagnosis, which must
// judge with the very same context and write nothing).
#include "transaction/tls_context.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstring>
#include <memory>

#include "log/write_log.hpp"
#include "transaction/client_files.hpp"
#include "transaction/identity_key.hpp"
#include "transaction/ssl_connection.hpp"

namespace fernix {

namespace {

SSL_CTX* Fail(SSL_CTX* context, const char* text, const char** failure) {
    *failure = text;
    SSL_CTX_free(context);
    ERR_clear_error();
    return nullptr;
}

SSL_CTX* NewClientContext() {
    StartOpenSsl();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // Whatever OpenSSL itself loads for this context never prompts either.
    if (context != nullptr) SSL_CTX_set_default_passwd_cb(context, &RefusePassphrase);
    return context;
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

// As SSL_CTX_use_certificate_chain_file: the first certificate of the text
// is the context's, every further one, in file order, goes with it as its
// chain, for servers that trust only the root above the issuing CA. With no
// further certificate no chain is set, so OpenSSL still builds one from the
// trust anchors as it sends the certificate.
bool UseCertificateChain(SSL_CTX* context, PemText identity) {
    STACK_OF(X509)* certificates = ReadIdentityCertificates(identity);
    if (certificates == nullptr) return false;
    X509* leaf = sk_X509_shift(certificates);
    const bool ok = SSL_CTX_use_certificate(context, leaf) == 1 &&
                    (sk_X509_num(certificates) == 0 || SSL_CTX_set1_chain(context, certificates) == 1);
    X509_free(leaf);
    sk_X509_pop_free(certificates, X509_free);
    return ok;
}

// As SSL_CTX_use_PrivateKey_file and SSL_CTX_check_private_key: the first
// private key of the text, which must belong to the certificate whatever
// the types of both (OpenSSL itself compares only keys of one type, and
// would keep another type's key beside the certificate).
bool UsePrivateKey(SSL_CTX* context, PemText identity) {
    KeyRead read = KeyRead::kNone;
    EVP_PKEY* key = ReadIdentityKey(identity, &read);
    const bool ok = key != nullptr && SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
    EVP_PKEY_free(key);  // the context holds its own reference
    return ok;
}

// As SSL_CTX_load_verify_file: every certificate and CRL of the text, or
// none when the text does not parse as a whole.
void LoadTrustAnchors(SSL_CTX* context, PemText anchors) {
    if (anchors.size == 0) return;
    BIO* in = BIO_new_mem_buf(anchors.data, static_cast<int>(anchors.size));
    STACK_OF(X509_INFO)* items = in != nullptr ? PEM_X509_INFO_read_bio(in, nullptr, &RefusePassphrase, nullptr) : nullptr;
    BIO_free(in);
    if (items == nullptr) return;
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (int i = 0; i < sk_X509_INFO_num(items); ++i) {
        const X509_INFO* item = sk_X509_INFO_value(items, i);
        if (item->x509 != nullptr && X509_STORE_add_cert(store, item->x509) != 1) break;
        if (item->crl != nullptr && X509_STORE_add_crl(store, item->crl) != 1) break;
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
}

PemText TextOf(const SecretBytes& bytes) { return {bytes.data(), bytes.size()}; }

SSL_CTX* Build(PemText certificate, PemText key, const PemText* trust_anchors, const char** failure) {
    SSL_CTX* context = NewClientContext();
    if (context == nullptr) return Fail(nullptr, log::kNoContextText, failure);
    if (!UseCertificateChain(context, certificate)) return Fail(context, log::kCertificateUnreadableText, failure);
    if (!UsePrivateKey(context, key)) return Fail(context, log::kKeyUnreadableText, failure);
    if (trust_anchors != nullptr) {
        LoadTrustAnchors(context, *trust_anchors);
    } else {
        SSL_CTX_set_default_verify_paths(context);
    }
    return FinishClientContext(context);
}

}  // namespace

void StartOpenSsl() { OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); }

ssl_ctx_st* BuildClientContext(const char* certificate_file, const char* key_file, const char** failure) {
    // Read as the cached path reads them, so that both paths trust and
    // refuse alike.
    SecretBytes certificate;
    SecretBytes key;
    SecretBytes anchors;
    if (ReadClientFile(certificate_file, &certificate) != FileRead::kRead)
        return Fail(nullptr, log::kCertificateUnreadableText, failure);
    const bool one_file = std::strcmp(certificate_file, key_file) == 0;
    if (!one_file && ReadClientFile(key_file, &key) != FileRead::kRead)
        return Fail(nullptr, log::kKeyUnreadableText, failure);
    const FileRead anchors_read = ReadClientFile(kTrustAnchorFile, &anchors);
    const PemText anchor_text = anchors_read == FileRead::kRead ? TextOf(anchors) : PemText{nullptr, 0};
    return Build(TextOf(certificate), TextOf(one_file ? certificate : key),
                 anchors_read == FileRead::kAbsent ? nullptr : &anchor_text, failure);
}

ssl_ctx_st* BuildClientContextFromPem(PemText identity, const PemText* trust_anchors, const char** failure) {
    return Build(identity, identity, trust_anchors, failure);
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
