// The platform's socket helpers and the SIGPIPE guard.
#include <gtest/gtest.h>

#include <thread>

#include "platform/broken_pipe_guard.hpp"
#include "platform/socket.hpp"
#include "support/broken_pipe_signal.hpp"
#include "support/socket_probe.hpp"

namespace fernix::platform {
namespace {

// Sockets need the library started where it has a start-up (Windows).
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(StartSocketLibrary(), 0); }
    void TearDown() override { StopSocketLibrary(); }
};

TEST_F(SocketTest, SetsBothTimeOutsFromMilliseconds) {
    const SocketHandle socket = OpenTcpSocket();
    ASSERT_NE(socket, kNoSocket);
    ASSERT_EQ(SetSocketTimeouts(socket, 15500), 0);
    // 15.5 s: a multiple of any kernel tick, and not of whole seconds.
    EXPECT_EQ(test::SocketTimeoutMilliseconds(socket, /*receive=*/true), 15500);
    EXPECT_EQ(test::SocketTimeoutMilliseconds(socket, /*receive=*/false), 15500);
    CloseSocket(socket);
}


bool PipeBlocked() { return test::CurrentBrokenPipeSignal().blocked; }

bool PipePending() { return test::CurrentBrokenPipeSignal().pending; }

// Under the default disposition a SIGPIPE would end the test program.
TEST(BrokenPipeGuardTest, SwallowsTheSignalAndRestoresTheMask) {
    if (const char* why = test::BrokenPipeSignalUnavailable()) GTEST_SKIP() << why;
    ASSERT_TRUE(test::CurrentBrokenPipeSignal().default_handler);
    ASSERT_FALSE(PipeBlocked());
    {
        BrokenPipeGuard guard;
        EXPECT_EQ(test::WriteToClosedPeer(), test::kBrokenPipeError);
        EXPECT_TRUE(PipePending());
    }
    EXPECT_FALSE(PipePending());
    EXPECT_FALSE(PipeBlocked());
    EXPECT_TRUE(test::CurrentBrokenPipeSignal().default_handler);
}

// A thread that blocks SIGPIPE itself keeps its block and its pending signal.
TEST(BrokenPipeGuardTest, LeavesAHostsOwnBlockAlone) {
    if (const char* why = test::BrokenPipeSignalUnavailable()) GTEST_SKIP() << why;
    std::thread([] {
        test::BlockBrokenPipeOnThisThread();
        {
            BrokenPipeGuard guard;
            EXPECT_EQ(test::WriteToClosedPeer(), test::kBrokenPipeError);
        }
        EXPECT_TRUE(PipeBlocked());
        EXPECT_TRUE(PipePending());
        test::DiscardPendingBrokenPipe();  // the thread's own clean-up
    }).join();
}

}  // namespace
}  // namespace fernix::platform
