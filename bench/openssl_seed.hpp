// OpenSSL 3's standard SEED in ECB or CBC mode as a speed baseline: one
// context, set up once and reused, padding off. SEED lives in the legacy
// provider, which the benchmark program loads before any row runs. Only
// speeds compare: the standard cipher gives other ciphertexts than fernix.
#pragma once

#include <openssl/evp.h>

#include <cstddef>

namespace fernix_bench {

class OpenSslSeed {
public:
    // `cipher_name` as EVP knows it ("SEED-ECB", "SEED-CBC"); `iv` may be
    // null for ECB.
    OpenSslSeed(const char* cipher_name, bool encrypt, const unsigned char* key, const unsigned char* iv)
        : cipher_(EVP_CIPHER_fetch(nullptr, cipher_name, nullptr)), ctx_(EVP_CIPHER_CTX_new()) {
        ready_ = cipher_ != nullptr && ctx_ != nullptr &&
                 EVP_CipherInit_ex(ctx_, cipher_, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
                 EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
    }
    ~OpenSslSeed() {
        EVP_CIPHER_CTX_free(ctx_);
        EVP_CIPHER_free(cipher_);
    }
    OpenSslSeed(const OpenSslSeed&) = delete;
    OpenSslSeed& operator=(const OpenSslSeed&) = delete;

    // False when OpenSSL has no SEED (the legacy provider is not loaded).
    bool ready() const { return ready_; }

    // Transforms `size` bytes (a multiple of 16, below 2 GiB); true when
    // OpenSSL took and gave them all.
    bool Update(const unsigned char* in, unsigned char* out, std::size_t size) {
        int written = 0;
        return EVP_CipherUpdate(ctx_, out, &written, in, static_cast<int>(size)) == 1 &&
               static_cast<std::size_t>(written) == size;
    }

private:
    EVP_CIPHER* cipher_;
    EVP_CIPHER_CTX* ctx_;
    bool ready_ = false;
};

}  // namespace fernix_bench
