// fernix encrypt / decrypt IN OUT [--key PATH] [--header N]: the file operations.
#include <openssl/crypto.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/common.hpp"
#include "fernix.h"

namespace fernix::cli {

namespace {

namespace fs = std::filesystem;

struct FileJob {
    std::string in;
    std::string out;
    std::string key = "userkey";
    int32_t header = 0;
};

// Every check that can refuse the call runs before any file is created, the
// key file included.
int CheckJob(const Command& command, const CommandLine& line, bool key_must_exist, FileJob& job) {
    if (const int refused = CheckPositionalCount(command, line, 2, 2)) return refused;
    job.in = line.positional[0];
    job.out = line.positional[1];
    if (const std::string* key = line.Option("--key")) job.key = *key;
    if (const std::string* header = line.Option("--header")) {
        const auto value = ParseInteger(*header, 0, INT32_MAX);
        if (!value) return UsageError(command.name, "header length must be a whole number from 0 to 2147483647");
        job.header = static_cast<int32_t>(*value);
    }

    std::error_code error;
    if (!fs::is_regular_file(job.in, error)) return UsageError(command.name, "no input file '" + job.in + "'");
    if (fs::exists(job.out, error) && fs::equivalent(job.in, job.out, error)) {
        return UsageError(command.name, "output '" + job.out + "' is the input file");
    }
    if (fs::is_directory(job.out, error)) return UsageError(command.name, "output '" + job.out + "' is a directory");
    if (fs::is_directory(job.key, error)) return UsageError(command.name, "key file '" + job.key + "' is a directory");
    if (key_must_exist && !fs::is_regular_file(job.key, error)) {
        return UsageError(command.name, "no key file '" + job.key + "' (a new key could not decrypt anything)");
    }
    return 0;
}

int RunFileJob(const Command& command, const CommandLine& line, bool encrypt) {
    FileJob job;
    if (const int refused = CheckJob(command, line, !encrypt, job)) return refused;

    // Read the key first, so that the user learns when a new one was made and
    // which key was used.
    unsigned char key[16];
    const int32_t key_result = SeedReadUserKey(job.key.c_str(), key);
    if (key_result == 0) return Fail(command.name, "cannot read or create the key file '" + job.key + "'");
    const std::string fingerprint = KeyFingerprint(key);
    OPENSSL_cleanse(key, sizeof key);
    if (key_result == 2) std::cout << job.key << ": new key created (owner-only file), " << fingerprint << '\n';

    const auto operation = encrypt ? &SeedEncryptFile : &SeedDecryptFile;
    if (operation(job.in.c_str(), job.out.c_str(), job.key.c_str(), job.header) != 1) {
        return Fail(command.name, std::string("cannot ") + command.name + " '" + job.in + "' into '" + job.out +
                                      "' (unreadable input or unwritable output)");
    }
    std::cout << (encrypt ? "encrypted " : "decrypted ") << job.in << " -> " << job.out << " (" << job.header
              << "-byte clear header, key " << job.key << ", " << fingerprint << ")\n";
    return 0;
}

int RunEncrypt(const CommandLine& line) { return RunFileJob(kEncryptCommand, line, true); }
int RunDecrypt(const CommandLine& line) { return RunFileJob(kDecryptCommand, line, false); }

}  // namespace

const Command kEncryptCommand{
    "encrypt",
    "encrypt a file, leaving a clear header",
    "usage: fernix encrypt IN OUT [--key PATH] [--header N]\n"
    "\n"
    "Copies the first N bytes of IN (default 0) to OUT in the clear and\n"
    "encrypts the rest block by block under the user key in PATH (default\n"
    "\"userkey\"; created with a new random key when absent). The last block is\n"
    "completed with zero bytes; the length is not recorded.\n",
    {"--key", "--header"},
    &RunEncrypt,
};

const Command kDecryptCommand{
    "decrypt",
    "decrypt a file made by 'fernix encrypt'",
    "usage: fernix decrypt IN OUT [--key PATH] [--header N]\n"
    "\n"
    "Copies the first N bytes of IN (default 0) to OUT and decrypts the rest\n"
    "under the user key in PATH (default \"userkey\", which must exist). The\n"
    "zero bytes that completed the last block stay in OUT.\n",
    {"--key", "--header"},
    &RunDecrypt,
};

}  // namespace fernix::cli
