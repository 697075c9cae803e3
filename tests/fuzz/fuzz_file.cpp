// The file functions' round trip with any header length: encrypting and
// decrypting again gives the plain file and 0 to 15 zero bytes, the clear
// header passes unchanged, the sizes follow the header and block rules, and
// decrypting a file that was never encrypted still reports 1 and drops its
// trailing partial block. Input: two bytes of signed header length (or, when
// the flag byte's low bit is set, four), 16 key bytes, one flag byte, the
// plain file.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fernix.h"
#include "fuzz_scratch.hpp"

namespace fs = std::filesystem;
using fernix::fuzz::Require;

namespace {

constexpr std::int64_t kBlock = 16;

struct Paths {
    std::string plain, encrypted, decrypted, foreign, key;
};

const Paths& Scratch() {
    static const Paths paths = [] {
        const fs::path dir = fernix::fuzz::ScratchDirectory("fernix-fuzz-file");
        return Paths{(dir / "plain").string(), (dir / "encrypted").string(), (dir / "decrypted").string(),
                     (dir / "foreign").string(), (dir / "key").string()};
    }();
    return paths;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::int64_t RoundedUp(std::int64_t n) { return (n + kBlock - 1) / kBlock * kBlock; }
std::int64_t RoundedDown(std::int64_t n) { return n / kBlock * kBlock; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 19) return 0;
    FuzzedDataProvider provider(data, size);
    const std::int16_t short_header = provider.ConsumeIntegral<std::int16_t>();
    unsigned char key[16];
    provider.ConsumeData(key, sizeof key);
    const unsigned char flags = provider.ConsumeIntegral<unsigned char>();
    const std::int32_t header =
        (flags & 1) != 0 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(short_header) << 16 | flags)
                         : short_header;
    const std::string plain = provider.ConsumeRemainingBytesAsString();

    const Paths& p = Scratch();
    std::ofstream(p.plain, std::ios::binary | std::ios::trunc) << plain;
    Require(SeedWriteUserKey(p.key.c_str(), key) == 1, "SeedWriteUserKey");

    const std::int64_t n = static_cast<std::int64_t>(plain.size());
    const std::int64_t clear = std::min<std::int64_t>(std::max<std::int32_t>(header, 0), n);

    Require(SeedEncryptFile(p.plain.c_str(), p.encrypted.c_str(), p.key.c_str(), header) == 1, "SeedEncryptFile");
    const std::string encrypted = Read(p.encrypted);
    Require(static_cast<std::int64_t>(encrypted.size()) == clear + RoundedUp(n - clear), "encrypted size");
    Require(encrypted.compare(0, static_cast<std::size_t>(clear), plain, 0, static_cast<std::size_t>(clear)) == 0,
            "clear header");

    Require(SeedDecryptFile(p.encrypted.c_str(), p.decrypted.c_str(), p.key.c_str(), header) == 1,
            "SeedDecryptFile");
    std::string expected = plain;
    expected.resize(encrypted.size(), '\0');
    Require(Read(p.decrypted) == expected, "round trip");

    // A file that was never encrypted decrypts too: nothing can tell.
    Require(SeedDecryptFile(p.plain.c_str(), p.foreign.c_str(), p.key.c_str(), header) == 1, "foreign file");
    const std::string foreign = Read(p.foreign);
    Require(static_cast<std::int64_t>(foreign.size()) == clear + RoundedDown(n - clear), "foreign size");
    Require(foreign.compare(0, static_cast<std::size_t>(clear), plain, 0, static_cast<std::size_t>(clear)) == 0,
            "foreign header");
    return 0;
}
