// The platform's socket helpers and the SIGPIPE guard.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/broken_pipe_guard.hpp"
#include "platform/socket.hpp"

namespace fernix::platform {
namespace {

TEST(SocketTest, ParsesOnlyDottedDecimalIPv4) {
    for (const char* good : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "10.20.30.40"}) {
        std::uint32_t address = 0;
        EXPECT_TRUE(ParseDottedIPv4(good, &address)) << good;
        EXPECT_EQ(address, ::inet_addr(good)) << good;
    }
    for (const char* bad : {"", "1", "127.1", "1.2.3", "1.2.3.4.5", "256.1.1.1", "0x7f.0.0.1", "010.0.0.1",
                            "1.2.3.-4", "1.2.3.4 ", "host.example", "::1"}) {
        std::uint32_t address = 0xDEADBEEF;
        EXPECT_FALSE(ParseDottedIPv4(bad, &address)) << bad;
        EXPECT_EQ(address, 0xDEADBEEFu) << bad;
    }
    std::uint32_t address = 0;
    EXPECT_FALSE(ParseDottedIPv4(nullptr, &address));
}

TEST(SocketTest, SetsBothTimeOutsFromMilliseconds) {
    const SocketHandle socket = OpenTcpSocket();
    ASSERT_NE(socket, kNoSocket);
    ASSERT_EQ(SetSocketTimeouts(socket, 15500), 0);
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        timeval timeout{};
        socklen_t size = sizeof timeout;
        ASSERT_EQ(::getsockopt(static_cast<int>(socket), SOL_SOCKET, option, &timeout, &size), 0);
        EXPECT_EQ(timeout.tv_sec, 15);
        EXPECT_EQ(timeout.tv_usec, 500000);  // a multiple of any kernel tick
    }
    CloseSocket(socket);
}


bool PipeBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

bool PipePending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// Writes to a socket whose peer has gone: EPIPE, which raises SIGPIPE.
int WriteToClosedPeer() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    ::close(pair[1]);
    const ssize_t written = ::write(pair[0], "x", 1);
    const int error = written < 0 ? errno : 0;
    ::close(pair[0]);
    return error;
}

// Under the default disposition a SIGPIPE would end the test program.
TEST(BrokenPipeGuardTest, SwallowsTheSignalAndRestoresTheMask) {
    struct sigaction disposition{};
    sigaction(SIGPIPE, nullptr, &disposition);
    ASSERT_EQ(disposition.sa_handler, SIG_DFL);
    ASSERT_FALSE(PipeBlocked());
    {
        BrokenPipeGuard guard;
        EXPECT_EQ(WriteToClosedPeer(), EPIPE);
        EXPECT_TRUE(PipePending());
    }
    EXPECT_FALSE(PipePending());
    EXPECT_FALSE(PipeBlocked());
    sigaction(SIGPIPE, nullptr, &disposition);
    EXPECT_EQ(disposition.sa_handler, SIG_DFL);
}

// A thread that blocks SIGPIPE itself keeps its block and its pending signal.
TEST(BrokenPipeGuardTest, LeavesAHostsOwnBlockAlone) {
    std::thread([] {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        {
            BrokenPipeGuard guard;
            EXPECT_EQ(WriteToClosedPeer(), EPIPE);
        }
        EXPECT_TRUE(PipeBlocked());
        EXPECT_TRUE(PipePending());
        const timespec no_wait{0, 0};
        sigtimedwait(&pipe, nullptr, &no_wait);  // the thread's own clean-up
    }).join();
}

}  // namespace
}  // namespace fernix::platform
