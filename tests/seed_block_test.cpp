// The block cipher: G tables, key schedule, the block functions in both
// forms and their relation to standard SEED.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fernix.h"
#include "seed/seed_block.hpp"
#include "seed/seed_gtables.hpp"
#include "support/kernel_paths.hpp"
#include "support/seed_test_util.hpp"
#include "support/standard_seed.hpp"

namespace fernix::test {
namespace {

// The copy takes the smaller of the two sizes, so input of the wrong length fails the expectation
// yet never runs past either array: a long one is cut, a short one leaves zeros at the end. A
// function that returns a value can't use ASSERT_EQ, hence the copy has to cope by itself.
Block ToBlock(const Bytes& b) {
    Block out{};
    EXPECT_EQ(b.size(), out.size());
    std::copy_n(b.begin(), std::min(b.size(), out.size()), out.begin());
    return out;
}

// One vector of the published standard: key, plaintext, the standard's
// ciphertext and the round keys.
struct RfcVector {
    std::string name;
    Block key{};
    Block plaintext{};
    Block standard_ciphertext{};
    RoundKeys round_keys{};
};

// Reads the file line by line, steered by the first word. "Vector" opens a new entry and the other
// keywords fill the latest one. A line without a keyword counts as a row of round keys only after
// "Round" has set the word count to 0, and only until that count reaches 32.
std::vector<RfcVector> LoadRfcVectors() {
    const std::string path = std::string(FERNIX_TEST_DATA_DIR) + "/seed_rfc4269_vectors.txt";
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot open " << path;
    std::vector<RfcVector> vectors;
    std::string line;
    // Doubles as the index of the next round key to store. 32 means no row is expected, so stray
    // lines between sections are passed over.
    std::size_t words = 32;  // round-key words still to read for the current vector
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first, value;
        fields >> first >> value;
        if (first == "Vector") {
            vectors.push_back({line, {}, {}, {}, {}});
            words = 32;
        } else if (vectors.empty()) {
            // The branches below write to vectors.back(), which needs at least one entry.
            continue;  // the file's preamble
        } else if (first == "Key") {
            vectors.back().key = ToBlock(FromHex(value));
        } else if (first == "Plaintext") {
            vectors.back().plaintext = ToBlock(FromHex(value));
        } else if (first == "Ciphertext") {
            vectors.back().standard_ciphertext = ToBlock(FromHex(value));
        } else if (first == "Round") {
            words = 0;
        } else if (words < 32 && !first.empty()) {
            // The line is parsed afresh because `fields` has already consumed its first two words.
            std::istringstream row(line);
            std::string word;
            // The bound stops a long row from writing past the 32 round keys. Text that isn't
            // hexadecimal makes std::stoul throw.
            while (row >> word && words < 32) {
                vectors.back().round_keys[words++] = static_cast<std::uint32_t>(std::stoul(word, nullptr, 16));
            }
        }
    }
    // A file without any vector passes here too, as the count starts at 32; the assertion on four
    // vectors in the published round-key test catches that case.
    EXPECT_EQ(words, 32u) << "last vector's round keys incomplete";
    return vectors;
}

// The file is read once, on the first call, and later calls share the list. A failed expectation
// while loading is therefore reported under whichever test asks first.
const std::vector<RfcVector>& RfcVectors() {
    static const std::vector<RfcVector> vectors = LoadRfcVectors();
    return vectors;
}

// The block function works in place, so the by-value parameter serves as its buffer and the
// caller's block keeps its contents for later comparisons.
Block EncryptBytes(Block b, const RoundKeys& rk) {
    SeedEncryptBlock(b.data(), rk.data());
    return b;
}

Block DecryptBytes(Block b, const RoundKeys& rk) {
    SeedDecryptBlock(b.data(), rk.data());
    return b;
}

std::array<std::uint32_t, 4> ToWords(const Block& b) {
    std::array<std::uint32_t, 4> w;
    for (int i = 0; i < 4; ++i) {
        // Big-endian: bytes 01 02 03 04 become 0x01020304. Widening to 32 unsigned bits before the
        // shift keeps a top byte of 0x80 or more from overflowing a signed int.
        w[i] = std::uint32_t{b[4 * i]} << 24 | std::uint32_t{b[4 * i + 1]} << 16 |
               std::uint32_t{b[4 * i + 2]} << 8 | b[4 * i + 3];
    }
    return w;
}

TEST(SeedGTables, FirstEntriesOfTheLowByteTable) {
    EXPECT_EQ(seed::kG0[0], 0x2989A1A8u);
    EXPECT_EQ(seed::kG0[1], 0x05858184u);
    EXPECT_EQ(seed::kG0[2], 0x16C6D2D4u);
}

TEST(SeedGTables, TableLookupEqualsGFromTheSBoxes) {
    // Every entry of every table, one byte position at a time, then mixed words.
    for (std::uint32_t x = 0; x < 256; ++x) {
        // The other three bytes stay zero, so a wrong entry is pinned to one value and position: x
        // = 0x12 at shift 16 looks up 0x00120000.
        for (int shift = 0; shift < 32; shift += 8) {
            ASSERT_EQ(seed::G(x << shift), StandardG(x << shift)) << "byte " << x << " at bit " << shift;
        }
    }
    TestRandom random;
    for (int i = 0; i < 1000; ++i) {
        const Block b = random.TakeBlock();
        const std::uint32_t x = ToWords(b)[0];
        ASSERT_EQ(seed::G(x), StandardG(x)) << std::hex << x;
    }
}

// The key schedule runs on the active path: every path meets the vectors.
using SeedKeySchedule = OnEveryKernelPath;

// RFC 4269's key schedule written plainly, over the test's own G.
RoundKeys RfcSchedule(const Block& key) {
    auto word = [&key](int i) {
        return std::uint32_t{key[4 * i]} << 24 | std::uint32_t{key[4 * i + 1]} << 16 |
               std::uint32_t{key[4 * i + 2]} << 8 | key[4 * i + 3];
    };
    std::uint32_t a = word(0), b = word(1), c = word(2), d = word(3), kc = 0x9E3779B9u;
    RoundKeys rk{};
    for (int i = 0; i < 16; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which the schedule relies on. With an all-zero
        // key, round 0 passes 0x61C88647 to G here and 0x9E3779B9 on the next line.
        rk[2 * i] = StandardG(a + c - kc);
        rk[2 * i + 1] = StandardG(b - d + kc);
        if (i % 2 == 0) {  // A||B right by 8
            // The old A is kept because B still needs its low byte. A = 0x11223344 and B =
            // 0x55667788 turn into 0x88112233 and 0x44556677.
            const std::uint32_t t = a;
            a = a >> 8 | b << 24;
            b = b >> 8 | t << 24;
        } else {  // C||D left by 8
            // Here D needs the old C's top byte: C = 0x11223344 and D = 0x55667788 turn into
            // 0x22334455 and 0x66778811.
            const std::uint32_t t = c;
            c = c << 8 | d >> 24;
            d = d << 8 | t >> 24;
        }
        // Rotates left by one bit, so 0x9E3779B9 is followed by 0x3C6EF373.
        kc = kc << 1 | kc >> 31;
    }
    return rk;
}

TEST_P(SeedKeySchedule, RandomKeysGiveTheRfcSchedule) {
    TestRandom random(26);
    for (int i = 0; i < 300; ++i) {
        const Block key = random.TakeBlock();
        RoundKeys rk{};
        SeedEncRoundKey(rk.data(), key.data());
        ASSERT_EQ(rk, RfcSchedule(key)) << "key " << i;
    }
}

TEST_P(SeedKeySchedule, ZeroKeyFirstRoundWords) {
    const RoundKeys rk = MakeRoundKeys(Block{});
    EXPECT_EQ(rk[0], 0x7C8F8C7Eu);
    EXPECT_EQ(rk[1], 0xC737A22Cu);
}

TEST_P(SeedKeySchedule, PublishedRoundKeysAndNothingOutsideTheArray) {
    // Without this stop, an empty list would skip the loop and the test would pass having checked
    // nothing.
    ASSERT_EQ(RfcVectors().size(), 4u);
    for (const RfcVector& v : RfcVectors()) {
        SCOPED_TRACE(v.name);
        // 32 round keys with one guard word on either side; the schedule is handed the address of
        // the second word.
        std::array<std::uint32_t, 34> area;
        area.fill(0xA5A5A5A5u);
        const Block key_before = v.key;
        // The return value is part of the contract: the pointer to the round keys that was passed
        // in.
        EXPECT_EQ(SeedEncRoundKey(area.data() + 1, v.key.data()), area.data() + 1);
        EXPECT_TRUE(std::equal(v.round_keys.begin(), v.round_keys.end(), area.begin() + 1));
        EXPECT_EQ(area.front(), 0xA5A5A5A5u);
        EXPECT_EQ(area.back(), 0xA5A5A5A5u);
        EXPECT_EQ(v.key, key_before);
    }
}

TEST(SeedStandardRelation, TestStandardSeedGivesPublishedCiphertexts) {
    // Guards the reference the relation test leans on.
    for (const RfcVector& v : RfcVectors()) {
        SCOPED_TRACE(v.name);
        // The round keys come from the file, not from the library's schedule, so a failure points
        // at the reference cipher or the data.
        EXPECT_EQ(StandardSeedEncrypt(v.plaintext, v.round_keys), v.standard_ciphertext);
        EXPECT_EQ(StandardSeedDecrypt(v.standard_ciphertext, v.round_keys), v.plaintext);
    }
}

// Known answers of this library's transform, run on every kernel path.
struct KnownAnswer {
    Block key, plaintext, ciphertext;
};

// The first two answers are fixed bytes that don't depend on the reference cipher; the rest are
// computed from it.
std::vector<KnownAnswer> KnownAnswers() {
    std::vector<KnownAnswer> answers = {
        {ToBlock(FromHex("00000000000000000000000000000000")),
         ToBlock(FromHex("000102030405060708090A0B0C0D0E0F")),
         ToBlock(FromHex("213FE169FF413714599D24D4936328B0"))},
        {ToBlock(FromHex("000102030405060708090A0B0C0D0E0F")),
         ToBlock(FromHex("00000000000000000000000000000000")),
         ToBlock(FromHex("5AC6F3E10466B1E0C3C2C3A39EE80A87"))},
    };
    // The published vectors, with the ciphertext the relation to the
    // standard demands; none may be the standard's own.
    for (const RfcVector& v : RfcVectors()) {
        // The last argument picks the direction: false encrypts, true decrypts.
        const Block expected = VariantByStandard(v.plaintext, v.round_keys, false);
        EXPECT_NE(expected, v.standard_ciphertext) << v.name;
        answers.push_back({v.key, v.plaintext, expected});
    }
    return answers;
}

using SeedBlockVectors = OnEveryKernelPath;

TEST_P(SeedBlockVectors, BlockFunctionsInBothForms) {
    for (const KnownAnswer& a : KnownAnswers()) {
        // Derived from the key by the library, while the expected ciphertexts of the published
        // vectors used the file's round keys, so both sets must agree.
        const RoundKeys rk = MakeRoundKeys(a.key);
        EXPECT_EQ(EncryptBytes(a.plaintext, rk), a.ciphertext);
        EXPECT_EQ(DecryptBytes(a.ciphertext, rk), a.plaintext);
        auto words = ToWords(a.plaintext);
        SeedEncryptBlockWords(words.data(), rk.data());
        EXPECT_EQ(words, ToWords(a.ciphertext));
        // Works on the words the encryption just left, so a wrong ciphertext above makes this
        // round trip suspect as well.
        SeedDecryptBlockWords(words.data(), rk.data());
        EXPECT_EQ(words, ToWords(a.plaintext));
    }
}

TEST_P(SeedBlockVectors, RelationToTheStandardOnRandomKeysAndBlocks) {
    TestRandom random;
    for (int i = 0; i < 200; ++i) {
        const RoundKeys rk = MakeRoundKeys(random.TakeBlock());
        const Block p = random.TakeBlock();
        ASSERT_EQ(EncryptBytes(p, rk), VariantByStandard(p, rk, false));
        // The plaintext is decrypted as it stands; any 16 bytes are valid input to either
        // direction.
        ASSERT_EQ(DecryptBytes(p, rk), VariantByStandard(p, rk, true));
    }
}

TEST_P(SeedBlockVectors, RoundTripAndByteFormEqualsWordForm) {
    TestRandom random;
    for (int i = 0; i < 500; ++i) {
        const RoundKeys rk = MakeRoundKeys(random.TakeBlock());
        const Block p = random.TakeBlock();
        const Block c = EncryptBytes(p, rk);
        ASSERT_EQ(DecryptBytes(c, rk), p);
        auto words = ToWords(p);
        SeedEncryptBlockWords(words.data(), rk.data());
        ASSERT_EQ(words, ToWords(c));
        // Decryption of an arbitrary block, not only of a ciphertext.
        auto other = ToWords(p);
        SeedDecryptBlockWords(other.data(), rk.data());
        ASSERT_EQ(other, ToWords(DecryptBytes(p, rk)));
    }
}

// TEST_P bodies run only through an instantiation of their suite, so a new suite alias needs its
// own line here.
INSTANTIATE_ON_KERNEL_PATHS(SeedBlockVectors);
INSTANTIATE_ON_KERNEL_PATHS(SeedKeySchedule);

}  // namespace
}  // namespace fernix::test
