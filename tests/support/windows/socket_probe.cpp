/*
 * Asks Winsock directly for a socket's time-out and for its reading of an address text.
 */
#include "support/socket_probe.hpp"

#include <winsock2.h>

namespace fernix::test {

int SocketTimeoutMilliseconds(platform::SocketHandle socket, bool receive) {
    // Winsock stores these time-outs as a DWORD of milliseconds, not a timeval; 0 means no
    // time-out.
    DWORD timeout = 0;
    int size = sizeof timeout;
    if (::getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO,
                     reinterpret_cast<char*>(&timeout), &size) != 0) {
        return -1;
    }
    return static_cast<int>(timeout);
}

std::uint32_t SystemInetAddr(const char* text) { return ::inet_addr(text); }

}  // namespace fernix::test
