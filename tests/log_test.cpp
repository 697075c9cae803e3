/*
 * Checks what WriteLog puts on disk and returns: the byte layout of a line, the name and place of
 * the day's file, the -1 results, file modes, links, and behaviour under threads and forks. The
 * LogTest fixture gives a test its own temporary directory and replaces the log's clock with
 * FakeClock, which returns the shared fake_now, so expected stamps are fixed strings. A test
 * usually prepares the current directory or moves fake_now, calls WriteLog, then compares the
 * file's whole content. Tests that need something the platform may lack ask for it first and skip
 * with the reason.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "log/log_clock.hpp"
#include "log/write_log.hpp"
#include "support/child_process.hpp"
#include "support/concurrent_append.hpp"
#include "support/descriptor_limit.hpp"
#include "support/file_rights.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using fernix::WriteLog;
using fernix::test::FileSizeLimit;
using fernix::test::ModeBits;
using fernix::test::ScopedUmask;
using fernix::test::TempDir;

namespace {

// Atomic because the log's clock is read from several writer threads in the concurrent tests.
std::atomic<std::time_t> fake_now{0};

std::time_t FakeClock() { return fake_now.load(); }

// Seconds for a local wall-clock time, so the tests hold in any time zone.
std::time_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
    // Counts years from 1900 and months from 0, so 2024 and March become 124 and 2.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value leaves it to mktime to find out whether daylight saving time applies on
    // that date.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// Joins pieces with append (operator+ chains trip a false -Wrestrict in GCC 12).
std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) joined.append(part);
    return joined;
}

// Splits at line feeds and drops them. "a\n\nb\n" gives "a", "" and "b": an empty line is kept,
// which the concurrency test relies on, and the final line feed adds no entry.
std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whole content of a file by a path relative to the current directory,
// which may be too long to be named in full.
std::string ReadHere(const std::string& relative) {
    std::ifstream in(relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Null where new files get the mode bits the creation mask leaves;
// otherwise why not, for the skip message.
const char* NoCreationMask() {
    TempDir probe;
    {
        // The mask holds only inside this block. The unnamed stream is destroyed at the end of its
        // statement, so the file is closed before its mode is read.
        ScopedUmask mask(027);
        std::ofstream(probe.File("probe")) << "x";
    }
    if (const char* why = fernix::test::RightsUnreadable()) return why;
    // A file asked for with 0666 under mask 027 keeps 0640.
    return ModeBits(probe.File("probe")) == 0640 ? nullptr : "new files do not follow a creation mask here";
}

// Tests name the same files both relatively ("log") and through dir_, so dir_ must be the current
// directory while a test runs. As a member it is built before SetUp and outlives TearDown.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Month, day, hour, minute and second all have one digit, so a missing leading zero would
        // show in the stamp.
        fake_now = LocalSeconds(2024, 3, 7, 9, 5, 2);
        fernix::log::SetClockForTesting(&FakeClock);
    }
    void TearDown() override { fernix::log::SetClockForTesting(nullptr); }

    // Tied to the date set in SetUp; a test that moves fake_now to another day has to read that
    // day's file by name.
    std::string Today() const { return dir_.Read("log/fernix20240307.log"); }

    TempDir dir_{true};
};

// A line is a 17-character date and time, three blanks, the tag padded or cut to 20 characters, at
// most 500 characters of text and a line feed. The text therefore starts at offset 40.
TEST_F(LogTest, LineLayoutByteForByte) {
    const std::string_view stamp = "20240307 09:05:02   ";
    const std::string a500(500, 'a');
    // The control-byte strings are split into two literals because a \x escape takes in every hex
    // digit that follows: "\x02AB" would be read as a single escape.
    const struct {
        const char* name;
        const char* tag;
        std::string text;
        std::string expected;
    } cases[] = {
        {"status line", "FernixSend", "SSLOpenServer OK",
         "20240307 09:05:02   FernixSend          SSLOpenServer OK\n"},
        {"control bytes unchanged", "SEND DATA", "\x02" "AB\x03",
         "20240307 09:05:02   SEND DATA           \x02" "AB\x03\n"},
        {"tag ending in a blank, empty text", "ENQ : ", "", "20240307 09:05:02   ENQ :               \n"},
        {"own line feeds unchanged", "RECV DATA", "a\nb", Cat({stamp, "RECV DATA           a\nb\n"})},
        {"tag of exactly 20", "ABCDEFGHIJKLMNOPQRST", "x", Cat({stamp, "ABCDEFGHIJKLMNOPQRSTx\n"})},
        {"tag of 25 cut to 20", "ABCDEFGHIJKLMNOPQRSTUVWXY", "x", Cat({stamp, "ABCDEFGHIJKLMNOPQRSTx\n"})},
        {"text of 500", "T", a500, Cat({stamp, "T                   ", a500, "\n"})},
        {"text of 600 cut to 500", "T", Cat({a500, std::string(100, 'b')}), Cat({stamp, "T                   ", a500, "\n"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Today() returns the whole file, so the previous case's line must go before this one is
        // compared.
        fs::remove(dir_.path() / "log/fernix20240307.log");
        EXPECT_EQ(WriteLog(c.tag, c.text.c_str()), 1);
        EXPECT_EQ(Today(), c.expected);
    }
}

// One second past 23:59:59 on 31 December 1999 changes year, month and day together, so both the
// file name and the stamp must roll over to 20000101.
TEST_F(LogTest, FileNamedByLocalDateAndNextDayStartsNewFile) {
    fake_now = LocalSeconds(1999, 12, 31, 23, 59, 59);
    ASSERT_EQ(WriteLog("FernixSend", "last"), 1);
    fake_now = fake_now + 1;
    ASSERT_EQ(WriteLog("FernixSend", "first"), 1);

    EXPECT_EQ(dir_.Read("log/fernix19991231.log"), "19991231 23:59:59   FernixSend          last\n");
    EXPECT_EQ(dir_.Read("log/fernix20000101.log"), "20000101 00:00:00   FernixSend          first\n");
}

TEST_F(LogTest, FirstCallCreatesDirectoryAndFileThenAppends) {
    ASSERT_FALSE(fs::exists("log"));
    ASSERT_EQ(WriteLog("A", "one"), 1);
    EXPECT_TRUE(fs::is_directory("log"));
    ASSERT_EQ(WriteLog("B", "two"), 1);

    EXPECT_EQ(Today(),
              "20240307 09:05:02   A                   one\n"
              "20240307 09:05:02   B                   two\n");
    // Counts the directory's entries: both lines went to one file, and nothing else was left
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator("log"), fs::directory_iterator()), 1);
}

TEST_F(LogTest, UnopenableFileGivesMinusOneAndWritesNothing) {
    const struct {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so each case gets the
        // directory as an argument.
        void (*prepare)(const TempDir&);
    } cases[] = {
        {"plain file named log", [](const TempDir& d) { d.Write("log", "keep"); }},
        {"directory in place of the day's file",
         [](const TempDir& d) { fs::create_directories(d.path() / "log/fernix20240307.log"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch(true);
        c.prepare(scratch);
        EXPECT_EQ(WriteLog("FernixSend", "lost"), -1);
        // The second call shows that a failed one leaves nothing behind that makes the next appear
        // to succeed.
        EXPECT_EQ(WriteLog("FernixSend", "lost again"), -1);
        // Tells the two cases apart by what is on disk: a plain file must keep its content, a
        // directory must stay empty.
        if (fs::is_regular_file(scratch.path() / "log")) {
            EXPECT_EQ(scratch.Read("log"), "keep");
        } else {
            EXPECT_TRUE(fs::is_empty(scratch.path() / "log/fernix20240307.log"));
        }
    }
}

TEST_F(LogTest, RemovedCurrentDirectoryGivesMinusOneAndCreatesNothing) {
    fs::create_directory("gone");
    fs::current_path("gone");
    std::error_code error;
    // The overload with an error code lets a platform that refuses the removal lead to a skip
    // instead of an exception.
    fs::remove(dir_.path() / "gone", error);
    if (error) {
        // GTEST_SKIP returns from the test, so the step back out of "gone" has to come first.
        fs::current_path(dir_.path());
        GTEST_SKIP() << "this platform does not remove a current directory: " << error.message();
    }
    EXPECT_EQ(WriteLog("FernixSend", "lost"), -1);
    // The relative checks below need a current directory that exists.
    fs::current_path(dir_.path());
    EXPECT_FALSE(fs::exists("gone"));
    EXPECT_FALSE(fs::exists("log"));
}

TEST_F(LogTest, NoFreeDescriptorGivesMinusOneAndTheNextCallLogs) {
    if (const char* why = fernix::test::NoFreeDescriptors::Unavailable()) GTEST_SKIP() << why;
    // Creates the directory and the file beforehand, so the failure below comes with both already
    // in place.
    ASSERT_EQ(WriteLog("A", "before"), 1);
    {
        fernix::test::NoFreeDescriptors none;
        EXPECT_EQ(WriteLog("FernixSend", "lost"), -1);
    }
    ASSERT_EQ(WriteLog("B", "after"), 1);
    EXPECT_EQ(Today(),
              "20240307 09:05:02   A                   before\n"
              "20240307 09:05:02   B                   after\n");
}

// The readings fail at different stages: -1 is what time() returns on failure, the largest 64-bit
// value gives a year too big for tm_year, and year 10000 converts but does not fit the eight-digit
// date. The directory must not appear in any case, so the time has to be settled before anything
// is created.
TEST_F(LogTest, UnusableClockGivesMinusOneAndCreatesNothing) {
    const struct {
        const char* name;
        std::time_t reading;
    } cases[] = {
        {"clock cannot be read", static_cast<std::time_t>(-1)},
        {"conversion rejects the reading", std::numeric_limits<std::time_t>::max()},
        // 10000-01-02 00:00 UTC: year 10000 in every time zone (mktime
        // cannot make it where the C runtime stops at the year 3000).
        {"year beyond four digits", static_cast<std::time_t>(253402300800LL + 86400)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_now = c.reading;
        EXPECT_EQ(WriteLog("FernixSend", "x"), -1);
        EXPECT_FALSE(fs::exists("log"));
    }
}

TEST_F(LogTest, FollowsTheCurrentDirectoryOfEachCall) {
    fs::create_directory("first");
    fs::create_directory("second");
    fs::current_path("first");
    ASSERT_EQ(WriteLog("A", "in first"), 1);
    fs::current_path("../second");
    ASSERT_EQ(WriteLog("B", "in second"), 1);

    EXPECT_EQ(dir_.Read("first/log/fernix20240307.log"), "20240307 09:05:02   A                   in first\n");
    EXPECT_EQ(dir_.Read("second/log/fernix20240307.log"), "20240307 09:05:02   B                   in second\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "log"));
}

// The current directory belongs to the whole process, so a change made by the writer thread, even
// if undone before the call returns, could be seen by this one.
TEST_F(LogTest, NeverChangesTheCurrentDirectoryWhileAnotherThreadWatches) {
    const fs::path before = fs::current_path();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) WriteLog("FernixSend", "x");
        done = true;
    });
    int changed = 0;
    while (!done) changed += fs::current_path() != before;
    writer.join();
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(fs::current_path(), before);
    // Shows that the writer really logged while it was watched.
    EXPECT_EQ(Lines(Today()).size(), 300u);
}

TEST_F(LogTest, CurrentDirectoryLongerThan232StillLogs) {
    // 236 characters: past the 232 that a 256-byte area would allow, and with
    // the 23 characters of the file name still within Windows' MAX_PATH.
    constexpr std::size_t kLength = 236;
    fs::path deep = dir_.path();
    // Each pass adds a separator and up to 60 characters, the 1 being the separator. From a
    // 20-character base the length goes 81, 142, 203, and the last name of 32 characters makes it
    // 236.
    while (deep.string().size() < kLength) {
        deep /= std::string(std::min<std::size_t>(60, kLength - deep.string().size() - 1), 'd');
    }
    // Stops the test if the temporary directory's own path is already longer than the target.
    ASSERT_EQ(deep.string().size(), kLength);
    fs::create_directories(deep);
    fs::current_path(deep);

    ASSERT_EQ(WriteLog("FernixSend", "deep"), 1);
    EXPECT_EQ(dir_.Read((deep / "log/fernix20240307.log").string()), "20240307 09:05:02   FernixSend          deep\n");
}

TEST_F(LogTest, CurrentDirectoryBeyondThePathLimitStillLogs) {
    // 20 levels of 250 characters: past any PATH_MAX (4096), reached and
    // cleaned up by relative steps, as no call takes a path this long.
    if (fs::path::preferred_separator == '\\') {
        GTEST_SKIP() << "a Windows current directory stays within MAX_PATH (Wine's, within the Unix limit)";
    }
    const std::string level(250, 'd');
    // Counts the levels actually entered; the cleanup climbs back up by the same number.
    int depth = 0;
    for (; depth < 20; ++depth) {
        std::error_code error;
        if (!fs::create_directory(level, error)) break;
        fs::current_path(level, error);
        if (error) {
            // This level was created but not entered, so the cleanup loop, which goes by depth,
            // would miss it.
            fs::remove(level, error);
            break;
        }
    }
    // Taken now because the cleanup counts depth down to 0.
    const bool deep_enough = depth == 20;
    if (deep_enough) {
        // EXPECT rather than ASSERT here: an early return would skip the cleanup and leave the
        // process deep in the tree.
        EXPECT_EQ(WriteLog("FernixSend", "deep"), 1);
        EXPECT_EQ(ReadHere("log/fernix20240307.log"), "20240307 09:05:02   FernixSend          deep\n");
        // The deepest directory must be empty again, or the plain remove below could not delete
        // it.
        fs::remove_all("log");
    }
    for (; depth > 0; --depth) {
        fs::current_path("..");
        fs::remove(level);
    }
    if (!deep_enough) GTEST_SKIP() << "this platform cannot enter a directory 5000 characters deep";
}

TEST_F(LogTest, LineAfterAnotherWritersFragmentStartsOnALineOfItsOwn) {
    const std::string whole = "20240307 09:05:02   A                   whole\n";
    const std::string next = "20240307 09:05:02   B                   next\n";
    ASSERT_EQ(WriteLog("A", "whole"), 1);
    // Another host's line that lost its line feed.
    {
        std::ofstream other("log/fernix20240307.log", std::ios::binary | std::ios::app);
        other << "other host";
    }
    ASSERT_EQ(WriteLog("B", "next"), 1);
    // The line feed after "other host" comes from the second WriteLog call, which ends the
    // fragment before adding its own line.
    EXPECT_EQ(Today(), Cat({whole, "other host\n", next}));
}

// A full disk stops a line part-way; the fragment stays, as nothing in the
// log is ever truncated, and the next line does not join it.
TEST_F(LogTest, LineAfterAShortWriteOnAFullDiskStartsOnALineOfItsOwn) {
    if (const char* why = FileSizeLimit::Unavailable()) GTEST_SKIP() << why;
    const std::string next = "20240307 09:05:02   B                   next\n";
    ASSERT_EQ(WriteLog("A", "whole"), 1);
    const std::string before = Today();
    {
        // Leaves room for 9 more bytes: the eight digits of the date and one blank.
        FileSizeLimit full(before.size() + 9);
        // A line cut short still returns 1; the tests expect -1 where the file cannot be opened or
        // the time cannot be used.
        EXPECT_EQ(WriteLog("FernixSend", "cut short"), 1);
    }
    EXPECT_EQ(Today(), Cat({before, "20240307 "}));
    ASSERT_EQ(WriteLog("B", "next"), 1);
    EXPECT_EQ(Today(), Cat({before, "20240307 \n", next}));
}

// The log holds the exchanges in clear: nothing for others. The umask is
// the process's, so each case sets it in a child of its own.
TEST_F(LogTest, NewDirectoryAndFileOpenToOwnerAndGroupOnly) {
    if (const char* why = fernix::test::ChildProcessUnavailable()) GTEST_SKIP() << why;
    if (const char* why = NoCreationMask()) GTEST_SKIP() << why;
    // Expected modes are 0770 and 0660 less the mask's bits: 0022 gives 0750 and 0640, while 0002
    // takes away nothing that was asked for.
    const struct {
        unsigned mask, directory, file;
    } cases[] = {{0000, 0770, 0660}, {0022, 0750, 0640}, {0077, 0700, 0600}, {0002, 0770, 0660}, {0027, 0750, 0640}};
    for (const auto& c : cases) {
        // The mask is printed in decimal, so 0022 shows up as "umask 18" in a failure message.
        SCOPED_TRACE("umask " + std::to_string(c.mask));
        TempDir scratch(true);
        const auto outcome = fernix::test::RunInChild({}, [&c] {
            ScopedUmask mask(c.mask);
            return WriteLog("FernixSend", "x") == 1 ? 0 : 1;
        });
        ASSERT_TRUE(outcome.exited);
        ASSERT_EQ(outcome.code, 0);
        EXPECT_EQ(ModeBits(scratch.File("log")), c.directory);
        EXPECT_EQ(ModeBits(scratch.File("log/fernix20240307.log")), c.file);
    }
    // A directory and a file that are there already keep their modes, wide
    // as they are.
    TempDir scratch(true);
    fs::create_directory("log");
    scratch.Write("log/fernix20240307.log", "");
    // Set explicitly, because the process's umask may have narrowed the modes at creation.
    ASSERT_TRUE(fernix::test::SetModeBits(scratch.File("log"), 0777));
    ASSERT_TRUE(fernix::test::SetModeBits(scratch.File("log/fernix20240307.log"), 0666));
    ASSERT_EQ(WriteLog("FernixSend", "x"), 1);
    EXPECT_EQ(ModeBits(scratch.File("log")), 0777u);
    EXPECT_EQ(ModeBits(scratch.File("log/fernix20240307.log")), 0666u);
}

TEST_F(LogTest, LinkAtTheDaysFileRefusedLinkAtTheDirectoryFollowed) {
    if (const char* why = fernix::test::SymlinksUnavailable()) GTEST_SKIP() << why;
    fs::create_directory("log");
    dir_.Write("target", "keep");
    fs::create_symlink(dir_.path() / "target", "log/fernix20240307.log");
    // Opening a dangling link with creation would make its target, so "absent" must still be
    // missing afterwards.
    fs::create_symlink(dir_.path() / "absent", "log/fernix20240308.log");
    EXPECT_EQ(WriteLog("FernixSend", "planted"), -1);
    // Moves to the day whose file is the dangling link. The clock stays there, which is why the
    // last line of this test lands in fernix20240308.log.
    fake_now = LocalSeconds(2024, 3, 8, 9, 5, 2);
    EXPECT_EQ(WriteLog("FernixSend", "dangling"), -1);
    EXPECT_EQ(dir_.Read("target"), "keep");
    EXPECT_FALSE(fs::exists(dir_.path() / "absent"));

    // Deployments point "log" elsewhere.
    TempDir elsewhere;
    TempDir scratch(true);
    fs::create_directory_symlink(elsewhere.path(), "log");
    ASSERT_EQ(WriteLog("FernixSend", "moved"), 1);
    EXPECT_EQ(elsewhere.Read("fernix20240308.log"), "20240308 09:05:02   FernixSend          moved\n");
}

// 16 threads of 500 exchanges' lines each: whole lines only, and no thread
// ever takes another's line in progress for a fragment (an empty line).
TEST_F(LogTest, ConcurrentWritersLeaveWholeLinesOnly) {
    if (const char* why = fernix::test::ConcurrentAppendUnavailable()) GTEST_SKIP() << why;
    constexpr int kThreads = 16;
    constexpr int kLinesEach = 500 * 6;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Different lengths per thread, so a torn or mixed line cannot pass.
            const std::string text(static_cast<std::size_t>(30 * t + 1), static_cast<char>('a' + t));
            // Tags run from "Wa" to "Wp", so a line names its writer.
            const char tag[] = {'W', static_cast<char>('a' + t), '\0'};
            for (int i = 0; i < kLinesEach; ++i) WriteLog(tag, text.c_str());
        });
    }
    for (auto& thread : threads) thread.join();

    std::map<int, int> per_thread;
    int empty = 0;
    for (const std::string& line : Lines(Today())) {
        if (line.empty()) {
            ++empty;
            continue;
        }
        // 20 characters of stamp and blanks, 20 of tag and at least one of text, the shortest
        // being thread 0's.
        ASSERT_GE(line.size(), 41u) << line;
        ASSERT_EQ(line.substr(0, 21), "20240307 09:05:02   W") << line;
        const int t = line[21] - 'a';
        // Checked before t is used to compute the expected text's length.
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        ASSERT_EQ(line.substr(40), std::string(static_cast<std::size_t>(30 * t + 1), static_cast<char>('a' + t)));
        ++per_thread[t];
    }
    // A writer that left no lines has no entry in the map, so the loop below would not notice it.
    ASSERT_EQ(per_thread.size(), static_cast<std::size_t>(kThreads));
    for (const auto& [t, count] : per_thread) EXPECT_EQ(count, kLinesEach) << "writer " << t;
    EXPECT_EQ(empty, 0);
}

// A child forked while other threads log finds neither the writers' lock
// nor the C library's local-time lock held, so it logs too.
TEST_F(LogTest, ChildForkedWhileThreadsLogLogsToo) {
    if (const char* why = fernix::test::ChildProcessUnavailable()) GTEST_SKIP() << why;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&stop] {
            while (!stop) WriteLog("parent", "x");
        });
    }
    // Failures are counted, not asserted, inside the loop: returning while the threads are still
    // joinable would end the whole program.
    int failed = 0;
    for (int i = 0; i < 50; ++i) {
        // A child that hangs is killed by its alarm, which counts as a failure.
        const auto outcome = fernix::test::RunInChild({}, [] {
#ifndef _WIN32
            // The alarm signal's default action ends the child, so outcome.exited is false for one
            // that hangs.
            alarm(5);
#endif
            return WriteLog("child", "y") == 1 ? 0 : 1;
        });
        if (!outcome.exited || outcome.code != 0) ++failed;
    }
    // Must come before the joins, as the writers loop until they see it.
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed, 0);
    const std::string log = Today();
    // The letter y occurs only in the children's text, not in the stamp, the tags or the parent's
    // text, so its count is the number of child lines.
    EXPECT_EQ(std::count(log.begin(), log.end(), 'y'), 50);
}

}  // namespace
