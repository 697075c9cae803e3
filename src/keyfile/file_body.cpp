// Streaming the clear header and the ECB body of an encrypted file. The
// header goes through the caller's 256-byte buffer; the body in large pieces
// on this call's stack: each read fills a piece or meets the end, all of the
// piece's blocks go through the kernel in one call, and one write takes them
// out.
#include <algorithm>
#include <cstring>

#include "keyfile/keyfile_internal.hpp"
#include "platform/files.hpp"
#include "platform/secure_wipe.hpp"
#include "seed/seed_kernels.hpp"

namespace fernix::keyfile {
namespace {

constexpr std::size_t kBufferSize = 256;
constexpr std::size_t kBlockSize = 16;

// A whole number of the kernels' chunks, so every piece but the last runs in
// whole batches. Larger pieces run faster on a memory file system (`make
// bench`, rows file/SeedEncryptFile/64MiB/*), the rest of the time going to
// the file system's own work; the largest under 64 KiB has the fewest
// system calls. A Windows thread has 1 MiB of
// stack in all.
static_assert(kBodyPieceSize == 10 * seed::kKernelChunkBlocks * kBlockSize, "whole chunks");
static_assert(kBodyPieceSize <= 64 * 1024, "the piece lives on the caller's stack");

// A C runtime read delivers everything asked for unless it meets the end of
// the input or an error; only the end may end a loop quietly.
bool ReadFailed(std::FILE* in, std::size_t got, std::size_t wanted) {
    return got < wanted && std::ferror(in) != 0;
}

bool WriteAll(std::FILE* out, const unsigned char* data, std::size_t size) {
    return size == 0 || platform::WriteUnshared(data, size, out) == size;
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
                   const std::uint32_t* round_keys) {
    unsigned char piece[kBodyPieceSize];
    platform::WipeOnExit wipe_piece(piece);
    for (;;) {
        const std::size_t got = platform::ReadUnshared(piece, kBodyPieceSize, in);
        if (ReadFailed(in, got, kBodyPieceSize)) return false;
        // Only the end gives a short piece. There encryption completes a
        // partial block with zero bytes; decryption has no whole block to
        // give and drops it.
        std::size_t bytes = got - got % kBlockSize;
        if (bytes != got && direction == Direction::kEncrypt) {
            std::memset(piece + got, 0, bytes + kBlockSize - got);
            bytes += kBlockSize;
        }
        if (direction == Direction::kEncrypt) {
            seed::EncryptBlocks(piece, bytes / kBlockSize, round_keys);
        } else {
            seed::DecryptBlocks(piece, bytes / kBlockSize, round_keys);
        }
        if (!WriteAll(out, piece, bytes)) return false;
        if (got < kBodyPieceSize) return true;
    }
}

}  // namespace fernix::keyfile
