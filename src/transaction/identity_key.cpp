#include "transaction/identity_key.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <bit>
#include <cstdio>
#include <string_view>

#include "platform/secure_wipe.hpp"
#include "transaction/secret_bytes.hpp"

namespace fernix {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kEnd = "-----END ";

// One PEM block: "-----BEGIN label-----", the body (headers included),
// "-----END label-----".
struct PemBlock {
    std::string_view label;
    std::string_view body;
    std::string_view whole;
};

// The next block of rest whose BEGIN line starts a line and has its END
// line; rest moves past it. False when there is none.
bool NextBlock(std::string_view* rest, PemBlock* block) {
    for (std::size_t at = 0; (at = rest->find(kBegin, at)) != std::string_view::npos; ++at) {
        if (at > 0 && (*rest)[at - 1] != '\n') continue;
        const std::size_t label_at = at + kBegin.size();
        const std::size_t label_end = rest->find(kDashes, label_at);
        const std::size_t line_end = rest->find('\n', label_at);
        if (label_end == std::string_view::npos || (line_end != std::string_view::npos && label_end > line_end))
            continue;
        const std::string_view label = rest->substr(label_at, label_end - label_at);
        const std::size_t body_at = label_end + kDashes.size();
        std::size_t end_at = body_at;
        for (;;) {
            end_at = rest->find(kEnd, end_at);
            if (end_at == std::string_view::npos) return false;
            if (rest->substr(end_at + kEnd.size(), label.size() + kDashes.size()).substr(0, label.size()) == label &&
                rest->substr(end_at + kEnd.size() + label.size(), kDashes.size()) == kDashes)
                break;
            ++end_at;
        }
        const std::size_t whole_end = end_at + kEnd.size() + label.size() + kDashes.size();
        block->label = label;
        block->body = rest->substr(body_at, end_at - body_at);
        block->whole = rest->substr(at, whole_end - at);
        *rest = rest->substr(whole_end);
        return true;
    }
    return false;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The labels OpenSSL's certificate reader takes; it passes a "TRUSTED
// CERTIFICATE" block by as it passes a key.
bool IsCertificateLabel(std::string_view label) {
    return label == "CERTIFICATE" || label == "X509 CERTIFICATE";
}

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The base64 of body (blanks and line ends skipped, '=' ends it) into der.
// False on any other byte, or when there is no memory.
bool DecodeBase64(std::string_view body, SecretBytes* der) {
    if (!der->Reserve(body.size() / 4 * 3 + 3)) return false;
    unsigned char* out = der->data();
    std::size_t size = 0;
    unsigned bits = 0;
    int count = 0;
    for (const char ch : body) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') break;
        const int value = Base64Value(c);
        if (value < 0) return false;
        bits = (bits << 6) | static_cast<unsigned>(value);
        if (++count == 4) {
            out[size++] = static_cast<unsigned char>(bits >> 16);
            out[size++] = static_cast<unsigned char>(bits >> 8);
            out[size++] = static_cast<unsigned char>(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out[size++] = static_cast<unsigned char>(bits >> 4);
    } else if (count == 3) {
        out[size++] = static_cast<unsigned char>(bits >> 10);
        out[size++] = static_cast<unsigned char>(bits >> 2);
    } else if (count == 1) {
        return false;
    }
    bits = 0;
    der->SetSize(size);
    return true;
}

// A DER element: its tag and contents.
struct Der {
    unsigned char tag = 0;
    const unsigned char* contents = nullptr;
    std::size_t size = 0;
};

// The element at *at (of end - *at bytes); *at moves past it.
bool NextElement(const unsigned char** at, const unsigned char* end, Der* element) {
    const unsigned char* p = *at;
    if (end - p < 2) return false;
    element->tag = *p++;
    std::size_t size = *p++;
    if (size & 0x80) {
        const std::size_t octets = size & 0x7F;
        if (octets == 0 || octets > 3 || static_cast<std::size_t>(end - p) < octets) return false;
        size = 0;
        for (std::size_t i = 0; i < octets; ++i) size = size << 8 | *p++;
    }
    if (static_cast<std::size_t>(end - p) < size) return false;
    element->contents = p;
    element->size = size;
    *at = p + size;
    return true;
}

// What an EC private key (SEC 1: version 1, the scalar, optional curve and
// public key) consists of.
struct EcParts {
    Der scalar;
    Der curve;       // the OID of a named curve, when given
    Der public_key;  // the BIT STRING's contents, when given
};

// The contents of the SEQUENCE that der holds, past its leading one-byte
// version INTEGER, which must be version: from *at to *end.
bool OpenVersioned(const unsigned char* der, std::size_t size, unsigned char version, const unsigned char** at,
                   const unsigned char** end) {
    const unsigned char* p = der;
    Der sequence;
    if (!NextElement(&p, der + size, &sequence) || sequence.tag != 0x30) return false;
    p = sequence.contents;
    *end = sequence.contents + sequence.size;
    Der number;
    if (!NextElement(&p, *end, &number) || number.tag != 0x02 || number.size != 1 || number.contents[0] != version)
        return false;
    *at = p;
    return true;
}

// A big-endian unsigned integer of n bytes as OpenSSL takes numbers in
// parameters: in the machine's own byte order.
void CopyInNativeOrder(const unsigned char* big_endian, std::size_t n, unsigned char* out) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::endian::native == std::endian::little ? big_endian[n - 1 - i] : big_endian[i];
}

bool ParseEcPrivateKey(const unsigned char* der, std::size_t size, EcParts* parts) {
    const unsigned char* at = nullptr;
    const unsigned char* end = nullptr;
    if (!OpenVersioned(der, size, 1, &at, &end)) return false;
    if (!NextElement(&at, end, &parts->scalar) || parts->scalar.tag != 0x04 || parts->scalar.size == 0) return false;
    while (at < end) {
        Der tagged;
        if (!NextElement(&at, end, &tagged)) return false;
        const unsigned char* inner_at = tagged.contents;
        if (tagged.tag == 0xA0) {
            if (!NextElement(&inner_at, tagged.contents + tagged.size, &parts->curve) || parts->curve.tag != 0x06)
                return false;
        } else if (tagged.tag == 0xA1) {
            if (!NextElement(&inner_at, tagged.contents + tagged.size, &parts->public_key) ||
                parts->public_key.tag != 0x03 || parts->public_key.size < 2 || parts->public_key.contents[0] != 0)
                return false;
        }
    }
    return true;
}

// The curve's short name from its DER OID element, or null.
const char* CurveName(const Der& curve) {
    if (curve.contents == nullptr) return nullptr;
    const unsigned char* p = curve.contents - 2;  // tag and (short) length
    if (curve.size > 127) return nullptr;
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(curve.size + 2));
    const int nid = object != nullptr ? OBJ_obj2nid(object) : NID_undef;
    ASN1_OBJECT_free(object);
    return nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
}

// A key pair of the type from its numbers.
EVP_PKEY* KeyFromParams(const char* type, OSSL_PARAM* params) {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    if (context == nullptr || EVP_PKEY_fromdata_init(context) != 1 ||
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_KEYPAIR, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(context);
    return key;
}

// The EC key from its numbers: the scalar goes to OpenSSL as a native-order
// integer from a wiped buffer, so no DER of it reaches OpenSSL's decoders
// (which free their copies without wiping them).
EVP_PKEY* EcKeyFromParts(const EcParts& parts, const char* curve) {
    constexpr std::size_t kLargestScalar = 80;  // P-521 takes 66
    if (curve == nullptr || parts.public_key.contents == nullptr || parts.scalar.size > kLargestScalar) return nullptr;
    unsigned char scalar[kLargestScalar];
    platform::WipeOnExit wipe(scalar);
    const std::size_t n = parts.scalar.size;
    CopyInNativeOrder(parts.scalar.contents, n, scalar);
    char group[64];
    std::snprintf(group, sizeof group, "%s", curve);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, scalar, n),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<unsigned char*>(parts.public_key.contents + 1),
                                          parts.public_key.size - 1),
        OSSL_PARAM_construct_end(),
    };
    return KeyFromParams("EC", params);
}

// The RSA key from its numbers (PKCS#1: version 0, n, e, d, p, q, d mod
// (p-1), d mod (q-1), q^-1 mod p), each handed over as a native-order
// integer from one wiped buffer. Null for other forms (several primes).
EVP_PKEY* RsaKeyFromDer(const unsigned char* der, std::size_t size) {
    static constexpr const char* kNames[] = {
        OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
        OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
        OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
    };
    constexpr std::size_t kNumbers = sizeof kNames / sizeof kNames[0];
    const unsigned char* at = nullptr;
    const unsigned char* end = nullptr;
    if (!OpenVersioned(der, size, 0, &at, &end)) return nullptr;
    Der numbers[kNumbers];
    for (Der& number : numbers) {
        if (!NextElement(&at, end, &number) || number.tag != 0x02 || number.size == 0) return nullptr;
        if (number.contents[0] & 0x80) return nullptr;  // negative
        while (number.size > 1 && number.contents[0] == 0) {
            ++number.contents;
            --number.size;
        }
    }
    SecretBytes native;
    if (!native.Reserve(static_cast<std::size_t>(end - der))) return nullptr;
    OSSL_PARAM params[kNumbers + 1];
    std::size_t used = 0;
    for (std::size_t k = 0; k < kNumbers; ++k) {
        unsigned char* out = native.data() + used;
        CopyInNativeOrder(numbers[k].contents, numbers[k].size, out);
        params[k] = OSSL_PARAM_construct_BN(kNames[k], out, numbers[k].size);
        used += numbers[k].size;
    }
    params[kNumbers] = OSSL_PARAM_construct_end();
    return KeyFromParams("RSA", params);
}

// The EC or RSA key of a PKCS#8 structure, from the key inside (for EC
// with the curve of the structure's algorithm). Null for other keys.
EVP_PKEY* KeyOfPkcs8(const PKCS8_PRIV_KEY_INFO* info) {
    const ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* inner = nullptr;
    int inner_size = 0;
    const X509_ALGOR* parameters = nullptr;
    if (PKCS8_pkey_get0(&algorithm, &inner, &inner_size, &parameters, info) != 1) return nullptr;
    if (OBJ_obj2nid(algorithm) == NID_rsaEncryption) return RsaKeyFromDer(inner, static_cast<std::size_t>(inner_size));
    if (OBJ_obj2nid(algorithm) != NID_X9_62_id_ecPublicKey) return nullptr;
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(nullptr, &type, &value, parameters);
    if (type != V_ASN1_OBJECT) return nullptr;  // explicit curve parameters
    EcParts parts;
    if (!ParseEcPrivateKey(inner, static_cast<std::size_t>(inner_size), &parts)) return nullptr;
    const int nid = OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(value));
    return EcKeyFromParts(parts, nid != NID_undef ? OBJ_nid2sn(nid) : nullptr);
}

// The key of a block's DER. RSA keys and EC keys with a named curve and
// their public key (as OpenSSL and common tools write them) are built from
// their numbers; any other key goes through OpenSSL's DER decoding.
EVP_PKEY* KeyFromDer(std::string_view label, const SecretBytes& der) {
    EVP_PKEY* key = nullptr;
    if (label == "PRIVATE KEY") {
        const unsigned char* p = der.data();
        // The structure's key octets are freed with clearing.
        PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
        if (info != nullptr) key = KeyOfPkcs8(info);
        PKCS8_PRIV_KEY_INFO_free(info);
    } else if (label == "EC PRIVATE KEY") {
        EcParts parts;
        if (ParseEcPrivateKey(der.data(), der.size(), &parts)) key = EcKeyFromParts(parts, CurveName(parts.curve));
    } else if (label == "RSA PRIVATE KEY") {
        key = RsaKeyFromDer(der.data(), der.size());
    }
    if (key == nullptr) {
        const unsigned char* p = der.data();
        key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    }
    return key;
}

std::string_view View(PemText text) { return {reinterpret_cast<const char*>(text.data), text.size}; }

}  // namespace

int RefusePassphrase(char*, int, int, void*) { return -1; }

STACK_OF(X509)* ReadIdentityCertificates(PemText text) {
    STACK_OF(X509)* certificates = sk_X509_new_null();
    if (certificates == nullptr) return nullptr;
    std::string_view rest = View(text);
    PemBlock block;
    while (NextBlock(&rest, &block)) {
        if (!IsCertificateLabel(block.label)) continue;
        BIO* in = BIO_new_mem_buf(block.whole.data(), static_cast<int>(block.whole.size()));
        X509* certificate = in != nullptr ? PEM_read_bio_X509(in, nullptr, &RefusePassphrase, nullptr) : nullptr;
        BIO_free(in);
        ERR_clear_error();
        if (certificate == nullptr || sk_X509_push(certificates, certificate) == 0) {
            X509_free(certificate);
            sk_X509_pop_free(certificates, X509_free);
            return nullptr;
        }
    }
    if (sk_X509_num(certificates) > 0) return certificates;
    sk_X509_free(certificates);
    return nullptr;
}

X509* ReadIdentityCertificate(PemText text) {
    STACK_OF(X509)* certificates = ReadIdentityCertificates(text);
    X509* first = certificates != nullptr ? sk_X509_shift(certificates) : nullptr;
    sk_X509_pop_free(certificates, X509_free);
    return first;
}

EVP_PKEY* ReadIdentityKey(PemText text, KeyRead* result) {
    std::string_view rest = View(text);
    PemBlock block;
    while (NextBlock(&rest, &block)) {
        if (!EndsWith(block.label, "PRIVATE KEY")) continue;
        if (block.label == "ENCRYPTED PRIVATE KEY" || (block.body.find("Proc-Type:") != std::string_view::npos &&
                                                       block.body.find("ENCRYPTED") != std::string_view::npos)) {
            *result = KeyRead::kEncrypted;
            return nullptr;
        }
        // Any other header makes the body no base64.
        SecretBytes der;
        EVP_PKEY* key = DecodeBase64(block.body, &der) ? KeyFromDer(block.label, der) : nullptr;
        *result = key != nullptr ? KeyRead::kRead : KeyRead::kUndecodable;
        ERR_clear_error();
        return key;
    }
    *result = KeyRead::kNone;
    return nullptr;
}

}  // namespace fernix
