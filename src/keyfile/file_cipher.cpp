// SeedEncryptFile, SeedDecryptFile: a file through the block cipher behind a
// clear header. A failed call leaves no output file that could be taken for
// a result.
#include "fernix.h"
#include "keyfile/keyfile_internal.hpp"
#include "platform/files.hpp"
#include "platform/secure_wipe.hpp"
#include "seed/seed_block.hpp"

using namespace fernix;
using namespace fernix::keyfile;

namespace {

// Opening the output empties it, so it must not be the input (through a
// link or another name) nor the key file the output depends on.
bool OutputMayBeWritten(std::FILE* in, const char* out_path, const char* key_path) {
    platform::FileId input, output, key;
    if (!platform::IdentifyFile(in, &input)) return false;
    if (!platform::IdentifyPath(out_path, &output)) return true;  // nothing there yet
    if (output.SameFile(input)) return false;
    return !(platform::IdentifyPath(key_path, &key) && key.SameFile(output));
}

// Removes the output only while the path still names the plain file this
// call wrote: a device such as /dev/full, or a file put there meanwhile,
// stays.
void DiscardOutput(const char* out_path, const platform::FileId& written) {
    platform::FileId now;
    if (written.regular && platform::IdentifyPath(out_path, &now) && now.SameFile(written)) {
        platform::RemoveFile(out_path);
    }
}

// The streams buffer through storage of the call's own: four times the
// runtime's usual few KiB, which halves the time spent in system calls and
// page copies, and the plain bytes that pass through it are wiped with the
// key when the call ends. A refusal leaves the runtime's own buffer.
constexpr std::size_t kStreamBufferSize = 16 * 1024;

using StreamBuffer = unsigned char[kStreamBufferSize];

void UseBuffer(const Stream& stream, StreamBuffer& buffer) {
    (void)std::setvbuf(stream.get(), reinterpret_cast<char*>(buffer), _IOFBF, sizeof buffer);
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

    if (SeedReadUserKey(key_path, key) == 0) return 0;
    SeedEncRoundKey(round_keys, key);

    Stream in(std::fopen(in_path, "rb"));
    if (!in) return 0;
    UseBuffer(in, in_buffer);
    if (!OutputMayBeWritten(in.get(), out_path, KeyPathOrDefault(key_path))) return 0;
    Stream out(std::fopen(out_path, "wb"));
    if (!out) return 0;
    UseBuffer(out, out_buffer);
    platform::FileId written;
    const bool identified = platform::IdentifyFile(out.get(), &written);

    bool ended = false;
    bool ok = identified && CopyHeader(in.get(), out.get(), header_length, buffer, &ended) &&
              (ended || TransformBody(in.get(), out.get(), direction, round_keys, buffer));
    in.Close();
    ok = out.Close() && ok;  // the close writes the runtime's buffer: a full disk shows here
    if (!ok && identified) DiscardOutput(out_path, written);
    return ok ? 1 : 0;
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
