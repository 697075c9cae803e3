// Client identity files with their private key in other forms than the
// test PKI writes.
#pragma once

#include <string>

namespace fernix::test {

enum class KeyForm {
    kEncryptedPkcs8,        // "ENCRYPTED PRIVATE KEY"
    kEncryptedTraditional,  // "EC PRIVATE KEY" (or RSA) with Proc-Type and DEK-Info headers
    kTraditional,           // "EC PRIVATE KEY" (or RSA), in clear
};

// certificate_pem followed by the private key of identity_pem (a PEM text
// holding one) in the form; encrypted forms under the pass phrase "secret".
// Empty when OpenSSL cannot write it.
std::string IdentityWithKey(const std::string& certificate_pem, const std::string& identity_pem, KeyForm form);

}  // namespace fernix::test
