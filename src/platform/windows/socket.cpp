/*
 * Wraps Winsock for TCP clients, reporting failure as -1, false or kNoSocket. StartSocketLibrary
 * must succeed before any other call. A socket is then opened, made non-blocking and connected,
 * and both the connect and later readiness waits go through one select loop bounded by a
 * steady-clock deadline.
 */
#include "platform/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

namespace fernix::platform {

namespace {

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// Time left, rounded up to whole milliseconds so that a wait never ends early.
long MillisecondsLeft(Deadline deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // The cap of one day keeps the value within a 32-bit long. A later deadline is still honoured,
    // because Wait loops and asks again.
    return static_cast<long>(std::min<decltype(ms)>(ms, 24 * 3600 * 1000));
}

// select rather than WSAPoll: WSAPoll misses a failed connect on older
// Windows. A failed connect shows in the exception set.
bool Wait(SocketHandle socket, Readiness readiness, Deadline deadline, bool watch_errors) {
    for (;;) {
        const long left = MillisecondsLeft(deadline);
        if (left == 0) return false;
        // select overwrites its sets, so they are rebuilt on every pass.
        fd_set wanted, failed;
        FD_ZERO(&wanted);
        FD_ZERO(&failed);
        FD_SET(Native(socket), &wanted);
        FD_SET(Native(socket), &failed);
        // For example, 2500 ms left becomes 2 s and 500000 us.
        timeval timeout{left / 1000, (left % 1000) * 1000};
        const int ready = readiness == Readiness::kReadable
                              ? ::select(0, &wanted, nullptr, watch_errors ? &failed : nullptr, &timeout)
                              : ::select(0, nullptr, &wanted, watch_errors ? &failed : nullptr, &timeout);
        // watch_errors is tested first: without it, select never saw `failed`, which still holds
        // the socket from FD_SET.
        if (ready > 0) return !(watch_errors && FD_ISSET(Native(socket), &failed));
        // A time-out (0) or an interrupted call loops, and the deadline check at the top ends the
        // wait.
        if (ready == SOCKET_ERROR && WSAGetLastError() != WSAEINTR) return false;
    }
}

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

int SetNonBlocking(SocketHandle socket) {
    u_long on = 1;
    return ::ioctlsocket(Native(socket), FIONBIO, &on) == 0 ? 0 : -1;
}

bool WaitForSocket(SocketHandle socket, Readiness readiness, Deadline deadline) {
    return Wait(socket, readiness, deadline, /*watch_errors=*/false);
}

// The socket must already be non-blocking, or connect itself could block past the deadline. The
// address is in network byte order, the port in host order.
int ConnectIPv4(SocketHandle socket, std::uint32_t network_address, std::uint16_t port, Deadline deadline) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = network_address;
    address.sin_port = htons(port);
    if (::connect(Native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    // WSAEWOULDBLOCK means the connect is under way; any other error is final.
    if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    if (!Wait(socket, Readiness::kWritable, deadline, /*watch_errors=*/true)) return -1;
    // Being writable is not taken as proof: SO_ERROR holds the outcome of the connect.
    int error = 0;
    int size = sizeof error;
    if (::getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) return -1;
    return error == 0 ? 0 : -1;
}

void CloseSocket(SocketHandle socket) {
    if (socket != kNoSocket) ::closesocket(Native(socket));
}

}  // namespace fernix::platform
