#include "support/full_backlog.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace fernix::test {

struct FullBacklogListener::State {
    int listener = -1;
    std::uint16_t port = 0;
    std::vector<int> fillers;
};

namespace {

// Fails the current test when the listener cannot be set up.
void Start(FullBacklogListener::State& s) {
    s.listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(s.listener, 0), 0);
    ASSERT_EQ(::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    s.port = ntohs(address.sin_port);
    // More connections than the smallest queue holds; the kernel drops the
    // handshakes of the rest, and of every later one.
    for (int i = 0; i < 4; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(filler, F_SETFL, O_NONBLOCK);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        s.fillers.push_back(filler);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

FullBacklogListener::FullBacklogListener() : state_(std::make_unique<State>()) { Start(*state_); }

FullBacklogListener::~FullBacklogListener() {
    for (int filler : state_->fillers) ::close(filler);
    if (state_->listener >= 0) ::close(state_->listener);
}

std::uint16_t FullBacklogListener::port() const { return state_->port; }

}  // namespace fernix::test
