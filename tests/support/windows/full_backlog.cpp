/*
 * Opens a loopback listener that does not accept and starts enough connections to fill its queue,
 * so that a later connection to port() gets no answer. The sockets stay open until the destructor
 * closes them.
 */
#include "support/full_backlog.hpp"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <chrono>
#include <thread>
#include <vector>

namespace fernix::test {

// The defaults let the destructor tear down a state that Start left half built.
struct FullBacklogListener::State {
    bool started = false;
    SOCKET listener = INVALID_SOCKET;
    std::uint16_t port = 0;
    std::vector<SOCKET> fillers;
};

namespace {

// Fails the current test when the listener cannot be set up.
void Start(FullBacklogListener::State& s) {
    WSADATA data;
    // A failed assertion returns from Start alone; the constructor still completes and the
    // destructor still runs.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    s.started = true;
    s.listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ASSERT_EQ(::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(s.listener, 0), 0);
    // The bind was to port 0, so the system picked the port. This call writes it into address,
    // which the fillers then connect to.
    ASSERT_EQ(::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    s.port = ntohs(address.sin_port);
    // More connections than the smallest queue holds; the rest, and every
    // later one, get no answer.
    for (int i = 0; i < 4; ++i) {
        const SOCKET filler = ::socket(AF_INET, SOCK_STREAM, 0);
        // Non-blocking mode makes connect return at once, even where the full queue gives no
        // answer.
        u_long on = 1;
        ::ioctlsocket(filler, FIONBIO, &on);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        s.fillers.push_back(filler);
    }
    // The connections have only been started; this gives them time to reach the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

FullBacklogListener::FullBacklogListener() : state_(std::make_unique<State>()) { Start(*state_); }

FullBacklogListener::~FullBacklogListener() {
    for (SOCKET filler : state_->fillers) ::closesocket(filler);
    if (state_->listener != INVALID_SOCKET) ::closesocket(state_->listener);
    if (state_->started) WSACleanup();
}

std::uint16_t FullBacklogListener::port() const { return state_->port; }

}  // namespace fernix::test
