// Where the daily log goes: the directory "log" of the current directory,
// one file a day, "fernixYYYYMMDD.log", dated by the log's clock.
#pragma once

#include <array>
#include <cstddef>
#include <ctime>

namespace fernix::log {

inline constexpr char kLogDirectory[] = "log";

// "fernix", eight digits, ".log", and the terminating zero.
using LogFileName = std::array<char, 19>;

// The file's name for the local date of local, which FitsFixedDigits.
LogFileName LogFileNameFor(const std::tm& local);

// The clock reading of one line, as local time: false when the clock or its
// date cannot be read or does not fit the fixed digits (nothing is then
// logged).
bool ReadLocalTime(std::tm* local);

// "log/fernixYYYYMMDD.log" for now, where the next line would go; false
// when no line could be logged now (ReadLocalTime).
using LogFilePath = std::array<char, sizeof kLogDirectory + std::tuple_size_v<LogFileName>>;
bool TodaysLogPath(LogFilePath* path);

}  // namespace fernix::log
