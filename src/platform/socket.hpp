// Sockets of the transaction client: library start-up and clean-up, one TCP
// socket with time-outs, a connect and waits bounded by a deadline, and the
// close. The socket handle is an integer wide enough for every platform's
// socket type.
//
// The exchange's sockets are non-blocking: every wait goes through poll (or
// select) with the time left until the step's deadline, so neither a peer
// that trickles bytes nor a host's signals can stretch or cut a step short.
#pragma once

#include <chrono>
#include <cstdint>

namespace fernix::platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// A point on the monotonic clock: wall-clock changes move no deadline.
using Deadline = std::chrono::steady_clock::time_point;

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

// Makes every call on the socket return at once instead of blocking.
// Returns 0, or -1.
int SetNonBlocking(SocketHandle socket);

// Connects a non-blocking socket to the address (network byte order) and
// port, waiting at most until deadline however often a signal interrupts.
// Returns 0 when connected, -1 otherwise.
int ConnectIPv4(SocketHandle socket, std::uint32_t network_address, std::uint16_t port, Deadline deadline);

enum class Readiness { kReadable, kWritable };

// Waits until the socket is readable (or writable), or an error or the
// peer's close shows on it. A signal restarts the wait with the time left.
// Returns false when the deadline has passed or the wait itself fails.
bool WaitForSocket(SocketHandle socket, Readiness readiness, Deadline deadline);

void CloseSocket(SocketHandle socket);

}  // namespace fernix::platform
