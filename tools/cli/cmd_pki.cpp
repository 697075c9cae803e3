// fernix pki DIR: throwaway certificates for trying the library locally.
#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/common.hpp"
#include "pki/test_pki.hpp"

namespace fernix::cli {

namespace {

int RunPki(const CommandLine& line) {
    if (const int refused = CheckPositionalCount(kPkiCommand, line, 1, 1)) return refused;
    const std::string& dir = line.positional[0];
    std::error_code error;
    if (std::filesystem::exists(dir, error) && !std::filesystem::is_directory(dir, error)) {
        return UsageError("pki", "'" + dir + "' exists and is not a directory");
    }
    std::filesystem::create_directories(dir, error);
    if (error) return Fail("pki", "cannot create '" + dir + "': " + error.message());

    const devtools::TestPki pki = devtools::WriteTestPki(dir);
    std::cout << "wrote throwaway certificates to " << dir << ":\n"
              << "  " << pki.ca_cert << "  CA (clients and server trust it)\n"
              << "  " << pki.server_cert << "  server certificate for IP 127.0.0.1\n"
              << "  " << pki.server_key << "  server key (owner-only)\n"
              << "  " << pki.client_identity << "  client certificate and key for FernixSend (owner-only)\n"
              << "  and certificates for the test suite's refusal cases ('fernix pki --help' lists them)\n"
              << "FOR TESTING ONLY: these keys are unprotected and the CA is made up; never use them in "
                 "production.\n";
    return 0;
}

}  // namespace

const Command kPkiCommand{
    "pki",
    "write throwaway test certificates (for testing only)",
    "usage: fernix pki DIR\n"
    "\n"
    "Creates DIR if needed and writes fresh throwaway certificates into it,\n"
    "replacing files of these names:\n"
    "\n"
    "  ca.pem                    the CA that the client and the server trust\n"
    "  server-cert.pem           server certificate for IP 127.0.0.1\n"
    "  server-key.pem            its private key (owner-only, 0600)\n"
    "  server2.pem               client certificate and private key, the file\n"
    "                            FernixSend loads (owner-only, 0600)\n"
    "\n"
    "and certificates for the test suite's refusal cases: client-cert-only.pem,\n"
    "other-ca.pem, other-ca-server-cert.pem, server-no-ip-cert.pem,\n"
    "server-cn-cert.pem, server-cn-other-cert.pem, server-cn-zero-cert.pem,\n"
    "server-cn-zeros-cert.pem, server-two-cn-cert.pem, server-san-mismatch-cert.pem.\n"
    "\n"
    "The CA's private key is not kept. For local testing only: never use\n"
    "these files in production.\n",
    {},
    &RunPki,
};

}  // namespace fernix::cli
