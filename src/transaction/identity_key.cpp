#include "transaction/identity_key.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <string_view>

#include "transaction/private_key_der.hpp"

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

// The blocks of a text as OpenSSL's PEM reader reads them, one after the
// other: name, headers and decoded bytes, all in memory wiped when freed.
class PemBlocks {
public:
    explicit PemBlocks(PemText text)
        : in_(text.size <= INT_MAX ? BIO_new_mem_buf(text.data, static_cast<int>(text.size)) : nullptr) {}
    ~PemBlocks() {
        Clear();
        BIO_free(in_);
    }
    PemBlocks(const PemBlocks&) = delete;
    PemBlocks& operator=(const PemBlocks&) = delete;

    // The next block; false when none can be read from here (no BEGIN line
    // left, an END line of another name, base64 that does not decode, ...).
    bool Next() {
        Clear();
        long size = 0;
        if (in_ == nullptr ||
            PEM_read_bio_ex(in_, &name_, &header_, &data_, &size, PEM_FLAG_SECURE | PEM_FLAG_EAY_COMPATIBLE) != 1)
            return false;
        size_ = static_cast<std::size_t>(size);
        return true;
    }
    long Position() const { return in_ != nullptr ? BIO_tell(in_) : -1; }
    bool AtEnd() const { return in_ == nullptr || BIO_eof(in_) != 0; }

    const char* name() const { return name_; }
    char* header() const { return header_; }
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void Clear() {
        OPENSSL_secure_free(name_);
        OPENSSL_secure_free(header_);
        OPENSSL_secure_clear_free(data_, size_);
        name_ = header_ = nullptr;
        data_ = nullptr;
        size_ = 0;
    }

    BIO* in_;
    char* name_ = nullptr;
    char* header_ = nullptr;
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Whether headers name a cipher, so that the block would be decrypted with
// a pass phrase; false also for headers that do not parse.
bool NamesACipher(char* header) {
    EVP_CIPHER_INFO cipher;
    return PEM_get_EVP_CIPHER_INFO(header, &cipher) == 1 && cipher.cipher != nullptr;
}

// The type of a "<type> PRIVATE KEY" label that has a structure of its own
// (OpenSSL looks the type's name up without regard to case), or none.
enum class LabelType { kNone, kRsa, kEc, kUnread };

LabelType TypeOfLabel(const char* name) {
    const std::string_view label = name;
    constexpr std::string_view kSuffix = " PRIVATE KEY";
    if (label.size() <= kSuffix.size() || !EndsWith(label, kSuffix)) return LabelType::kNone;
    const EVP_PKEY_ASN1_METHOD* method =
        EVP_PKEY_asn1_find_str(nullptr, name, static_cast<int>(label.size() - kSuffix.size()));
    int type = NID_undef;
    if (method == nullptr || EVP_PKEY_asn1_get0_info(&type, nullptr, nullptr, nullptr, nullptr, method) != 1)
        return LabelType::kNone;
    if (type == EVP_PKEY_RSA) return LabelType::kRsa;
    if (type == EVP_PKEY_EC) return LabelType::kEc;
    // DSA keys are read by OpenSSL, not here.
    return type == EVP_PKEY_DSA ? LabelType::kUnread : LabelType::kNone;
}

// The key of a block labelled with its type: the type's own structure,
// or else a PKCS#8 key of that type.
EVP_PKEY* KeyOfTypedBlock(KeyType type, const PemBlocks& block) {
    EVP_PKEY* key = KeyFromTypeSpecificDer(type, block.data(), block.size());
    return key != nullptr ? key : KeyFromPkcs8DerOfType(type, block.data(), block.size());
}

constexpr std::string_view kPkcs8Label = "PRIVATE KEY";
constexpr std::string_view kEncryptedPkcs8Label = "ENCRYPTED PRIVATE KEY";

// What one block gives in the first pass.
enum class Step { kKey, kNext, kStop, kStopEncrypted };

// The first pass, OpenSSL's decoders: block after block, a block that is
// no key of a known label is passed over; headers, or a pass phrase that
// would be asked for, end the search. Labels must be exact.
Step DecodeBlock(const PemBlocks& block, EVP_PKEY** key) {
    // Headers of up to ten bytes are not even looked at.
    if (std::strlen(block.header()) > 10) return NamesACipher(block.header()) ? Step::kStopEncrypted : Step::kStop;
    const std::string_view label = block.name();
    if (label == kEncryptedPkcs8Label && IsEncryptedPkcs8(block.data(), block.size())) return Step::kStopEncrypted;
    if (label == kPkcs8Label || label == kEncryptedPkcs8Label) {
        *key = KeyFromPkcs8Der(block.data(), block.size());
    } else if (label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY") {
        *key = KeyOfTypedBlock(label[0] == 'R' ? KeyType::kRsa : KeyType::kEc, block);
    }
    return *key != nullptr ? Step::kKey : Step::kNext;
}

EVP_PKEY* FirstDecodedKey(PemText text, KeyRead* result) {
    PemBlocks blocks(text);
    for (;;) {
        const long before = blocks.Position();
        EVP_PKEY* key = nullptr;
        const Step step = blocks.Next() ? DecodeBlock(blocks, &key) : Step::kNext;
        if (step == Step::kKey) return key;
        if (step == Step::kStopEncrypted) *result = KeyRead::kEncrypted;
        if (step != Step::kNext || blocks.AtEnd() || blocks.Position() <= before) return nullptr;
    }
}

// The second pass, OpenSSL's older reader: the first block whose label
// names a private key, and no other; the type in a label is found without
// regard to case.
EVP_PKEY* FirstLabelledKey(PemText text, KeyRead* result) {
    PemBlocks block(text);
    LabelType type = LabelType::kNone;
    for (;;) {
        if (!block.Next()) return nullptr;
        type = TypeOfLabel(block.name());
        if (block.name() == kPkcs8Label || block.name() == kEncryptedPkcs8Label || type != LabelType::kNone) break;
    }
    if (*result == KeyRead::kNone) *result = KeyRead::kUndecodable;
    // This reader never reads a key under "ENCRYPTED PRIVATE KEY", nor
    // under headers other than a cipher's, which would need a pass phrase.
    EVP_CIPHER_INFO cipher;
    const bool headers_parse = PEM_get_EVP_CIPHER_INFO(block.header(), &cipher) == 1;
    const bool encrypted = (headers_parse && cipher.cipher != nullptr) ||
                           (block.name() == kEncryptedPkcs8Label && IsEncryptedPkcs8(block.data(), block.size()));
    if (encrypted) *result = KeyRead::kEncrypted;
    if (!headers_parse || encrypted || block.name() == kEncryptedPkcs8Label) return nullptr;
    if (block.name() == kPkcs8Label) return KeyFromPkcs8Der(block.data(), block.size());
    if (type == LabelType::kUnread) return nullptr;
    return KeyOfTypedBlock(type == LabelType::kRsa ? KeyType::kRsa : KeyType::kEc, block);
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
    // OpenSSL's PEM key reader runs its decoders first and its older reader
    // after them when they find nothing: both passes, in that order.
    *result = KeyRead::kNone;
    EVP_PKEY* key = FirstDecodedKey(text, result);
    if (key == nullptr) key = FirstLabelledKey(text, result);
    if (key != nullptr) *result = KeyRead::kRead;
    ERR_clear_error();
    return key;
}

}  // namespace fernix
