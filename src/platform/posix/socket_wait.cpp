/*
 * Tests errno, so it must directly follow the failed call.
 */
#include "platform/socket_wait.hpp"

#include <cerrno>

namespace fernix::platform {

bool LastSocketCallTimedOut() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace fernix::platform
