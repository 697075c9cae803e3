// OpenSSL's own EC_KEY, RSA and raw-key calls, not its provider decoders:
// those read the DER into a buffer they free without wiping. The calls are
// deprecated, not removed, in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "transaction/private_key_der.hpp"

#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdint>

namespace fernix {

namespace {

// SEC 1 ECPrivateKey, the template OpenSSL's d2i_ECPrivateKey reads (the
// same element order, tags and optional parts), with one difference: the
// private octets are wiped before the structure is freed.
struct Sec1Key {
    std::int32_t version;
    ASN1_OCTET_STRING* private_key;
    ECPKPARAMETERS* parameters;
    ASN1_BIT_STRING* public_key;
};

int WipeSec1Key(int operation, ASN1_VALUE** value, const ASN1_ITEM*, void*) {
    if (operation == ASN1_OP_FREE_PRE && *value != nullptr) {
        const ASN1_OCTET_STRING* octets = reinterpret_cast<Sec1Key*>(*value)->private_key;
        if (octets != nullptr)
            OPENSSL_cleanse(const_cast<unsigned char*>(ASN1_STRING_get0_data(octets)),
                            static_cast<std::size_t>(ASN1_STRING_length(octets)));
    }
    return 1;
}

ASN1_SEQUENCE_cb(Sec1Key, WipeSec1Key) = {
    ASN1_EMBED(Sec1Key, version, INT32),
    ASN1_SIMPLE(Sec1Key, private_key, ASN1_OCTET_STRING),
    ASN1_EXP_OPT(Sec1Key, parameters, ECPKPARAMETERS, 0),
    ASN1_EXP_OPT(Sec1Key, public_key, ASN1_BIT_STRING, 1),
} ASN1_SEQUENCE_END_cb(Sec1Key, Sec1Key)

long LengthOf(std::size_t size) { return size > LONG_MAX ? LONG_MAX : static_cast<long>(size); }

// The decoded key in an EVP_PKEY of kType, which then owns it; on failure
// (or for no key) nothing is left: the decoded key is freed as well.
template <int kType, typename Decoded, void (*Free)(Decoded*)>
EVP_PKEY* Wrap(Decoded* decoded) {
    EVP_PKEY* key = decoded != nullptr ? EVP_PKEY_new() : nullptr;
    if (key != nullptr && EVP_PKEY_assign(key, kType, decoded) == 1) return key;
    EVP_PKEY_free(key);
    Free(decoded);
    return nullptr;
}

// What d2i_ECPrivateKey does with the decoded structure: the structure's
// own curve replaces the one ec arrived with (a PKCS#8 algorithm's), the
// scalar is taken as it stands, and a missing public key is computed.
bool FillEcKey(const Sec1Key& parsed, EC_KEY* ec) {
    if (parsed.parameters != nullptr) {
        EC_GROUP* group = EC_GROUP_new_from_ecpkparameters(parsed.parameters);
        const bool set = group != nullptr && EC_KEY_set_group(ec, group) == 1;
        EC_GROUP_free(group);
        if (!set) return false;
    }
    const EC_GROUP* group = EC_KEY_get0_group(ec);
    // SM2 keys are a type of their own, not read here.
    if (group == nullptr || EC_GROUP_get_curve_name(group) == NID_sm2) return false;
    if (EC_KEY_oct2priv(ec, ASN1_STRING_get0_data(parsed.private_key),
                        static_cast<std::size_t>(ASN1_STRING_length(parsed.private_key))) != 1)
        return false;
    // OpenSSL takes any scalar here and then makes a key it cannot export
    // or compare: one outside 1 .. order - 1 is no key of the curve.
    const BIGNUM* scalar = EC_KEY_get0_private_key(ec);
    if (BN_is_zero(scalar) || BN_cmp(scalar, EC_GROUP_get0_order(group)) >= 0) return false;
    if (parsed.public_key != nullptr)
        return EC_KEY_oct2key(ec, ASN1_STRING_get0_data(parsed.public_key),
                              static_cast<std::size_t>(ASN1_STRING_length(parsed.public_key)), nullptr) == 1;
    EC_POINT* point = EC_POINT_new(group);
    const bool made = point != nullptr &&
                      EC_POINT_mul(group, point, EC_KEY_get0_private_key(ec), nullptr, nullptr, nullptr) == 1 &&
                      EC_KEY_set_public_key(ec, point) == 1;
    EC_POINT_free(point);
    if (made) EC_KEY_set_enc_flags(ec, EC_KEY_get_enc_flags(ec) | EC_PKEY_NO_PUBKEY);
    return made;
}

// An ECPrivateKey into ec (which may already hold a curve).
EVP_PKEY* EcKeyFromSec1(const unsigned char* der, std::size_t size, EC_KEY* ec) {
    const unsigned char* p = der;
    auto* parsed = reinterpret_cast<Sec1Key*>(ASN1_item_d2i(nullptr, &p, LengthOf(size), ASN1_ITEM_rptr(Sec1Key)));
    const bool filled = parsed != nullptr && ec != nullptr && FillEcKey(*parsed, ec);
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(parsed), ASN1_ITEM_rptr(Sec1Key));
    if (filled) return Wrap<EVP_PKEY_EC, EC_KEY, EC_KEY_free>(ec);
    EC_KEY_free(ec);
    return nullptr;
}

EVP_PKEY* RsaKeyFromPkcs1(const unsigned char* der, std::size_t size) {
    const unsigned char* p = der;
    return Wrap<EVP_PKEY_RSA, RSA, RSA_free>(d2i_RSAPrivateKey(nullptr, &p, LengthOf(size)));
}

// The EC key of a PKCS#8 algorithm's parameters: a named curve or explicit
// ones, as OpenSSL requires one of them.
EC_KEY* EcKeyOfAlgorithm(const X509_ALGOR* algorithm) {
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(nullptr, &type, &value, algorithm);
    if (type == V_ASN1_SEQUENCE) {
        const auto* encoded = static_cast<const ASN1_STRING*>(value);
        const unsigned char* p = ASN1_STRING_get0_data(encoded);
        return d2i_ECParameters(nullptr, &p, ASN1_STRING_length(encoded));
    }
    if (type != V_ASN1_OBJECT) return nullptr;
    EC_GROUP* group = EC_GROUP_new_by_curve_name(OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(value)));
    EC_KEY* ec = group != nullptr ? EC_KEY_new() : nullptr;
    if (ec != nullptr) {
        EC_GROUP_set_asn1_flag(group, OPENSSL_EC_NAMED_CURVE);
        if (EC_KEY_set_group(ec, group) != 1) {
            EC_KEY_free(ec);
            ec = nullptr;
        }
    }
    EC_GROUP_free(group);
    return ec;
}

// Ed25519, Ed448, X25519, X448: an OCTET STRING of the type's key length,
// under an algorithm without parameters.
EVP_PKEY* RawKeyOfPkcs8(int nid, const X509_ALGOR* algorithm, const unsigned char* inner, int inner_size) {
    int type = 0;
    X509_ALGOR_get0(nullptr, &type, nullptr, algorithm);
    if (type != V_ASN1_UNDEF) return nullptr;
    const unsigned char* p = inner;
    ASN1_OCTET_STRING* octets = d2i_ASN1_OCTET_STRING(nullptr, &p, inner_size);
    if (octets == nullptr) return nullptr;
    const std::size_t size = static_cast<std::size_t>(ASN1_STRING_length(octets));
    const std::size_t expected = nid == NID_ED448 ? 57 : nid == NID_X448 ? 56 : 32;
    EVP_PKEY* key =
        size == expected ? EVP_PKEY_new_raw_private_key(nid, nullptr, ASN1_STRING_get0_data(octets), size) : nullptr;
    OPENSSL_cleanse(const_cast<unsigned char*>(ASN1_STRING_get0_data(octets)), size);
    ASN1_OCTET_STRING_free(octets);
    return key;
}

// The structure's key octets are wiped when it is freed.
PKCS8_PRIV_KEY_INFO* DecodePkcs8(const unsigned char* der, std::size_t size) {
    const unsigned char* p = der;
    return d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, LengthOf(size));
}

EVP_PKEY* KeyOfPkcs8(const PKCS8_PRIV_KEY_INFO* info) {
    const ASN1_OBJECT* object = nullptr;
    const unsigned char* inner = nullptr;
    int inner_size = 0;
    const X509_ALGOR* algorithm = nullptr;
    if (info == nullptr || PKCS8_pkey_get0(&object, &inner, &inner_size, &algorithm, info) != 1) return nullptr;
    const int nid = OBJ_obj2nid(object);
    const auto inner_length = static_cast<std::size_t>(inner_size);
    switch (nid) {
        case NID_rsaEncryption:
            return RsaKeyFromPkcs1(inner, inner_length);
        case NID_X9_62_id_ecPublicKey:
            return EcKeyFromSec1(inner, inner_length, EcKeyOfAlgorithm(algorithm));
        case NID_ED25519:
        case NID_ED448:
        case NID_X25519:
        case NID_X448:
            return RawKeyOfPkcs8(nid, algorithm, inner, inner_size);
        default:
            return nullptr;
    }
}

}  // namespace

EVP_PKEY* KeyFromPkcs8Der(const unsigned char* der, std::size_t size) {
    PKCS8_PRIV_KEY_INFO* info = DecodePkcs8(der, size);
    EVP_PKEY* key = KeyOfPkcs8(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    return key;
}

EVP_PKEY* KeyFromTypeSpecificDer(KeyType type, const unsigned char* der, std::size_t size) {
    return type == KeyType::kRsa ? RsaKeyFromPkcs1(der, size) : EcKeyFromSec1(der, size, EC_KEY_new());
}

EVP_PKEY* KeyFromPkcs8DerOfType(KeyType type, const unsigned char* der, std::size_t size) {
    EVP_PKEY* key = KeyFromPkcs8Der(der, size);
    if (key != nullptr && EVP_PKEY_get_base_id(key) != (type == KeyType::kRsa ? EVP_PKEY_RSA : EVP_PKEY_EC)) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return key;
}

bool IsEncryptedPkcs8(const unsigned char* der, std::size_t size) {
    const unsigned char* p = der;
    X509_SIG* encrypted = d2i_X509_SIG(nullptr, &p, LengthOf(size));
    X509_SIG_free(encrypted);
    return encrypted != nullptr;
}

}  // namespace fernix
