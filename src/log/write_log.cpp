#include "log/write_log.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "log/log_clock.hpp"
#include "log/log_line.hpp"
#include "platform/clock.hpp"
#include "platform/filesystem.hpp"

namespace fernix {

namespace {

constexpr char kLogDirectory[] = "log";
constexpr char kFilePrefix[] = "fernix";
constexpr char kFileSuffix[] = ".log";
// What the file name adds to the current directory: separator, "log",
// separator, "fernix", eight digits, ".log".
constexpr std::size_t kFileNameExtra = 1 + sizeof kLogDirectory - 1 + 1 + sizeof kFilePrefix - 1 + 8 +
                                       sizeof kFileSuffix - 1;

char* Append(char* end, const char* text) {
    const std::size_t length = std::strlen(text);
    std::memcpy(end, text, length);
    return end + length;
}

}  // namespace

int WriteLog(const char* tag, const char* text) {
    // One area holds the current directory, then the log directory, then the
    // file name, each built on the last; sized so that no current directory
    // the platform can hand out is too long.
    char path[platform::kMaxPath + kFileNameExtra + 1];
    const std::size_t directory_length = platform::CurrentDirectory(path, platform::kMaxPath);
    if (directory_length == 0) return -1;

    // The date of the file name and the stamp of the line come from one reading.
    std::tm local{};
    const std::time_t now = log::ReadClock();
    if (now == static_cast<std::time_t>(-1) || !platform::LocalTime(now, &local) || !log::FitsFixedDigits(local)) {
        return -1;
    }

    char* end = path + directory_length;
    // A root ("/") ends in the separator already.
    if (end[-1] != platform::kPathSeparator) *end++ = platform::kPathSeparator;
    end = Append(end, kLogDirectory);
    *end = '\0';
    // A failed creation shows as a failed open below.
    if (!platform::IsDirectory(path)) platform::MakeDirectory(path);

    *end++ = platform::kPathSeparator;
    end = Append(end, kFilePrefix);
    log::PutDigits(end, local.tm_year + 1900, 4);
    log::PutDigits(end + 4, local.tm_mon + 1, 2);
    log::PutDigits(end + 6, local.tm_mday, 2);
    end = Append(end + 8, kFileSuffix);
    *end = '\0';

    std::FILE* file = platform::OpenForAppending(path);
    if (file == nullptr) return -1;
    // Unbuffered: the runtime hands the whole line to the system in one
    // append, allocating no stream buffer, so lines of concurrent writers
    // (threads or processes) never mix.
    std::setvbuf(file, nullptr, _IONBF, 0);

    char line[log::kMaxLineLength];
    const std::size_t line_length = log::BuildLine(local, tag, text, line);
    std::fwrite(line, 1, line_length, file);
    std::fflush(file);
    std::fclose(file);
    return 1;
}

}  // namespace fernix
