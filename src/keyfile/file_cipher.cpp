// SeedEncryptFile, SeedDecryptFile: a file through the block cipher behind a
// clear header. The output replaces what its name held only when the call
// succeeds (see platform/output_file.hpp): a failed or killed call leaves
// the old file or none, never a truncated one that would decrypt "fine".
#include "fernix.h"
#include "keyfile/keyfile_internal.hpp"
#include "keyfile/output_conflict.hpp"
#include "platform/files.hpp"
#include "platform/output_file.hpp"
#include "platform/secure_wipe.hpp"
#include "seed/seed_block.hpp"

using namespace fernix;
using namespace fernix::keyfile;

namespace {

// The input as opened: a name swapped for another file meanwhile changes
// nothing.
bool OutputMayBeWritten(std::FILE* in, const char* out_path, const char* key_path) {
    platform::FileId input;
    return platform::IdentifyFile(in, &input) && FindOutputConflict(input, out_path, key_path) == OutputConflict::kNone;
}

int32_t ProcessFile(const char* in_path, const char* out_path, const char* key_path,
                    int32_t header_length, Direction direction) {
    if (in_path == nullptr || out_path == nullptr) return 0;

    unsigned char key[kUserKeySize];
    std::uint32_t round_keys[kSeedRoundKeyWords];
    unsigned char buffer[256];
    platform::WipeOnExit wipe_key(key);
    platform::WipeOnExit wipe_round_keys(round_keys);
    platform::WipeOnExit wipe_buffer(buffer);

    // Decryption needs the key that encrypted: a key made now cannot be it.
    const KeyCreation creation = direction == Direction::kEncrypt ? KeyCreation::kWhenAbsent : KeyCreation::kNever;
    if (ReadUserKey(key_path, key, creation) == 0) return 0;
    SeedEncRoundKey(round_keys, key);

    // Both streams unbuffered (Unbuffered): the body moves in large pieces
    // on the stack (file_body.cpp) and a stream buffer would only copy every
    // byte once more; 16 KiB buffers gain nothing over none on the
    // file/SeedEncryptFile rows of `make bench`.
    Stream in(std::fopen(in_path, "rb"));
    if (!in) return 0;
    Unbuffered(in.get());
    if (!OutputMayBeWritten(in.get(), out_path, KeyPathOrDefault(key_path))) return 0;
    platform::OutputFile out;  // discarded on every return before the commit
    if (!out.Open(out_path, platform::OutputKind::kFile)) return 0;
    Unbuffered(out.stream());

    bool ended = false;
    const bool ok = CopyHeader(in.get(), out.stream(), header_length, buffer, &ended) &&
                    (ended || TransformBody(in.get(), out.stream(), direction, round_keys));
    in.Close();
    return ok && out.Commit() ? 1 : 0;
}

}  // namespace

extern "C" FERNIX_API int32_t FERNIX_CALL SeedEncryptFile(const char* in_path, const char* out_path,
                                                          const char* key_path, int32_t header_length) {
    return ProcessFile(in_path, out_path, key_path, header_length, Direction::kEncrypt);
}

extern "C" FERNIX_API int32_t FERNIX_CALL SeedDecryptFile(const char* in_path, const char* out_path,
                                                          const char* key_path, int32_t header_length) {
    return ProcessFile(in_path, out_path, key_path, header_length, Direction::kDecrypt);
}
