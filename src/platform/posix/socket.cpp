/*
 * Wraps IPv4 TCP calls on plain descriptors, with waits bounded by a steady-clock deadline.
 * WaitForSocket polls until the socket is ready or the deadline passes, and ConnectIPv4 uses it to
 * finish a connect that did not complete at once. For the deadline to bound a connect,
 * SetNonBlocking must come first, since connect on a blocking socket waits inside the call, before
 * the deadline is looked at.
 */
#include "platform/socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fernix::platform {

namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

// Whole milliseconds left, rounded up so that a wait never ends early.
int MillisecondsLeft(Deadline deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // With 0.2 ms left this gives 1; a 0 would read as expired in WaitForSocket.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // The cap of one day keeps the count within an int; for a later deadline WaitForSocket simply
    // polls again.
    return static_cast<int>(std::min<decltype(ms)>(ms, 24 * 3600 * 1000));
}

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
    // 2500 ms becomes 2 s and 500000 us; 0 ms sets no timeout at all.
    timeout.tv_usec = (milliseconds % 1000) * 1000;
    if (::setsockopt(Fd(socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return -1;
    if (::setsockopt(Fd(socket), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return -1;
    return 0;
}

int SetNonBlocking(SocketHandle socket) {
    const int flags = ::fcntl(Fd(socket), F_GETFL);
    if (flags < 0 || ::fcntl(Fd(socket), F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    return 0;
}

bool WaitForSocket(SocketHandle socket, Readiness readiness, Deadline deadline) {
    pollfd watch{};
    watch.fd = Fd(socket);
    watch.events = readiness == Readiness::kReadable ? POLLIN : POLLOUT;
    for (;;) {
        const int left = MillisecondsLeft(deadline);
        // An expired deadline fails without a poll, even if the socket is ready.
        if (left == 0) return false;
        watch.revents = 0;
        const int ready = ::poll(&watch, 1, left);
        if (ready > 0) return true;  // POLLERR and POLLHUP count: the next call reports them
        if (ready < 0 && errno != EINTR) return false;
    }
}

int ConnectIPv4(SocketHandle socket, std::uint32_t network_address, std::uint16_t port, Deadline deadline) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    // The address is stored as given, already in network byte order, while the port comes in host
    // order and is converted.
    address.sin_addr.s_addr = network_address;
    address.sin_port = htons(port);
    if (::connect(Fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    // An interrupted connect goes on in the background, like one in progress;
    // a retry of the call would only report EALREADY.
    if (errno != EINPROGRESS && errno != EINTR) return -1;
    if (!WaitForSocket(socket, Readiness::kWritable, deadline)) return -1;
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
    return error == 0 ? 0 : -1;
}

void CloseSocket(SocketHandle socket) {
    if (socket != kNoSocket) ::close(Fd(socket));
}

}  // namespace fernix::platform
