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

// The body moves in large pieces on the stack (file_body.cpp) and a stream
// buffer would only copy every byte once more: measured, 16 KiB buffers gain
// nothing over none. Unbuffered, reads and writes go straight between the
// system and the call's own areas, which are wiped; no plain bytes stay in a
// buffer of the runtime's, and the runtime allocates none.
void Unbuffered(const Stream& stream) { (void)std::setvbuf(stream.get(), nullptr, _IONBF, 0); }

int32_t ProcessFile(const char* in_path, const char* out_path, const char* key_path,
                    int32_t header_length, Direction direction) {
    if (in_path == nullptr || out_path == nullptr) return 0;

    unsigned char key[kUserKeySize];
    std::uint32_t round_keys[kSeedRoundKeyWords];
    unsigned char buffer[256];
    platform::WipeOnExit wipe_key(key);
    platform::WipeOnExit wipe_round_keys(round_keys);
    platform::WipeOnExit wipe_buffer(buffer);

    if (SeedReadUserKey(key_path, key) == 0) return 0;
    SeedEncRoundKey(round_keys, key);

    Stream in(std::fopen(in_path, "rb"));
    if (!in) return 0;
    Unbuffered(in);
    if (!OutputMayBeWritten(in.get(), out_path, KeyPathOrDefault(key_path))) return 0;
    Stream out(std::fopen(out_path, "wb"));
    if (!out) return 0;
    Unbuffered(out);
    platform::FileId written;
    const bool identified = platform::IdentifyFile(out.get(), &written);

    bool ended = false;
    bool ok = identified && CopyHeader(in.get(), out.get(), header_length, buffer, &ended) &&
              (ended || TransformBody(in.get(), out.get(), direction, round_keys));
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
