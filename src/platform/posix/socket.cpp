#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fernix::platform {

namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

}  // namespace

// POSIX sockets need no start-up.
int StartSocketLibrary() { return 0; }
void StopSocketLibrary() {}

SocketHandle OpenTcpSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return fd < 0 ? kNoSocket : fd;
}

int SetSocketTimeouts(SocketHandle socket, int milliseconds) {
    timeval timeout{};
    timeout.tv_sec = milliseconds / 1000;
    timeout.tv_usec = (milliseconds % 1000) * 1000;
    if (::setsockopt(Fd(socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return -1;
    if (::setsockopt(Fd(socket), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return -1;
    return 0;
}

bool ParseDottedIPv4(const char* text, std::uint32_t* network_address) {
    in_addr address{};
    // inet_pton takes exactly four decimal parts, unlike inet_addr, which
    // also takes "1", "0x7f.1" and octal and maps errors to 255.255.255.255.
    if (text == nullptr || ::inet_pton(AF_INET, text, &address) != 1) return false;
    *network_address = address.s_addr;
    return true;
}

int ConnectIPv4(SocketHandle socket, std::uint32_t network_address, std::uint16_t port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = network_address;
    address.sin_port = htons(port);
    int result;
    do {
        result = ::connect(Fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    // An interrupted connect goes on in the background; when it completed
    // before the retry, the retry reports EISCONN: connected.
    return result == 0 || errno == EISCONN ? 0 : -1;
}

void CloseSocket(SocketHandle socket) {
    if (socket != kNoSocket) ::close(Fd(socket));
}

}  // namespace fernix::platform
