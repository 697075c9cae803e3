// Pieces shared by the key-file and file-encryption operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fernix::keyfile {

inline constexpr std::size_t kUserKeySize = 16;

// The key file a null path means, in the current directory.
inline constexpr const char* kDefaultKeyPath = "userkey";

inline const char* KeyPathOrDefault(const char* path) { return path != nullptr ? path : kDefaultKeyPath; }

enum class KeyCreation { kWhenAbsent, kNever };

// SeedReadUserKey's work; with kNever an absent key file gives 0 and
// nothing is created (a key made now could not decrypt anything).
std::int32_t ReadUserKey(const char* path, unsigned char* key, KeyCreation creation);

// Owns a C runtime stream so that every path closes it. Close() reports
// whether the final flush and close succeeded; a closed Stream is empty.
class Stream {
public:
    explicit Stream(std::FILE* file = nullptr) : file_(file) {}
    ~Stream() { Close(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    std::FILE* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }

    bool Close() {
        std::FILE* file = file_;
        file_ = nullptr;
        return file != nullptr && std::fclose(file) == 0;
    }

private:
    std::FILE* file_;
};

// The runtime frees its stream buffer without wiping it, so neither key
// bytes nor plain file bytes may pass through one. Unbuffered, each read
// or write goes straight between the system and the caller's area, which
// the caller wipes, and the runtime allocates no buffer. Call it before the
// stream's first read or write.
inline void Unbuffered(std::FILE* stream) { (void)std::setvbuf(stream, nullptr, _IONBF, 0); }

enum class Direction { kEncrypt, kDecrypt };

// Copies up to `header_length` bytes (none when 0 or less) from `in` to `out`
// in chunks of at most 256 bytes through `buffer`. *ended is set when the
// input ended inside the header. False on a read or write error.
bool CopyHeader(std::FILE* in, std::FILE* out, std::int32_t header_length,
                unsigned char* buffer, bool* ended);

// The body's piece, on the stack of TransformBody: 10 of the kernels'
// chunks (file_body.cpp says why).
inline constexpr std::size_t kBodyPieceSize = 61440;

// Transforms the rest of `in` into `out` in whole blocks, reading and
// writing a piece of kBodyPieceSize at a time; the piece is wiped before it
// returns. Encryption
// completes a trailing partial block with zero bytes; decryption drops it.
// False on a read or write error.
bool TransformBody(std::FILE* in, std::FILE* out, Direction direction,
                   const std::uint32_t* round_keys);

}  // namespace fernix::keyfile
