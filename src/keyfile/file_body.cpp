// Streaming the clear header and the ECB body of an encrypted file. Reads
// take 16 bytes at a time; up to 16 whole blocks gather in the 256-byte
// buffer and go through the cipher and out to the file together.
#include <algorithm>
#include <cstring>

#include "keyfile/keyfile_internal.hpp"
#include "platform/files.hpp"
#include "seed/seed_kernels.hpp"

namespace fernix::keyfile {
namespace {

constexpr std::size_t kBufferSize = 256;
constexpr std::size_t kBlockSize = 16;

// A C runtime read delivers everything asked for unless it meets the end of
// the input or an error; only the end may end a loop quietly.
bool ReadFailed(std::FILE* in, std::size_t got, std::size_t wanted) {
    return got < wanted && std::ferror(in) != 0;
}

bool WriteAll(std::FILE* out, const unsigned char* data, std::size_t size) {
    return size == 0 || platform::WriteUnshared(data, size, out) == size;
}

bool FlushBlocks(std::FILE* out, Direction direction, const std::uint32_t* round_keys,
                 unsigned char* buffer, std::size_t bytes) {
    if (direction == Direction::kEncrypt) {
        seed::EncryptBlocks(buffer, bytes / kBlockSize, round_keys);
    } else {
        seed::DecryptBlocks(buffer, bytes / kBlockSize, round_keys);
    }
    return WriteAll(out, buffer, bytes);
}

}  // namespace

bool CopyHeader(std::FILE* in, std::FILE* out, std::int32_t header_length,
                unsigned char* buffer, bool* ended) {
    *ended = false;
    std::size_t remaining = header_length > 0 ? static_cast<std::size_t>(header_length) : 0;
    while (remaining > 0) {
        const std::size_t wanted = std::min(remaining, kBufferSize);
        const std::size_t got = platform::ReadUnshared(buffer, wanted, in);
        if (ReadFailed(in, got, wanted) || !WriteAll(out, buffer, got)) return false;
        if (got < wanted) {
            *ended = true;
            return true;
        }
        remaining -= wanted;
    }
    return true;
}

bool TransformBody(std::FILE* in, std::FILE* out, Direction direction,
                   const std::uint32_t* round_keys, unsigned char* buffer) {
    std::size_t filled = 0;
    for (;;) {
        unsigned char* block = buffer + filled;
        const std::size_t got = platform::ReadUnshared(block, kBlockSize, in);
        if (ReadFailed(in, got, kBlockSize)) return false;
        if (got < kBlockSize) {
            // The end: encryption completes a partial block with zero bytes,
            // decryption has no whole block to give and drops it.
            if (got > 0 && direction == Direction::kEncrypt) {
                std::memset(block + got, 0, kBlockSize - got);
                filled += kBlockSize;
            }
            break;
        }
        filled += kBlockSize;
        if (filled == kBufferSize) {
            if (!FlushBlocks(out, direction, round_keys, buffer, filled)) return false;
            filled = 0;
        }
    }
    return FlushBlocks(out, direction, round_keys, buffer, filled);
}

}  // namespace fernix::keyfile
