// Telling a socket time-out from other failures of the last socket call.
#pragma once

namespace fernix::platform {

// True when the last failed socket read or write of this thread ended
// because the socket's time-out passed.
bool LastSocketCallTimedOut();

}  // namespace fernix::platform
