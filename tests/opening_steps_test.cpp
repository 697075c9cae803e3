// The opening's steps as an observer sees them, against the development
// server: their order, where each kind of failure stops them, what the
// handshake leaves readable on the connection (verify result, alert, the
// CA names of the server's certificate request), and that SSLOpenServer
// logs exactly the failing step's line.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/exchange_fixture.hpp"
#include "transaction/opening_steps.hpp"
#include "transaction/ssl_connection.hpp"
#include "transaction/tls_context.hpp"

namespace fernix::test {
namespace {

using devtools::ServerOptions;

// Turns a step into the word used in the expected event lists, so a changed word here must change
// in kAllPassed and in the case table too.
const char* StepName(OpeningStep step) {
    switch (step) {
        case OpeningStep::kSocket: return "socket";
        case OpeningStep::kConnect: return "connect";
        case OpeningStep::kConnection: return "connection";
        case OpeningStep::kHandshake: return "handshake";
        case OpeningStep::kServerName: return "server name";
    }
    // Reached only for a value that is none of the enumerators above.
    return "?";
}

// Records "socket", "connect!" (failed), "made" (ConnectionMade) and what
// the handshake left on the connection.
class Recorder final : public OpeningObserver {
public:
    void StepBegun(OpeningStep step) override { begun_ = step; }
    // Hooks the alert recording in before the handshake runs. The connection keeps a bare pointer
    // to this recorder's alert string, so the recorder must outlive the callback's use.
    void ConnectionMade(SSL* connection) override {
        events.push_back("made");
        SSL_set_app_data(connection, &alert);
        SSL_set_info_callback(connection, [](const SSL* ssl, int where, int value) {
            auto* seen = static_cast<std::string*>(SSL_get_app_data(ssl));
            // Keeps only alerts received from the peer, and only the first. An alert the client
            // itself sends, as when it rejects an untrusted certificate, leaves the string empty.
            if ((where & SSL_CB_ALERT) && (where & SSL_CB_READ) && seen->empty())
                *seen = SSL_alert_desc_string_long(value);
        });
    }
    // A null failure means the step passed. A failed one is recorded with a trailing "!", so a
    // refused connect reads "connect!".
    void StepEnded(OpeningStep step, const log::FixedLine* failure, SSL* connection) override {
        EXPECT_EQ(step, begun_) << "ended a step that had not begun";
        events.push_back(std::string(StepName(step)) + (failure != nullptr ? "!" : ""));
        if (failure != nullptr) line = LoggedLine(*failure);
        // Read now, whether the handshake passed or failed, because a failed opening hands back no
        // connection to ask afterwards.
        if (step == OpeningStep::kHandshake && connection != nullptr) {
            verified = SSL_get_verify_result(connection) == X509_V_OK;
            // The server asks for a client certificate from its one CA.
            const STACK_OF(X509_NAME)* names = SSL_get0_peer_CA_list(connection);
            // No list counts as 0, which keeps it apart from the initial -1 that stays when no
            // handshake was reached.
            requested_names = names != nullptr ? sk_X509_NAME_num(names) : 0;
        }
    }
    static LogLine LoggedLine(const log::FixedLine& fixed) { return Line(fixed.tag, fixed.text); }

    std::vector<std::string> events;
    std::optional<LogLine> line;
    std::string alert;
    bool verified = false;
    int requested_names = -1;

private:
    OpeningStep begun_{};
};

// One server set-up with everything the observer should have recorded once the opening ends.
struct OpeningCase {
    const char* name;
    std::function<void(ServerOptions&, const devtools::TestPki&)> server;  // null: nothing listens
    const char* address;
    // The expected events in order; a failing case ends with the step marked "!", which shows that
    // no later step ran.
    std::vector<std::string> events;
    bool verified;        // the server's certificate verified
    bool alert;           // the server sent an alert during the handshake
    int requested_names;  // CA names in the server's certificate request; -1: no handshake
};

// Also serves as the test for success: a case expects an open connection exactly when its events
// equal this list.
const std::vector<std::string> kAllPassed = {"socket", "connect", "connection", "made", "handshake", "server name"};

class OpeningStepsTest : public ExchangeFixture {};

TEST_F(OpeningStepsTest, ReportsEveryStepAndStopsAtTheOneThatFails) {
    // Starts a server with unchanged options, unlike a null function, which starts none.
    const auto none = [](ServerOptions&, const devtools::TestPki&) {};
    const std::vector<OpeningCase> cases = {
        {"good set-up", none, "127.0.0.1", kAllPassed, true, false, 1},
        {"nothing listening", nullptr, "127.0.0.1", {"socket", "connect!"}, false, false, -1},
        {"address that does not parse", none, "127.0.0.256", {"socket", "connect!"}, false, false, -1},
        {"untrusted server",
         [](ServerOptions& o, const devtools::TestPki& p) { o.certificate_file = p.other_ca_server_cert; },
         "127.0.0.1", {"socket", "connect", "connection", "made", "handshake!"}, false, false, 1},
        {"server certificate without the address",
         [](ServerOptions& o, const devtools::TestPki& p) { o.certificate_file = p.no_ip_server_cert; },
         "127.0.0.1", {"socket", "connect", "connection", "made", "handshake", "server name!"}, true, false, 1},
        {"TLS 1.2 server refusing the client certificate",
         [](ServerOptions& o, const devtools::TestPki& p) {
             // In TLS 1.2 the server judges the client certificate before its own Finished
             // message, so the refusal falls inside the client's handshake. In TLS 1.3 the client
             // may finish first and see the alert only later.
             o.tls12_only = true;
             o.client_ca_file = p.other_ca_cert;
         },
         "127.0.0.1", {"socket", "connect", "connection", "made", "handshake!"}, true, true, 1},
    };
    for (const OpeningCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what earlier cases logged, so the log checks below see this case's lines alone.
        std::filesystem::remove_all("log");
        std::uint16_t port = UnusedPort();
        if (c.server) port = StartServer([&](ServerOptions& o) { c.server(o, pki_); }).port();
        const char* failure = nullptr;
        SSL_CTX* context = BuildClientContext("server2.pem", "server2.pem", &failure);
        ASSERT_NE(context, nullptr) << failure;

        DottedAddress address;
        const DottedAddress* server = ParseDottedAddress(c.address, &address) ? &address : nullptr;
        Recorder recorder;
        platform::StartSocketLibrary();
        const OpeningAttempt attempt = RunOpening(context, server, port, false, recorder);
        const bool opened = attempt.outcome == OpeningAttempt::Outcome::kOpened;
        EXPECT_EQ(opened, c.events == kAllPassed);
        if (opened) {
            CloseConnection(attempt.connection, attempt.socket);
        } else {
            // After a failure the attempt must own nothing, so only the socket library is left to
            // stop here.
            EXPECT_EQ(attempt.socket, platform::kNoSocket);
            EXPECT_EQ(attempt.connection, nullptr);
            platform::StopSocketLibrary();
        }
        SSL_CTX_free(context);
        EXPECT_EQ(recorder.events, c.events);
        EXPECT_EQ(recorder.verified, c.verified);
        EXPECT_EQ(!recorder.alert.empty(), c.alert) << recorder.alert;
        EXPECT_EQ(recorder.requested_names, c.requested_names);

        // SSLOpenServer's one line is that of the failing step.
        EXPECT_EQ(ReadLogLines(), std::vector<LogLine>{}) << "the steps log nothing";
        // Repeats the whole opening through the exported call, against the same address and port,
        // so the server must still be running.
        const platform::SocketHandle socket = SSLOpenServer(c.address, port);
        if (socket >= 0) SSLCloseServer(socket);
        std::vector<LogLine> expected;
        // Stays empty when every step passed, so a successful opening must log nothing.
        if (recorder.line) expected.push_back(*recorder.line);
        EXPECT_EQ(ReadLogLines(), expected);
        // Released only after the second opening, and before the next case sets up its own server.
        server_.reset();
    }
}

}  // namespace
}  // namespace fernix::test
