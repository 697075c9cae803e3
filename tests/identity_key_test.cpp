// The private key of an identity file, read as OpenSSL's own PEM key reader
// reads it: every case's expected verdict is OpenSSL's on the same bytes,
// and a key both read is the same key. Reading it leaves no copy of it in
// the memory OpenSSL frees.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/key_forms.hpp"
#include "support/openssl_key_reader.hpp"
#include "transaction/identity_key.hpp"

namespace fernix::test {
namespace {

// OpenSSL's allocations, each with its size in front: new blocks are
// zeroed (no bytes of earlier owners), and a freed block is searched for
// pieces of the key while a search is on, wiped otherwise.
struct Search {
    bool on = false;
    std::vector<std::string> pieces;
    int blocks_found = 0;
};
Search search;

constexpr std::size_t kHead = 16;

void* Allocate(std::size_t size, const char*, int) {
    auto* block = static_cast<unsigned char*>(std::calloc(1, size + kHead));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    return block + kHead;
}

void Deallocate(void* data, const char*, int) {
    if (data == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(data) - kHead;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    const auto* begin = static_cast<const char*>(data);
    if (search.on) {
        for (const std::string& piece : search.pieces) {
            if (std::search(begin, begin + size, piece.begin(), piece.end()) != begin + size) {
                ++search.blocks_found;
                break;
            }
        }
    } else {
        std::memset(data, 0, size);
    }
    std::free(block);
}

void* Reallocate(void* data, std::size_t size, const char* file, int line) {
    void* grown = Allocate(size, file, line);
    if (grown != nullptr && data != nullptr) {
        std::size_t old = 0;
        std::memcpy(&old, static_cast<unsigned char*>(data) - kHead, sizeof old);
        std::memcpy(grown, data, std::min(old, size));
        Deallocate(data, file, line);
    }
    return grown;
}

// Before OpenSSL's first allocation, which makes the functions fixed.
const bool hooked = CRYPTO_set_mem_functions(&Allocate, &Reallocate, &Deallocate) == 1;

struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? "" : text.replace(at, from.size(), to);
}

// DER: one element of the tag around contents.
std::string Tlv(unsigned char tag, const std::string& contents) {
    std::string length;
    for (std::size_t n = contents.size(); n > 0x7F; n >>= 8) length.insert(length.begin(), static_cast<char>(n & 0xFF));
    if (!length.empty()) length.insert(length.begin(), static_cast<char>(0x80 | length.size()));
    if (length.empty()) length = std::string(1, static_cast<char>(contents.size()));
    return std::string(1, static_cast<char>(tag)) + length + contents;
}

std::string Sequence(const std::string& contents) { return Tlv(0x30, contents); }

// The contents of the element that der starts with.
std::string Contents(const std::string& der) {
    const auto first = static_cast<unsigned char>(der[1]);
    const std::size_t skip = 2 + (first & 0x80 ? first & 0x7F : 0);
    return der.substr(skip);
}

std::string Bytes(const char* bytes, std::size_t size) { return {bytes, size}; }

const std::string kP256 = Bytes("\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x07", 10);
const std::string kP384 = Bytes("\x06\x05\x2B\x81\x04\x00\x22", 7);
const std::string kEcPublicKey = Bytes("\x06\x07\x2A\x86\x48\xCE\x3D\x02\x01", 9);
const std::string kEd25519 = Bytes("\x06\x03\x2B\x65\x70", 5);
const std::string kVersion0 = Bytes("\x02\x01\x00", 3);
const std::string kVersion1 = Bytes("\x02\x01\x01", 3);

// PEM of DER under a label, 64 base64 characters a line.
std::string Armour(const std::string& label, const std::string& der) {
    std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                       reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
    base64.resize(static_cast<std::size_t>(length));
    std::string text = "-----BEGIN " + label + "-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 64) text += base64.substr(at, 64) + "\n";
    return text + "-----END " + label + "-----\n";
}

// An EC key's parts, for SEC 1 structures built element by element.
struct EcParts {
    std::string scalar;  // OCTET STRING
    std::string point;   // [1] BIT STRING
};

EcParts PartsOf(EVP_PKEY* key) {
    EcParts parts;
    BIGNUM* scalar = nullptr;
    unsigned char point[133];
    std::size_t point_size = 0;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) == 1 &&
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &point_size) == 1) {
        const int size = (EVP_PKEY_get_bits(key) + 7) / 8;
        std::string octets(static_cast<std::size_t>(size), '\0');
        BN_bn2binpad(scalar, reinterpret_cast<unsigned char*>(octets.data()), size);
        parts.scalar = Tlv(0x04, octets);
        parts.point = Tlv(0xA1, Tlv(0x03, std::string(1, '\0') + std::string(reinterpret_cast<char*>(point), point_size)));
    }
    BN_clear_free(scalar);
    return parts;
}

std::string Der(EVP_PKEY* key, bool pkcs8) {
    unsigned char* der = nullptr;
    int size = 0;
    if (pkcs8) {
        PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
        size = info != nullptr ? i2d_PKCS8_PRIV_KEY_INFO(info, &der) : 0;
        PKCS8_PRIV_KEY_INFO_free(info);
    } else {
        size = i2d_PrivateKey(key, &der);
    }
    std::string bytes = size > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(size)) : "";
    OPENSSL_free(der);
    return bytes;
}

// A self-signed certificate of the key, PEM.
std::string SelfSigned(EVP_PKEY* key) {
    X509* certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_sign(certificate, key, EVP_sha256());
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, certificate);
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(out, &bytes);
    std::string text(bytes, static_cast<std::size_t>(size));
    BIO_free(out);
    X509_free(certificate);
    return text;
}

Key ReadOurs(const std::string& text) {
    KeyRead read = KeyRead::kNone;
    Key key(ReadIdentityKey(PemText{reinterpret_cast<const unsigned char*>(text.data()), text.size()}, &read));
    EXPECT_EQ(key != nullptr, read == KeyRead::kRead);
    return key;
}

struct Case {
    std::string name;
    std::string text;
};

TEST(IdentityKeyTest, ReadsExactlyWhatOpenSslReadsAndTheSameKey) {
    const Key ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    const Key p384(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
    const Key rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024}));
    const Key ed25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    const Key x25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    const Key ed448(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"));
    const Key x448(EVP_PKEY_Q_keygen(nullptr, nullptr, "X448"));
    ASSERT_TRUE(ec && p384 && rsa && ed25519 && x25519 && ed448 && x448);

    const EcParts parts = PartsOf(ec.get());
    const EcParts parts384 = PartsOf(p384.get());
    ASSERT_FALSE(parts.scalar.empty());
    const std::string curve = Tlv(0xA0, kP256);
    const std::string sec1 = Sequence(kVersion1 + parts.scalar + curve + parts.point);
    const std::string sec1_text = Armour("EC PRIVATE KEY", sec1);  // 121 bytes: "==" padding
    const std::string ec_pkcs8 = Der(ec.get(), true);
    const std::string ec_text = Armour("PRIVATE KEY", ec_pkcs8);
    const std::string rsa_pkcs1 = Der(rsa.get(), false);
    const std::string rsa_text = Armour("RSA PRIVATE KEY", rsa_pkcs1);
    const auto pkcs8_ec = [](const std::string& outer_curve, const std::string& inner) {
        return Armour("PRIVATE KEY", Sequence(kVersion0 + Sequence(kEcPublicKey + outer_curve) + Tlv(0x04, inner)));
    };
    const std::string broken_key = "-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n";

    // Each form the decoder reads.
    const std::vector<Case> forms = {
        {"RSA, PKCS#1", rsa_text},
        {"RSA, PKCS#8", Armour("PRIVATE KEY", Der(rsa.get(), true))},
        {"EC, SEC 1", sec1_text},
        {"EC, PKCS#8", ec_text},
        {"EC P-384, PKCS#8", Armour("PRIVATE KEY", Der(p384.get(), true))},
        {"Ed25519, PKCS#8", Armour("PRIVATE KEY", Der(ed25519.get(), true))},
        {"X25519, PKCS#8", Armour("PRIVATE KEY", Der(x25519.get(), true))},
        {"Ed448, PKCS#8", Armour("PRIVATE KEY", Der(ed448.get(), true))},
        {"X448, PKCS#8", Armour("PRIVATE KEY", Der(x448.get(), true))},
        {"certificate, then the key", SelfSigned(ec.get()) + ec_text},
        {"SEC 1 without its public key", Armour("EC PRIVATE KEY", Sequence(kVersion1 + parts.scalar + curve))},
    };
    for (const Case& c : forms) {
        SCOPED_TRACE(c.name);
        const Key theirs(OpenSslReadKey(c.text.data(), c.text.size()));
        const Key ours = ReadOurs(c.text);
        ASSERT_NE(theirs, nullptr);
        ASSERT_NE(ours, nullptr);
        EXPECT_TRUE(SamePrivateKey(ours.get(), theirs.get()));
    }

    // Malformed and unusual files: OpenSSL's verdict, whichever it is.
    const std::vector<Case> cases = {
        // The base64.
        {"text after '='", Replaced(sec1_text, "==\n", "==x!\n")},
        {"base64 after '='", Replaced(sec1_text, "==\n", "==AAAA\n")},
        {"padding missing", Replaced(sec1_text, "==\n", "\n")},
        {"one '=' of two", Replaced(sec1_text, "==\n", "=\n")},
        {"a control byte ending a line", Replaced(sec1_text, "\n", "\x01\n")},
        {"a control byte inside a line", Replaced(sec1_text, "\nM", "\nM\x01")},
        {"a byte of 0x80 or more ending a line", Replaced(sec1_text, "\n", "\xC3\n")},
        {"a byte of 0x80 or more inside a line", Replaced(sec1_text, "\nM", "\nM\xC3")},
        {"a blank inside a line", Replaced(sec1_text, "\nM", "\nM ")},
        {"no data at all", "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n"},
        // Labels and what they hold.
        {"EC label on RSA PKCS#1", Armour("EC PRIVATE KEY", rsa_pkcs1)},
        {"RSA label on SEC 1", Armour("RSA PRIVATE KEY", sec1)},
        {"PKCS#8 label on SEC 1", Armour("PRIVATE KEY", sec1)},
        {"EC label on EC PKCS#8", Armour("EC PRIVATE KEY", ec_pkcs8)},
        {"RSA label on EC PKCS#8", Armour("RSA PRIVATE KEY", ec_pkcs8)},
        {"EC label in lower case", Armour("ec PRIVATE KEY", sec1)},
        {"label of no key type", Armour("FOO PRIVATE KEY", sec1)},
        {"BEGIN and END of other labels", Replaced(sec1_text, "END EC PRIVATE", "END RSA PRIVATE")},
        {"encrypted label on unencrypted PKCS#8", Armour("ENCRYPTED PRIVATE KEY", ec_pkcs8)},
        {"encrypted label on SEC 1", Armour("ENCRYPTED PRIVATE KEY", sec1)},
        {"encrypted PKCS#8", IdentityWithKey("", ec_text, KeyForm::kEncryptedPkcs8)},
        {"Proc-Type encrypted", IdentityWithKey("", ec_text, KeyForm::kEncryptedTraditional)},
        // Blocks in file order.
        {"broken key block, then a good one", broken_key + ec_text},
        {"BEGIN X, END Y, then a key", "-----BEGIN X-----\nAAAA\n-----END Y-----\n" + ec_text},
        {"a key-labelled block of bad base64, then a key", Replaced(broken_key, "MAA=", "M*A=") + ec_text},
        {"a short header, then the body", Replaced(sec1_text, "KEY-----\n", "KEY-----\nA: b\n\n")},
        {"a long header, then a good key", Replaced(sec1_text, "KEY-----\n", "KEY-----\nComment: a header\n\n") + ec_text},
        {"an encrypted key, then a good one", IdentityWithKey("", ec_text, KeyForm::kEncryptedPkcs8) + ec_text},
        {"an encrypted certificate, then a key",
         Replaced(SelfSigned(ec.get()), "CERTIFICATE-----\n",
                  "CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n") +
             ec_text},
        {"RSA key first, EC key second", rsa_text + ec_text},
        {"broken key block, then EC label on EC PKCS#8", broken_key + Armour("EC PRIVATE KEY", ec_pkcs8)},
        {"broken key block, then EC label in lower case", broken_key + Armour("ec PRIVATE KEY", sec1)},
        {"broken key block, then encrypted label on PKCS#8", broken_key + Armour("ENCRYPTED PRIVATE KEY", ec_pkcs8)},
        // SEC 1 elements.
        {"SEC 1 without its curve", Armour("EC PRIVATE KEY", Sequence(kVersion1 + parts.scalar + parts.point))},
        {"SEC 1 public key before curve", Armour("EC PRIVATE KEY", Sequence(kVersion1 + parts.scalar + parts.point + curve))},
        {"SEC 1 curve twice", Armour("EC PRIVATE KEY", Sequence(kVersion1 + parts.scalar + curve + curve + parts.point))},
        {"SEC 1 unknown element", Armour("EC PRIVATE KEY", Sequence(kVersion1 + parts.scalar + curve + parts.point +
                                                                   Tlv(0xA2, kVersion0)))},
        {"SEC 1 version 2", Armour("EC PRIVATE KEY", Sequence(Bytes("\x02\x01\x02", 3) + parts.scalar + curve))},
        {"SEC 1 bytes after the structure", Armour("EC PRIVATE KEY", sec1 + kVersion0)},
        {"SEC 1 length in long form", Armour("EC PRIVATE KEY", Bytes("\x30\x81", 2) + sec1.substr(1))},
        {"SEC 1 scalar as INTEGER", Armour("EC PRIVATE KEY", Sequence(kVersion1 + Tlv(0x02, Contents(parts.scalar)) +
                                                                     curve))},
        // RSA elements.
        {"RSA extra element", Armour("RSA PRIVATE KEY", Sequence(Contents(rsa_pkcs1) + kVersion0))},
        {"RSA element missing", Armour("RSA PRIVATE KEY", Sequence(Contents(rsa_pkcs1).substr(
                                                              0, Contents(rsa_pkcs1).rfind('\x02'))))},
        // Curves inside and outside PKCS#8.
        {"PKCS#8 inner curve agrees", pkcs8_ec(kP256, sec1)},
        {"PKCS#8 inner curve contradicts", pkcs8_ec(kP384, sec1)},
        {"PKCS#8 inner curve replaces the outer",
         pkcs8_ec(kP256, Sequence(kVersion1 + parts384.scalar + Tlv(0xA0, kP384) + parts384.point))},
        {"PKCS#8 without outer curve",
         Armour("PRIVATE KEY", Sequence(kVersion0 + Sequence(kEcPublicKey) + Tlv(0x04, sec1)))},
        {"Ed25519 of 31 bytes", Armour("PRIVATE KEY", Sequence(kVersion0 + Sequence(kEd25519) +
                                                              Tlv(0x04, Tlv(0x04, std::string(31, '\1')))))},
        {"Ed25519 with parameters", Armour("PRIVATE KEY", Sequence(kVersion0 + Sequence(kEd25519 + Bytes("\x05\x00", 2)) +
                                                                  Tlv(0x04, Tlv(0x04, std::string(32, '\1')))))},
    };

    int accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.text.empty());
        const Key theirs(OpenSslReadKey(c.text.data(), c.text.size()));
        const Key ours = ReadOurs(c.text);
        SCOPED_TRACE(theirs != nullptr ? "OpenSSL reads a key" : "OpenSSL reads no key");
        ASSERT_EQ(ours != nullptr, theirs != nullptr);
        if (ours != nullptr) {
            EXPECT_TRUE(SamePrivateKey(ours.get(), theirs.get()));
            ++accepted;
        }
    }
    // Both verdicts are in the table, or it tests one side only.
    EXPECT_GT(accepted, 8);
    EXPECT_LT(accepted, static_cast<int>(cases.size()) - 8);
}

// Keys OpenSSL reads and the library refuses: types it leaves to OpenSSL,
// and EC scalars outside 1 .. order - 1 (which OpenSSL reads, then cannot
// export).
TEST(IdentityKeyTest, RefusesKeysOfOtherTypesAndScalarsOutsideTheOrder) {
    const Key ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    const Key pss([] {
        EVP_PKEY* key = nullptr;
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr);
        if (context != nullptr && EVP_PKEY_keygen_init(context) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(context, 1024) == 1)
            EVP_PKEY_generate(context, &key);
        EVP_PKEY_CTX_free(context);
        return key;
    }());
    const Key sm2(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    ASSERT_TRUE(ec && pss && sm2);
    const EcParts parts = PartsOf(ec.get());
    const std::string order = Bytes("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
                                    "\xBC\xE6\xFA\xAD\xA7\x17\x9E\x84\xF3\xB9\xCA\xC2\xFC\x63\x25\x51",
                                    32);
    const auto sec1_with_scalar = [&](const std::string& scalar) {
        return Armour("EC PRIVATE KEY", Sequence(kVersion1 + Tlv(0x04, scalar) + Tlv(0xA0, kP256) + parts.point));
    };
    const std::vector<Case> cases = {
        {"RSA-PSS, PKCS#8", Armour("PRIVATE KEY", Der(pss.get(), true))},
        {"SM2, PKCS#8", Armour("PRIVATE KEY", Der(sm2.get(), true))},
        {"EC scalar equal to the order", sec1_with_scalar(order)},
        {"EC scalar zero", sec1_with_scalar(std::string(32, '\0'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Key theirs(OpenSslReadKey(c.text.data(), c.text.size()));
        ASSERT_NE(theirs, nullptr);
        EXPECT_FALSE(ReadByLibrary(theirs.get()));
        EXPECT_EQ(ReadOurs(c.text), nullptr);
    }
}

}  // namespace
}  // namespace fernix::test

namespace fernix::test {
namespace {

// Twelve bytes from inside each secret number of the key, in both byte
// orders (DER and the form OpenSSL keeps numbers in).
std::vector<std::string> PiecesOf(EVP_PKEY* key) {
    std::vector<std::string> pieces;
    for (const char* name : {OSSL_PKEY_PARAM_PRIV_KEY, OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_FACTOR1,
                             OSSL_PKEY_PARAM_RSA_FACTOR2}) {
        BIGNUM* number = nullptr;
        if (EVP_PKEY_get_bn_param(key, name, &number) != 1) continue;
        std::string big_endian(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
        BN_bn2bin(number, reinterpret_cast<unsigned char*>(big_endian.data()));
        BN_clear_free(number);
        pieces.push_back(big_endian.substr(4, 12));
        pieces.emplace_back(big_endian.rbegin() + 4, big_endian.rbegin() + 16);
    }
    unsigned char raw[64];
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_private_key(key, raw, &size) == 1)
        pieces.emplace_back(reinterpret_cast<char*>(raw) + 4, 12);
    ERR_clear_error();
    return pieces;
}

// The freed blocks holding a piece of the key, from reading it out of the
// text to freeing the context that took it.
int BlocksLeftBy(EVP_PKEY* (*read)(const std::string&), const std::string& text) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    search.blocks_found = 0;
    search.on = true;
    EVP_PKEY* key = read(text);
    const bool used = key != nullptr && SSL_CTX_use_PrivateKey(context, key) == 1;
    EVP_PKEY_free(key);
    SSL_CTX_free(context);
    search.on = false;
    EXPECT_TRUE(used);
    return search.blocks_found;
}

EVP_PKEY* ReadAsLibrary(const std::string& text) {
    KeyRead read = KeyRead::kNone;
    return ReadIdentityKey(PemText{reinterpret_cast<const unsigned char*>(text.data()), text.size()}, &read);
}

EVP_PKEY* ReadAsOpenSsl(const std::string& text) { return OpenSslReadKey(text.data(), text.size()); }

// Every form, and the detours the reading takes (a traditional label on
// PKCS#8, a broken block before the key): nothing of the key is left in
// freed memory, where OpenSSL's own reader leaves copies.
TEST(IdentityKeyTest, LeavesNoCopyOfTheKeyInFreedMemory) {
    ASSERT_TRUE(hooked) << "OpenSSL allocated before the test could watch it";
    struct Form {
        const char* name;
        EVP_PKEY* (*make)();
        bool pkcs8;
        const char* label;  // replaces the written one, when given
    };
    const std::vector<Form> forms = {
        {"RSA, PKCS#1", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}); }, false, nullptr},
        {"RSA, PKCS#8", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}); }, true, nullptr},
        {"RSA, PKCS#8 under RSA label",
         [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}); }, true, "RSA PRIVATE KEY"},
        {"EC, SEC 1", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }, false, nullptr},
        {"EC, PKCS#8", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"); }, true, nullptr},
        {"EC, PKCS#8 under EC label", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }, true,
         "EC PRIVATE KEY"},
        {"EC, PKCS#8 under encrypted label", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }, true,
         "ENCRYPTED PRIVATE KEY"},
        {"Ed25519", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }, true, nullptr},
        {"Ed448", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"); }, true, nullptr},
    };
    const std::string broken_block = "-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n";
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        std::string text;
        {
            const Key key(form.make());
            ASSERT_NE(key, nullptr);
            search.pieces = PiecesOf(key.get());
            const std::string der = Der(key.get(), form.pkcs8);
            // A relabelled block must come first: OpenSSL's older reader,
            // which reads those, stops at the first key-labelled block.
            text = (form.label == nullptr ? broken_block : "") + Armour(form.label != nullptr ? form.label
                                         : form.pkcs8          ? "PRIVATE KEY"
                                         : EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA ? "RSA PRIVATE KEY"
                                                                                            : "EC PRIVATE KEY",
                                         der);
        }
        ASSERT_FALSE(search.pieces.empty());
        EXPECT_EQ(BlocksLeftBy(&ReadAsLibrary, text), 0);
        EXPECT_GT(BlocksLeftBy(&ReadAsOpenSsl, text), 0) << "the search must find the copies OpenSSL's reader leaves";
    }
}

}  // namespace
}  // namespace fernix::test
