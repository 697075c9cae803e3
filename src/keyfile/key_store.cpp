/*
 * Writes one key to an open stream and forces it to disk; the stream is closed even when that
 * fails.
 */
#include "keyfile/keyfile_internal.hpp"
#include "platform/files.hpp"

namespace fernix::keyfile {

bool StoreKey(Stream& stream, const unsigned char* key) {
    KeepKeyOutOfStreamBuffer(stream);
    const bool written = std::fwrite(key, 1, kUserKeySize, stream.get()) == kUserKeySize &&
                         platform::FlushToDisk(stream.get());
    return stream.Close() && written;
}

}  // namespace fernix::keyfile
