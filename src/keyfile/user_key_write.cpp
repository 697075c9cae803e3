// SeedWriteUserKey: replaces the key file in one step, so a failure at any
// point leaves the previous key in place.
#include <cstdio>
#include <cstring>

#include "fernix.h"
#include "keyfile/keyfile_internal.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

using namespace fernix;
using namespace fernix::keyfile;

namespace {

constexpr std::size_t kTempSuffixLength = 1 + 16 + 4;  // ".<16 hex digits>.tmp"

// "<path>.<random>.tmp": beside the key file, so the rename stays within one
// directory (and one file system).
bool TempNameBeside(const char* path, char (&name)[kMaxKeyPath + kTempSuffixLength + 1]) {
    const std::size_t length = std::strlen(path);
    if (length > kMaxKeyPath) return false;
    unsigned char random[8];
    if (!platform::RandomBytes(random, sizeof random)) return false;
    std::memcpy(name, path, length);
    char* p = name + length;
    *p++ = '.';
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char byte : random) {
        *p++ = kHex[byte >> 4];
        *p++ = kHex[byte & 15];
    }
    std::memcpy(p, ".tmp", 5);
    return true;
}

}  // namespace

extern "C" FERNIX_API int32_t FERNIX_CALL SeedWriteUserKey(const char* path, const unsigned char* key) {
    if (key == nullptr) return 0;
    path = KeyPathOrDefault(path);
    if (*path == '\0') return 0;

    char temp[kMaxKeyPath + kTempSuffixLength + 1];
    if (!TempNameBeside(path, temp)) return 0;
    std::FILE* created = nullptr;
    if (platform::CreateOwnerOnlyFile(temp, &created) != platform::CreateResult::kCreated) return 0;

    Stream file(created);
    // An existing key file keeps its rights; a new one stays owner-only.
    const bool stored = platform::CopyAccessRights(path, file.get()) != platform::RightsResult::kFailed &&
                        StoreKey(file, key) && platform::ReplaceFile(temp, path);
    if (!stored) {
        file.Close();
        platform::RemoveFile(temp);
    }
    return stored ? 1 : 0;
}
