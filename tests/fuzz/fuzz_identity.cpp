// The client identity's own PEM and key decoding, held against OpenSSL's
// PEM key reader. Input: one byte that picks how the rest is given (as PEM
// text, or base64-armoured as a "PRIVATE KEY", "EC PRIVATE KEY", "RSA
// PRIVATE KEY" or "ENCRYPTED PRIVATE KEY" block, so that the key decoders
// see arbitrary DER), then the bytes. The library must accept the text
// exactly when OpenSSL does (but for the keys it refuses on purpose), and
// yield the same key.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "../support/openssl_key_reader.hpp"
#include "fuzz_scratch.hpp"
#include "transaction/identity_key.hpp"

namespace {

using fernix::fuzz::Require;

std::string Armoured(const char* label, const std::uint8_t* data, std::size_t size) {
    std::string text = std::string("-----BEGIN ") + label + "-----\n";
    // EVP_EncodeBlock writes a NUL after the base64, which is no part of it.
    std::string base64(4 * ((size + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), data, static_cast<int>(size));
    base64.resize(static_cast<std::size_t>(length));
    for (std::size_t at = 0; at < base64.size(); at += 64) text += base64.substr(at, 64) + "\n";
    return text + "-----END " + label + "-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const kLabels[] = {nullptr, "PRIVATE KEY", "EC PRIVATE KEY", "RSA PRIVATE KEY",
                                          "ENCRYPTED PRIVATE KEY"};
    const char* label = kLabels[data[0] % 5];
    const std::string text = label == nullptr ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                              : Armoured(label, data + 1, size - 1);
    const fernix::PemText pem{reinterpret_cast<const unsigned char*>(text.data()), text.size()};

    X509_free(fernix::ReadIdentityCertificate(pem));
    fernix::KeyRead read = fernix::KeyRead::kNone;
    EVP_PKEY* key = fernix::ReadIdentityKey(pem, &read);
    Require((key != nullptr) == (read == fernix::KeyRead::kRead), "a key exactly when the result says so");
    EVP_PKEY* theirs = fernix::test::OpenSslReadKey(text.data(), text.size());
    if (theirs != nullptr && !fernix::test::ReadByLibrary(theirs)) {
        Require(key == nullptr, "no key of a type left to OpenSSL, nor a scalar outside the curve's order");
    } else {
        Require((key != nullptr) == (theirs != nullptr), "a key exactly when OpenSSL reads one");
        if (key != nullptr) Require(fernix::test::SamePrivateKey(key, theirs), "the same key as OpenSSL reads");
    }
    EVP_PKEY_free(theirs);
    EVP_PKEY_free(key);
    return 0;
}
