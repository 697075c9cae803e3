// The client identity's own PEM and key decoding. Input: one byte that
// picks how the rest is given (as PEM text, or base64-armoured as a
// "PRIVATE KEY", "EC PRIVATE KEY" or "RSA PRIVATE KEY" block, so that the
// key decoders see arbitrary DER), then the bytes. A key decoded from its
// numbers must be the key OpenSSL's own decoder makes of the same DER,
// wherever both decode it.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_scratch.hpp"
#include "transaction/identity_key.hpp"

namespace {

using fernix::fuzz::Require;

std::string Armoured(const char* label, const std::uint8_t* data, std::size_t size) {
    std::string text = std::string("-----BEGIN ") + label + "-----\n";
    std::string base64(4 * ((size + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), data, static_cast<int>(size));
    for (int at = 0; at < length; at += 64) text += base64.substr(static_cast<std::size_t>(at), 64) + "\n";
    return text + "-----END " + label + "-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const kLabels[] = {nullptr, "PRIVATE KEY", "EC PRIVATE KEY", "RSA PRIVATE KEY"};
    const char* label = kLabels[data[0] % 4];
    const std::string text = label == nullptr ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                              : Armoured(label, data + 1, size - 1);
    const fernix::PemText pem{reinterpret_cast<const unsigned char*>(text.data()), text.size()};

    X509_free(fernix::ReadIdentityCertificate(pem));
    fernix::KeyRead read = fernix::KeyRead::kNone;
    EVP_PKEY* key = fernix::ReadIdentityKey(pem, &read);
    Require((key != nullptr) == (read == fernix::KeyRead::kRead), "a key exactly when the result says so");
    if (key != nullptr && label != nullptr) {
        const unsigned char* p = data + 1;
        EVP_PKEY* theirs = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(size - 1));
        if (theirs != nullptr) Require(EVP_PKEY_eq(key, theirs) == 1, "the same key as OpenSSL's decoder makes");
        EVP_PKEY_free(theirs);
    }
    EVP_PKEY_free(key);
    return 0;
}
