// The built shared library itself, loaded as a host loads it: every other
// test program and the tool link the static archive, so this is where the
// exported functions are driven through the file that hosts ship.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fernix.h"
#include "support/exchange_fixture.hpp"
#include "support/loaded_library.hpp"
#include "support/seed_test_util.hpp"

namespace fernix::test {
namespace {

struct Exports {
    decltype(&::SeedEncRoundKey) round_keys = nullptr;
    decltype(&::SeedEncrypt) encrypt = nullptr;
    decltype(&::SeedDecrypt) decrypt = nullptr;
    decltype(&::SeedCBCEncrypt) cbc_encrypt = nullptr;
    decltype(&::SeedCBCDecrypt) cbc_decrypt = nullptr;
    decltype(&::FernixSend) send = nullptr;
};

Exports Find(const LoadedLibrary& library) {
    Exports e;
    e.round_keys = library.Find<decltype(e.round_keys)>("SeedEncRoundKey");
    e.encrypt = library.Find<decltype(e.encrypt)>("SeedEncrypt");
    e.decrypt = library.Find<decltype(e.decrypt)>("SeedDecrypt");
    e.cbc_encrypt = library.Find<decltype(e.cbc_encrypt)>("SeedCBCEncrypt");
    e.cbc_decrypt = library.Find<decltype(e.cbc_decrypt)>("SeedCBCDecrypt");
    e.send = library.Find<decltype(e.send)>("FernixSend");
    return e;
}

// Lengths that reach the single-block path, the multi-block kernels and a
// partial last block; the archive's results are checked against the
// reference cipher elsewhere.
TEST(SharedLibraryTest, BufferFunctionsGiveTheArchivesBytes) {
    const LoadedLibrary library(FERNIX_LIBRARY_FILE);
    ASSERT_EQ(library.error(), "");
    const Exports e = Find(library);
    ASSERT_TRUE(e.round_keys && e.encrypt && e.decrypt && e.cbc_encrypt && e.cbc_decrypt);

    TestRandom random;
    const Bytes key = random.Take(16);
    const Bytes iv = random.Take(16);
    std::uint32_t loaded_keys[32];
    std::uint32_t archive_keys[32];
    ASSERT_EQ(e.round_keys(loaded_keys, key.data()), loaded_keys);
    SeedEncRoundKey(archive_keys, key.data());
    ASSERT_EQ(std::vector<std::uint32_t>(loaded_keys, loaded_keys + 32),
              std::vector<std::uint32_t>(archive_keys, archive_keys + 32));

    for (const std::size_t length : {std::size_t{1}, std::size_t{16}, std::size_t{47}, std::size_t{48},
                                     std::size_t{1000}, std::size_t{4101}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const Bytes plain = random.Take(length);
        const auto n = static_cast<int32_t>(length);
        const std::size_t rounded = (length + 15) / 16 * 16;
        Bytes loaded(rounded), archive(rounded), back(rounded);

        ASSERT_EQ(e.encrypt(plain.data(), loaded.data(), n, loaded_keys), static_cast<int32_t>(rounded));
        SeedEncrypt(plain.data(), archive.data(), n, archive_keys);
        EXPECT_EQ(loaded, archive);
        ASSERT_EQ(e.decrypt(loaded.data(), back.data(), static_cast<int32_t>(rounded), loaded_keys),
                  static_cast<int32_t>(rounded));
        EXPECT_EQ(back, ZeroPadded(plain));

        ASSERT_EQ(e.cbc_encrypt(plain.data(), loaded.data(), n, loaded_keys, iv.data()), static_cast<int32_t>(rounded));
        SeedCBCEncrypt(plain.data(), archive.data(), n, archive_keys, iv.data());
        EXPECT_EQ(loaded, archive);
        ASSERT_EQ(e.cbc_decrypt(loaded.data(), back.data(), static_cast<int32_t>(rounded), loaded_keys, iv.data()),
                  static_cast<int32_t>(rounded));
        EXPECT_EQ(back, ZeroPadded(plain));
    }
}

using SharedLibraryExchangeTest = ExchangeFixture;

// One whole exchange through the loaded library: its own context, caches
// and log, none of the archive's.
TEST_F(SharedLibraryExchangeTest, RunsAnExchangeAndLogsIt) {
    StartServer();
    const LoadedLibrary library(FERNIX_LIBRARY_FILE);
    ASSERT_EQ(library.error(), "");
    const Exports e = Find(library);
    ASSERT_NE(e.send, nullptr);
    char reply[257] = {};
    ASSERT_EQ(e.send("127.0.0.1", port(), "through the library", reply), 0);
    EXPECT_EQ(std::string(reply), "through the library\x03");
    const auto records = server().Exchanges();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].request_text, "through the library");
    const std::vector<LogLine> lines = ReadLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), Line("FernixSend", "Close OK"));
}

}  // namespace
}  // namespace fernix::test
