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
              << "  " << pki.server_key << "  server key\n"
              << "  " << pki.client_identity << "  client certificate and key for FernixSend\n"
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
    "Creates DIR if needed and writes a throwaway CA (\"ca.pem\"), a server\n"
    "certificate for IP 127.0.0.1 with its key (\"server-cert.pem\",\n"
    "\"server-key.pem\") and the client identity \"server2.pem\", replacing\n"
    "files of those names. For local testing only: never use them in\n"
    "production.\n",
    {},
    &RunPki,
};

}  // namespace fernix::cli
