// Whether the server's certificate names the address the exchange connected to.
#pragma once

#include "transaction/dotted_address.hpp"

struct x509_st;

namespace fernix {

// True when the certificate has an iPAddress subjectAltName equal to the
// address, or, only when it has no subjectAltName extension at all, when its
// subject holds exactly one common name and that name is, over its whole
// length, the address in canonical dotted form ("10.0.0.7", no leading
// zeros, no zero byte). A subjectAltName that names only other things keeps
// the common name out of it, as TLS clients have done since subjectAltName
// took over.
bool CertificateNamesAddress(x509_st* certificate, const DottedAddress& address);

}  // namespace fernix
