/*
 * fernix.hpp - the C++ interface of the fernix library, header-only, C++17,
 * over the C functions of fernix.h (which it includes). It links exactly as
 * fernix.h does: libfernix.so, libfernix.a or fernix.dll, nothing more.
 *
 *   #include <fernix.hpp>
 *
 *   fernix::round_keys keys(fernix::key{});                 // from 16 key bytes
 *   std::vector<std::uint8_t> cipher = fernix::encrypt(data, keys);
 *   std::string reply = fernix::send("127.0.0.1", 9443, "PAY 5.00");
 *
 * What each function does, and its limits, is the C function's (fernix.h);
 * this header adds types and errors:
 *
 *   send(address, port, text)   FernixSend. The reply up to its first zero
 *                               byte, less a final 0x03, as std::string;
 *                               with text as std::vector<std::uint8_t>, the
 *                               same bytes as a vector. A negative result
 *                               throws send_error (code() -1, -2, -3, -5).
 *   round_keys                  SeedEncRoundKey of a key; movable, not
 *                               copyable, wiped when destroyed or moved from.
 *   encrypt, decrypt,           SeedEncrypt, SeedDecrypt, SeedCBCEncrypt,
 *   cbc_encrypt, cbc_decrypt    SeedCBCDecrypt over any contiguous range of
 *                               bytes (std::vector, std::string, std::array,
 *                               a C array; elements of one byte): a new
 *                               vector of the length rounded up to 16.
 *   read_user_key(path)         SeedReadUserKey: the key, and whether the
 *                               file was created with a new key.
 *   write_user_key(key, path)   SeedWriteUserKey.
 *   encrypt_file, decrypt_file  SeedEncryptFile, SeedDecryptFile.
 *
 * A key path left out (std::nullopt) means "userkey" in the current
 * directory. The key and file calls throw error on failure: its
 * function() names the C function, its cause() what the header could see
 * for itself afterwards (an input missing, a key file absent or too short,
 * an output directory missing or not writable), or is empty when nothing
 * visible explains it; the C functions answer only success or failure.
 *
 * What the C functions cannot take is refused before any call, with
 * std::invalid_argument: a zero byte in an address, text or path (the C
 * string would end there and name another file), round keys moved from.
 * A buffer of more than 2147483632 bytes throws std::length_error.
 *
 * Threads: as fernix.h says; one round_keys may be shared by many threads,
 * since the calls only read it.
 */
#ifndef FERNIX_HPP
#define FERNIX_HPP

#include "fernix.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fernix {

inline constexpr std::size_t key_size = 16;
inline constexpr std::size_t block_size = 16;
inline constexpr std::size_t round_key_words = 32;
inline constexpr std::size_t reply_size = 257;
inline constexpr std::size_t max_text = 200;
// The longest buffer whose rounded length an int32_t still holds.
inline constexpr std::size_t max_buffer = 2147483632;

using key = std::array<std::uint8_t, key_size>;
using block = std::array<std::uint8_t, block_size>;

// A key or file call that failed (or, as send_error, an exchange): function()
// is the C function, cause() what could be seen of the reason (empty when
// nothing could).
class error : public std::runtime_error {
public:
    error(std::string function, const std::string& message, std::string cause)
        : std::runtime_error(function + ": " + message +
                             (cause.empty() ? std::string(" (the cause is not visible here)") : ": " + cause)),
          function_(std::move(function)),
          cause_(std::move(cause)) {}

    const std::string& function() const noexcept { return function_; }
    const std::string& cause() const noexcept { return cause_; }

private:
    std::string function_;
    std::string cause_;
};

// FernixSend returned a negative code: code() is it, cause() its meaning.
class send_error : public error {
public:
    explicit send_error(std::int32_t code)
        : error("FernixSend", "returned " + std::to_string(code), meaning(code)), code_(code) {}

    std::int32_t code() const noexcept { return code_; }

    static std::string meaning(std::int32_t code) {
        switch (code) {
        case -1: return "the connection could not be opened (log: InitializeCTX or SSLOpenServer lines)";
        case -2: return "the request could not be written (log: FernixSend / SSLWrite error)";
        case -3: return "no ENQ message or no reply (log: FernixSend / ENQ Recv error. or SSLRead error)";
        case -5:
            return "address over 16 characters, text over 200 bytes, or a null argument "
                   "(log: FernixSend / Data Length Error.)";
        default: return "an unexpected result";
        }
    }

private:
    std::int32_t code_;
};

namespace detail {

// Stores the compiler may not drop: the bytes are gone when this returns.
inline void wipe(void* memory, std::size_t size) noexcept {
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(memory);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

template <class Range>
using element_t = std::remove_cv_t<std::remove_pointer_t<decltype(std::data(std::declval<const Range&>()))>>;

// A contiguous range of one-byte elements: what the buffer calls take.
template <class Range, class = void>
struct is_byte_range : std::false_type {};
template <class Range>
struct is_byte_range<Range, std::void_t<decltype(std::size(std::declval<const Range&>())), element_t<Range>>>
    : std::bool_constant<sizeof(element_t<Range>) == 1 && std::is_trivially_copyable_v<element_t<Range>> &&
                         !std::is_same_v<element_t<Range>, bool>> {};

template <class Range>
using if_bytes = std::enable_if_t<is_byte_range<Range>::value, int>;

inline const char* c_string(const std::string& value, const char* what) {
    if (value.find('\0') != std::string::npos)
        throw std::invalid_argument(std::string(what) + " must not contain a zero byte");
    return value.c_str();
}

inline const char* c_path(const std::optional<std::string>& path, const char* what) {
    return path ? c_string(*path, what) : nullptr;
}

inline std::string in_quotes(const std::string& path) { return "'" + path + "'"; }

// After a failure only: what the paths show of its cause, as a caller can
// act on it. Nothing here changes a file.
inline bool may(const std::string& path, int mode) {
#if defined(_WIN32)
    return ::_access(path.c_str(), mode) == 0;
#else
    return ::access(path.c_str(), mode) == 0;
#endif
}
#if defined(_WIN32)
inline constexpr int readable = 4, writable = 2, searchable = 0;
#else
inline constexpr int readable = R_OK, writable = W_OK, searchable = X_OK;
#endif

inline std::string directory_cause(const std::string& path, const char* what) {
    namespace fs = std::filesystem;
    std::string directory = fs::path(path).parent_path().string();
    if (directory.empty()) directory = ".";
    std::error_code ignored;
    if (!fs::is_directory(directory, ignored))
        return "the directory " + in_quotes(directory) + " of the " + what + " " + in_quotes(path) + " does not exist";
    if (!may(directory, writable | searchable))
        return "the directory " + in_quotes(directory) + " of the " + what + " " + in_quotes(path) + " is not writable";
    return {};
}

inline std::string key_cause(const std::optional<std::string>& key_path, bool creating) {
    namespace fs = std::filesystem;
    const std::string path = key_path.value_or("userkey");
    std::error_code ignored;
    if (fs::is_directory(path, ignored)) return "the key file " + in_quotes(path) + " is a directory";
    if (!fs::exists(path, ignored))
        return creating ? directory_cause(path, "key file") : "the key file " + in_quotes(path) + " is absent";
    if (!may(path, readable)) return "the key file " + in_quotes(path) + " is not readable";
    const std::uintmax_t size = fs::file_size(path, ignored);
    if (!ignored && size < key_size)
        return "the key file " + in_quotes(path) + " is too short: " + std::to_string(size) + " bytes, a key file holds " +
               std::to_string(key_size);
    return {};
}

inline std::string file_cause(const std::string& in, const std::string& out,
                              const std::optional<std::string>& key_path) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (!fs::exists(in, ignored)) return "the input " + in_quotes(in) + " does not exist";
    if (fs::is_directory(in, ignored)) return "the input " + in_quotes(in) + " is a directory";
    if (!may(in, readable)) return "the input " + in_quotes(in) + " is not readable";
    if (fs::is_directory(out, ignored)) return "the output " + in_quotes(out) + " is a directory";
    std::string cause = key_cause(key_path, true);
    return cause.empty() ? directory_cause(out, "output") : cause;
}

using file_function = std::int32_t(FERNIX_CALL*)(const char*, const char*, const char*, std::int32_t);

inline void transform_file(file_function function, const char* name, const char* verb, const std::string& in,
                           const std::string& out, const std::optional<std::string>& key_path,
                           std::int32_t header_length) {
    const char* c_in = c_string(in, "input path");
    const char* c_out = c_string(out, "output path");
    const char* c_key = c_path(key_path, "key path");
    if (function(c_in, c_out, c_key, header_length) != 1)
        throw error(name, std::string("cannot ") + verb + " " + in_quotes(in) + " into " + in_quotes(out),
                    file_cause(in, out, key_path));
}

}  // namespace detail

// The round keys of one key, for encryption and decryption alike.
class round_keys {
public:
    explicit round_keys(const key& user_key) noexcept { SeedEncRoundKey(words_.data(), user_key.data()); }
    ~round_keys() { clear(); }

    round_keys(const round_keys&) = delete;
    round_keys& operator=(const round_keys&) = delete;
    round_keys(round_keys&& other) noexcept : words_(other.words_), valid_(other.valid_) { other.clear(); }
    round_keys& operator=(round_keys&& other) noexcept {
        if (this != &other) {
            words_ = other.words_;
            valid_ = other.valid_;
            other.clear();
        }
        return *this;
    }

    // False once moved from: such keys are all zero and refused by the calls.
    bool valid() const noexcept { return valid_; }
    const std::uint32_t* data() const {
        if (!valid_) throw std::invalid_argument("round keys used after they were moved from");
        return words_.data();
    }

private:
    void clear() noexcept {
        detail::wipe(words_.data(), sizeof words_);
        valid_ = false;
    }

    std::array<std::uint32_t, round_key_words> words_{};
    bool valid_ = true;
};

namespace detail {

// A new vector of data's length rounded up to 16, filled by call(source,
// destination, length) unless data is empty (the C functions take no 0).
template <class Range, class Call>
std::vector<std::uint8_t> transform(const Range& data, Call call) {
    const std::size_t length = std::size(data);
    if (length > max_buffer) throw std::length_error("a fernix buffer holds at most 2147483632 bytes");
    std::vector<std::uint8_t> out((length + block_size - 1) / block_size * block_size);
    if (length > 0)
        call(reinterpret_cast<const unsigned char*>(std::data(data)), out.data(), static_cast<std::int32_t>(length));
    return out;
}

}  // namespace detail

// ECB: the length rounded up to 16, zero bytes completing the last block.
template <class Range, detail::if_bytes<Range> = 0>
std::vector<std::uint8_t> encrypt(const Range& data, const round_keys& keys) {
    const std::uint32_t* words = keys.data();
    return detail::transform(data, [&](const unsigned char* in, unsigned char* out, std::int32_t length) {
        SeedEncrypt(in, out, length, words);
    });
}

// ECB; the zero bytes that completed the last block stay.
template <class Range, detail::if_bytes<Range> = 0>
std::vector<std::uint8_t> decrypt(const Range& data, const round_keys& keys) {
    const std::uint32_t* words = keys.data();
    return detail::transform(data, [&](const unsigned char* in, unsigned char* out, std::int32_t length) {
        SeedDecrypt(in, out, length, words);
    });
}

// CBC from iv; pass the last 16 bytes of one call's ciphertext as the next
// call's iv to continue a chain.
template <class Range, detail::if_bytes<Range> = 0>
std::vector<std::uint8_t> cbc_encrypt(const Range& data, const round_keys& keys, const block& iv) {
    const std::uint32_t* words = keys.data();
    return detail::transform(data, [&](const unsigned char* in, unsigned char* out, std::int32_t length) {
        SeedCBCEncrypt(in, out, length, words, iv.data());
    });
}

template <class Range, detail::if_bytes<Range> = 0>
std::vector<std::uint8_t> cbc_decrypt(const Range& data, const round_keys& keys, const block& iv) {
    const std::uint32_t* words = keys.data();
    return detail::transform(data, [&](const unsigned char* in, unsigned char* out, std::int32_t length) {
        SeedCBCDecrypt(in, out, length, words, iv.data());
    });
}

// What read_user_key found: created is true when no file existed and one
// was made with a new random key. The key is the caller's to wipe.
struct user_key {
    key value{};
    bool created = false;
};

inline user_key read_user_key(const std::optional<std::string>& path = std::nullopt) {
    user_key result;
    const std::int32_t status = SeedReadUserKey(detail::c_path(path, "key path"), result.value.data());
    if (status == 0)
        throw error("SeedReadUserKey", "cannot read or create the key file " + detail::in_quotes(path.value_or("userkey")),
                    detail::key_cause(path, true));
    result.created = status == 2;
    return result;
}

inline void write_user_key(const key& value, const std::optional<std::string>& path = std::nullopt) {
    if (SeedWriteUserKey(detail::c_path(path, "key path"), value.data()) == 1) return;
    const std::string name = path.value_or("userkey");
    std::error_code ignored;
    throw error("SeedWriteUserKey", "cannot write the key file " + detail::in_quotes(name),
                std::filesystem::is_directory(name, ignored) ? "the key file " + detail::in_quotes(name) + " is a directory"
                                                             : detail::directory_cause(name, "key file"));
}

// The first header_length bytes pass in the clear; the body is ECB.
inline void encrypt_file(const std::string& in_path, const std::string& out_path,
                         const std::optional<std::string>& key_path = std::nullopt, std::int32_t header_length = 0) {
    detail::transform_file(SeedEncryptFile, "SeedEncryptFile", "encrypt", in_path, out_path, key_path, header_length);
}

inline void decrypt_file(const std::string& in_path, const std::string& out_path,
                         const std::optional<std::string>& key_path = std::nullopt, std::int32_t header_length = 0) {
    detail::transform_file(SeedDecryptFile, "SeedDecryptFile", "decrypt", in_path, out_path, key_path, header_length);
}

namespace detail {

// One exchange; the reply's text bytes (up to the first zero byte, less a
// final 0x03) go to emit, and the reply buffer is wiped on every path.
template <class Emit>
void exchange(const std::string& address, std::int32_t port, const char* text, Emit emit) {
    const char* c_address = c_string(address, "address");
    std::array<char, reply_size> reply{};
    const std::int32_t result = FernixSend(c_address, port, text, reply.data());
    if (result != 0) {
        wipe(reply.data(), reply.size());
        throw send_error(result);
    }
    std::size_t length = static_cast<std::size_t>(std::find(reply.begin(), reply.end(), '\0') - reply.begin());
    if (length > 0 && reply[length - 1] == '\x03') --length;
    try {
        emit(reply.data(), length);
    } catch (...) {
        wipe(reply.data(), reply.size());
        throw;
    }
    wipe(reply.data(), reply.size());
}

}  // namespace detail

// FernixSend in the current directory ("server2.pem", "ca.pem", "log/").
inline std::string send(const std::string& address, std::int32_t port, const std::string& text) {
    std::string reply;
    detail::exchange(address, port, detail::c_string(text, "text"),
                     [&reply](const char* bytes, std::size_t length) { reply.assign(bytes, length); });
    return reply;
}

inline std::vector<std::uint8_t> send(const std::string& address, std::int32_t port,
                                      const std::vector<std::uint8_t>& text) {
    if (std::find(text.begin(), text.end(), 0) != text.end())
        throw std::invalid_argument("text must not contain a zero byte");
    std::string terminated(text.begin(), text.end());
    std::vector<std::uint8_t> reply;
    try {
        detail::exchange(address, port, terminated.c_str(), [&reply](const char* bytes, std::size_t length) {
            reply.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                         reinterpret_cast<const std::uint8_t*>(bytes) + length);
        });
    } catch (...) {
        detail::wipe(terminated.data(), terminated.size());
        throw;
    }
    detail::wipe(terminated.data(), terminated.size());
    return reply;
}

}  // namespace fernix

#endif /* FERNIX_HPP */
