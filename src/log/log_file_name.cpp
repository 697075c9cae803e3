/*
 * Turns one clock reading into the day's log path: ReadLocalTime rejects a time that would not fit
 * the digits, LogFileNameFor lays out the name, and TodaysLogPath puts the directory before it.
 */
#include "log/log_file_name.hpp"

#include <cstring>

#include "log/log_clock.hpp"
#include "log/log_line.hpp"
#include "platform/clock.hpp"

namespace fernix::log {

namespace {

constexpr char kFilePrefix[] = "fernix";
constexpr char kFileSuffix[] = ".log";
// 6 prefix letters, 8 digits and 5 suffix bytes, terminating zero included, make 19.
static_assert(sizeof kFilePrefix - 1 + 8 + sizeof kFileSuffix == LogFileName().size());

}  // namespace

LogFileName LogFileNameFor(const std::tm& local) {
    LogFileName name{};
    std::memcpy(name.data(), kFilePrefix, sizeof kFilePrefix - 1);
    char* digits = name.data() + sizeof kFilePrefix - 1;
    PutDigits(digits, local.tm_year + 1900, 4);
    PutDigits(digits + 4, local.tm_mon + 1, 2);
    PutDigits(digits + 6, local.tm_mday, 2);
    std::memcpy(digits + 8, kFileSuffix, sizeof kFileSuffix);
    return name;
}

bool ReadLocalTime(std::tm* local) {
    const std::time_t now = ReadClock();
    return now != static_cast<std::time_t>(-1) && platform::LocalTime(now, local) && FitsFixedDigits(*local);
}

bool TodaysLogPath(LogFilePath* path) {
    std::tm local{};
    if (!ReadLocalTime(&local)) return false;
    const LogFileName name = LogFileNameFor(local);
    std::memcpy(path->data(), kLogDirectory, sizeof kLogDirectory - 1);
    (*path)[sizeof kLogDirectory - 1] = '/';
    // sizeof counts the directory's terminating zero, whose place the slash took, so the name
    // starts at offset 4 and brings its own terminator.
    std::memcpy(path->data() + sizeof kLogDirectory, name.data(), name.size());
    return true;
}

}  // namespace fernix::log
