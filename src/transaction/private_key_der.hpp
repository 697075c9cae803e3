// A private key from the DER of one PEM block, made by the same OpenSSL
// calls as OpenSSL's own PEM key reader makes (so that both accept the same
// bytes and yield the same numbers), through routes that leave no copy of
// the key in freed memory: none of them reads through a decoder's buffer,
// and every structure that held key octets is wiped before it is freed.
#pragma once

#include <cstddef>

struct evp_pkey_st;

namespace fernix {

// The key types whose own structure a PEM label may name.
enum class KeyType { kRsa, kEc };

// A PKCS#8 PrivateKeyInfo: RSA, EC, Ed25519, Ed448, X25519 or X448; null
// for any other algorithm or when the bytes do not decode. Bytes after the
// structure are ignored, as OpenSSL ignores them.
evp_pkey_st* KeyFromPkcs8Der(const unsigned char* der, std::size_t size);

// The type's own structure: RSAPrivateKey (PKCS#1) or ECPrivateKey (SEC 1,
// with its curve).
evp_pkey_st* KeyFromTypeSpecificDer(KeyType type, const unsigned char* der, std::size_t size);

// The PKCS#8 fallback OpenSSL takes for a traditional label: a PKCS#8 key
// of that type only.
evp_pkey_st* KeyFromPkcs8DerOfType(KeyType type, const unsigned char* der, std::size_t size);

// Whether the bytes decode as an EncryptedPrivateKeyInfo (whose decryption
// would ask for a pass phrase).
bool IsEncryptedPkcs8(const unsigned char* der, std::size_t size);

}  // namespace fernix
