// The daily log: one time-stamped line per call in log/fernixYYYYMMDD.log
// under the current directory. The transaction client's only report channel.
#pragma once

#include "log/log_texts.hpp"

namespace fernix {

// Appends "<time stamp>   <tag padded to 20><text>\n". Returns 1 when the
// file was opened and the line handed to it, -1 when nothing was written.
// Opens and closes the file for every line. The threads of one process take
// turns from the file's last-byte look to the write, so they never start a
// line with a line feed for each other; a child forked at any moment logs.
int WriteLog(const char* tag, const char* text);

inline int WriteLog(const log::FixedLine& line) { return WriteLog(line.tag, line.text); }

}  // namespace fernix
