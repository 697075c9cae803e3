// The C++ interface, fernix.hpp, against the C functions it wraps and the
// development server. Built twice, as C++17 and as C++20, so it includes
// nothing of the suite's that needs C++20.
#include <fernix.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "devserver/dev_server.hpp"
#include "pki/test_pki.hpp"
#include "support/temp_dir.hpp"

namespace {

using fernix::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// A set of round keys has one owner. A copy would be a second place holding the words, while the
// move and destructor tests below expect one object to hold them and to clear them when it ends.
static_assert(!std::is_copy_constructible_v<fernix::round_keys> && !std::is_copy_assignable_v<fernix::round_keys>);
static_assert(std::is_nothrow_move_constructible_v<fernix::round_keys> &&
              std::is_nothrow_move_assignable_v<fernix::round_keys>);
// The accepted cases cover three byte-sized element types and a built-in array. char[4] is tested
// as the array type itself, because an array passed by reference keeps its length, which a pointer
// would lose.
static_assert(fernix::detail::is_byte_range<std::string>::value &&
              fernix::detail::is_byte_range<std::vector<std::byte>>::value &&
              fernix::detail::is_byte_range<std::array<unsigned char, 3>>::value &&
              fernix::detail::is_byte_range<char[4]>::value);
// An int is wider than a byte, so its element count is not a byte count. std::vector<bool> packs
// its elements as bits and has no data() to hand to C, and a lone byte is not a range.
static_assert(!fernix::detail::is_byte_range<std::vector<int>>::value &&
              !fernix::detail::is_byte_range<std::vector<bool>>::value &&
              !fernix::detail::is_byte_range<std::uint8_t>::value);

constexpr fernix::key kKey{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                           0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
constexpr fernix::block kIv{0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                            0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};

// Byte i is 7i + 3 modulo 256: 3, 10, 17, and at i = 37, 262 wraps to 6. As 7 is odd, the values
// repeat only after 256 bytes, so the 16 blocks within one period all differ and a swapped or
// repeated block shows in the result.
Bytes Pattern(std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// Each call runs twice on the same input: through the wrapper, which sizes its own result, and
// through the C function, which writes into a buffer sized here. Both sides start from kKey but
// expand it separately, so a wrong schedule in round_keys would show here too.
TEST(FernixHpp, BufferCallsGiveTheCFunctionsBytes) {
    const fernix::round_keys keys(kKey);
    std::uint32_t words[32];
    SeedEncRoundKey(words, kKey.data());
    struct Call {
        const char* name;
        std::function<Bytes(const Bytes&)> wrapped;
        std::function<std::int32_t(const Bytes&, Bytes&)> c;
    };
    // The lambdas hold keys and words by reference, so the table must not outlive this test body.
    const Call calls[] = {
        {"encrypt", [&](const Bytes& in) { return fernix::encrypt(in, keys); },
         [&](const Bytes& in, Bytes& out) { return SeedEncrypt(in.data(), out.data(), std::int32_t(in.size()), words); }},
        {"decrypt", [&](const Bytes& in) { return fernix::decrypt(in, keys); },
         [&](const Bytes& in, Bytes& out) { return SeedDecrypt(in.data(), out.data(), std::int32_t(in.size()), words); }},
        {"cbc_encrypt", [&](const Bytes& in) { return fernix::cbc_encrypt(in, keys, kIv); },
         [&](const Bytes& in, Bytes& out) {
             return SeedCBCEncrypt(in.data(), out.data(), std::int32_t(in.size()), words, kIv.data());
         }},
        {"cbc_decrypt", [&](const Bytes& in) { return fernix::cbc_decrypt(in, keys, kIv); },
         [&](const Bytes& in, Bytes& out) {
             return SeedCBCDecrypt(in.data(), out.data(), std::int32_t(in.size()), words, kIv.data());
         }},
    };
    for (const Call& call : calls) {
        for (std::size_t length : {0, 1, 15, 16, 35, 64, 1000}) {
            SCOPED_TRACE(std::string(call.name) + ", " + std::to_string(length) + " bytes");
            const Bytes in = Pattern(length);
            // Output is whole blocks, so the length is rounded up to a multiple of 16: 35 gives 50
            // / 16 = 3 blocks, or 48 bytes, 1000 gives 1008, and 16 stays 16. Length 0 gives an
            // empty buffer.
            Bytes expected((length + 15) / 16 * 16);
            // For empty input the C function is not called at all; the wrapper is still called and
            // must return an empty vector.
            if (length > 0) {
                // The C function returns the bytes it wrote, which is the padded length and not
                // the input length.
                ASSERT_EQ(call.c(in, expected), std::int32_t(expected.size()));
            }
            EXPECT_EQ(call.wrapped(in), expected);
        }
    }
}

TEST(FernixHpp, BufferCallsTakeAnyContiguousBytes) {
    const fernix::round_keys keys(kKey);
    const std::string text = "thirty-five bytes of host data...!!";
    const Bytes expected = fernix::encrypt(Bytes(text.begin(), text.end()), keys);
    std::vector<std::byte> as_bytes(text.size());
    std::memcpy(as_bytes.data(), text.data(), text.size());
    // Exactly the 35 characters of text, with no room for a terminating zero. Initialising an
    // array from the literal would make it 36 bytes, and the extra zero would count as data.
    char as_array[35];
    std::memcpy(as_array, text.data(), text.size());
    EXPECT_EQ(fernix::encrypt(text, keys), expected);
    EXPECT_EQ(fernix::encrypt(as_bytes, keys), expected);
    EXPECT_EQ(fernix::encrypt(as_array, keys), expected);
    Bytes round_trip = fernix::decrypt(expected, keys);
    // Decryption gives back whole blocks, 48 bytes here, so the 13 bytes of padding are cut before
    // comparing.
    round_trip.resize(text.size());
    EXPECT_EQ(std::string(round_trip.begin(), round_trip.end()), text);
}

// The object is built by hand in a buffer the test owns, so its bytes can still be looked at after
// the destructor has run.
TEST(FernixHpp, RoundKeysAreTheKeySchedulesAndGoWithTheObject) {
    std::uint32_t words[32];
    SeedEncRoundKey(words, kKey.data());

    alignas(fernix::round_keys) unsigned char storage[sizeof(fernix::round_keys)];
    // A nonzero fill, so that zeros found at the end cannot be left over from fresh memory.
    std::memset(storage, 0xAA, sizeof storage);
    auto* keys = new (storage) fernix::round_keys(kKey);
    ASSERT_TRUE(keys->valid());
    EXPECT_EQ(std::memcmp(keys->data(), words, sizeof words), 0);

    fernix::round_keys moved(std::move(*keys));
    EXPECT_EQ(std::memcmp(moved.data(), words, sizeof words), 0);
    // The moved-from object must know that it holds no keys, and the next call must throw instead
    // of encrypting with whatever words remain.
    EXPECT_FALSE(keys->valid());
    EXPECT_THROW(fernix::encrypt(Bytes(16), *keys), std::invalid_argument);

    *keys = std::move(moved);
    // Assigning into a moved-from object makes it usable again. It also puts real words back in
    // storage, without which the wipe check below would prove nothing.
    ASSERT_TRUE(keys->valid());
    EXPECT_EQ(std::memcmp(keys->data(), words, sizeof words), 0);
    // Placement new has no matching delete, so the destructor is called by hand, and only once.
    keys->~round_keys();
    // The storage is still this test's: the destructor left zeros where the
    // words were (read as volatile, since the object's life has ended).
    const volatile unsigned char* left = storage;
    std::size_t nonzero = 0;
    // Reads the first 128 bytes of storage, which relies on the words lying at the very start of
    // the object.
    for (std::size_t i = 0; i < sizeof words; ++i) nonzero += left[i] != 0;
    EXPECT_EQ(nonzero, 0u);
}

TEST(FernixHpp, KeyFileAndFileCallsRoundTrip) {
    TempDir dir;
    const std::string key_path = dir.File("userkey");
    // The file does not exist yet, so this read creates it and reports so; the second read must
    // find the same key.
    const fernix::user_key created = fernix::read_user_key(key_path);
    EXPECT_TRUE(created.created);
    const fernix::user_key read = fernix::read_user_key(key_path);
    EXPECT_FALSE(read.created);
    EXPECT_EQ(read.value, created.value);

    fernix::write_user_key(kKey, key_path);
    EXPECT_EQ(fernix::read_user_key(key_path).value, kKey);

    dir.Write("plain", "HDRbody bytes");
    // The 3 skips the HDR header, leaving the 10 bytes of the body to be padded to one block. The
    // output is therefore 3 + 16 = 19 bytes.
    fernix::encrypt_file(dir.File("plain"), dir.File("plain.enc"), key_path, 3);
    const std::string cipher = dir.Read("plain.enc");
    ASSERT_EQ(cipher.size(), 3u + 16u);
    const fernix::round_keys keys(kKey);
    // The body in the file must equal a plain buffer encryption of the same bytes, with no
    // chaining and nothing added.
    EXPECT_EQ(fernix::encrypt(std::string("body bytes"), keys), Bytes(cipher.begin() + 3, cipher.end()));
    fernix::decrypt_file(dir.File("plain.enc"), dir.File("plain.dec"), key_path, 3);
    // The file does not record the original length, so the 19 bytes come back as the 13 original
    // ones and 6 zeros of padding.
    EXPECT_EQ(dir.Read("plain.dec"), std::string("HDRbody bytes") + std::string(6, '\0'));
}

TEST(FernixHpp, FailuresNameTheFunctionAndTheVisibleCause) {
    TempDir dir;
    dir.Write("plain", "body");
    dir.Write("short.key", "12345");
    // Creates a good key file, so the cases that name it can fail only for the cause they are
    // about.
    fernix::read_user_key(dir.File("userkey"));
    const auto at = [&dir](const char* name) { return dir.File(name); };
    const auto q = [](const std::string& path) { return "'" + path + "'"; };
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* function;
        std::string cause;
    };
    const Case cases[] = {
        {"input missing", [&] { fernix::encrypt_file(at("missing"), at("out"), at("userkey")); }, "SeedEncryptFile",
         "the input " + q(at("missing")) + " does not exist"},
        {"key file too short", [&] { fernix::decrypt_file(at("plain"), at("out"), at("short.key")); },
         "SeedDecryptFile", "the key file " + q(at("short.key")) + " is too short: 5 bytes, a key file holds 16"},
        {"output directory missing", [&] { fernix::encrypt_file(at("plain"), at("nodir/out"), at("userkey")); },
         "SeedEncryptFile", "the directory " + q(at("nodir")) + " of the output " + q(at("nodir/out")) +
                                " does not exist"},
        {"key file in a missing directory", [&] { fernix::read_user_key(at("nodir/k")); }, "SeedReadUserKey",
         "the directory " + q(at("nodir")) + " of the key file " + q(at("nodir/k")) + " does not exist"},
        {"key file written over a directory", [&] { fernix::write_user_key(kKey, dir.path().string()); },
         "SeedWriteUserKey", "the key file " + q(dir.path().string()) + " is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const fernix::error& error) {
            EXPECT_EQ(error.function(), c.function);
            EXPECT_EQ(error.cause(), c.cause);
            const std::string what = error.what();
            // rfind with position 0 can match only at the start, so this tests that the message
            // begins with the function's name.
            EXPECT_EQ(what.rfind(c.function, 0), 0u) << what;
            EXPECT_NE(what.find(c.cause), std::string::npos) << what;
        }
    }
    EXPECT_EQ(dir.Read("out"), "");
}

// The C string would end at the zero byte and name another file.
TEST(FernixHpp, PathsWithAZeroByteAreRefusedBeforeAnyCall) {
    TempDir dir;
    dir.Write("plain", "body");
    fernix::read_user_key(dir.File("userkey"));
    const std::string victim = dir.File("victim");
    dir.Write("victim", "keep me");
    // The zero is added as a one-character string because a literal would end at it. Cut at that
    // byte, the path is exactly that of victim.
    const std::string zero = victim + std::string(1, '\0') + ".x";
    const std::string plain = dir.File("plain");
    const std::string key = dir.File("userkey");
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"read_user_key path", [&] { fernix::read_user_key(zero); }},
        {"write_user_key path", [&] { fernix::write_user_key(kKey, zero); }},
        {"encrypt_file input", [&] { fernix::encrypt_file(zero, plain + ".enc", key); }},
        {"encrypt_file output", [&] { fernix::encrypt_file(plain, zero, key); }},
        {"encrypt_file key path", [&] { fernix::encrypt_file(plain, plain + ".enc", zero); }},
        {"decrypt_file input", [&] { fernix::decrypt_file(zero, plain + ".dec", key); }},
        {"decrypt_file output", [&] { fernix::decrypt_file(plain, zero, key); }},
        {"decrypt_file key path", [&] { fernix::decrypt_file(plain, plain + ".dec", zero); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(call(), std::invalid_argument);
        // Checked after each call, so the trace names the call that touched the file.
        EXPECT_EQ(dir.Read("victim"), "keep me");
    }
    // The cases with a bad key path name a good output, so these checks show that nothing was
    // written before the refusal.
    EXPECT_EQ(dir.Read("plain.enc"), "");
    EXPECT_EQ(dir.Read("plain.dec"), "");
}

class FernixHppSend : public ::testing::Test {
protected:
    // The certificates are written into dir_, so dir_ must stay declared before pki_. server_
    // comes last and is destroyed first, while the directory still exists.
    FernixHppSend()
        : pki_(fernix::devtools::WriteTestPki(dir_.path().string(), "127.0.0.1", "127.0.0.2",
                                              fernix::devtools::KeyAlgorithm::kEcP256,
                                              fernix::devtools::PkiFiles::kDeployment)) {}

    // The new server is built before the old one is released, so both exist for a moment.
    void Serve(std::optional<std::string> reply) {
        fernix::devtools::ServerOptions options = fernix::devtools::OptionsFor(pki_);
        options.reply_text = std::move(reply);
        server_ = std::make_unique<fernix::devtools::DevServer>(std::move(options));
    }
    // Call only after Serve: server_ is null until then, and a port read earlier may belong to a
    // server that has been replaced.
    std::int32_t port() const { return server_->port(); }

    TempDir dir_{true};
    fernix::devtools::TestPki pki_;
    std::unique_ptr<fernix::devtools::DevServer> server_;
};

TEST_F(FernixHppSend, TheReplyIsItsTextAsTheOtherBindingsGiveIt) {
    // 14 bytes fill the frame's block exactly: no 0x03 follows them.
    for (const std::string reply : {"APPROVED", "FOURTEEN BYTES", ""}) {
        SCOPED_TRACE(reply);
        Serve(reply);
        EXPECT_EQ(fernix::send("127.0.0.1", port(), "PAY 5.00"), reply);
        EXPECT_EQ(fernix::send("127.0.0.1", port(), Bytes{'P', 'A', 'Y'}), Bytes(reply.begin(), reply.end()));
    }
}

TEST_F(FernixHppSend, FailuresThrowTheCodeAndZeroBytesAreRefused) {
    Serve(std::nullopt);
    // The table calls port() while it is being built, so Serve has to come first.
    const struct {
        const char* name;
        std::int32_t port;
        std::string text;
        std::int32_t code;
    } cases[] = {
        {"nobody listening", 1, "x", -1},
        {"text over 200 bytes", port(), std::string(201, 'x'), -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            fernix::send("127.0.0.1", c.port, c.text);
            ADD_FAILURE() << "no send_error";
        } catch (const fernix::send_error& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.function(), "FernixSend");
            EXPECT_EQ(error.cause(), fernix::send_error::meaning(c.code));
        }
    }
    // The explicit length keeps the zero and the b; without it the string would be just "a".
    EXPECT_THROW(fernix::send("127.0.0.1", port(), std::string("a\0b", 3)), std::invalid_argument);
    EXPECT_THROW(fernix::send("127.0.0.1", port(), Bytes{'a', 0, 'b'}), std::invalid_argument);
    // Ten characters: the nine of the address and the zero byte after them.
    EXPECT_THROW(fernix::send(std::string("127.0.0.1\0", 10), port(), "x"), std::invalid_argument);
    // Neither the text that is too long nor the ones with zero bytes got as far as a connection.
    // The case on port 1 never aimed at this server.
    EXPECT_EQ(server_->ConnectionCount(), 0u);
}

}  // namespace
