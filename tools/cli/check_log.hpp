// `fernix check`'s look at the log: the day's lines would be written. The
// exchange works without them, so nothing here fails a check.
#pragma once

#include "cli/check_report.hpp"

namespace fernix::cli::check {

// The "log" step: log/ exists as a directory or can be made, this user may
// write in it, and the day's file is no symbolic link; a warning otherwise.
void CheckLog(Report& report);

}  // namespace fernix::cli::check
