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
#include <thread>

#include "fernix.h"
#include "support/child_process.hpp"
#include "support/file_metadata.hpp"
#include "support/file_rights.hpp"
#include "support/output_checks.hpp"
#include "support/random_hook.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using fernix::test::ModeBits;
using fernix::test::ScopedRandomHook;
using fernix::test::ScopedUmask;
using fernix::test::SetModeBits;
using fernix::test::TempDir;
using namespace fernix::test;

namespace {

using Key = std::array<unsigned char, 16>;

// The filler put in an output buffer before a call. A test that finds it unchanged afterwards
// knows that the call wrote nothing there, not even part of a key.
constexpr Key kUntouched = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5,
                            0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};

// Built from the iterator range, so a zero byte inside a key doesn't end the string: the result
// has 16 characters whatever the key holds, and can be compared with the bytes of a file.
std::string AsString(const Key& key) { return std::string(key.begin(), key.end()); }

// Makes a recognisable key whose bytes rise by 7, so a shifted, repeated or cut key can't compare
// equal. KeyFrom(0x40) runs 0x40, 0x47, 0x4E and so on up to 0x40 + 105 = 0xA9. Different first
// bytes give different keys, which lets a test tell the old key from the new one.
Key KeyFrom(unsigned char first) {
    Key key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(first + 7 * i);
    return key;
}

// Lists the names directly inside the directory, without going into subdirectories. A dangling
// link counts as an entry too. The set makes comparisons independent of the order in which the
// directory is read.
std::set<std::string> Entries(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    return names;
}

TEST(UserKeyRead, TakesTheFirstSixteenBytesAndRefusesAShorterFile) {
    const struct {
        std::size_t length;
        // The reader's results as these tests use them: 1 for a key read from an existing file, 2
        // for a key newly made and stored, 0 for failure.
        int32_t result;
    } cases[] = {{16, 1}, {17, 1}, {40, 1}, {0, 0}, {1, 0}, {15, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("file of " + std::to_string(c.length) + " bytes");
        TempDir dir;
        std::string content;
        // Bytes count up from 0x30, so the first sixteen differ from any later sixteen: in the
        // 40-byte file, a key taken from its end would start at 0x48.
        for (std::size_t i = 0; i < c.length; ++i) content += static_cast<char>(0x30 + i);
        dir.Write("key", content);

        Key key = kUntouched;
        EXPECT_EQ(SeedReadUserKey(dir.File("key").c_str(), key.data()), c.result);
        // A refused file must leave the buffer whole: with 15 bytes available, copying those 15
        // before noticing the missing one would fail here.
        EXPECT_EQ(AsString(key), c.result == 1 ? content.substr(0, 16) : AsString(kUntouched));
        // A short file is neither completed nor replaced with a new key, since it may be the
        // damaged remains of a key somebody still needs.
        EXPECT_EQ(dir.Read("key"), content);
        EXPECT_EQ(Entries(dir), std::set<std::string>{"key"});
    }
}

TEST(UserKeyRead, AbsentFileGetsANewOwnerOnlyKeyWhateverTheMask) {
    // Mask 0 hides nothing, so rights asked for beyond the owner's would show. Mask 0277 takes the
    // owner's write bit, so a plain creation with 0600 would end as 0400. The trace prints the
    // masks in decimal, 0277 as 191.
    for (unsigned mask : {0000, 0022, 0277}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TempDir dir;
        const std::string path = dir.File("userkey");
        Key key = kUntouched;
        {
            // The mask belongs to the whole process, so it is changed only around the call and not
            // for the checks that follow.
            ScopedUmask scoped(mask);
            ASSERT_EQ(SeedReadUserKey(path.c_str(), key.data()), 2);
        }
        EXPECT_NE(key, kUntouched);
        EXPECT_EQ(dir.Read("userkey"), AsString(key));
        if (!fernix::test::RightsUnreadable()) {
            EXPECT_EQ(ModeBits(path), 0600u);
        }

        // The second call must find the stored key and return 1. A reader that made a fresh key
        // each time would lock its user out of earlier data.
        Key again = kUntouched;
        EXPECT_EQ(SeedReadUserKey(path.c_str(), again.data()), 1);
        EXPECT_EQ(again, key);
    }
    // Skipping comes last, so the content checks above have run for each mask even where the mode
    // can't be read.
    if (const char* why = fernix::test::RightsUnreadable()) GTEST_SKIP() << "rights not checked: " << why;
}

TEST(UserKeyRead, KeysMadeBySeparateCallsDiffer) {
    TempDir dir;
    const std::string first = dir.File("first"), second = dir.File("second");
    Key a{}, b{}, c{};
    ASSERT_EQ(SeedReadUserKey(first.c_str(), a.data()), 2);
    ASSERT_EQ(SeedReadUserKey(second.c_str(), b.data()), 2);
    // Removing the first file makes the third call create a key at a path already used, so a key
    // derived from the path or remembered from the earlier call would show up as a equal to c.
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
        // The first request fails with EINTR, which asks for another try and is not a real
        // failure. Later requests give at most 3 bytes, so filling 16 takes five pieces of 3 and
        // one of 1.
        if (calls++ == 0) {
            errno = EINTR;
            return -1;
        }
        const size_t piece = std::min<size_t>(length, 3);
        // The counter runs on across requests, so each byte's value is its position in the key. A
        // piece written at the wrong offset, or dropped, breaks the sequence 0 to 15.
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
    // Unlike an interruption, EIO is final: the reader must give up, without storing or returning
    // a key that was not filled with random bytes.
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
        // Should the hook be called more than once, this writes the same bytes again, so the
        // outcome doesn't depend on the number of requests.
        dir.Write("userkey", theirs);
        // The reader's own candidate key is sixteen bytes of 0x11, easily told from the other
        // process's key, which starts 0x40, 0x47.
        std::memset(buffer, 0x11, length);
        return static_cast<long>(length);
    });
    Key key = kUntouched;
    // The result is 1 and not 2: the caller gets the key that is on disk, and its own candidate is
    // dropped. Returning the candidate would leave two processes encrypting with different keys.
    EXPECT_EQ(SeedReadUserKey(dir.File("userkey").c_str(), key.data()), 1);
    EXPECT_EQ(AsString(key), theirs);
    EXPECT_EQ(dir.Read("userkey"), theirs);
}

TEST(UserKeyRead, PathThatCanBeNeitherReadNorCreatedGivesZeroAndCreatesNothing) {
    const struct {
        const char* what;
        // Relative to the case's own temporary directory, which doesn't exist yet when the table
        // is built; the same holds for what prepare sets up.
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
        // Taken after the preparation, so the directory or link the case needs is not mistaken for
        // something the call created. A file made through the dangling link would appear as
        // "elsewhere".
        const auto before = Entries(dir);
        Key key = kUntouched;
        EXPECT_EQ(SeedReadUserKey(dir.File(c.path).c_str(), key.data()), 0);
        EXPECT_EQ(key, kUntouched);
        EXPECT_EQ(Entries(dir), before);
        // Entries doesn't look into subdirectories, so a temporary file left inside the directory
        // at the path has to be looked for separately.
        if (fs::is_directory(dir.File(c.path))) {
            EXPECT_TRUE(fs::is_empty(dir.File(c.path)));
        }
    }
    if (no_symlinks) GTEST_SKIP() << "the symbolic-link case did not run: " << no_symlinks;
}

// Root reads any file: where children can be run, the call runs in one as
// another user, who owns the file and may only write it.
TEST(UserKeyRead, FileThatCannotBeOpenedForReadingStaysUnchanged) {
    const bool in_child = ChildProcessUnavailable() == nullptr;
    // Without a child the call runs as the current user, which proves something only if file
    // rights bind that user.
    if (!in_child) {
        if (const char* why = RightsNotEnforced()) GTEST_SKIP() << why;
    }
    TempDir dir;
    const std::string content = AsString(KeyFrom(1)), path = dir.File("userkey");
    dir.Write("userkey", content);
    if (in_child) {
        // The unprivileged user must own the file, because the mode set next gives rights to the
        // owner alone. With another owner, the file would not even be writable, and the case would
        // be a weaker one.
        ASSERT_TRUE(SetOwner(path, kUnprivilegedId, kUnprivilegedId));
    }
    // Write but no read permission: opening for reading fails although the file exists and could
    // be overwritten, so a reader that took any failed open for an absent file might replace the
    // key.
    ASSERT_TRUE(SetModeBits(path, 0200));
    // Gives 0 when all is as expected, so it can serve as the child's exit code. The buffer is
    // compared in here because a child's memory is not visible to the parent.
    auto refused = [&] {
        Key key = kUntouched;
        return SeedReadUserKey(path.c_str(), key.data()) == 0 && key == kUntouched ? 0 : 1;
    };
    if (in_child) {
        ChildOptions options;
        options.unprivileged = true;
        const ChildOutcome outcome = RunInChild(options, refused);
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.code, 0);
    } else {
        EXPECT_EQ(refused(), 0);
    }
    // The owner needs the read right back before the test itself can look at the content.
    ASSERT_TRUE(SetModeBits(path, 0600));
    EXPECT_EQ(dir.Read("userkey"), content);
    EXPECT_EQ(Entries(dir), std::set<std::string>{"userkey"});
}

// A link to /dev/zero would give a key of zeros; a FIFO is how a host may
// feed its key, read as any file is.
TEST(UserKeyRead, RefusesDevicesAndSocketsAndReadsAFifoAsAFile) {
    if (const char* why = FileMetadataUnavailable()) GTEST_SKIP() << why;
    const struct {
        const char* what;
        // Returns whether the special file could be made, so a case can't pass merely because
        // nothing was at the path.
        std::function<bool(const std::string&)> make;
    } refused[] = {
        {"link to /dev/zero", [](const std::string& p) { return fs::exists("/dev/zero") && (fs::create_symlink("/dev/zero", p), true); }},
        {"character device", [](const std::string& p) { return MakeSpecialFile(p, SpecialFile::kCharDevice); }},
        {"block device", [](const std::string& p) { return MakeSpecialFile(p, SpecialFile::kBlockDevice); }},
        {"socket", [](const std::string& p) { return MakeSpecialFile(p, SpecialFile::kSocket); }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(c.make(dir.File("userkey")));
        Key key = kUntouched;
        EXPECT_EQ(SeedReadUserKey(dir.File("userkey").c_str(), key.data()), 0);
        EXPECT_EQ(key, kUntouched);
        EXPECT_EQ(Entries(dir), std::set<std::string>{"userkey"});
    }
    {
        SCOPED_TRACE("FIFO");
        TempDir dir;
        ASSERT_TRUE(MakeSpecialFile(dir.File("userkey"), SpecialFile::kFifo));
        const Key fed = KeyFrom(77);
        // Opening a FIFO normally blocks until the other end is opened too, so writer and reader
        // need separate threads. The thread uses dir and fed by reference and is joined before
        // either goes away.
        std::thread feeder([&] { dir.Write("userkey", AsString(fed)); });
        Key key = kUntouched;
        EXPECT_EQ(SeedReadUserKey(dir.File("userkey").c_str(), key.data()), 1);
        feeder.join();
        EXPECT_EQ(key, fed);
    }
}

// SIGXFSZ kills the child in the middle of the key's write: no name may be
// left holding an empty or partial key, which would fail every later call.
TEST(UserKeyFiles, AProcessKilledWhileWritingLeavesNoEmptyOrPartialKey) {
    if (const char* why = ChildProcessUnavailable()) GTEST_SKIP() << why;
    const std::string old_key = AsString(KeyFrom(100));
    const struct {
        const char* what;
        // Whether a complete key is at the path beforehand. If so, it must survive the kill; if
        // not, the path must stay empty.
        bool previous;
        std::function<int(const std::string&)> call;
    } cases[] = {
        {"creation by the reader", false,
         [](const std::string& p) {
             Key key{};
             return SeedReadUserKey(p.c_str(), key.data());
         }},
        {"replacement by the writer", true,
         [](const std::string& p) { return SeedWriteUserKey(p.c_str(), KeyFrom(3).data()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.previous) dir.Write("userkey", old_key);
        ChildOptions options;
        // Eight bytes is half of the 16-byte key, so the limit is reached after the write has
        // begun and before it can be complete.
        options.kill_beyond = 8;
        const ChildOutcome outcome = RunInChild(options, [&] { return c.call(dir.File("userkey")); });
        // If the child had finished normally, the checks below would say nothing about an
        // interrupted write.
        ASSERT_TRUE(outcome.killed);
        if (c.previous) {
            EXPECT_EQ(dir.Read("userkey"), old_key);
        } else {
            // symlink_status looks at the name itself, so a dangling link left at the path would
            // count as existing; following it would report nothing there.
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("userkey"))));
        }
        // A killed process can't clean up after itself, so leftover temporary files are accepted
        // here, but nothing else is.
        ExpectOnlyTemporaryFilesBesides(dir, {"userkey"}, "userkey");

        Key key = kUntouched;  // a later call works
        EXPECT_EQ(SeedReadUserKey(dir.File("userkey").c_str(), key.data()), c.previous ? 1 : 2);
    }
}

// File systems without unnamed files or links (vfat, some NFS and FUSE),
// stood for by a child whose system calls refuse them, get the fallbacks:
// a named temporary file moved in without replacing anything, then an
// exclusive create. Each makes the key file and leaves another process's
// key alone; all but the last leave no partial key when killed.
TEST(UserKeyRead, CreationFallsBackWhereTheFileSystemLacksUnnamedFilesOrLinks) {
    if (const char* why = SyscallRefusalUnavailable()) GTEST_SKIP() << why;
    const struct {
        const char* what;
        // Each case takes away one more facility than the one before, which forces the next
        // fallback. The last field says whether the final name appears only once the key is
        // complete.
        bool no_rename, no_links, whole_when_killed;
    } cases[] = {
        {"no unnamed files: a named file and a no-replace rename", false, false, true},
        {"nor a no-replace rename: a named file and a hard link", true, false, true},
        {"nor hard links: an exclusive create", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("userkey");
        ChildOptions options;
        options.without_unnamed_files = true;
        options.without_noreplace_rename = c.no_rename;
        options.without_links = c.no_links;
        // The comparison with the file is made inside the child, because the key it received
        // exists only there. Exit code 0 means that the result was 2 and both keys agree.
        const ChildOutcome created = RunInChild(options, [&] {
            Key key = kUntouched;
            return SeedReadUserKey(path.c_str(), key.data()) == 2 && dir.Read("userkey") == AsString(key) ? 0 : 1;
        });
        EXPECT_TRUE(created.exited);
        EXPECT_EQ(created.code, 0);
        EXPECT_EQ(Entries(dir), std::set<std::string>{"userkey"});

        // The next call must again find no file, or it would simply read the key and never reach
        // the fallback.
        fs::remove(path);
        const std::string theirs = AsString(KeyFrom(0x40));
        const ChildOutcome raced = RunInChild(options, [&] {
            ScopedRandomHook hook([&](void* buffer, size_t length) -> long {
                dir.Write("userkey", theirs);  // another process wins the creation
                std::memset(buffer, 0x11, length);
                return static_cast<long>(length);
            });
            Key key = kUntouched;
            return SeedReadUserKey(path.c_str(), key.data()) == 1 && AsString(key) == theirs ? 0 : 1;
        });
        EXPECT_EQ(raced.code, 0);
        EXPECT_EQ(dir.Read("userkey"), theirs);
        EXPECT_EQ(Entries(dir), std::set<std::string>{"userkey"});

        // An exclusive create writes straight to the final name, so a kill can leave a partial key
        // there; that case is left out.
        if (c.whole_when_killed) {
            fs::remove(path);
            // Set after the two earlier runs, which must be able to write all 16 bytes. The
            // options are built anew for the next case, so the limit doesn't carry over.
            options.kill_beyond = 8;
            const ChildOutcome killed = RunInChild(options, [&] {
                Key key{};
                return SeedReadUserKey(path.c_str(), key.data());
            });
            EXPECT_TRUE(killed.killed);
            EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
            ExpectOnlyTemporaryFilesBesides(dir, {}, "userkey");
        }
    }
}

TEST(UserKeyWrite, LeavesExactlyTheKeyWithTheRightsOfTheFileItReplaces) {
    const struct {
        const char* what;
        const char* previous;  // null: no file before
        // The mode is carried over to the new file except for the 07000 bits: 07755 becomes 0755,
        // while 0640 stays as it is. Without an earlier file, the owner-only 0600 applies.
        unsigned previous_mode;
        unsigned expected_mode;
    } cases[] = {
        {"new file", nullptr, 0, 0600},
        {"longer file, group may read", "a previous key that is longer than sixteen bytes", 0640, 0640},
        {"file of a key, world may read", "0123456789abcdef", 0604, 0604},
        // Set-user-ID, set-group-ID and sticky make no sense on a key file.
        {"set-id and sticky bits", "0123456789abcdef", 07755, 0755},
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
            // With an empty mask the mode found afterwards is the one the writer chose; a usual
            // mask such as 0022 could hide a mode that is too wide.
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

TEST(UserKeyWrite, FailureKeepsWhatWasThereAndLeavesNoOtherFile) {
    const Key key = KeyFrom(3);
    {
        SCOPED_TRACE("a directory at the path");
        TempDir dir;
        fs::create_directory(dir.File("userkey"));
        // The listing of the outer directory can't show what happens inside this one, so a file
        // with known content stands guard.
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

TEST(UserKeyWrite, ReplacesTheTargetOfASymbolicLinkAndKeepsTheLink) {
    if (const char* why = SymlinksUnavailable()) GTEST_SKIP() << why;
    const struct {
        const char* what;
        std::function<void(const TempDir&)> links;  // "userkey" leading to "sub/real"
    } cases[] = {
        {"absolute link", [](const TempDir& d) { fs::create_symlink(d.File("sub/real"), d.File("userkey")); }},
        {"relative link", [](const TempDir& d) { fs::create_symlink("sub/real", d.File("userkey")); }},
        {"link to a relative link",
         [](const TempDir& d) {
             // This target is relative to "sub", where the link lies. A writer that resolved it
             // against the directory of "userkey" would look for "real" in the wrong place.
             fs::create_symlink("real", d.File("sub/link"));
             fs::create_symlink("sub/link", d.File("userkey"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directory(dir.File("sub"));
        dir.Write("sub/real", "a previous key, longer than sixteen bytes");
        // The set-user-ID bit is there to be dropped: 04640 must end as 0640. The mode of the link
        // itself plays no part.
        ASSERT_TRUE(SetModeBits(dir.File("sub/real"), 04640));  // the target's mode counts
        c.links(dir);
        // Kept as text, so that a link recreated with another spelling, such as an absolute path
        // in place of a relative one, is noticed even though it leads to the same file.
        const std::string link = fs::read_symlink(dir.File("userkey")).string();
        const Key key = KeyFrom(20);
        ASSERT_EQ(SeedWriteUserKey(dir.File("userkey").c_str(), key.data()), 1);
        EXPECT_TRUE(fs::is_symlink(dir.File("userkey")));
        EXPECT_EQ(fs::read_symlink(dir.File("userkey")).string(), link);
        EXPECT_EQ(dir.Read("sub/real"), AsString(key));
        if (!RightsUnreadable()) {
            EXPECT_EQ(ModeBits(dir.File("sub/real")), 0640u);
        }
        EXPECT_EQ(Entries(dir), (std::set<std::string>{"userkey", "sub"}));
    }
}

// As the reader refuses to create a key through one: the link may have been
// planted to make the key file somewhere else.
TEST(UserKeyWrite, DanglingSymbolicLinkIsRefused) {
    if (const char* why = SymlinksUnavailable()) GTEST_SKIP() << why;
    TempDir dir;
    fs::create_symlink(dir.File("elsewhere"), dir.File("userkey"));
    EXPECT_EQ(SeedWriteUserKey(dir.File("userkey").c_str(), KeyFrom(4).data()), 0);
    EXPECT_EQ(Entries(dir), std::set<std::string>{"userkey"});
    EXPECT_FALSE(fs::exists(dir.File("elsewhere")));
}

// Root replacing a key file of another user's: the new file is that user's,
// with the same group, ACL and extended attributes.
TEST(UserKeyWrite, ReplacementKeepsTheOwnerGroupAclAndAttributes) {
    if (const char* why = FileMetadataUnavailable()) GTEST_SKIP() << why;
    TempDir dir;
    const std::string path = dir.File("userkey");
    dir.Write("userkey", AsString(KeyFrom(1)));
    const ForeignFile before = MakeForeign(path, 0640);
    // The old and new keys differ, so the content check at the end proves that the file was really
    // rewritten and the metadata didn't survive just because nothing happened.
    ASSERT_EQ(SeedWriteUserKey(path.c_str(), KeyFrom(2).data()), 1);
    ExpectKeptByReplacement(path, before, 0640);
    EXPECT_EQ(dir.Read("userkey"), AsString(KeyFrom(2)));
}

// Where a rename would lose what the file is, or cannot happen, the key is
// written into the file itself: same file, same owner, exactly the key.
TEST(UserKeyWrite, OverwritesInPlaceWhereAReplacementCouldNotKeepTheFile) {
    if (const char* why = FileMetadataUnavailable()) GTEST_SKIP() << why;
    if (const char* why = ChildProcessUnavailable()) GTEST_SKIP() << why;
    const struct {
        const char* what;
        // The last two cases depend on missing rights, which wouldn't hold back root, so their
        // call runs as another user.
        bool unprivileged;
        std::function<void(const TempDir&)> prepare;
    } cases[] = {
        {"a second hard link", false,
         [](const TempDir& d) { fs::create_hard_link(d.File("userkey"), d.File("other")); }},
        {"set-id and sticky bits on a file with a second link", false,
         [](const TempDir& d) {
             // The link comes first, but the order doesn't matter: both names share one file, so
             // the mode set next applies to both.
             fs::create_hard_link(d.File("userkey"), d.File("other"));
             SetModeBits(d.File("userkey"), 07644);
         }},
        {"a directory where the writer may create nothing", true,
         [](const TempDir& d) { SetOwner(d.File("userkey"), kUnprivilegedId, kUnprivilegedId); }},
        {"another user's writable file", true,
         [](const TempDir& d) {
             // Here the reverse holds: the writer owns the directory and could rename a new file
             // in, but that file would belong to the writer and the original owner would be lost.
             SetModeBits(d.File("userkey"), 0666);
             SetOwner(d.path().string(), kUnprivilegedId, kUnprivilegedId);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("userkey");
        dir.Write("userkey", "a previous key that is longer than sixteen bytes");
        SetModeBits(path, 0600);
        c.prepare(dir);
        // Taken after the preparation, which may change owner and mode, so that only the effects
        // of the write are compared.
        const FileIdentity before = IdentityOf(path);
        const auto entries = Entries(dir);
        const Key key = KeyFrom(30);
        ChildOptions options;
        options.unprivileged = c.unprivileged;
        const ChildOutcome outcome = RunInChild(options, [&] { return SeedWriteUserKey(path.c_str(), key.data()); });
        ASSERT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.code, 1);
        // The previous content has 48 bytes. Writing 16 in place without cutting the file would
        // leave 32 old bytes behind the new key.
        EXPECT_EQ(dir.Read("userkey"), AsString(key));
        EXPECT_EQ(IdentityOf(path), before);
        // The set-ID and sticky bits must go even when the file is kept, just as they do when it
        // is replaced.
        EXPECT_EQ(ModeBits(path) & 07000, 0u);
        // Shows that the second link is still there and that an abandoned attempt at a replacement
        // left no temporary file.
        EXPECT_EQ(Entries(dir), entries);
    }
}

TEST(UserKeyPaths, NullMeansUserkeyInTheCurrentDirectory) {
    // Entering the temporary directory keeps the default name from touching a real "userkey"
    // wherever the tests were started.
    TempDir dir(/*enter=*/true);
    Key created = kUntouched;
    ASSERT_EQ(SeedReadUserKey(nullptr, created.data()), 2);
    EXPECT_EQ(dir.Read("userkey"), AsString(created));

    const Key written = KeyFrom(50);
    // The writer must resolve null to the same file as the reader: it replaces the key just
    // created, and the read below returns the new one.
    ASSERT_EQ(SeedWriteUserKey(nullptr, written.data()), 1);
    EXPECT_EQ(dir.Read("userkey"), AsString(written));
    Key read = kUntouched;
    EXPECT_EQ(SeedReadUserKey(nullptr, read.data()), 1);
    EXPECT_EQ(read, written);
}

TEST(UserKeyPaths, EmptyPathGivesZeroAndCreatesNothing) {
    // An empty path is not treated like null. If it fell back to the default name, a "userkey"
    // would appear in this directory and the last check would find it.
    TempDir dir(/*enter=*/true);
    Key key = kUntouched;
    EXPECT_EQ(SeedReadUserKey("", key.data()), 0);
    EXPECT_EQ(key, kUntouched);
    EXPECT_EQ(SeedWriteUserKey("", KeyFrom(1).data()), 0);
    EXPECT_TRUE(Entries(dir).empty());
}

}  // namespace
