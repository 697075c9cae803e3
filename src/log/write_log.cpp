#include "log/write_log.hpp"

#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "log/log_file_name.hpp"
#include "log/log_line.hpp"
#include "platform/append_file.hpp"
#include "platform/process.hpp"

namespace fernix {

namespace {

constexpr int kFragmentLooks = 4;

// Serializes this process's writers from the last-byte look to the end of
// the write, so no thread takes another thread's line in progress for a
// fragment. Other processes are not held: their lines in progress are what
// the looks give way to. It also holds the local-time conversion, whose
// lock in the C library is not reset at fork: the fork handlers wait until
// no writer is inside either, so a child forked while threads log can log.
// At namespace scope, made and registered when the library is loaded, not at
// the first line: a child forked while another thread ran a lazy initializer
// would wait for ever on that initializer's guard. (With glibc the mutex is
// constant-initialized; MinGW's is not, and Windows has no fork.)
std::mutex writer_mutex;

void LockWritersForFork() { writer_mutex.lock(); }
void UnlockWritersAfterFork() { writer_mutex.unlock(); }

[[maybe_unused]] const bool fork_handlers_registered = [] {
    platform::RegisterForkHandlers(&LockWritersForFork, &UnlockWritersAfterFork, &UnlockWritersAfterFork);
    return true;
}();

}  // namespace

int WriteLog(const char* tag, const char* text) {
    // The date of the file name and the stamp of the line come from one reading.
    std::tm local{};
    {
        const std::lock_guard lock(writer_mutex);
        if (!log::ReadLocalTime(&local)) return -1;
    }
    const log::LogFileName name = log::LogFileNameFor(local);

    // Reached from the current directory without reading its path, so a
    // current directory of any length logs, and the directory is never
    // changed, not even for a moment.
    const platform::AppendFile file = platform::OpenForAppending(log::kLogDirectory, name.data());
    if (file == platform::kNoAppendFile) return -1;

    // One byte in front of the line for a line feed that ends a fragment
    // left by an earlier short write (a full disk), so the new line never
    // joins it. Nothing is truncated: other hosts may share the file.
    char buffer[1 + log::kMaxLineLength];
    const std::size_t line_length = log::BuildLine(local, tag, text, buffer + 1);
    buffer[0] = '\n';
    {
        const std::lock_guard lock(writer_mutex);
        // Another process's line that crosses a page is half in for a
        // moment and looks the same as a fragment; give way a few times and
        // look again.
        bool after_fragment = platform::LastByteDiffers(file, '\n');
        for (int look = 0; after_fragment && look < kFragmentLooks; ++look) {
            std::this_thread::yield();
            after_fragment = platform::LastByteDiffers(file, '\n');
        }
        // The whole line in one write: lines of concurrent writers (threads
        // or processes) never mix.
        platform::Append(file, after_fragment ? buffer : buffer + 1, line_length + (after_fragment ? 1 : 0));
    }
    platform::Close(file);
    return 1;
}

}  // namespace fernix
