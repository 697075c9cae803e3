// What `fernix check` says about a certificate: names, dates, uses.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct x509_st;
struct X509_name_st;
struct ssl_ctx_st;
struct stack_st_X509;

namespace fernix::cli::check {

// "CN=name,O=organisation" (RFC 2253 order), escaped for one line.
std::string NameText(const X509_name_st* name);
std::string SubjectText(x509_st* certificate);
std::string IssuerText(x509_st* certificate);

// A short name for one certificate: "SHA-256 " and the first 8 bytes of
// the SHA-256 of its DER form, in hex. Tells two CAs of one name apart.
std::string FingerprintText(x509_st* certificate);

// The certificate's subject key identifier, and the authority key
// identifier naming its issuer's key, in hex; "" when it has none.
std::string SubjectKeyIdText(x509_st* certificate);
std::string AuthorityKeyIdText(x509_st* certificate);

// The subject and its fingerprint: "CN=name,O=org (SHA-256 0123456789abcdef)".
std::string IdentifiedText(x509_st* certificate);

// "2027-01-23 14:05:00 UTC".
std::string NotBeforeText(x509_st* certificate);
std::string NotAfterText(x509_st* certificate);

// Seconds from now until the end of validity (negative once expired), or
// nullopt when the date cannot be read.
std::optional<long long> SecondsLeft(x509_st* certificate);
bool NotYetValid(x509_st* certificate);

// Every subjectAltName entry: "IP:10.0.0.7", "DNS:host", "email:...".
std::vector<std::string> SubjectAltNames(x509_st* certificate);

enum class ClientUse {
    kAllowed,       // extended key usage lists clientAuth
    kUnrestricted,  // no extended key usage: any use
    kNotAllowed,    // extended key usage without clientAuth
};
ClientUse ClientAuthentication(x509_st* certificate);

// What a connection made from context sends as the client's certificates,
// in order: the context's certificate and its chain, or, when it has no
// chain, the chain OpenSSL builds for it from the context's trust anchors
// (the anchor included). The caller frees it with sk_X509_pop_free.
stack_st_X509* SentCertificates(ssl_ctx_st* context);

// The certificate's description as detail lines: subject, issuer, validity,
// subjectAltName entries.
std::vector<std::string> CertificateLines(x509_st* certificate);

}  // namespace fernix::cli::check
