// fernix pki DIR: throwaway certificates for trying the library locally.
#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/common.hpp"
#include "pki/test_pki.hpp"

namespace fernix::cli {

namespace {

// Writes a set of throwaway certificates into one directory and lists on stdout what went there.
// kPkiCommand ties RunPki to its name, help text and flags. RunPki refuses first and touches the
// disk afterwards, so a refused run creates and changes nothing. The two enum values read from the
// flags steer the name check, the writing and the closing report alike, which keeps the three in
// step.
int RunPki(const CommandLine& line) {
    if (const int refused = CheckPositionalCount(kPkiCommand, line, 1, 1)) return refused;
    const std::string& dir = line.positional[0];
    // The two flags are independent: --test-suite chooses which files are written, --intermediate
    // who signs the client certificate, and both may be given together.
    const devtools::PkiFiles files =
        line.Flag("--test-suite") ? devtools::PkiFiles::kWithTestCases : devtools::PkiFiles::kDeployment;
    const devtools::ClientIssuer issuer =
        line.Flag("--intermediate") ? devtools::ClientIssuer::kIssuingCa : devtools::ClientIssuer::kRoot;
    std::error_code error;
    // A DIR that does not exist passes, since it is created further down; only an existing
    // non-directory is refused.
    if (std::filesystem::exists(dir, error) && !std::filesystem::is_directory(dir, error)) {
        return UsageError("pki", Quoted(dir) + " exists and is not a directory");
    }
    // A real server2.pem or ca.pem may live here: nothing is replaced unasked.
    if (!line.Flag("--force")) {
        std::string existing;
        // The names are asked for with the same files and issuer that WriteTestPki gets below, so
        // the list follows the flags. Other files in DIR do not matter.
        for (const std::string& name : devtools::TestPkiFileNames(files, issuer)) {
            // symlink_status looks at the link itself, not its target. A dangling server2.pem link
            // would seem absent to a check that follows links, yet here it counts as taken.
            const auto status = std::filesystem::symlink_status(std::filesystem::path(dir) / name, error);
            if (std::filesystem::exists(status) || std::filesystem::is_symlink(status)) {
                // All clashes are collected before refusing, so with ca.pem and server2.pem
                // present the message reads "ca.pem, server2.pem".
                existing += (existing.empty() ? "" : ", ") + name;
            }
        }
        if (!existing.empty()) {
            return UsageError("pki", Quoted(dir) + " already holds " + existing +
                                         "; nothing was written (--force replaces them)");
        }
    }
    // Missing parents are created too, and a directory already there is no error. The call clears
    // error on success, so the test below sees this step alone and not what a lookup above left
    // behind.
    std::filesystem::create_directories(dir, error);
    if (error) return Fail("pki", "cannot create " + Quoted(dir) + ": " + error.message());

    const devtools::TestPki pki = devtools::WriteTestPki(dir, "127.0.0.1", "127.0.0.2", devtools::KeyAlgorithm::kEcP256, files, issuer);
    std::cout << "wrote throwaway certificates to " << TerminalSafe(dir) << ":\n"
              << "  " << TerminalSafe(pki.ca_cert) << "  root CA (clients and server trust it alone)\n"
              << "  " << TerminalSafe(pki.server_cert) << "  server certificate for IP 127.0.0.1\n"
              << "  " << TerminalSafe(pki.server_key) << "  server key (owner-only)\n";
    // The issuing CA gets its own line only when it signs the client certificate; with
    // --test-suite alone it falls under the summary line for the test files.
    if (issuer == devtools::ClientIssuer::kIssuingCa) {
        std::cout << "  " << TerminalSafe(pki.client_identity)
                  << "  client certificate from the issuing CA, the issuing CA's certificate and the key, for "
                     "FernixSend (owner-only)\n"
                  << "  " << TerminalSafe(pki.issuing_ca_cert) << "  issuing CA below the root\n";
    } else {
        std::cout << "  " << TerminalSafe(pki.client_identity) << "  client certificate and key for FernixSend (owner-only)\n";
    }
    if (files == devtools::PkiFiles::kWithTestCases) {
        std::cout << "  and certificates for the test suite's refusal cases ('fernix pki --help' lists them)\n";
    }
    std::cout << "valid for a year. FOR TESTING ONLY: these keys are unprotected and the CA is made up; never use "
                 "them in production.\n";
    return 0;
}

}  // namespace

// The empty braces are the place for options that take a value; the last list holds the bare flags
// that RunPki reads with line.Flag.
const Command kPkiCommand{
    "pki",
    "write throwaway test certificates (for testing only)",
    "usage: fernix pki DIR [--force] [--intermediate] [--test-suite]\n"
    "\n"
    "Creates DIR if needed and writes fresh throwaway certificates into it,\n"
    "valid for a year:\n"
    "\n"
    "  ca.pem                    the root CA that the client and the server trust\n"
    "  server-cert.pem           server certificate for IP 127.0.0.1\n"
    "  server-key.pem            its private key (owner-only, 0600)\n"
    "  server2.pem               client certificate and private key, the file\n"
    "                            FernixSend loads (owner-only, 0600)\n"
    "\n"
    "--intermediate issues the client certificate from an issuing CA below\n"
    "the root, as most company PKIs do: server2.pem then holds the client\n"
    "certificate, the issuing CA's certificate and the key (FernixSend sends\n"
    "the certificates after the first as its chain), and issuing-ca.pem the\n"
    "issuing CA alone. `fernix serve` trusts ca.pem, the root alone, so the\n"
    "exchange succeeds only with the chain.\n"
    "\n"
    "--test-suite adds the files of the test suite's refusal cases:\n"
    "issuing-ca.pem, server2-chain.pem (a client certificate from the issuing\n"
    "CA, that CA's certificate and the key, owner-only), server2-expired.pem (the client key with an expired certificate,\n"
    "owner-only) and client-cert-only.pem, other-ca.pem,\n"
    "other-ca-server-cert.pem, server-no-ip-cert.pem, server-cn-cert.pem,\n"
    "server-cn-other-cert.pem, server-cn-zero-cert.pem, server-cn-zeros-cert.pem,\n"
    "server-two-cn-cert.pem, server-san-mismatch-cert.pem.\n"
    "\n"
    "When DIR already holds a file of these names, pki names them and writes\n"
    "nothing (exit status 2); --force replaces them.\n"
    "\n"
    "The CA's private key is not kept. For local testing only: never use\n"
    "these files in production.\n",
    {},
    &RunPki,
    {"--force", "--intermediate", "--test-suite"},
};

}  // namespace fernix::cli
