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

// The streams buffer through storage of the call's own: four times the
// runtime's usual few KiB, which halves the time spent in system calls and
// page copies, and the plain bytes that pass through it are wiped with the
// key when the call ends. A refusal leaves the runtime's own buffer.
constexpr std::size_t kStreamBufferSize = 16 * 1024;

using StreamBuffer = unsigned char[kStreamBufferSize];

void UseBuffer(std::FILE* stream, StreamBuffer& buffer) {
    (void)std::setvbuf(stream, reinterpret_cast<char*>(buffer), _IOFBF, sizeof buffer);
}

int32_t ProcessFile(const char* in_path, const char* out_path, const char* key_path,
                    int32_t header_length, Direction direction) {
    if (in_path == nullptr || out_path == nullptr) return 0;

    unsigned char key[kUserKeySize];
    std::uint32_t round_keys[kSeedRoundKeyWords];
    unsigned char buffer[256];
    StreamBuffer in_buffer, out_buffer;  // outlive the streams, which close first
    platform::WipeOnExit wipe_key(key);
    platform::WipeOnExit wipe_round_keys(round_keys);
    platform::WipeOnExit wipe_buffer(buffer);
    platform::WipeOnExit wipe_in_buffer(in_buffer);
    platform::WipeOnExit wipe_out_buffer(out_buffer);

    // Decryption needs the key that encrypted: a key made now cannot be it.
    const KeyCreation creation = direction == Direction::kEncrypt ? KeyCreation::kWhenAbsent : KeyCreation::kNever;
    if (ReadUserKey(key_path, key, creation) == 0) return 0;
    SeedEncRoundKey(round_keys, key);

    Stream in(std::fopen(in_path, "rb"));
    if (!in) return 0;
    UseBuffer(in.get(), in_buffer);
    if (!OutputMayBeWritten(in.get(), out_path, KeyPathOrDefault(key_path))) return 0;
    platform::OutputFile out;  // discarded on every return before the commit
    if (!out.Open(out_path, platform::OutputKind::kFile)) return 0;
    UseBuffer(out.stream(), out_buffer);

    bool ended = false;
    const bool ok = CopyHeader(in.get(), out.stream(), header_length, buffer, &ended) &&
                    (ended || TransformBody(in.get(), out.stream(), direction, round_keys, buffer));
    in.Close();
    return ok && out.Commit() ? 1 : 0;
}

}  // namespace

extern "C" FERNIX_API int32_t SeedEncryptFile(const char* in_path, const char* out_path,
                                              const char* key_path, int32_t header_length) {
    return ProcessFile(in_path, out_path, key_path, header_length, Direction::kEncrypt);
}

extern "C" FERNIX_API int32_t SeedDecryptFile(const char* in_path, const char* out_path,
                                              const char* key_path, int32_t header_length) {
    return ProcessFile(in_path, out_path, key_path, header_length, Direction::kDecrypt);
}
