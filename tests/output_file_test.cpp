// What the library's writers (file encryption and decryption, the key
// writer, the key reader's creation) leave on disk under faults: a full
// disk, an output another program holds open, a kill at any moment, a
// directory that refuses renames and removals. Each table runs every writer
// that the fault concerns.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fernix.h"
#include "support/child_process.hpp"
#include "support/file_cipher_expect.hpp"
#include "support/file_metadata.hpp"
#include "support/file_size_limit.hpp"
#include "support/held_open.hpp"
#include "support/output_checks.hpp"
#include "support/small_file_system.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace fernix::test;

namespace {

using Key = std::array<unsigned char, 16>;

const std::string kKey = RandomText(16, 99);
const Key kNewKey = {3, 10, 17, 24, 31, 38, 45, 52, 59, 66, 73, 80, 87, 94, 101, 108};
const std::string kNewKeyText(kNewKey.begin(), kNewKey.end());

std::set<std::string> Entries(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

// One writer: the files it reads, the call, and the output a successful
// call leaves.
struct Writer {
    const char* what;
    std::string name;  // the output's name
    std::set<std::string> inputs;
    std::function<void(const TempDir&)> prepare;  // writes the inputs
    std::function<int(const TempDir&, const std::string& output)> call;
    std::string complete;
    std::string plain;  // the input file "plain", if any
};

Writer Encryption(const std::string& plain, int32_t header) {
    return {"encryption", "out.enc", {"plain", "key"},
            [plain](const TempDir& d) {
                d.Write("plain", plain);
                d.Write("key", kKey);
            },
            [header](const TempDir& d, const std::string& out) {
                return SeedEncryptFile(d.File("plain").c_str(), out.c_str(), d.File("key").c_str(), header);
            },
            EncryptedLikeBuffers(plain, header, kKey), plain};
}

Writer Decryption(const std::string& encrypted, int32_t header) {
    Writer w = Encryption(encrypted, header);
    w.what = "decryption";
    w.name = "out";
    w.call = [header](const TempDir& d, const std::string& out) {
        return SeedDecryptFile(d.File("plain").c_str(), out.c_str(), d.File("key").c_str(), header);
    };
    w.complete = DecryptedLikeBuffers(encrypted, header, kKey);
    return w;
}

Writer KeyWrite() {
    return {"key write", "userkey", {}, [](const TempDir&) {},
            [](const TempDir&, const std::string& out) { return SeedWriteUserKey(out.c_str(), kNewKey.data()); },
            kNewKeyText, {}};
}

// Its key is random: `complete` is empty, and the key area must stay as it
// was whenever the call fails.
Writer KeyCreation() {
    return {"key creation by the reader", "userkey", {}, [](const TempDir&) {},
            [](const TempDir&, const std::string& out) {
                Key key, untouched;
                untouched.fill(0xA5);
                key = untouched;
                const int32_t result = SeedReadUserKey(out.c_str(), key.data());
                if (result == 0) {
                    EXPECT_EQ(key, untouched);
                }
                return result;
            },
            {}, {}};
}

// The disk fills while the output is written: the call fails, and the
// output's name holds what it held before, an earlier output or nothing,
// beside the unchanged inputs. A real full file system (ENOSPC) never falls
// back to writing in place, which would destroy the earlier output.
TEST(OutputFaults, FullDiskGivesZeroAndLeavesTheOutputAsItWas) {
    const std::string plain = RandomText(64 * 1024);
    const struct {
        const char* what;
        Writer writer;
        bool earlier;
        std::size_t limit;           // a file size limit: writes beyond it fail
        std::size_t small_fs = 0;    // else a file system of this size, filled by the output
        std::string earlier_output = "an earlier output";
    } cases[] = {
        {"full in the header", Encryption(plain, 20000), false, 4096},
        {"full in the header", Encryption(plain, 20000), true, 4096},
        {"full in the body", Encryption(plain, 100), false, 4096},
        {"full in the body", Encryption(plain, 100), true, 4096},
        {"full in the header", Decryption(plain, 20000), false, 4096},
        {"full in the header", Decryption(plain, 20000), true, 4096},
        {"full in the body", Decryption(plain, 100), false, 4096},
        {"full in the body", Decryption(plain, 100), true, 4096},
        {"a full file system", Encryption(RandomText(200 * 1024), 0), true, 0, 256 * 1024, RandomText(100 * 1024, 8)},
        {"full in the write", KeyWrite(), false, 8},
        {"full in the write", KeyWrite(), true, 8, 0, "0123456789abcdef"},
        {"full in the write", KeyCreation(), false, 8},
    };
    const char* no_limit = FileSizeLimit::Unavailable();
    const char* no_small_fs = SmallFileSystem::Unavailable();
    const char* skipped = nullptr;
    for (const auto& c : cases) {
        const Writer& w = c.writer;
        SCOPED_TRACE(std::string(w.what) + ", " + c.what + (c.earlier ? ", over an earlier output" : ", new output"));
        if (const char* why = c.small_fs != 0 ? no_small_fs : no_limit) {
            skipped = why;
            continue;
        }
        TempDir dir;
        w.prepare(dir);
        std::optional<SmallFileSystem> small;
        if (c.small_fs != 0) {
            fs::create_directory(dir.File("small"));
            small.emplace(dir.File("small"), c.small_fs);
            ASSERT_TRUE(small->mounted());
        }
        const std::string out = (c.small_fs != 0 ? "small/" : "") + w.name;
        if (c.earlier) dir.Write(out, c.earlier_output);
        const std::set<std::string> before = Entries(dir.path().string());
        {
            std::optional<FileSizeLimit> full;
            if (c.small_fs == 0) full.emplace(c.limit);
            EXPECT_EQ(w.call(dir, dir.File(out)), 0);
        }
        EXPECT_EQ(Entries(dir.path().string()), before);
        if (c.small_fs != 0) {
            EXPECT_EQ(Entries(dir.File("small")), std::set<std::string>{w.name});
        }
        EXPECT_EQ(fs::exists(fs::symlink_status(dir.File(out))), c.earlier);
        EXPECT_TRUE(dir.Read(out) == (c.earlier ? c.earlier_output : ""));
        if (!w.inputs.empty()) {
            EXPECT_TRUE(dir.Read("plain") == w.plain);
            EXPECT_EQ(dir.Read("key"), kKey);
        }
    }
    if (skipped != nullptr) GTEST_SKIP() << "some cases did not run: " << skipped;
}

// A reader that does not share deletion keeps the rename from replacing
// the output (Windows); its bytes are copied into the file instead.
TEST(OutputFaults, OutputHeldOpenByAnotherProgramGetsTheNewBytes) {
    if (const char* why = HeldOpen::Unavailable()) GTEST_SKIP() << why;
    const std::string earlier = "an earlier output, longer than this call's output would be if it were appended to";
    for (const Writer& w : {Encryption(RandomText(1000), 0), KeyWrite()}) {
        SCOPED_TRACE(w.what);
        TempDir dir;
        w.prepare(dir);
        dir.Write(w.name, earlier);
        {
            HeldOpen holder(dir.File(w.name));
            ASSERT_TRUE(holder.held());
            EXPECT_EQ(w.call(dir, dir.File(w.name)), 1);
        }
        EXPECT_TRUE(dir.Read(w.name) == w.complete);
        std::set<std::string> expected = w.inputs;
        expected.insert(w.name);
        EXPECT_EQ(Entries(dir.path().string()), expected);
    }
}

// Where a process may not link a descriptor itself (kernels before 6.10
// without CAP_DAC_READ_SEARCH: ENOENT), its unnamed files are named through
// /proc.
TEST(OutputFaults, UnnamedFilesAreNamedThroughProcWhereTheDescriptorCannotBeLinked) {
    if (const char* why = SyscallRefusalUnavailable()) GTEST_SKIP() << why;
    for (const Writer& w : {Encryption(RandomText(100 * 1024), 5), KeyWrite()}) {
        for (bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(w.what) + (earlier ? ", over an earlier output" : ", new output"));
            TempDir dir;
            w.prepare(dir);
            if (earlier) dir.Write(w.name, "an earlier output");
            if (const char* why = UnnamedFilesUnavailable(dir.path().string())) GTEST_SKIP() << why;
            ChildOptions options;
            options.without_descriptor_links = true;
            const ChildOutcome outcome = RunInChild(options, [&] { return w.call(dir, dir.File(w.name)); });
            EXPECT_EQ(outcome.code, 1);
            EXPECT_TRUE(dir.Read(w.name) == w.complete);
            std::set<std::string> expected = w.inputs;
            expected.insert(w.name);
            EXPECT_EQ(Entries(dir.path().string()), expected);
        }
    }
}

// A moment at which the writing process dies: a write past a size, a system
// call, or a time after the start.
struct Moment {
    const char* what;
    std::size_t kill_beyond;
    KillAtCall at;
    unsigned after_us;
};

// A kill at any moment of a large encryption or a key write: the output's
// name holds the earlier output, the whole new one or nothing, never a
// truncated file that decrypts "fine" or a key that fails every later call.
// Where the file system has unnamed files nothing else stays but, from a
// kill between its link and its rename, one whole new file under a
// temporary name. The in-place cases cannot keep this, and are not here.
TEST(OutputFaults, AKillAtAnyMomentLeavesTheEarlierOutputTheNewOneOrNone) {
    if (const char* why = ChildProcessUnavailable()) GTEST_SKIP() << why;
    const char* no_calls = SyscallRefusalUnavailable();
    const Moment at_calls[] = {
        {"at the sync", 0, KillAtCall::kSync, 0},
        {"at the link", 0, KillAtCall::kLink, 0},
        {"at the rename", 0, KillAtCall::kRename, 0},
    };
    // A name too long for a temporary name beside it: a new output is still
    // linked straight to it (an earlier one is written in place).
    Writer long_name = Encryption(RandomText(1 << 20), 0);
    long_name.name = std::string(250, 'n');
    const struct {
        Writer writer;
        std::vector<Moment> moments;
        bool over_earlier = true;
    } cases[] = {
        {Encryption(RandomText(8 << 20), 1000),
         {{"in the header", 100, KillAtCall::kNone, 0},
          {"in the first piece of the body", 4096, KillAtCall::kNone, 0},
          {"in the middle of the body", 3 << 20, KillAtCall::kNone, 0},
          {"after 2 ms", 0, KillAtCall::kNone, 2000},
          {"after 15 ms", 0, KillAtCall::kNone, 15000},
          {"after 60 ms", 0, KillAtCall::kNone, 60000}}},
        {KeyWrite(),
         {{"in the write", 8, KillAtCall::kNone, 0},
          {"after 100 us", 0, KillAtCall::kNone, 100},
          {"after 500 us", 0, KillAtCall::kNone, 500},
          {"after 2 ms", 0, KillAtCall::kNone, 2000}}},
        {long_name, {{"in the body", 4096, KillAtCall::kNone, 0}}, false},
    };
    const std::string earlier_output = "an earlier output";
    std::size_t skipped = 0;
    for (const auto& c : cases) {
        const Writer& w = c.writer;
        std::vector<Moment> moments = c.moments;
        moments.insert(moments.end(), std::begin(at_calls), std::end(at_calls));
        for (bool earlier : {false, true}) {
            if (earlier && !c.over_earlier) continue;
            for (const Moment& m : moments) {
                if (m.at != KillAtCall::kNone && no_calls != nullptr) {
                    ++skipped;
                    continue;
                }
                SCOPED_TRACE(std::string(w.what) + " of " + w.name + ", " + m.what +
                             (earlier ? ", over an earlier output" : ", new output"));
                TempDir dir;
                w.prepare(dir);
                if (earlier) dir.Write(w.name, earlier_output);
                const bool unnamed = UnnamedFilesUnavailable(dir.path().string()) == nullptr;
                ChildOptions options;
                options.kill_beyond = m.kill_beyond;
                options.kill_at_call = m.at;
                options.kill_after_us = m.after_us;
                const ChildOutcome outcome = RunInChild(options, [&] { return w.call(dir, dir.File(w.name)); });
                if (m.kill_beyond != 0) {
                    ASSERT_TRUE(outcome.killed);
                }
                if (outcome.exited) {
                    EXPECT_EQ(outcome.code, 1);
                    EXPECT_TRUE(dir.Read(w.name) == w.complete);
                } else if (m.after_us == 0) {
                    // Every chosen moment comes before the output has its name.
                    EXPECT_TRUE(dir.Read(w.name) == (earlier ? earlier_output : ""));
                }
                // Without an earlier output the file is linked straight to its
                // name: no moment between a link and a rename.
                const bool may_leave_one = earlier && (m.at == KillAtCall::kRename || m.after_us != 0);
                const std::optional<std::size_t> most_left =
                    unnamed ? std::optional<std::size_t>(may_leave_one ? 1 : 0) : std::nullopt;
                std::set<std::string> keep = w.inputs;
                keep.insert(w.name);
                ExpectOldNewOrNoneAfterAKill(dir, keep, w.name, earlier ? &earlier_output : nullptr, w.complete,
                                             most_left);
            }
        }
    }
    if (skipped != 0) GTEST_SKIP() << "the moments at a system call did not run: " << no_calls;
}

// An append-only directory (chattr +a) takes new names but refuses renames
// and removals: a new output is linked straight to its name; an earlier one
// is overwritten by a copy of the finished file, and the temporary name left
// behind holds nothing, a key least of all, whether the temporary file was
// unnamed or named.
TEST(OutputFaults, AppendOnlyDirectoryGetsTheOutputAndNoCopyOfIt) {
    if (const char* why = ChildProcessUnavailable()) GTEST_SKIP() << why;
    const struct {
        const char* what;
        bool earlier;
        bool named;  // the file system lacks unnamed files
    } cases[] = {
        {"new output", false, false},
        {"over an earlier output", true, false},
        {"over an earlier output, a named temporary file", true, true},
    };
    const char* skipped = nullptr;
    for (const Writer& w : {Encryption(RandomText(100 * 1024), 0), KeyWrite()}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(w.what) + ", " + c.what);
            if (c.named && SyscallRefusalUnavailable() != nullptr) {
                skipped = SyscallRefusalUnavailable();
                continue;
            }
            TempDir dir;
            w.prepare(dir);
            if (!c.named && UnnamedFilesUnavailable(dir.path().string()) != nullptr) {
                skipped = UnnamedFilesUnavailable(dir.path().string());
                continue;
            }
            fs::create_directory(dir.File("ao"));
            const std::string out = "ao/" + w.name;
            if (c.earlier) dir.Write(out, "an earlier output, longer than sixteen bytes");
            AppendOnlyDirectory append_only(dir.File("ao"));
            if (append_only.reason() != nullptr) GTEST_SKIP() << append_only.reason();
            ChildOptions options;
            options.without_unnamed_files = c.named;
            const ChildOutcome outcome = RunInChild(options, [&] { return w.call(dir, dir.File(out)); });
            EXPECT_EQ(outcome.code, 1);
            EXPECT_TRUE(dir.Read(out) == w.complete);
            std::size_t left = 0;
            for (const auto& entry : fs::directory_iterator(dir.File("ao"))) {
                if (entry.path().filename() == w.name) continue;
                ++left;
                EXPECT_EQ(fs::file_size(entry.path()), 0u) << entry.path().filename() << " holds a copy";
            }
            EXPECT_LE(left, c.earlier ? 1u : 0u);
        }
    }
    if (skipped != nullptr) GTEST_SKIP() << "some cases did not run: " << skipped;
}

}  // namespace
