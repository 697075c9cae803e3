// `fernix check`'s word on whose rights it checks: every rights verdict
// holds only for the account check runs as.
#pragma once

#include "cli/check_report.hpp"

namespace fernix::cli::check {

// The "account" step: the user and groups the rights checks use, and a
// warning when that user does not own the directory checked, so that a
// check run as root or as an operator is not taken for the host's.
void CheckAccount(Report& report);

}  // namespace fernix::cli::check
