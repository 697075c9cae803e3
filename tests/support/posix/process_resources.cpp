/*
 * Takes readings of the process's descriptors, read calls and heap for comparing before and after,
 * and picks a loopback port.
 */
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/exchange_fixture.hpp"

namespace fernix::test {

namespace fs = std::filesystem;

// The iterator's own descriptor is counted too, which cancels out in a difference.
int OpenFileDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Reading this file adds read calls that later results include; -1 means the counter was not
// found.
long long ReadCallsOfThisThread() {
    std::ifstream io("/proc/thread-self/io");
    std::string name;
    long long value = 0;
    while (io >> name >> value)
        if (name == "syscr:") return value;
    return -1;
}

long long HeapBytesInUse() { return static_cast<long long>(mallinfo2().uordblks); }

std::uint16_t UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0, so bind picks a free one.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);  // bound but never listening: connecting is refused
    return ntohs(address.sin_port);
}

}  // namespace fernix::test
