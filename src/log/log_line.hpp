// Byte layout of one log line: a 40-byte head (17-character time stamp, three
// blanks, the tag padded or cut to 20), the text, and a single line feed.
#pragma once

#include <cstddef>
#include <ctime>

namespace fernix::log {

inline constexpr std::size_t kStampLength = 17;  // "YYYYMMDD hh:mm:ss"
inline constexpr std::size_t kTagOffset = 20;
inline constexpr std::size_t kTagWidth = 20;
inline constexpr std::size_t kHeadLength = kTagOffset + kTagWidth;
inline constexpr std::size_t kMaxLogTextLength = 500;  // longer texts are cut
inline constexpr std::size_t kMaxLineLength = kHeadLength + kMaxLogTextLength + 1;

// True when every field of the local time fits its fixed number of digits
// (in particular a year of 0 to 9999), so stamps and file names keep their
// layout.
bool FitsFixedDigits(const std::tm& local);

// Writes value as exactly width decimal digits with leading zeros.
void PutDigits(char* out, int value, std::size_t width);

// Fills line (kMaxLineLength bytes) with the whole line, line feed included,
// and returns its length. A null tag or text counts as empty.
std::size_t BuildLine(const std::tm& local, const char* tag, const char* text, char* line);

}  // namespace fernix::log
