/*
 * Re-encodes a private key through OpenSSL, from PEM text to an EVP_PKEY and on to a memory BIO in
 * the chosen form, then appends it to the certificate; a failed parse or write gives an empty
 * string.
 */
#include "support/key_forms.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace fernix::test {

std::string IdentityWithKey(const std::string& certificate_pem, const std::string& identity_pem, KeyForm form) {
    BIO* in = BIO_new_mem_buf(identity_pem.data(), static_cast<int>(identity_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    static unsigned char pass[] = "secret";
    // Leaves out the terminating null, so the pass phrase is 6 bytes long.
    const int pass_size = static_cast<int>(sizeof pass - 1);
    int written = 0;
    if (key != nullptr && out != nullptr) {
        switch (form) {
            case KeyForm::kEncryptedPkcs8:
                written = PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_128_cbc(), reinterpret_cast<char*>(pass),
                                                        pass_size, nullptr, nullptr);
                break;
            case KeyForm::kEncryptedTraditional:
                written = PEM_write_bio_PrivateKey_traditional(out, key, EVP_aes_128_cbc(), pass, pass_size, nullptr,
                                                                nullptr);
                break;
            case KeyForm::kTraditional:
                written = PEM_write_bio_PrivateKey_traditional(out, key, nullptr, nullptr, 0, nullptr, nullptr);
                break;
        }
    }
    std::string result;
    char* bytes = nullptr;
    const long size = out != nullptr ? BIO_get_mem_data(out, &bytes) : 0;
    // bytes points into the memory BIO, so the text is copied before BIO_free(out) releases it.
    // written stays 0 when the key was not parsed, which keeps a lone certificate from being
    // returned.
    if (written == 1 && size > 0) result = certificate_pem + std::string(bytes, static_cast<std::size_t>(size));
    BIO_free(out);
    EVP_PKEY_free(key);
    BIO_free(in);
    return result;
}

}  // namespace fernix::test
