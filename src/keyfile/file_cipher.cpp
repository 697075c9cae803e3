// SeedEncryptFile, SeedDecryptFile: a file through the block cipher behind a
// clear header. The output replaces what its name held only when the call
// succeeds (see platform/output_file.hpp): a failed or killed call leaves
// the old file or none, never a truncated one that would decrypt "fine".
#include "fernix.h"
#include "keyfile/keyfile_internal.hpp"
#include "platform/files.hpp"
#include "platform/output_file.hpp"
#include "platform/secure_wipe.hpp"
#include "seed/seed_block.hpp"

using namespace fernix;
using namespace fernix::keyfile;

namespace {

// Writing the output replaces or empties it, so it must not be the input
// (through a link or another name) nor the key file the output depends on.
bool OutputMayBeWritten(std::FILE* in, const char* out_path, const char* key_path) {
    platform::FileId input, output, key;
    if (!platform::IdentifyFile(in, &input)) return false;
    if (!platform::IdentifyPath(out_path, &output)) return true;  // nothing there yet
    if (output.SameFile(input)) return false;
    return !(platform::IdentifyPath(key_path, &key) && key.SameFile(output));
}

// The body moves in large pieces on the stack (file_body.cpp) and a stream
// buffer would only copy every byte once more: measured, 16 KiB buffers gain
// nothing over none. Unbuffered, reads and writes go straight between the
// system and the call's own areas, which are wiped; no plain bytes stay in a
// buffer of the runtime's, and the runtime allocates none.
void Unbuffered(std::FILE* stream) { (void)std::setvbuf(stream, nullptr, _IONBF, 0); }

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
