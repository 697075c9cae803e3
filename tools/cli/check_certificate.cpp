#include "cli/check_certificate.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "cli/common.hpp"

namespace fernix::cli::check {

namespace {

// Lets unique_ptr release the BIO on whichever return NameText takes.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// The pointer from BIO_get_mem_data leads into the BIO's own buffer, so the bytes are copied out
// here, before the caller frees the BIO. An empty BIO gives "".
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string TimeText(const ASN1_TIME* time) {
    std::tm parts{};
    // The null test has to come first: ASN1_TIME_to_tm takes null to mean the current time, so a
    // missing date would otherwise print as now.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return "(unreadable)";
    char text[40];
    // tm counts years from 1900 and months from 0, so tm_year 127 and tm_mon 0 print as 2027-01.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::string AddressText(const ASN1_OCTET_STRING* ip) {
    const unsigned char* bytes = ASN1_STRING_get0_data(ip);
    const int length = ASN1_STRING_length(ip);
    if (length == 4) {
        char text[20];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
        return text;
    }
    char text[32];
    std::snprintf(text, sizeof text, "(%d-byte address)", length);
    return text;
}

}  // namespace

std::string NameText(const X509_NAME* name) {
    if (name == nullptr) return "(none)";
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // XN_FLAG_RFC2253 would escape bytes above 127, turning é into \C3\A9. With that flag removed
    // the UTF-8 bytes stay as they are, and Printable below decides how they are shown.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return "(unreadable)";
    const std::string text = BioText(bio.get());
    return text.empty() ? "(empty)" : Printable(text);
}

std::string FingerprintText(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The length test guards the fixed 8 bytes read from digest on the next line.
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1 || length < 8) return "SHA-256 unavailable";
    return "SHA-256 " + Hex(std::string_view(reinterpret_cast<const char*>(digest), 8));
}

std::string SubjectKeyIdText(X509* certificate) {
    // A get0 call lends a pointer that belongs to the certificate, so it must not be freed here.
    const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(certificate);
    if (id == nullptr) return "";
    return Hex(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id)),
                                static_cast<std::size_t>(ASN1_STRING_length(id))));
}

std::string AuthorityKeyIdText(X509* certificate) {
    const ASN1_OCTET_STRING* id = X509_get0_authority_key_id(certificate);
    if (id == nullptr) return "";
    return Hex(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id)),
                                static_cast<std::size_t>(ASN1_STRING_length(id))));
}

std::string IdentifiedText(X509* certificate) {
    return SubjectText(certificate) + " (" + FingerprintText(certificate) + ")";
}

std::string SubjectText(X509* certificate) { return NameText(X509_get_subject_name(certificate)); }
std::string IssuerText(X509* certificate) { return NameText(X509_get_issuer_name(certificate)); }
std::string NotBeforeText(X509* certificate) { return TimeText(X509_get0_notBefore(certificate)); }
std::string NotAfterText(X509* certificate) { return TimeText(X509_get0_notAfter(certificate)); }

std::optional<long long> SecondsLeft(X509* certificate) {
    int days = 0;
    int seconds = 0;
    // A null start means now. With 2 days and 3 hours left, days is 2 and seconds 10800, giving
    // 183600; one hour after expiry they are 0 and -3600.
    if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(certificate)) != 1) return std::nullopt;
    return static_cast<long long>(days) * 86400 + seconds;  // both carry the sign
}

// X509_cmp_current_time returns 0 for a date it cannot read, so such a start date does not count
// as lying in the future.
bool NotYetValid(X509* certificate) { return X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0; }

std::vector<std::string> SubjectAltNames(X509* certificate) {
    std::vector<std::string> entries;
    // Decodes the extension into a new structure, which is freed at the end. Null covers a
    // certificate without the extension as well as one whose extension does not decode.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (names == nullptr) return entries;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        // Built from pointer and length, because an ASN.1 string may hold zero bytes and what
        // follows them must stay visible.
        auto text = [](const ASN1_STRING* s) {
            return Printable(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                         static_cast<std::size_t>(ASN1_STRING_length(s))));
        };
        // d is a union: type says which member may be read.
        switch (name->type) {
            case GEN_IPADD: entries.push_back("IP:" + AddressText(name->d.iPAddress)); break;
            case GEN_DNS: entries.push_back("DNS:" + text(name->d.dNSName)); break;
            case GEN_EMAIL: entries.push_back("email:" + text(name->d.rfc822Name)); break;
            case GEN_URI: entries.push_back("URI:" + text(name->d.uniformResourceIdentifier)); break;
            default: entries.push_back("(other name)"); break;
        }
    }
    GENERAL_NAMES_free(names);
    return entries;
}

ClientUse ClientAuthentication(X509* certificate) {
    // This must be tested first: without the extension X509_get_extended_key_usage returns all
    // bits set, and the certificate would pass as kAllowed.
    if ((X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) == 0) return ClientUse::kUnrestricted;
    return (X509_get_extended_key_usage(certificate) & XKU_SSL_CLIENT) != 0 ? ClientUse::kAllowed
                                                                            : ClientUse::kNotAllowed;
}

std::vector<std::string> CertificateLines(X509* certificate) {
    std::vector<std::string> lines = {
        "subject: " + IdentifiedText(certificate),
        "issuer: " + IssuerText(certificate) +
            (AuthorityKeyIdText(certificate).empty() ? "" : " (key id " + AuthorityKeyIdText(certificate) + ")"),
        "valid: " + NotBeforeText(certificate) + " to " + NotAfterText(certificate),
    };
    const std::vector<std::string> alt_names = SubjectAltNames(certificate);
    std::string alt = "subjectAltName: ";
    if (alt_names.empty()) alt += "(none)";
    for (std::size_t i = 0; i < alt_names.size(); ++i) alt += (i > 0 ? ", " : "") + alt_names[i];
    lines.push_back(alt);
    return lines;
}

STACK_OF(X509)* SentCertificates(SSL_CTX* context) {
    X509* certificate = SSL_CTX_get0_certificate(context);
    STACK_OF(X509)* chain = nullptr;
    if (certificate == nullptr || SSL_CTX_get0_chain_certs(context, &chain) != 1) return nullptr;
    STACK_OF(X509)* sent = nullptr;
    if (chain == nullptr) {
        // As OpenSSL builds it: verified against the trust anchors, errors
        // ignored, whatever part of the path was found, certificate first.
        X509_STORE_CTX* verify = X509_STORE_CTX_new();
        if (verify != nullptr && X509_STORE_CTX_init(verify, SSL_CTX_get_cert_store(context), certificate, nullptr) == 1) {
            (void)X509_verify_cert(verify);
            sent = X509_STORE_CTX_get1_chain(verify);
        }
        X509_STORE_CTX_free(verify);
        ERR_clear_error();
        if (sent != nullptr && sk_X509_num(sent) > 0) return sent;
        sk_X509_pop_free(sent, X509_free);
        sent = sk_X509_new_null();
    } else {
        sent = X509_chain_up_ref(chain);
    }
    if (sent == nullptr || X509_up_ref(certificate) != 1) {
        sk_X509_pop_free(sent, X509_free);
        return nullptr;
    }
    if (sk_X509_unshift(sent, certificate) <= 0) {
        X509_free(certificate);
        sk_X509_pop_free(sent, X509_free);
        return nullptr;
    }
    return sent;
}

}  // namespace fernix::cli::check
