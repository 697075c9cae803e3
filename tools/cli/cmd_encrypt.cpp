// fernix encrypt / decrypt IN OUT [--key PATH] [--header N]: the file operations.
#include <openssl/crypto.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/common.hpp"
#include "cli/file_causes.hpp"
#include "fernix.h"
#include "keyfile/keyfile_internal.hpp"
#include "keyfile/output_conflict.hpp"
#include "platform/files.hpp"

namespace fernix::cli {

namespace {

namespace fs = std::filesystem;

// Encrypts or decrypts one file under a user key and leaves a leading header as it is. RunEncrypt
// and RunDecrypt share RunFileJob, which has CheckJob fill a FileJob or refuse the call, reads or
// creates the key, runs the library operation by path and reports the result. The checks have to
// come before the key is read, because that read can create a file. The member defaults apply when
// --key or --header is not given.
struct FileJob {
    std::string in;
    std::string out;
    std::string key = keyfile::kDefaultKeyPath;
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
        // The upper bound makes the cast to int32_t below lossless, and the lower one lets later
        // code treat the header as unsigned.
        const auto value = ParseInteger(*header, 0, INT32_MAX);
        if (!value) return UsageError(command.name, "header length must be a whole number from 0 to 2147483647");
        job.header = static_cast<int32_t>(*value);
    }

    // The refusal helpers return the reason as text; an empty string means there is nothing to
    // refuse.
    if (const std::string refusal = InputRefusal(job.in); !refusal.empty()) return UsageError(command.name, refusal);
    platform::FileId input;
    // The input is compared as a file identity, not as a name, since a and ./a are different names
    // for one file. When it cannot be identified, this comparison is skipped and the remaining
    // checks still run.
    if (platform::IdentifyPath(job.in.c_str(), &input)) {
        switch (keyfile::FindOutputConflict(input, job.out.c_str(), job.key.c_str())) {
            case keyfile::OutputConflict::kNone: break;
            case keyfile::OutputConflict::kIsInput:
                return UsageError(command.name, "output " + Quoted(job.out) + " is the input file");
            case keyfile::OutputConflict::kIsKeyFile:
                return UsageError(command.name, "output " + Quoted(job.out) + " is the key file");
        }
    }
    if (const std::string refusal = OutputRefusal(job.out); !refusal.empty()) {
        return UsageError(command.name, refusal);
    }
    std::error_code error;
    if (fs::is_directory(job.key, error)) return UsageError(command.name, "key file " + Quoted(job.key) + " is a directory");
    // Set for decrypt only: SeedReadUserKey creates a missing key file, so without this test a
    // mistyped path would get a new random key.
    if (key_must_exist && !fs::exists(job.key, error)) {
        return UsageError(command.name, "no key file " + Quoted(job.key) + " (a new key could not decrypt anything)");
    }
    // Before a new key is made: a failed command leaves no key behind.
    if (const std::string refusal = OutputWriteRefusal(job.out); !refusal.empty()) {
        return UsageError(command.name, refusal);
    }
    // symlink_status does not follow a link, so a link whose target is missing counts as present
    // here and skips the creation check, whereas the exists test above looks at the target.
    if (!fs::exists(fs::symlink_status(job.key, error))) {
        if (const std::string refusal = KeyCreationRefusal(job.key); !refusal.empty()) {
            return UsageError(command.name, refusal);
        }
    }
    return 0;
}

constexpr std::uintmax_t kBlock = 16;

// The two ways a file job does no useful work without failing: warned about,
// since the output is still what the user asked for.
void WarnAboutBody(const Command& command, const FileJob& job, std::uintmax_t size, bool encrypt) {
    // CheckJob admits no negative header, so the conversion to unsigned keeps its value.
    const auto header = static_cast<std::uintmax_t>(job.header);
    // Tested first so that size - header below cannot wrap around. An empty input with the default
    // header also lands here, as 0 >= 0.
    if (header >= size) {
        std::cerr << "fernix " << command.name << ": warning: the " << header << "-byte header covers the whole "
                  << size << "-byte input: nothing is " << (encrypt ? "encrypted" : "decrypted") << '\n';
    } else if (!encrypt && (size - header) % kBlock != 0) {
        // For a 90-byte input and a 20-byte header the body is 70 bytes: four blocks make 64, and
        // the last 6 are reported as dropped.
        std::cerr << "fernix decrypt: warning: the body after the " << header << "-byte header is " << size - header
                  << " bytes, not a whole number of 16-byte blocks (a wrong header length, or a file that was "
                     "never encrypted); its last "
                  << (size - header) % kBlock << " bytes are dropped\n";
    }
}

// Bytes the output takes: the header and the body, rounded up to whole blocks.
std::uintmax_t OutputSize(const FileJob& job, std::uintmax_t size, bool encrypt) {
    // A header longer than the file is cut to the file's size, which keeps the subtraction below
    // from wrapping around.
    const auto header = std::min<std::uintmax_t>(static_cast<std::uintmax_t>(job.header), size);
    const std::uintmax_t body = size - header;
    // With a 16-byte header and a 38-byte body, encryption gives 16 + 48 = 64 bytes; decryption
    // rounds down instead and gives 16 + 32 = 48.
    return header + (encrypt ? (body + kBlock - 1) / kBlock * kBlock : body / kBlock * kBlock);
}

int RunFileJob(const Command& command, const CommandLine& line, bool encrypt) {
    FileJob job;
    if (const int refused = CheckJob(command, line, !encrypt, job)) return refused;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(job.in, error);
    // Has to be noted before SeedReadUserKey, which may create the file; KeyFileCause needs to
    // know which case failed.
    const bool key_existed = fs::exists(job.key, error);

    // Read the key first, so that the user learns when a new one was made and
    // which key was used.
    unsigned char key[16];
    const int32_t key_result = SeedReadUserKey(job.key.c_str(), key);
    if (key_result == 0) return Fail(command.name, KeyFileCause(job.key, key_existed));
    const std::string fingerprint = KeyFingerprint(key);
    // The operation below reads the key again by its path, so this copy serves the fingerprint
    // alone and is wiped once that is made.
    OPENSSL_cleanse(key, sizeof key);
    if (key_result == 2) std::cout << TerminalSafe(job.key) << ": new key created (owner-only file), " << fingerprint << '\n';

    const auto operation = encrypt ? &SeedEncryptFile : &SeedDecryptFile;
    // The library reports success as 1, the reverse of an exit status. On failure, FileJobCause
    // gets the size the complete output would have had; if it finds no cause, a general message
    // names both files.
    if (operation(job.in.c_str(), job.out.c_str(), job.key.c_str(), job.header) != 1) {
        const std::string cause = FileJobCause(job.in, job.out, OutputSize(job, size, encrypt));
        return Fail(command.name, !cause.empty() ? cause
                                                 : std::string("cannot ") + command.name + " " + Quoted(job.in) +
                                                       " into " + Quoted(job.out) + " (the cause is not visible here)");
    }
    // Reached only after success. Warnings go to standard error, so standard output keeps just the
    // result, and the exit status stays 0.
    WarnAboutBody(command, job, size, encrypt);
    std::cout << (encrypt ? "encrypted " : "decrypted ") << TerminalSafe(job.in) << " -> " << TerminalSafe(job.out) << " (" << job.header
              << "-byte clear header, key " << TerminalSafe(job.key) << ", " << fingerprint << ")\n";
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
