#include "platform/socket_wait.hpp"

#include <winsock2.h>

namespace fernix::platform {

// Must directly follow the failed call, before another replaces the error.
bool LastSocketCallTimedOut() { return WSAGetLastError() == WSAETIMEDOUT; }

}  // namespace fernix::platform
