// The client certificate and private key from the PEM text of the identity
// file. The key is read exactly as OpenSSL's PEM key reader reads it (the
// same blocks in the same order, the same verdict, the same numbers) but so
// that no copy of it is left in freed memory: the armour and base64 are
// decoded into wiped memory, and the DER never reaches a decoder that frees
// its copy without wiping it.
#pragma once

#include <cstddef>

#include "transaction/pem_text.hpp"

struct evp_pkey_st;
struct x509_st;
struct stack_st_X509;

namespace fernix {

// OpenSSL's pass-phrase callback for every load of the library: -1, an
// error (0 would be an empty pass phrase), so that an encrypted key fails
// at once instead of asking on the process's terminal.
int RefusePassphrase(char* buffer, int size, int writing, void* user);

// Every certificate of the text in file order (of "CERTIFICATE" and
// "X509 CERTIFICATE" blocks, whatever stands between them), or null when
// there is none or one of them does not decode: half a chain would only
// move the failure to the server. Only certificate blocks reach OpenSSL's
// PEM reader, which would decode a key block met on the way without
// wiping it. The caller frees the stack with sk_X509_pop_free.
stack_st_X509* ReadIdentityCertificates(PemText text);

// The first of those certificates, or null.
x509_st* ReadIdentityCertificate(PemText text);

enum class KeyRead { kRead, kNone, kEncrypted, kUndecodable };

// The private key of the text that OpenSSL's PEM_read_bio_PrivateKey finds
// without a pass phrase (PKCS#8 "PRIVATE KEY", "RSA PRIVATE KEY", "EC
// PRIVATE KEY"; RSA, EC, Ed25519, Ed448, X25519 and X448 keys), or null
// with why in *result. An encrypted block ("ENCRYPTED PRIVATE KEY", or a
// Proc-Type header) is never decrypted.
evp_pkey_st* ReadIdentityKey(PemText text, KeyRead* result);

}  // namespace fernix
