// SeedReadUserKey: the stored key, or a new random one in a new file.
#include <cstring>

#include "fernix.h"
#include "keyfile/keyfile_internal.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "platform/secure_wipe.hpp"

using namespace fernix;
using namespace fernix::keyfile;

namespace {

// A file shorter than a key is refused: a partial key would encrypt under
// bytes that nobody could reproduce.
int32_t ReadWholeKey(Stream& file, unsigned char* key) {
    unsigned char read[kUserKeySize];
    platform::WipeOnExit wipe(read);
    Unbuffered(file.get());
    if (std::fread(read, 1, sizeof read, file.get()) != sizeof read) return 0;
    std::memcpy(key, read, sizeof read);
    return 1;
}

// A device at the path (a link to /dev/zero would give a key of zeros) is
// refused; a FIFO is read as any file is.
platform::ReadOpenResult ReadKeyFile(const char* path, unsigned char* key, int32_t* result) {
    std::FILE* opened = nullptr;
    const platform::ReadOpenResult open = platform::OpenForReadingUnlessDevice(path, &opened);
    *result = 0;
    if (open == platform::ReadOpenResult::kOpened) {
        Stream file(opened);
        *result = ReadWholeKey(file, key);
    }
    return open;
}

int32_t CreateKeyFile(const char* path, unsigned char* key) {
    unsigned char fresh[kUserKeySize];
    platform::WipeOnExit wipe(fresh);
    if (!platform::RandomBytes(fresh, sizeof fresh)) return 0;

    int32_t result = 0;
    switch (platform::CreateFileWithBytes(path, fresh, sizeof fresh)) {
        case platform::CreateResult::kCreated:
            std::memcpy(key, fresh, sizeof fresh);
            return 2;
        case platform::CreateResult::kFailed: return 0;
        case platform::CreateResult::kExists:
            // Another process made the file since our open failed (the winner
            // of a creation race: its key counts), or something unreadable
            // is there, a dangling link among them: never created through.
            (void)ReadKeyFile(path, key, &result);
            return result;
    }
    return 0;
}

}  // namespace

namespace fernix::keyfile {

int32_t ReadUserKey(const char* path, unsigned char* key, KeyCreation creation) {
    if (key == nullptr) return 0;
    path = KeyPathOrDefault(path);
    int32_t result = 0;
    if (ReadKeyFile(path, key, &result) != platform::ReadOpenResult::kNotOpened) return result;
    // Creation without replacing tells "absent" from "present but unreadable".
    return creation == KeyCreation::kWhenAbsent ? CreateKeyFile(path, key) : 0;
}

}  // namespace fernix::keyfile

extern "C" FERNIX_API int32_t FERNIX_CALL SeedReadUserKey(const char* path, unsigned char* key) {
    return ReadUserKey(path, key, KeyCreation::kWhenAbsent);
}
