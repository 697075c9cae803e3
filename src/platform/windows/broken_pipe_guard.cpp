#include "platform/broken_pipe_guard.hpp"

namespace fernix::platform {

// Windows Sockets report a closed peer as an error of the call; there is no
// signal to hold back.
BrokenPipeGuard::BrokenPipeGuard() = default;
BrokenPipeGuard::~BrokenPipeGuard() = default;

}  // namespace fernix::platform
