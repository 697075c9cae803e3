/*
 * Chooses one of two name checks by whether the certificate carries a subjectAltName extension,
 * and never falls back from the first to the second.
 */
#include "transaction/server_name_check.hpp"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace fernix {

namespace {

bool OnlyCommonNameIs(X509* certificate, const DottedText& expected) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    // The second search starts after the first hit, so any further common name refuses the
    // certificate.
    if (at < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, at) >= 0) return false;
    const ASN1_STRING* name = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    const std::size_t length = std::strlen(expected.data());
    // Lengths are compared first, which keeps memcmp inside the name and refuses a mere prefix
    // match.
    return name != nullptr && static_cast<std::size_t>(ASN1_STRING_length(name)) == length &&
           std::memcmp(ASN1_STRING_get0_data(name), expected.data(), length) == 0;
}

}  // namespace

bool CertificateNamesAddress(X509* certificate, const DottedAddress& address) {
    if (certificate == nullptr) return false;
    // Index 0 is a valid position. X509_check_ip returns negative values on errors, hence the
    // comparison with 1.
    if (X509_get_ext_by_NID(certificate, NID_subject_alt_name, -1) >= 0)
        return X509_check_ip(certificate, address.bytes.data(), address.bytes.size(), 0) == 1;
    return OnlyCommonNameIs(certificate, CanonicalText(address));
}

}  // namespace fernix
