// Cached client contexts and resumed sessions, seen from the server and the
// log: FernixSend against the development server on 127.0.0.1.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fernix.h"
#include "support/exchange_fixture.hpp"
#include "transaction/context_cache.hpp"
#include "transaction/session_cache.hpp"

namespace fernix::test {
namespace {

using devtools::Resumption;
using devtools::ServerOptions;

const char kLocal[] = "127.0.0.1";

std::string Frame(const std::string& text) {
    std::string frame(1, '\x02');
    frame += text;
    frame += '\x03';
    return frame;
}

std::vector<LogLine> SuccessLines(const std::string& text) {
    return {Line("RUVO IP", kLocal),          Line("FernixSend", "SSLOpenServer OK"),
            Line("ENQ : ", "\x05"),           Line("SEND DATA", Frame(text)),
            Line("RECV DATA", Frame(text)),   Line("FernixSend", "Close OK")};
}

// The fake clock of context and session ages.
CacheClock::time_point g_now = CacheClock::now();
CacheClock::time_point FakeNow() { return g_now; }

class ConnectionReuseTest : public ExchangeFixture {
protected:
    ConnectionReuseTest() {
        SetCacheClock(&FakeNow);
        g_now += std::chrono::hours(24);  // nothing of an earlier test is still fresh
    }
    ~ConnectionReuseTest() override { SetCacheClock(nullptr); }

    // One exchange with its exact log lines; true when it gave 0.
    bool Exchange(const std::string& text) {
        std::filesystem::remove_all("log");
        char reply[257] = {};
        const int result = FernixSend(kLocal, port(), text.c_str(), reply);
        EXPECT_EQ(result, 0) << text;
        EXPECT_EQ(ReadLogLines(), SuccessLines(text)) << text;
        EXPECT_EQ(std::string(reply), text + '\x03');
        return result == 0;
    }
};

struct ResumptionCase {
    const char* name;
    Resumption resumption;
    bool tls12_only;
    std::size_t resumed;  // of four exchanges, as the server saw them
};

// The first exchange makes a full handshake; the next ones resume wherever
// the server lets them, and every one logs exactly what a full one does.
TEST_F(ConnectionReuseTest, ResumesWhereTheServerOffersIt) {
    const std::vector<ResumptionCase> cases = {
        {"TLS 1.3 tickets", Resumption::kTickets, false, 3},
        {"TLS 1.3 server cache", Resumption::kServerCache, false, 3},
        {"TLS 1.2 tickets", Resumption::kTickets, true, 3},
        {"TLS 1.2 session IDs", Resumption::kServerCache, true, 3},
        {"no resumption", Resumption::kOff, false, 0},
        {"tickets issued, never accepted", Resumption::kRejectTickets, false, 0},
    };
    for (const ResumptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartServer([&c](ServerOptions& o) {
            o.resumption = c.resumption;
            o.tls12_only = c.tls12_only;
        });
        for (int i = 0; i < 4; ++i) Exchange("call " + std::to_string(i));
        server().Stop();
        EXPECT_EQ(server().ConnectionCount(), 4u);
        EXPECT_EQ(server().ResumedCount(), c.resumed);
        const auto records = server().Exchanges();
        ASSERT_EQ(records.size(), 4u);
        EXPECT_FALSE(records[0].resumed);
    }
}

// A server that aborts resumed connections (an alert in the handshake, or a
// close before the ENQ message): the call still succeeds through one new
// full handshake at once, logs only the lines of a plain exchange, and the
// library offers that server no more sessions.
TEST_F(ConnectionReuseTest, FallsBackToAFullHandshakeWhenTheServerAbortsAResumption) {
    for (Resumption resumption : {Resumption::kAbortResumed, Resumption::kCloseResumed}) {
        SCOPED_TRACE(static_cast<int>(resumption));
        StartServer([resumption](ServerOptions& o) { o.resumption = resumption; });
        Exchange("full");
        Exchange("aborted, then full");
        Exchange("not offered any more");
        server().Stop();
        // One connection each, and the aborted attempt.
        EXPECT_EQ(server().ConnectionCount(), 4u);
        EXPECT_EQ(server().ResumedCount(), resumption == Resumption::kCloseResumed ? 1u : 0u);
        EXPECT_EQ(server().Exchanges().size(), 3u);
    }
}

}  // namespace
}  // namespace fernix::test
