// Sockets of the transaction client: library start-up and clean-up, one TCP
// socket with time-outs, a strict address parse, connect and close. The
// socket handle is an integer wide enough for every platform's socket type.
#pragma once

#include <cstdint>

namespace fernix::platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Starts the socket library (Windows Sockets 1.1 where one is needed).
// Returns 0, or -1 when it cannot start. Each success needs one
// StopSocketLibrary.
int StartSocketLibrary();
void StopSocketLibrary();

// An IPv4 stream socket for TCP, or kNoSocket.
SocketHandle OpenTcpSocket();

// Sets the receive and then the send time-out. Returns 0, or -1 when either
// cannot be set.
int SetSocketTimeouts(SocketHandle socket, int milliseconds);

// Accepts only four dotted decimal numbers of 0 to 255 ("192.168.0.1"); on
// success stores the address in network byte order.
bool ParseDottedIPv4(const char* text, std::uint32_t* network_address);

// Returns 0 when connected, -1 otherwise.
int ConnectIPv4(SocketHandle socket, std::uint32_t network_address, std::uint16_t port);

void CloseSocket(SocketHandle socket);

}  // namespace fernix::platform
