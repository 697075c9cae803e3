// Looks at sockets from outside the library's platform layer, so its tests
// can check what the layer set.
#pragma once

#include <cstdint>

#include "platform/socket.hpp"

namespace fernix::test {

// The socket's receive (or send) time-out in milliseconds, -1 when it
// cannot be read.
int SocketTimeoutMilliseconds(platform::SocketHandle socket, bool receive);

// The system's inet_addr, the reference for well-formed addresses.
std::uint32_t SystemInetAddr(const char* text);

}  // namespace fernix::test
