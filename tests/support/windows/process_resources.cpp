/*
 * Measures the process through Win32 counters and finds a loopback port that refuses connections.
 * Failures show up as 0, and the read-call count is a constant -1.
 */
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include "support/exchange_fixture.hpp"

namespace fernix::test {

int OpenFileDescriptorCount() {
    DWORD count = 0;
    // Counts kernel handles of every kind, such as events and threads, not just files and sockets.
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return static_cast<int>(count);
}

long long ReadCallsOfThisThread() { return -1; }

long long HeapBytesInUse() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                 sizeof counters))
        return 0;
    // Private committed memory of the whole process, so it moves in coarser steps than single heap
    // allocations.
    return static_cast<long long>(counters.PrivateUsage);
}

std::uint16_t UnusedPort() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero from the initialiser, so bind picks a free one and getsockname reads it
    // back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::closesocket(s);  // bound but never listening: connecting is refused
    WSACleanup();
    return ntohs(address.sin_port);
}

}  // namespace fernix::test
