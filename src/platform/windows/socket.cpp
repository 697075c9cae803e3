#include "platform/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace fernix::platform {

namespace {

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

}  // namespace

int StartSocketLibrary() {
    WSADATA data;
    return WSAStartup(0x0101, &data) == 0 ? 0 : -1;
}

void StopSocketLibrary() { WSACleanup(); }

SocketHandle OpenTcpSocket() {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}

int SetSocketTimeouts(SocketHandle socket, int milliseconds) {
    // Windows takes the time-out as a DWORD of milliseconds.
    const DWORD timeout = static_cast<DWORD>(milliseconds);
    const char* value = reinterpret_cast<const char*>(&timeout);
    if (::setsockopt(Native(socket), SOL_SOCKET, SO_RCVTIMEO, value, sizeof timeout) != 0) return -1;
    if (::setsockopt(Native(socket), SOL_SOCKET, SO_SNDTIMEO, value, sizeof timeout) != 0) return -1;
    return 0;
}

bool ParseDottedIPv4(const char* text, std::uint32_t* network_address) {
    IN_ADDR address{};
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
    return ::connect(Native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
               ? 0
               : -1;
}

void CloseSocket(SocketHandle socket) {
    if (socket != kNoSocket) ::closesocket(Native(socket));
}

}  // namespace fernix::platform
