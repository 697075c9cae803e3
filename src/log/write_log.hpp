// The daily log: one time-stamped line per call in log/fernixYYYYMMDD.log
// under the current directory. The transaction client's only report channel.
#pragma once

namespace fernix {

// Appends "<time stamp>   <tag padded to 20><text>\n". Returns 1 when the
// file was opened and the line handed to it, -1 when nothing was written.
int WriteLog(const char* tag, const char* text);

}  // namespace fernix
