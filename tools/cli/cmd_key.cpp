// fernix key [PATH]: create or read a user key file and show its fingerprint.
#include <openssl/crypto.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/common.hpp"
#include "cli/file_causes.hpp"
#include "fernix.h"
#include "keyfile/keyfile_internal.hpp"

namespace fernix::cli {

namespace {

// Reads a user key file, or has SeedReadUserKey create it, and prints the path with the key's
// fingerprint. A directory is refused first, and KeyCreationRefusal is asked only when the file is
// absent, before anything is created.
int RunKey(const CommandLine& line) {
    if (const int refused = CheckPositionalCount(kKeyCommand, line, 0, 1)) return refused;
    const std::string path = line.positional.empty() ? std::string(keyfile::kDefaultKeyPath) : line.positional[0];
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return UsageError("key", Quoted(path) + " is a directory");
    // Noted before the read, which may create the file, so that KeyFileCause can tell a failed
    // read from a failed creation.
    const bool existed = std::filesystem::exists(path, error);
    if (!existed) {
        if (const std::string refusal = KeyCreationRefusal(path); !refusal.empty()) return UsageError("key", refusal);
    }

    unsigned char key[16];
    // Returns 0 on failure and 2 for a newly made key; other results are shown as an existing key.
    const int32_t result = SeedReadUserKey(path.c_str(), key);
    if (result == 0) return Fail("key", KeyFileCause(path, existed));
    const std::string fingerprint = KeyFingerprint(key);
    // Only the fingerprint is needed from here on.
    OPENSSL_cleanse(key, sizeof key);
    std::cout << TerminalSafe(path) << ": " << (result == 2 ? "new key created (owner-only file)" : "existing key") << ", "
              << fingerprint << '\n';
    return 0;
}

}  // namespace

const Command kKeyCommand{
    "key",
    "create or read a user key file and print its fingerprint",
    "usage: fernix key [PATH]\n"
    "\n"
    "Reads the 16-byte user key in PATH (default \"userkey\" in the current\n"
    "directory); when the file does not exist, creates it, owner-only, with a\n"
    "new random key. Prints a fingerprint (the first 8 bytes of the key's\n"
    "SHA-256), never the key itself.\n",
    {},
    &RunKey,
};

}  // namespace fernix::cli
