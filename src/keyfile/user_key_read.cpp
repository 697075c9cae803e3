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
    KeepKeyOutOfStreamBuffer(file);
    if (std::fread(read, 1, sizeof read, file.get()) != sizeof read) return 0;
    std::memcpy(key, read, sizeof read);
    return 1;
}

int32_t CreateKeyFile(const char* path, unsigned char* key) {
    unsigned char fresh[kUserKeySize];
    platform::WipeOnExit wipe(fresh);
    if (!platform::RandomBytes(fresh, sizeof fresh)) return 0;

    std::FILE* created = nullptr;
    switch (platform::CreateOwnerOnlyFile(path, &created)) {
        case platform::CreateResult::kCreated: break;
        case platform::CreateResult::kFailed: return 0;
        case platform::CreateResult::kExists: {
            // Someone made the file since our open failed (another process
            // creating the same key), or it exists but is unreadable.
            Stream again(std::fopen(path, "rb"));
            return again ? ReadWholeKey(again, key) : 0;
        }
    }
    Stream file(created);
    if (!StoreKey(file, fresh)) {
        platform::RemoveFile(path);  // a key that did not reach the disk whole is no key
        return 0;
    }
    std::memcpy(key, fresh, sizeof fresh);
    return 2;
}

}  // namespace

extern "C" FERNIX_API int32_t FERNIX_CALL SeedReadUserKey(const char* path, unsigned char* key) {
    if (key == nullptr) return 0;
    path = KeyPathOrDefault(path);
    if (Stream existing{std::fopen(path, "rb")}) return ReadWholeKey(existing, key);
    // Exclusive creation tells "absent" from "present but unreadable".
    return CreateKeyFile(path, key);
}
