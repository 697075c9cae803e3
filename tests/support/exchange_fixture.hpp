// Exchanges against the real development server: each test runs in a fresh
// temporary working directory holding throwaway certificates ("server2.pem",
// "ca.pem", ...), with the server on 127.0.0.1. Also reads the daily log
// back as (tag, text) pairs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/dev_server.hpp"
#include "pki/test_pki.hpp"
#include "support/temp_dir.hpp"

namespace fernix::test {

struct LogLine {
    std::string tag;  // the 20-byte field, blanks included
    std::string text;
    bool operator==(const LogLine&) const = default;
};
void PrintTo(const LogLine& line, std::ostream* out);

// The line a WriteLog(tag, text) call should leave.
LogLine Line(std::string_view tag, std::string_view text);

// Every line of the log files in ./log, oldest file first. A malformed head
// (time stamp, blanks) fails the current test.
std::vector<LogLine> ReadLogLines();

// Whole content of every log file in ./log.
std::string ReadLogBytes();

// Open file descriptors of this process (handles on Windows).
int OpenFileDescriptorCount();

// Bytes of heap this process has in use (its private memory on Windows).
long long HeapBytesInUse();

// read system calls the calling thread has made so far, or -1 where the
// system does not count them (Windows).
long long ReadCallsOfThisThread();

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t UnusedPort();

// The step deadline of the tests of deadlines, in place of the real 15 s,
// and the pause between the bytes of a server that trickles against it:
// short enough that many bytes arrive within one step, so only a deadline
// on the whole step ends it.
inline constexpr std::chrono::milliseconds kShortStepTimeout{1000};
inline constexpr int kShortTrickleMs = 25;

// Holds the short step deadline for its lifetime.
class ShortStepDeadline {
public:
    ShortStepDeadline();
    ~ShortStepDeadline();
    ShortStepDeadline(const ShortStepDeadline&) = delete;
    ShortStepDeadline& operator=(const ShortStepDeadline&) = delete;
};

class ExchangeFixture : public ::testing::Test {
protected:
    ExchangeFixture();

    // Starts (or restarts) the server with the PKI's server identity, after
    // adjust has changed the options.
    devtools::DevServer& StartServer(const std::function<void(devtools::ServerOptions&)>& adjust = {});
    devtools::DevServer& server() { return *server_; }
    std::int32_t port() const { return server_->port(); }

    TempDir dir_{true};
    devtools::TestPki pki_;
    std::unique_ptr<devtools::DevServer> server_;
};

}  // namespace fernix::test
