// File encryption behind a clear header: the bytes made, checked against the
// buffer operations on the same body, and what every failure leaves on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "fernix.h"
#include "keyfile/keyfile_internal.hpp"
#include "keyfile/output_conflict.hpp"
#include "platform/files.hpp"
#include "support/child_process.hpp"
#include "support/file_cipher_expect.hpp"
#include "support/file_metadata.hpp"
#include "support/file_rights.hpp"
#include "support/interrupted_pipe.hpp"
#include "support/kernel_paths.hpp"
#include "support/output_checks.hpp"
#include "support/seed_test_util.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace fernix::test;

namespace {

using FileOperation = int32_t(FERNIX_CALL*)(const char*, const char*, const char*, int32_t);

// Lists names at the top level alone, so a file inside a subdirectory does not show up. A set
// makes the comparison independent of the order in which the directory hands out its entries, and
// comparing whole sets also catches a temporary file left behind, not just a missing or extra
// output.
std::set<std::string> Entries(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    return names;
}

// Shared by the tests that write their own key file. Its 16 bytes match the size that the tests
// below expect of a key file made by encryption.
const std::string kKey = RandomText(16, 99);
// The long cases are written relative to this size so that they keep straddling a piece's edge if
// it changes. Their expected lengths hold while it is a multiple of 16: a body of kBodyPiece - 3
// bytes must round up to exactly kBodyPiece.
constexpr std::size_t kBodyPiece = fernix::keyfile::kBodyPieceSize;

// Every case runs on each kernel path: the body goes through the multi-block
// kernels in batches.
class FileCipherBytes : public OnEveryKernelPath {};

TEST_P(FileCipherBytes, MatchTheBufferOperationsAndDecryptToThePlainFileWithZeroBytes) {
    // The expected size is the header plus the body rounded up to whole 16-byte blocks. For header
    // 300 and 707 bytes the body is 407 bytes, which takes 26 blocks or 416 bytes, so 716 in
    // total. A negative header counts as 0, so -1 with 33 bytes gives 48. A header that reaches or
    // passes the end leaves no body, and the size stays as it was.
    const struct {
        int32_t header;
        std::size_t length;
        std::size_t encrypted_length;
    } cases[] = {
        {300, 707, 716},  // header in chunks of 256 and 44, 26 blocks
        {0, 0, 0},        {0, 1, 16},     {0, 16, 16},    {0, 17, 32},    {0, 32, 32},
        {-1, 33, 48},     {INT32_MIN, 20, 32},
        {10, 10, 10},     // header the whole file: a copy
        {50, 10, 10},     // header longer than the file: a copy
        {256, 273, 288},  {257, 600, 609},
        {3, 3 + 16 * 40 + 5, 3 + 16 * 41},  // several full buffers of blocks, then a partial block
        {5, 40012, 40021},  // many kernel chunks, within one piece
        // Bodies of more than one piece: the partial block in the last one, a
        // last piece that the zero completion fills, an end on a piece's edge.
        {5, 5 + 2 * kBodyPiece + 37, 5 + 2 * kBodyPiece + 48},
        {7, 7 + kBodyPiece - 3, 7 + kBodyPiece},
        {0, 2 * kBodyPiece, 2 * kBodyPiece},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("header " + std::to_string(c.header) + ", " + std::to_string(c.length) + " bytes");
        TempDir dir;
        const std::string plain = RandomText(c.length);
        dir.Write("plain", plain);
        dir.Write("key", kKey);
        const std::string key = dir.File("key");

        ASSERT_EQ(SeedEncryptFile(dir.File("plain").c_str(), dir.File("enc").c_str(), key.c_str(), c.header), 1);
        const std::string encrypted = dir.Read("enc");
        // The size is checked against the table as well as through the next comparison, so a
        // rounding mistake shared by the file and buffer routes would still show.
        EXPECT_EQ(encrypted.size(), c.encrypted_length);
        EXPECT_EQ(encrypted, EncryptedLikeBuffers(plain, c.header, kKey));

        ASSERT_EQ(SeedDecryptFile(dir.File("enc").c_str(), dir.File("dec").c_str(), key.c_str(), c.header), 1);
        // The encrypted file does not record the plain length, so decryption cannot cut off the
        // zero completion. With header 300 and 707 bytes, the result is the plain text followed by
        // 716 - 707 = 9 zero bytes. A caller that needs the exact length has to keep it elsewhere.
        const std::string padded = plain + std::string(c.encrypted_length - c.length, '\0');
        EXPECT_EQ(dir.Read("dec"), padded);
        EXPECT_EQ(dir.Read("plain"), plain);
        EXPECT_EQ(dir.Read("key"), kKey);
    }
}

TEST_P(FileCipherBytes, DecryptionDropsATrailingPartialBlock) {
    // With a 7-byte header, 15 bytes leave a body of 8, less than one block, so the header alone
    // comes out. 40 bytes leave 33, of which 32 are kept, giving 39. The last length puts 9 stray
    // bytes in a piece of their own after a full one, giving 7 + kBodyPiece.
    for (std::size_t length : {std::size_t{15}, std::size_t{40}, std::size_t{16 * 20 + 9}, 7 + kBodyPiece + 9}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        TempDir dir;
        const std::string file = RandomText(length, 3);
        dir.Write("enc", file);
        dir.Write("key", kKey);
        ASSERT_EQ(SeedDecryptFile(dir.File("enc").c_str(), dir.File("dec").c_str(), dir.File("key").c_str(), 7), 1);
        const std::string decrypted = dir.Read("dec");
        // Integer division drops the remainder before the multiplication: for 329 bytes, (329 - 7)
        // / 16 * 16 is 320, and 327 bytes are expected. The call still returns 1, so a shortened
        // file is not reported as an error.
        EXPECT_EQ(decrypted.size(), 7 + (length - 7) / 16 * 16);
        EXPECT_EQ(decrypted, DecryptedLikeBuffers(file, 7, kKey));
    }
}

INSTANTIATE_ON_KERNEL_PATHS(FileCipherBytes);

// Blocks are encrypted independently of their position and of their neighbours, so repeated plain
// blocks stay visible as repeats. Any chaining between blocks would change the file format and
// fail here.
TEST(FileCipher, EqualBlocksOfBodyGiveEqualEncryptedBlocks) {
    TempDir dir;
    const std::string block = RandomText(16, 5);
    dir.Write("plain", "hdr" + block + block);
    dir.Write("key", kKey);
    ASSERT_EQ(SeedEncryptFile(dir.File("plain").c_str(), dir.File("enc").c_str(), dir.File("key").c_str(), 3), 1);
    const std::string encrypted = dir.Read("enc");
    ASSERT_EQ(encrypted.size(), 35u);
    // The body starts after the 3 header bytes, so its two blocks lie at offsets 3 and 19, and the
    // file is 3 + 32 = 35 bytes long.
    EXPECT_EQ(encrypted.substr(3, 16), encrypted.substr(19, 16));
    // Without this check a plain copy of the body would pass too, since the two input blocks are
    // equal already.
    EXPECT_NE(encrypted.substr(3, 16), block);
}

// The header length is not stored in the file, so a wrong one goes unnoticed and the call still
// returns 1. Here the two lengths differ by 16, so the later blocks line up again. What comes out
// different is bytes 4 to 19, which were left clear by encryption but are run through decryption.
TEST(FileCipher, AnotherHeaderLengthOnDecryptionGivesOtherBytes) {
    TempDir dir;
    const std::string plain = RandomText(100);
    dir.Write("plain", plain);
    dir.Write("key", kKey);
    const std::string key = dir.File("key");
    ASSERT_EQ(SeedEncryptFile(dir.File("plain").c_str(), dir.File("enc").c_str(), key.c_str(), 20), 1);
    ASSERT_EQ(SeedDecryptFile(dir.File("enc").c_str(), dir.File("dec").c_str(), key.c_str(), 4), 1);
    const std::string decrypted = dir.Read("dec");
    ASSERT_EQ(decrypted.size(), 100u);  // 4 clear bytes and 6 blocks
    EXPECT_EQ(decrypted.substr(0, 4), plain.substr(0, 4));
    EXPECT_NE(decrypted, plain);
}

TEST(FileCipher, NullKeyPathUsesUserkeyInTheCurrentDirectory) {
    // The default key name is relative, so the test has to run inside its own directory, or the
    // key file would land wherever the test program was started.
    TempDir dir(/*enter=*/true);
    const std::string plain = RandomText(50);
    dir.Write("plain", plain);
    ASSERT_EQ(SeedEncryptFile("plain", "enc", nullptr, 8), 1);
    // The key did not exist before the encryption, so it is read back from the file that call
    // made. The decryption below must then find and use the same file: the 42 body bytes became
    // 48, hence the 6 zero bytes at the end.
    const std::string key = dir.Read("userkey");
    ASSERT_EQ(key.size(), 16u);
    EXPECT_EQ(dir.Read("enc"), EncryptedLikeBuffers(plain, 8, key));
    ASSERT_EQ(SeedDecryptFile("enc", "dec", nullptr, 8), 1);
    EXPECT_EQ(dir.Read("dec"), plain + std::string(6, '\0'));
}

// A key made a moment ago cannot decrypt anything: refused before any file
// is opened for writing, whether the key path is given or the default.
TEST(FileCipher, DecryptionWithAnAbsentKeyFileGivesZeroAndCreatesNothing) {
    // The cast gives both elements the type const char*. A bare nullptr has a type of its own, and
    // the element type of the braced list could not be deduced.
    for (const char* key : {"newkey", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(key != nullptr ? key : "null: userkey");
        TempDir dir(/*enter=*/true);
        dir.Write("enc", RandomText(48));
        dir.Write("dec", "earlier output");
        // One call aims at an existing output and the next at a new name, so the checks below
        // cover both truncating an earlier file and creating an empty one. They also show that no
        // key file was made under either key name.
        EXPECT_EQ(SeedDecryptFile("enc", "dec", key, 0), 0);
        EXPECT_EQ(SeedDecryptFile("enc", "new", key, 0), 0);
        EXPECT_EQ(Entries(dir), (std::set<std::string>{"enc", "dec"}));
        EXPECT_EQ(dir.Read("dec"), "earlier output");
    }
}

// Each row fails before or while writing; afterwards the directory holds just
// what the row lists, the input and the key file as they were.
TEST(FileCipher, FailuresLeaveNoOutputAndTheInputAndKeyIntact) {
    // Both operations run over the same rows, with "plain" serving as the encrypted file on
    // decryption. Decryption accepts arbitrary bytes, so a 0 comes from the row's own condition
    // and not from the content of the input. File names are relative to the row's directory.
    const struct {
        const char* what;
        const char* in;
        const char* out;
        const char* key;
        int32_t header;
        std::function<void(const TempDir&)> prepare;
        // The names expected after encryption. The loop takes "newkey" out for decryption, which
        // does not make a key file.
        std::set<std::string> left;
        bool symlink = false;  // the case needs a symbolic link
    } cases[] = {
        {"no key can be obtained", "plain", "out", "nodir/key", 0, nullptr, {"plain", "key"}},
        {"key file shorter than a key", "plain", "out", "short", 0,
         [](const TempDir& d) { d.Write("short", "0123456789"); }, {"plain", "key", "short"}},
        // Only encryption makes a key file (see the loop).
        {"input missing; the new key file stays", "absent", "out", "newkey", 0, nullptr, {"plain", "key", "newkey"}},
        {"output in a directory that does not exist", "plain", "nodir/out", "key", 0, nullptr, {"plain", "key"}},
        {"read error in the header", "dir", "out", "key", 20,
         [](const TempDir& d) { fs::create_directory(d.File("dir")); }, {"plain", "key", "dir"}},
        {"read error in the body", "dir", "out", "key", 0,
         [](const TempDir& d) { fs::create_directory(d.File("dir")); }, {"plain", "key", "dir"}},
        {"output is the input", "plain", "plain", "key", 0, nullptr, {"plain", "key"}},
        {"output is the input by another path", "plain", "./sub/../plain", "key", 0,
         [](const TempDir& d) { fs::create_directory(d.File("sub")); }, {"plain", "key", "sub"}},
        {"output is a hard link to the input", "plain", "hard", "key", 0,
         [](const TempDir& d) { fs::create_hard_link(d.File("plain"), d.File("hard")); }, {"plain", "key", "hard"}},
        {"output is a symbolic link to the input", "plain", "sym", "key", 0,
         [](const TempDir& d) { fs::create_symlink(d.File("plain"), d.File("sym")); }, {"plain", "key", "sym"}, true},
        {"output is the key file", "plain", "key", "key", 0, nullptr, {"plain", "key"}},
        {"empty input path", "", "out", "key", 0, nullptr, {"plain", "key"}},
        {"empty output path", "plain", "", "key", 0, nullptr, {"plain", "key"}},
        {"empty key path", "plain", "out", "", 0, nullptr, {"plain", "key"}},
    };
    const std::string plain = RandomText(200);
    const char* no_symlinks = fernix::test::SymlinksUnavailable();
    for (FileOperation operation : {&SeedEncryptFile, &SeedDecryptFile}) {
        for (const auto& c : cases) {
            // Leaves out just this row, so the others still run where symbolic links cannot be
            // made. The skip is reported after both loops, because GTEST_SKIP returns from the
            // test at once.
            if (c.symlink && no_symlinks) continue;
            SCOPED_TRACE(std::string(operation == &SeedEncryptFile ? "encrypt: " : "decrypt: ") + c.what);
            TempDir dir;
            dir.Write("plain", plain);
            dir.Write("key", kKey);
            // Runs after "plain" and "key" are written, because the link rows need an existing
            // file to point at.
            if (c.prepare) c.prepare(dir);
            // Empty paths stay empty rather than naming the directory.
            auto path = [&](const char* p) { return *p == '\0' ? std::string() : dir.File(p); };
            // The strings that path returns are temporaries. They live until the end of the full
            // expression, so the pointers stay valid throughout the call, but must not be stored
            // in variables beforehand.
            EXPECT_EQ(operation(path(c.in).c_str(), path(c.out).c_str(), path(c.key).c_str(), c.header), 0);
            std::set<std::string> left = c.left;
            if (operation == &SeedDecryptFile) left.erase("newkey");
            EXPECT_EQ(Entries(dir), left);
            EXPECT_EQ(dir.Read("plain"), plain);
            EXPECT_EQ(dir.Read("key"), kKey);
            // A key file that outlives a failed call must be complete, since a later call would
            // take it as the key.
            if (left.count("newkey") != 0) {
                EXPECT_EQ(dir.Read("newkey").size(), 16u);
            }
        }
    }
    if (no_symlinks) GTEST_SKIP() << "the symbolic-link case did not run: " << no_symlinks;
}

// The input is a named pipe that delivers a piece and part of the next,
// then ends, or fails the read that waits for more: only the end may give a
// result, however much of the piece had arrived.
// The rule the library and the tool both refuse outputs by, for a key file
// that exists and one that is still to be created under the output's name.
TEST(FileCipher, OutputConflictsByIdentityAndByTheNameOfAKeyStillToBeMade) {
    const struct {
        const char* what;
        const char* out;
        const char* key;
        fernix::keyfile::OutputConflict conflict;
    } cases[] = {
        {"a new output", "out", "key", fernix::keyfile::OutputConflict::kNone},
        {"the input by another path", "sub/../plain", "key", fernix::keyfile::OutputConflict::kIsInput},
        {"the existing key file by another path", "./key", "key", fernix::keyfile::OutputConflict::kIsKeyFile},
        {"the key file still to be made", "sub/../newkey", "newkey", fernix::keyfile::OutputConflict::kIsKeyFile},
        {"a key file still to be made elsewhere", "newkey", "sub/newkey", fernix::keyfile::OutputConflict::kNone},
        {"a key file still to be made under another name", "out", "newkey", fernix::keyfile::OutputConflict::kNone},
        {"an existing file beside a key still to be made", "key", "sub/../newkey",
         fernix::keyfile::OutputConflict::kNone},
    };
    // Enters the directory, because the rows give relative paths. The rows also share it, so they
    // rely on "newkey" staying absent: were the check to create it, later rows would compare file
    // identities instead of names.
    TempDir dir(true);
    dir.Write("plain", "text");
    dir.Write("key", kKey);
    // Needed even by rows that merely pass through it: a path such as "sub/../plain" does not
    // resolve on POSIX systems unless "sub" exists.
    fs::create_directory("sub");
    fernix::platform::FileId input;
    // The input goes in as a file identity and not as a path, which is how "sub/../plain" is
    // recognised as the same file.
    ASSERT_TRUE(fernix::platform::IdentifyPath("plain", &input));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fernix::keyfile::FindOutputConflict(input, c.out, c.key), c.conflict);
    }
}

TEST(FileCipher, ReadErrorInsideAPieceGivesZeroAndNoOutput) {
    if (const char* why = InterruptedPipe::Unavailable()) GTEST_SKIP() << why;
    // After the 3 header bytes the body fills one piece and puts 20002 bytes into the next, that
    // is 1250 blocks and 2 bytes. The stream therefore stops inside a piece and inside a block:
    // encryption completes the last block, decryption drops the 2 bytes.
    const std::string plain = RandomText(kBodyPiece + 20000 + 5, 11);
    for (FileOperation operation : {&SeedEncryptFile, &SeedDecryptFile}) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(std::string(operation == &SeedEncryptFile ? "encrypt" : "decrypt") +
                         (fails ? ", read error" : ", end"));
            TempDir dir;
            dir.Write("key", kKey);
            InterruptedPipe pipe(dir.File("pipe"));
            const std::int32_t result = pipe.Run(plain, fails, [&] {
                return operation(dir.File("pipe").c_str(), dir.File("out").c_str(), dir.File("key").c_str(), 3);
            });
            if (fails) {
                EXPECT_EQ(result, 0);
                // Output of the first piece may already have been produced when the read fails, so
                // this also checks that neither a partial output nor a temporary file remains.
                EXPECT_EQ(Entries(dir), (std::set<std::string>{"key", "pipe"}));
            } else {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(dir.Read("out"), operation == &SeedEncryptFile ? EncryptedLikeBuffers(plain, 3, kKey)
                                                                          : DecryptedLikeBuffers(plain, 3, kKey));
            }
        }
    }
}

// A new output gets the rights "wb" gives; a replaced one keeps what it was.
TEST(FileCipher, OutputsGetTheRightsOfANewFileOrKeepThoseOfTheFileTheyReplace) {
    if (const char* why = FileMetadataUnavailable()) GTEST_SKIP() << why;
    for (unsigned mask : {0022u, 0027u, 0u}) {
        SCOPED_TRACE("new output, umask " + std::to_string(mask));
        TempDir dir;
        dir.Write("plain", RandomText(100));
        dir.Write("key", kKey);
        {
            // The umask belongs to the whole process, so the block limits the change to this one
            // call, after the input and key have been written.
            ScopedUmask scoped(mask);
            ASSERT_EQ(SeedEncryptFile(dir.File("plain").c_str(), dir.File("out").c_str(), dir.File("key").c_str(), 0), 1);
        }
        // A new file asks for 0666 and loses the bits in the mask: 0022 gives 0644, 0027 gives
        // 0640 and 0 leaves 0666. A temporary file created with tighter rights must have them
        // widened to this before it takes the output's name.
        EXPECT_EQ(ModeBits(dir.File("out")), 0666u & ~mask);
    }
    {
        SCOPED_TRACE("another user's output with set-id bits, an ACL and attributes, replaced by root");
        TempDir dir;
        const std::string plain = RandomText(100), out = dir.File("out");
        dir.Write("plain", plain);
        dir.Write("key", kKey);
        dir.Write("out", "an earlier output");
        // Mode 06751 is the set-user-ID and set-group-ID bits on top of 0751. The state has to be
        // recorded before the encryption, as there is nothing left to compare with once the file
        // is replaced.
        const ForeignFile before = MakeForeign(out, 06751);
        ASSERT_EQ(SeedEncryptFile(dir.File("plain").c_str(), out.c_str(), dir.File("key").c_str(), 0), 1);
        ExpectKeptByReplacement(out, before, 06751);
        EXPECT_EQ(dir.Read("out"), EncryptedLikeBuffers(plain, 0, kKey));
        EXPECT_EQ(Entries(dir), (std::set<std::string>{"plain", "key", "out"}));
    }
}

TEST(FileCipher, SymbolicLinkAtTheOutputStaysAndItsTargetIsWritten) {
    if (const char* why = SymlinksUnavailable()) GTEST_SKIP() << why;
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link: its target is created" : "link to an earlier output");
        TempDir dir;
        const std::string plain = RandomText(100);
        dir.Write("plain", plain);
        dir.Write("key", kKey);
        fs::create_directory(dir.File("sub"));
        if (!dangling) dir.Write("sub/real", "an earlier output");
        // The link's target is relative and resolves from the link's own directory, not from the
        // current one. "sub" is made in both cases, so the dangling link lacks just the file and
        // the call can create it.
        fs::create_symlink("sub/real", dir.File("out"));
        ASSERT_EQ(SeedEncryptFile(dir.File("plain").c_str(), dir.File("out").c_str(), dir.File("key").c_str(), 0), 1);
        EXPECT_EQ(fs::read_symlink(dir.File("out")).string(), "sub/real");
        EXPECT_EQ(dir.Read("sub/real"), EncryptedLikeBuffers(plain, 0, kKey));
        // Entries does not look inside "sub", so this shows that nothing was left beside the link,
        // not beside its target.
        EXPECT_EQ(Entries(dir), (std::set<std::string>{"plain", "key", "out", "sub"}));
    }
}

// Where a rename cannot stand in for writing the file, the output is
// written in place: the same file, owner and links, the new bytes.
TEST(FileCipher, WritesInPlaceWhereARenameCannotStandIn) {
    if (const char* why = FileMetadataUnavailable()) GTEST_SKIP() << why;
    if (const char* why = ChildProcessUnavailable()) GTEST_SKIP() << why;
    const std::string long_name(250, 'n');  // its temporary name would exceed NAME_MAX
    const struct {
        const char* what;
        const std::string out;
        bool unprivileged;
        std::function<void(const TempDir&)> prepare;
    } cases[] = {
        {"a second hard link", "out", false,
         [](const TempDir& d) { fs::create_hard_link(d.File("out"), d.File("other")); }},
        {"a name too long for a temporary name beside it", long_name, false, nullptr},
        {"a directory where the caller may create nothing", "out", true,
         [](const TempDir& d) {
             // The child may write this file because it owns it, but the directory stays with the
             // user running the test. The input and key are opened for reading to others, or the
             // child would fail before reaching the output.
             SetOwner(d.File("out"), kUnprivilegedId, kUnprivilegedId);
             SetModeBits(d.File("plain"), 0644);
             SetModeBits(d.File("key"), 0644);
         }},
        {"another user's writable file", "out", true,
         [](const TempDir& d) {
             SetModeBits(d.File("out"), 0666);
             SetModeBits(d.File("plain"), 0644);
             SetModeBits(d.File("key"), 0644);
             // Here the child owns the directory and could create and rename files in it. It
             // cannot give a new file to another user, though, so a replacement would change the
             // owner, and the earlier file has to be written in place.
             SetOwner(d.path().string(), kUnprivilegedId, kUnprivilegedId);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string plain = RandomText(1000), out = dir.File(c.out);
        dir.Write("plain", plain);
        dir.Write("key", kKey);
        dir.Write(c.out, "an earlier output, longer than this call's output would be if it were appended to");
        if (c.prepare) c.prepare(dir);
        // Taken after prepare, which may change the owner, mode and number of links; an earlier
        // record would differ from the final state for reasons unrelated to the call.
        const FileIdentity before = IdentityOf(out);
        const auto entries = Entries(dir);
        ChildOptions options;
        options.unprivileged = c.unprivileged;
        const ChildOutcome outcome = RunInChild(options, [&] {
            return SeedEncryptFile(dir.File("plain").c_str(), out.c_str(), dir.File("key").c_str(), 10);
        });
        ASSERT_TRUE(outcome.exited);
        // The child's exit code is the return value of SeedEncryptFile, so 1 means success here,
        // contrary to the usual meaning of exit codes.
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(dir.Read(c.out), EncryptedLikeBuffers(plain, 10, kKey));
        EXPECT_EQ(IdentityOf(out), before);
        EXPECT_EQ(Entries(dir), entries);
    }
    {
        SCOPED_TRACE("a FIFO");
        TempDir dir;
        const std::string plain = RandomText(1000);
        dir.Write("plain", plain);
        dir.Write("key", kKey);
        ASSERT_TRUE(MakeSpecialFile(dir.File("fifo"), SpecialFile::kFifo));
        std::string received;
        // Opening a FIFO for writing normally waits until someone opens it for reading, so the
        // reader needs its own thread, started before the call. The thread fills received without
        // a lock, which is why it is joined before the comparison.
        std::thread reader([&] { received = dir.Read("fifo"); });
        EXPECT_EQ(SeedEncryptFile(dir.File("plain").c_str(), dir.File("fifo").c_str(), dir.File("key").c_str(), 0), 1);
        reader.join();
        EXPECT_EQ(received, EncryptedLikeBuffers(plain, 0, kKey));
        EXPECT_EQ(Entries(dir), (std::set<std::string>{"plain", "key", "fifo"}));
    }
}

// The output is a new file put in the earlier one's place, not the earlier
// one rewritten (which a kill would leave half done).
TEST(FileCipher, OutputIsANewFilePutInTheEarlierOnesPlace) {
    for (FileOperation operation : {&SeedEncryptFile, &SeedDecryptFile}) {
        TempDir dir;
        const std::string plain = RandomText(1008);  // whole blocks: both ways give 1008 bytes
        dir.Write("plain", plain);
        dir.Write("key", kKey);
        dir.Write("out", "an earlier output");
        const FileIdentity before = IdentityOf(dir.File("out"));
        ASSERT_EQ(operation(dir.File("plain").c_str(), dir.File("out").c_str(), dir.File("key").c_str(), 0), 1);
        // The earlier file still exists while its replacement is being written, so the two cannot
        // share an inode number. An equal number would mean that the old file was rewritten.
        EXPECT_NE(IdentityOf(dir.File("out")).inode, before.inode);
        EXPECT_EQ(dir.Read("out").size(), 1008u);
        EXPECT_EQ(Entries(dir), (std::set<std::string>{"plain", "key", "out"}));
    }
}

TEST(FileCipher, DeviceThatIsAlwaysFullGivesZeroAndStays) {
    struct stat st {};
    // Checks the type as well as the name, since an ordinary file at this path would accept the
    // writes and make the test meaningless.
    if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    const std::string plain = RandomText(1000);
    dir.Write("plain", plain);
    dir.Write("key", kKey);
    // Header 0 sends the whole input through the cipher, while 2000 exceeds its 1000 bytes and
    // makes the call a plain copy. Both ways of writing must notice that the device refuses the
    // data.
    for (int32_t header : {0, 2000}) {
        SCOPED_TRACE("header " + std::to_string(header));
        EXPECT_EQ(SeedEncryptFile(dir.File("plain").c_str(), "/dev/full", dir.File("key").c_str(), header), 0);
        struct stat after {};
        ASSERT_EQ(stat("/dev/full", &after), 0);  // failure cleanup must not remove a device
        EXPECT_TRUE(S_ISCHR(after.st_mode));
        EXPECT_EQ(dir.Read("plain"), plain);
    }
}

}  // namespace
