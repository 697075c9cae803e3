// OpenSSL's own PEM key reader, the reference the library's key decoder is
// held against: its verdict on the same bytes, and whether two keys are
// one (type, public part and every private number).
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>
#include <cstddef>
#include <cstring>

namespace fernix::test {

// PEM_read_bio_PrivateKey without a pass phrase.
inline EVP_PKEY* OpenSslReadKey(const void* text, std::size_t size) {
    if (size > INT_MAX) return nullptr;
    BIO* in = BIO_new_mem_buf(text, static_cast<int>(size));
    EVP_PKEY* key = in != nullptr ? PEM_read_bio_PrivateKey(in, nullptr, [](char*, int, int, void*) { return -1; },
                                                            nullptr)
                                  : nullptr;
    BIO_free(in);
    ERR_clear_error();
    return key;
}

// Whether the library reads the key OpenSSL read: not keys of other types
// (DSA, DH, RSA-PSS, SM2), nor an EC key whose scalar is outside 1 ..
// order - 1, which OpenSSL takes and then can neither export nor compare.
inline bool ReadByLibrary(const EVP_PKEY* key) {
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
        case EVP_PKEY_ED25519:
        case EVP_PKEY_ED448:
        case EVP_PKEY_X25519:
        case EVP_PKEY_X448:
            return true;
        case EVP_PKEY_EC:
            break;
        default:
            return false;
    }
    // The order of a named curve, or the one explicit parameters give.
    char curve[64] = "";
    BIGNUM* scalar = nullptr;
    BIGNUM* order = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_ORDER, &order) != 1 &&
        EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, nullptr) == 1) {
        EC_GROUP* group = EC_GROUP_new_by_curve_name(OBJ_sn2nid(curve));
        if (group != nullptr) order = BN_dup(EC_GROUP_get0_order(group));
        EC_GROUP_free(group);
    }
    const bool in_range = order != nullptr && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) == 1 &&
                          !BN_is_zero(scalar) && BN_cmp(scalar, order) < 0;
    BN_free(order);
    BN_clear_free(scalar);
    ERR_clear_error();
    return in_range;
}

inline bool SameNumber(const EVP_PKEY* a, const EVP_PKEY* b, const char* name) {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    const int has_x = EVP_PKEY_get_bn_param(a, name, &x);
    const int has_y = EVP_PKEY_get_bn_param(b, name, &y);
    const bool same = has_x == has_y && (has_x != 1 || BN_cmp(x, y) == 0);
    BN_clear_free(x);
    BN_clear_free(y);
    ERR_clear_error();
    return same;
}

inline bool SamePrivateKey(const EVP_PKEY* a, const EVP_PKEY* b) {
    if (EVP_PKEY_get_base_id(a) != EVP_PKEY_get_base_id(b) || EVP_PKEY_eq(a, b) != 1) return false;
    static constexpr const char* kNumbers[] = {
        OSSL_PKEY_PARAM_PRIV_KEY,         OSSL_PKEY_PARAM_RSA_D,           OSSL_PKEY_PARAM_RSA_FACTOR1,
        OSSL_PKEY_PARAM_RSA_FACTOR2,      OSSL_PKEY_PARAM_RSA_FACTOR3,     OSSL_PKEY_PARAM_RSA_EXPONENT1,
        OSSL_PKEY_PARAM_RSA_EXPONENT2,    OSSL_PKEY_PARAM_RSA_EXPONENT3,   OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
        OSSL_PKEY_PARAM_RSA_COEFFICIENT2,
    };
    for (const char* name : kNumbers)
        if (!SameNumber(a, b, name)) return false;
    unsigned char raw_a[64];
    unsigned char raw_b[64];
    std::size_t size_a = sizeof raw_a;
    std::size_t size_b = sizeof raw_b;
    const int has_a = EVP_PKEY_get_raw_private_key(a, raw_a, &size_a);
    const int has_b = EVP_PKEY_get_raw_private_key(b, raw_b, &size_b);
    ERR_clear_error();
    return has_a == has_b && (has_a != 1 || (size_a == size_b && std::memcmp(raw_a, raw_b, size_a) == 0));
}

}  // namespace fernix::test
