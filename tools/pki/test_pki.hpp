// Throwaway certificates for the development transaction server and its
// clients: a root CA, an issuing CA below it, server certificates and the
// client identity file that FernixSend loads. Keys are EC P-256 (or RSA-2048 on request), certificates
// X.509 v3 with SHA-256, valid from an hour ago for a year (but the expired
// client certificate). Nothing here is fit for production.
#pragma once

#include <string>
#include <vector>

namespace fernix::devtools {

// Paths of the files that WriteTestPki wrote, all inside one directory.
struct TestPki {
    std::string ca_cert;           // "ca.pem": the root, trust anchor of the clients and the server
    std::string server_cert;       // "server-cert.pem": subjectAltName IP <server_ip>, from the root
    std::string server_key;        // "server-key.pem": key of every server certificate below
    // "server2.pem": the client certificate, then its key; with
    // ClientIssuer::kIssuingCa the certificate, the issuing CA's, then the key
    std::string client_identity;
    std::string issuing_ca_cert;   // "issuing-ca.pem": the CA below the root
    // "server2-chain.pem": a client certificate from the issuing CA, the
    // issuing CA's certificate, then the key (that of client_identity)
    std::string chain_client_identity;
    std::string client_cert_only;  // "client-cert-only.pem": the client certificate, no key
    // "server2-expired.pem": the client key with a certificate that ended an hour ago
    std::string expired_client_identity;
    // For refusal tests: a server certificate with the right address from an
    // unrelated CA, and one from the right CA that names no IP address (only
    // DNS "localhost").
    std::string other_ca_cert;         // "other-ca.pem"
    std::string other_ca_server_cert;  // "other-ca-server-cert.pem"
    std::string no_ip_server_cert;     // "server-no-ip-cert.pem"
    // Server certificates from the right CA that name an address only in
    // the subject's common name (CN), no subjectAltName: the server's
    // address; another address; the address with a zero byte and more
    // after it; the address with leading zeros; and two CNs, the address
    // and another.
    std::string cn_only_server_cert;           // "server-cn-cert.pem"
    std::string cn_other_address_server_cert;  // "server-cn-other-cert.pem"
    std::string cn_zero_byte_server_cert;      // "server-cn-zero-cert.pem"
    std::string cn_leading_zeros_server_cert;  // "server-cn-zeros-cert.pem"
    std::string two_cn_server_cert;            // "server-two-cn-cert.pem"
    // The server's address as its CN, while the subjectAltName names only
    // another address.
    std::string san_mismatch_server_cert;  // "server-san-mismatch-cert.pem"
};

enum class KeyAlgorithm { kEcP256, kRsa2048 };

// Which files to write: what a deployment and the development server use
// (ca.pem, server-cert.pem, server-key.pem, server2.pem), or those and the
// test suite's refusal cases. The paths of files not written stay empty.
enum class PkiFiles { kDeployment, kWithTestCases };

// Who issues server2.pem's certificate: the root itself, or the issuing CA
// below it, as most company PKIs do (server2.pem then holds the chain a
// server that trusts only the root needs).
enum class ClientIssuer { kRoot, kIssuingCa };

// The names of the files a set holds, in the order they are written.
std::vector<std::string> TestPkiFileNames(PkiFiles files, ClientIssuer issuer = ClientIssuer::kRoot);

// Generates fresh keys and certificates and writes them into dir (which must
// exist), replacing files of the same names. The CA's private key is never
// written. other_ip is the address the mismatching certificates name. Keys
// are of the given algorithm. Throws std::runtime_error when generation or
// writing fails.
TestPki WriteTestPki(const std::string& dir, const std::string& server_ip = "127.0.0.1",
                     const std::string& other_ip = "127.0.0.2", KeyAlgorithm algorithm = KeyAlgorithm::kEcP256,
                     PkiFiles files = PkiFiles::kWithTestCases, ClientIssuer issuer = ClientIssuer::kRoot);

}  // namespace fernix::devtools
