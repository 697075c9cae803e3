// The user key file: reading, creation with a new random key, atomic
// replacement, and what every failure leaves on disk.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "fernix.h"
#include "support/file_rights.hpp"
#include "support/file_size_limit.hpp"
#include "support/random_hook.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using fernix::test::FileSizeLimit;
using fernix::test::ModeBits;
using fernix::test::ScopedRandomHook;
using fernix::test::ScopedUmask;
using fernix::test::SetModeBits;
using fernix::test::TempDir;

namespace {

using Key = std::array<unsigned char, 16>;

constexpr Key kUntouched = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5,
                            0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};

std::string AsString(const Key& key) { return std::string(key.begin(), key.end()); }

Key KeyFrom(unsigned char first) {
    Key key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(first + 7 * i);
    return key;
}

std::set<std::string> Entries(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    return names;
}

TEST(UserKeyRead, TakesTheFirstSixteenBytesAndRefusesAShorterFile) {
    const struct {
        std::size_t length;
        int32_t result;
    } cases[] = {{16, 1}, {17, 1}, {40, 1}, {0, 0}, {1, 0}, {15, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("file of " + std::to_string(c.length) + " bytes");
        TempDir dir;
        std::string content;
        for (std::size_t i = 0; i < c.length; ++i) content += static_cast<char>(0x30 + i);
        dir.Write("key", content);

        Key key = kUntouched;
        EXPECT_EQ(SeedReadUserKey(dir.File("key").c_str(), key.data()), c.result);
        EXPECT_EQ(AsString(key), c.result == 1 ? content.substr(0, 16) : AsString(kUntouched));
        EXPECT_EQ(dir.Read("key"), content);
        EXPECT_EQ(Entries(dir), std::set<std::string>{"key"});
    }
}

TEST(UserKeyRead, AbsentFileGetsANewOwnerOnlyKeyWhateverTheMask) {
    for (unsigned mask : {0000, 0022, 0277}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TempDir dir;
        const std::string path = dir.File("userkey");
        Key key = kUntouched;
        {
            ScopedUmask scoped(mask);
            ASSERT_EQ(SeedReadUserKey(path.c_str(), key.data()), 2);
        }
        EXPECT_NE(key, kUntouched);
        EXPECT_EQ(dir.Read("userkey"), AsString(key));
        if (!fernix::test::RightsUnreadable()) {
            EXPECT_EQ(ModeBits(path), 0600u);
        }

        Key again = kUntouched;
        EXPECT_EQ(SeedReadUserKey(path.c_str(), again.data()), 1);
        EXPECT_EQ(again, key);
    }
    if (const char* why = fernix::test::RightsUnreadable()) GTEST_SKIP() << "rights not checked: " << why;
}

TEST(UserKeyRead, KeysMadeBySeparateCallsDiffer) {
    TempDir dir;
    const std::string first = dir.File("first"), second = dir.File("second");
    Key a{}, b{}, c{};
    ASSERT_EQ(SeedReadUserKey(first.c_str(), a.data()), 2);
    ASSERT_EQ(SeedReadUserKey(second.c_str(), b.data()), 2);
    fs::remove(first);
    ASSERT_EQ(SeedReadUserKey(first.c_str(), c.data()), 2);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
}

TEST(UserKeyRead, RandomBytesDeliveredInPiecesAndAfterAnInterruptionMakeTheWholeKey) {
    if (const char* why = fernix::test::PartialRandomUnavailable()) GTEST_SKIP() << why;
    TempDir dir;
    int calls = 0;
    unsigned char next = 0;
    ScopedRandomHook hook([&](void* buffer, size_t length) -> long {
        if (calls++ == 0) {
            errno = EINTR;
            return -1;
        }
        const size_t piece = std::min<size_t>(length, 3);
        for (size_t i = 0; i < piece; ++i) static_cast<unsigned char*>(buffer)[i] = next++;
        return static_cast<long>(piece);
    });
    Key key = kUntouched;
    ASSERT_EQ(SeedReadUserKey(dir.File("userkey").c_str(), key.data()), 2);
    const Key expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(key, expected);
    EXPECT_EQ(dir.Read("userkey"), AsString(expected));
}

TEST(UserKeyRead, FailingRandomSourceGivesZeroAndCreatesNothing) {
    TempDir dir;
    ScopedRandomHook hook([](void*, size_t) -> long {
        errno = EIO;
        return -1;
    });
    Key key = kUntouched;
    EXPECT_EQ(SeedReadUserKey(dir.File("userkey").c_str(), key.data()), 0);
    EXPECT_EQ(key, kUntouched);
    EXPECT_TRUE(Entries(dir).empty());
}

TEST(UserKeyRead, FileMadeByAnotherProcessAfterTheFailedOpenIsReadNotReplaced) {
    TempDir dir;
    const std::string theirs = AsString(KeyFrom(0x40));
    // Random bytes are drawn after the open failed and before the creation:
    // the other process's file appears exactly in that gap.
    ScopedRandomHook hook([&](void* buffer, size_t length) -> long {
        dir.Write("userkey", theirs);
        std::memset(buffer, 0x11, length);
        return static_cast<long>(length);
    });
    Key key = kUntouched;
    EXPECT_EQ(SeedReadUserKey(dir.File("userkey").c_str(), key.data()), 1);
    EXPECT_EQ(AsString(key), theirs);
    EXPECT_EQ(dir.Read("userkey"), theirs);
}

TEST(UserKeyRead, PathThatCanBeNeitherReadNorCreatedGivesZeroAndCreatesNothing) {
    const struct {
        const char* what;
        const char* path;
        std::function<void(const TempDir&)> prepare;
        bool symlink = false;  // the case needs a symbolic link
    } cases[] = {
        {"directory that does not exist", "nodir/userkey", [](const TempDir&) {}},
        {"a directory at the path", "dir", [](const TempDir& d) { fs::create_directory(d.File("dir")); }},
        // Creating through a dangling link would make a key file elsewhere.
        {"dangling symbolic link", "link",
         [](const TempDir& d) { fs::create_symlink(d.File("elsewhere"), d.File("link")); }, true},
    };
    const char* no_symlinks = fernix::test::SymlinksUnavailable();
    for (const auto& c : cases) {
        if (c.symlink && no_symlinks) continue;
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.prepare(dir);
        const auto before = Entries(dir);
        Key key = kUntouched;
        EXPECT_EQ(SeedReadUserKey(dir.File(c.path).c_str(), key.data()), 0);
        EXPECT_EQ(key, kUntouched);
        EXPECT_EQ(Entries(dir), before);
        if (fs::is_directory(dir.File(c.path))) {
            EXPECT_TRUE(fs::is_empty(dir.File(c.path)));
        }
    }
    if (no_symlinks) GTEST_SKIP() << "the symbolic-link case did not run: " << no_symlinks;
}

TEST(UserKeyRead, FileThatCannotBeOpenedForReadingStaysUnchanged) {
    if (const char* why = fernix::test::RightsNotEnforced()) GTEST_SKIP() << why;
    TempDir dir;
    const std::string content = AsString(KeyFrom(1));
    dir.Write("userkey", content);
    ASSERT_TRUE(SetModeBits(dir.File("userkey"), 0200));
    Key key = kUntouched;
    EXPECT_EQ(SeedReadUserKey(dir.File("userkey").c_str(), key.data()), 0);
    EXPECT_EQ(key, kUntouched);
    ASSERT_TRUE(SetModeBits(dir.File("userkey"), 0600));
    EXPECT_EQ(dir.Read("userkey"), content);
}

TEST(UserKeyRead, FullDiskWhileCreatingGivesZeroAndLeavesNoFile) {
    if (const char* why = FileSizeLimit::Unavailable()) GTEST_SKIP() << why;
    TempDir dir;
    Key key = kUntouched;
    {
        FileSizeLimit full(8);
        EXPECT_EQ(SeedReadUserKey(dir.File("userkey").c_str(), key.data()), 0);
    }
    EXPECT_EQ(key, kUntouched);
    EXPECT_TRUE(Entries(dir).empty());
}

TEST(UserKeyWrite, LeavesExactlyTheKeyWithTheRightsOfTheFileItReplaces) {
    const struct {
        const char* what;
        const char* previous;  // null: no file before
        unsigned previous_mode;
        unsigned expected_mode;
    } cases[] = {
        {"new file", nullptr, 0, 0600},
        {"longer file, group may read", "a previous key that is longer than sixteen bytes", 0640, 0640},
        {"file of a key, world may read", "0123456789abcdef", 0604, 0604},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("userkey");
        if (c.previous != nullptr) {
            dir.Write("userkey", c.previous);
            ASSERT_TRUE(SetModeBits(path, c.previous_mode));
        }
        const Key key = KeyFrom(9);
        {
            ScopedUmask scoped(0);
            ASSERT_EQ(SeedWriteUserKey(path.c_str(), key.data()), 1);
        }
        EXPECT_EQ(dir.Read("userkey"), AsString(key));
        if (!fernix::test::RightsUnreadable()) {
            EXPECT_EQ(ModeBits(path), c.expected_mode);
        }
        EXPECT_EQ(Entries(dir), std::set<std::string>{"userkey"});  // no replacement file left over

        Key read = kUntouched;
        EXPECT_EQ(SeedReadUserKey(path.c_str(), read.data()), 1);
        EXPECT_EQ(read, key);
    }
    if (const char* why = fernix::test::RightsUnreadable()) GTEST_SKIP() << "rights not checked: " << why;
}

TEST(UserKeyWrite, FullDiskWhileWritingKeepsThePreviousKeyAndLeavesNoOtherFile) {
    if (const char* why = FileSizeLimit::Unavailable()) GTEST_SKIP() << why;
    const Key key = KeyFrom(3);
    const std::string old_key = AsString(KeyFrom(100));
    TempDir dir;
    dir.Write("userkey", old_key);
    {
        FileSizeLimit full(8);
        EXPECT_EQ(SeedWriteUserKey(dir.File("userkey").c_str(), key.data()), 0);
    }
    EXPECT_EQ(dir.Read("userkey"), old_key);
    EXPECT_EQ(Entries(dir), std::set<std::string>{"userkey"});
}

TEST(UserKeyWrite, FailureKeepsWhatWasThereAndLeavesNoOtherFile) {
    const Key key = KeyFrom(3);
    {
        SCOPED_TRACE("a directory at the path");
        TempDir dir;
        fs::create_directory(dir.File("userkey"));
        dir.Write("userkey/inside", "kept");
        EXPECT_EQ(SeedWriteUserKey(dir.File("userkey").c_str(), key.data()), 0);
        EXPECT_EQ(dir.Read("userkey/inside"), "kept");
        EXPECT_EQ(Entries(dir), std::set<std::string>{"userkey"});
    }
    {
        SCOPED_TRACE("directory that does not exist");
        TempDir dir;
        EXPECT_EQ(SeedWriteUserKey(dir.File("nodir/userkey").c_str(), key.data()), 0);
        EXPECT_TRUE(Entries(dir).empty());
    }
}

TEST(UserKeyPaths, NullMeansUserkeyInTheCurrentDirectory) {
    TempDir dir(/*enter=*/true);
    Key created = kUntouched;
    ASSERT_EQ(SeedReadUserKey(nullptr, created.data()), 2);
    EXPECT_EQ(dir.Read("userkey"), AsString(created));

    const Key written = KeyFrom(50);
    ASSERT_EQ(SeedWriteUserKey(nullptr, written.data()), 1);
    EXPECT_EQ(dir.Read("userkey"), AsString(written));
    Key read = kUntouched;
    EXPECT_EQ(SeedReadUserKey(nullptr, read.data()), 1);
    EXPECT_EQ(read, written);
}

TEST(UserKeyPaths, EmptyPathGivesZeroAndCreatesNothing) {
    TempDir dir(/*enter=*/true);
    Key key = kUntouched;
    EXPECT_EQ(SeedReadUserKey("", key.data()), 0);
    EXPECT_EQ(key, kUntouched);
    EXPECT_EQ(SeedWriteUserKey("", KeyFrom(1).data()), 0);
    EXPECT_TRUE(Entries(dir).empty());
}

}  // namespace
