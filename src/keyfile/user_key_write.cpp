// SeedWriteUserKey: replaces the key file in one step, so a failure at any
// point leaves the previous key in place. Where a replacement cannot keep
// what the file is (its link, owner, hard links) or no file may be created
// beside it, the key overwrites the file in place: one 16-byte write at
// offset 0, which does not tear.
#include "fernix.h"
#include "keyfile/keyfile_internal.hpp"
#include "platform/output_file.hpp"

using namespace fernix;
using namespace fernix::keyfile;

extern "C" FERNIX_API int32_t FERNIX_CALL SeedWriteUserKey(const char* path, const unsigned char* key) {
    if (key == nullptr) return 0;
    platform::OutputFile file;
    if (!file.Open(KeyPathOrDefault(path), platform::OutputKind::kKeyFile)) return 0;
    Unbuffered(file.stream());
    if (std::fwrite(key, 1, kUserKeySize, file.stream()) != kUserKeySize) return 0;  // discarded on return
    return file.Commit() ? 1 : 0;
}
