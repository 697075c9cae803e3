/*
 * Asks the system itself for values the tests compare against.
 */
#include "support/socket_probe.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace fernix::test {

int SocketTimeoutMilliseconds(platform::SocketHandle socket, bool receive) {
    timeval timeout{};
    socklen_t size = sizeof timeout;
    if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, &timeout, &size) != 0) {
        return -1;
    }
    // 1 s and 500000 microseconds give 1500; less than a millisecond gives 0, the value for no
    // time-out.
    return static_cast<int>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
}

std::uint32_t SystemInetAddr(const char* text) { return ::inet_addr(text); }

}  // namespace fernix::test
