// Cached client contexts and resumed sessions, seen from the server and the
// log: FernixSend against the development server on 127.0.0.1.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <initializer_list>
#include <vector>

#include "fernix.h"
#include "platform/secure_wipe.hpp"
#include "platform/whole_file.hpp"
#include "support/exchange_fixture.hpp"
#include "support/library_cycle.hpp"
#include "transaction/context_cache.hpp"
#include "transaction/session_cache.hpp"

namespace fernix::test {
namespace {

using devtools::Behaviour;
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

// The fake wall clock that the files' change times are measured against.
std::int64_t g_wall_ns = 0;
std::int64_t FakeWallNs() { return g_wall_ns; }

// The latest change time of the files, or 0 when one has none to trust.
std::int64_t LatestChangeNs(std::initializer_list<const char*> paths) {
    std::int64_t latest = 0;
    for (const char* path : paths) {
        platform::WholeFile file = platform::kNoWholeFile;
        if (platform::OpenForReadingWhole(path, &file) != platform::ReadOpen::kOpened) return 0;
        platform::FileStamp stamp;
        const bool stamped = platform::StampOf(file, &stamp);
        platform::CloseWholeFile(file);
        if (!stamped) return 0;
        latest = std::max(latest, stamp.changed_ns);
    }
    return latest;
}

class ConnectionReuseTest : public ExchangeFixture {
protected:
    ConnectionReuseTest() {
        SetCacheClock(&FakeNow);
        g_now += std::chrono::hours(24);  // nothing of an earlier test is still fresh
    }
    ~ConnectionReuseTest() override {
        SetCacheClock(nullptr);
        SetCacheWallClock(nullptr);
    }

    // Holds the reference until the test ends, so that no other context
    // can take a freed one's address.
    SSL_CTX* Acquire() {
        SSL_CTX* context = AcquireClientContext();
        if (context != nullptr) held_.emplace_back(context, &SSL_CTX_free);
        return context;
    }

    void Append(const char* name, const std::string& bytes) { dir_.Write(name, dir_.Read(name) + bytes); }

    // Whether the server resumed the session of the last exchange it read.
    bool LastResumed() {
        const auto records = server().Exchanges();
        return !records.empty() && records.back().resumed;
    }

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

    // One call that fails with -1 after the "RUVO IP" line and this one.
    void FailedOpening(const std::string& tag, const std::string& text) {
        std::filesystem::remove_all("log");
        char reply[257] = {};
        EXPECT_EQ(FernixSend(kLocal, port(), "x", reply), -1);
        EXPECT_EQ(ReadLogLines(), (std::vector<LogLine>{Line("RUVO IP", kLocal), Line(tag, text)}));
    }

    std::vector<std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)>> held_;
};

// The same context while the files stay the same byte for byte; a new one
// once either changes by a byte or ca.pem goes.
TEST_F(ConnectionReuseTest, KeepsOneContextUntilAFileChanges) {
    struct Case {
        const char* name;
        std::function<void()> change;
        bool rebuilt;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [] {}, false},
        {"server2.pem one byte longer", [this] { Append("server2.pem", "\n"); }, true},
        {"ca.pem one byte longer", [this] { Append("ca.pem", "\n"); }, true},
        {"ca.pem removed", [this] { std::filesystem::remove(dir_.File("ca.pem")); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SSL_CTX* before = Acquire();
        c.change();
        SSL_CTX* after = Acquire();
        ASSERT_NE(before, nullptr);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(before != after, c.rebuilt);
    }
    EXPECT_EQ(ReadLogLines(), std::vector<LogLine>{});
}

// Files whose stamps (device, inode, size, times) are those of the last full
// read, settled (changed more than a second before that read) and read less
// than 10 s ago are not read again; any other call reads and hashes both.
TEST_F(ConnectionReuseTest, ReadsTheFilesAgainOnlyWhenTheyMayHaveChanged) {
    if (ReadCallsOfThisThread() < 0) GTEST_SKIP() << "no count of read calls here; Windows reads at every call anyway";
    // Half a second after the files were written, whatever the real clock
    // says, so that "within a second" holds however slowly the test runs.
    const std::int64_t written = LatestChangeNs({"server2.pem", "ca.pem"});
    ASSERT_NE(written, 0);
    g_wall_ns = written + 500'000'000;
    SetCacheWallClock(&FakeWallNs);
    // Less the reads of the count itself.
    const long long counted_before = ReadCallsOfThisThread();
    const long long counting = ReadCallsOfThisThread() - counted_before;
    const auto reads_of = [this, counting](SSL_CTX** context) {
        const long long before = ReadCallsOfThisThread();
        *context = Acquire();
        return ReadCallsOfThisThread() - before - counting;
    };
    SSL_CTX* first = nullptr;
    SSL_CTX* again = nullptr;
    EXPECT_GT(reads_of(&first), 0);
    EXPECT_GT(reads_of(&again), 0) << "files changed within a second of the read are read at every call";
    EXPECT_EQ(again, first);

    g_wall_ns += 600'000'000;  // 1.1 s after the writes
    EXPECT_GT(reads_of(&again), 0) << "the read that records settled stamps";
    EXPECT_EQ(reads_of(&again), 0);
    EXPECT_EQ(again, first);
    g_now += std::chrono::seconds(9);
    EXPECT_EQ(reads_of(&again), 0);
    g_now += std::chrono::seconds(1);
    EXPECT_GT(reads_of(&again), 0) << "10 s after the last full read";
    EXPECT_EQ(again, first);
    EXPECT_EQ(reads_of(&again), 0);

    // Same size, modification time put back: only the change time tells.
    std::string anchors = dir_.Read("ca.pem");
    const auto modified = std::filesystem::last_write_time(dir_.File("ca.pem"));
    anchors[anchors.size() - 2] ^= 0x20;
    dir_.Write("ca.pem", anchors);
    std::filesystem::last_write_time(dir_.File("ca.pem"), modified);
    SSL_CTX* changed = nullptr;
    EXPECT_GT(reads_of(&changed), 0);
    EXPECT_NE(changed, first);

    std::filesystem::remove(dir_.File("ca.pem"));
    EXPECT_GT(reads_of(&changed), 0);
    EXPECT_NE(changed, first);
}

// A context that trusts the system's store lasts ten minutes; one with its
// own ca.pem lasts as long as the files.
TEST_F(ConnectionReuseTest, RebuildsAContextOnTheSystemStoreEveryTenMinutes) {
    SSL_CTX* with_anchors = Acquire();
    g_now += std::chrono::hours(2);
    EXPECT_EQ(Acquire(), with_anchors);

    std::filesystem::remove(dir_.File("ca.pem"));
    SSL_CTX* system_store = Acquire();
    g_now += std::chrono::minutes(10) - std::chrono::seconds(1);
    EXPECT_EQ(Acquire(), system_store);
    g_now += std::chrono::seconds(1);
    SSL_CTX* rebuilt = Acquire();
    EXPECT_NE(rebuilt, system_store);
    EXPECT_EQ(Acquire(), rebuilt);
}

// Four contexts at most: the least recently used one goes first.
TEST_F(ConnectionReuseTest, KeepsAFewContextsAndDropsTheLeastRecentlyUsed) {
    const std::string identity = dir_.Read("server2.pem");
    std::vector<SSL_CTX*> built;
    auto use = [&](int n) {
        dir_.Write("server2.pem", identity + std::string(static_cast<std::size_t>(n), '\n'));
        return Acquire();
    };
    for (int n = 0; n < 5; ++n) built.push_back(use(n));  // 0 goes
    EXPECT_EQ(use(1), built[1]);                            // 2 is now the oldest
    EXPECT_NE(use(0), built[0]);                            // and goes
    EXPECT_EQ(use(1), built[1]);
    EXPECT_NE(use(2), built[2]);
    EXPECT_EQ(use(4), built[4]);
}

// Sessions per server: newest first, each taken once, a bounded number per
// server and of servers, none after its expiry.
TEST(SessionCacheTest, HandsOutEachSessionOnceNewestFirstWithinItsBounds) {
    const auto now = CacheClock::now();
    const auto later = now + std::chrono::hours(1);
    SessionCache cache;
    std::vector<SSL_SESSION*> made;
    auto put = [&](ServerKey server, CacheClock::time_point expires) {
        made.push_back(SSL_SESSION_new());
        cache.Put(server, made.back(), expires);
        return made.back();
    };
    auto take = [&](ServerKey server, CacheClock::time_point at) {
        CacheClock::time_point expires;
        SSL_SESSION* session = cache.Take(server, at, &expires);
        if (session != nullptr) SSL_SESSION_free(session);  // still compared by address only
        return session;
    };
    const ServerKey a = MakeServerKey(0x0100007F, 443), b = MakeServerKey(0x0100007F, 444);
    for (int i = 0; i < SessionCache::kSessionsPerServer + 2; ++i) put(a, later);
    EXPECT_EQ(cache.Count(a), SessionCache::kSessionsPerServer);
    EXPECT_EQ(take(a, now), made[made.size() - 1]);
    EXPECT_EQ(take(a, now), made[made.size() - 2]);
    EXPECT_EQ(take(b, now), nullptr);

    SSL_SESSION* lasting = put(b, later);
    put(b, now + std::chrono::seconds(10));  // newer, but a shorter life
    EXPECT_EQ(take(b, now + std::chrono::seconds(10)), lasting);
    EXPECT_EQ(take(b, now), nullptr);
    EXPECT_EQ(take(a, later), nullptr) << "expired at their time";

    for (int i = 0; i < SessionCache::kServers; ++i) put(MakeServerKey(0x0200000A, static_cast<std::uint16_t>(i)), later);
    EXPECT_EQ(cache.Count(b), 0) << "the server whose last session came longest ago goes";
    EXPECT_EQ(cache.Count(MakeServerKey(0x0200000A, 0)), 1);
}

// A changed server2.pem or ca.pem is verified afresh: a full handshake, and
// a change that breaks the exchange breaks it at the next call, every time.
TEST_F(ConnectionReuseTest, VerifiesAfreshWhenAFileChanges) {
    StartServer();
    const std::string anchors = dir_.Read("ca.pem");
    const std::string identity = dir_.Read("server2.pem");
    Exchange("first");
    EXPECT_FALSE(LastResumed());
    Exchange("resumed");
    EXPECT_TRUE(LastResumed());

    Append("server2.pem", "\n");
    Exchange("new identity bytes");
    EXPECT_FALSE(LastResumed());
    Exchange("resumed again");
    EXPECT_TRUE(LastResumed());

    Append("ca.pem", "\n");
    Exchange("new trust anchor bytes");
    EXPECT_FALSE(LastResumed());

    dir_.Write("ca.pem", dir_.Read("other-ca.pem"));
    FailedOpening("SSLOpenServer", "Unable to connect SSL.");
    dir_.Write("ca.pem", anchors);

    dir_.Write("server2.pem", dir_.Read("client-cert-only.pem"));
    FailedOpening("InitializeCTX", "Unable to read key file.");
    FailedOpening("InitializeCTX", "Unable to read key file.");
    std::filesystem::remove(dir_.File("server2.pem"));
    FailedOpening("InitializeCTX", "Unable to read certificate file.");
    FailedOpening("InitializeCTX", "Unable to read certificate file.");
    dir_.Write("server2.pem", identity);
    Exchange("files as at first");
}

// A session is offered for five minutes at most, or for the server's
// shorter lifetime hint; then the handshake is a full one.
TEST_F(ConnectionReuseTest, OffersASessionOnlyWithinItsLifetime) {
    struct Case {
        const char* name;
        int server_lifetime;  // 0: OpenSSL's two hours
        std::chrono::seconds limit;
    };
    const std::vector<Case> cases = {{"five minutes at most", 0, std::chrono::minutes(5)},
                                     {"the server's hint", 90, std::chrono::seconds(90)}};
    for (const Case& c : cases) {
        for (bool beyond : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (beyond ? ", just after" : ", just before"));
            StartServer([&c](ServerOptions& o) { o.session_lifetime = c.server_lifetime; });
            Exchange("first");
            g_now += c.limit + (beyond ? std::chrono::seconds(1) : std::chrono::seconds(-1));
            Exchange("later");
            EXPECT_EQ(LastResumed(), !beyond);
        }
    }
}

// A server that declines the offered session and then fails verification
// is no abort either: one connection, one line.
TEST_F(ConnectionReuseTest, DoesNotRetryWhenTheServerFailsVerificationAfterAnOffer) {
    StartServer();
    Exchange("first");
    const std::uint16_t same = server().port();
    StartServer([this, same](ServerOptions& o) {
        o.port = same;
        o.certificate_file = pki_.other_ca_server_cert;
    });
    FailedOpening("SSLOpenServer", "Unable to connect SSL.");
    server().Stop();
    EXPECT_EQ(server().ConnectionCount(), 1u);
}

// A time-out on a resumed connection is no abort: one wait, one line.
TEST_F(ConnectionReuseTest, DoesNotRetryWhenAResumedHandshakeTimesOut) {
    const ShortStepDeadline short_deadline;
    StartServer();
    Exchange("first");
    const std::uint16_t same = server().port();
    StartServer([same](ServerOptions& o) {
        o.port = same;
        o.behaviour = Behaviour::kSilentAfterAccept;
    });
    const auto start = std::chrono::steady_clock::now();
    FailedOpening("SSLOpenServer", "Unable to connect SSL.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kShortStepTimeout * 2 - std::chrono::milliseconds(100))
        << "waited twice";
    server().Stop();
    EXPECT_EQ(server().ConnectionCount(), 1u);
}

TEST_F(ConnectionReuseTest, DoesNotRetryWhenTheEnqOfAResumedConnectionTimesOut) {
    const ShortStepDeadline short_deadline;
    StartServer([](ServerOptions& o) { o.resumption = Resumption::kSilentResumed; });
    Exchange("first");
    std::filesystem::remove_all("log");
    char reply[257] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FernixSend(kLocal, port(), "x", reply), -3);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, kShortStepTimeout - std::chrono::milliseconds(100));
    EXPECT_LT(waited, kShortStepTimeout * 2 - std::chrono::milliseconds(100)) << "waited twice";
    EXPECT_EQ(ReadLogLines(), (std::vector<LogLine>{Line("RUVO IP", kLocal), Line("FernixSend", "SSLOpenServer OK"),
                                                    Line("FernixSend", "ENQ Recv error.")}));
    server().Stop();
    EXPECT_EQ(server().ConnectionCount(), 2u);
    EXPECT_EQ(server().ResumedCount(), 1u);
}

// How a server resumes sessions, and under which TLS versions.
struct ResumingServer {
    const char* name;
    Resumption resumption;
    bool tls12_only;

    void operator()(ServerOptions& o) const {
        o.resumption = resumption;
        o.tls12_only = tls12_only;
    }
};

// The first exchange makes a full handshake; the next ones resume wherever
// the server lets them, and every one logs exactly what a full one does.
TEST_F(ConnectionReuseTest, ResumesWhereTheServerOffersIt) {
    // Each server, and how many of four exchanges it saw resume.
    const std::vector<std::pair<ResumingServer, std::size_t>> cases = {
        {{"TLS 1.3 tickets", Resumption::kTickets, false}, 3},
        {{"TLS 1.3 server cache", Resumption::kServerCache, false}, 3},
        {{"TLS 1.2 tickets", Resumption::kTickets, true}, 3},
        {{"TLS 1.2 session IDs", Resumption::kServerCache, true}, 3},
        {{"no resumption", Resumption::kOff, false}, 0},
        {{"tickets issued, never accepted", Resumption::kRejectTickets, false}, 0},
    };
    for (const auto& c : cases) {
        const ResumingServer& how = c.first;
        SCOPED_TRACE(how.name);
        StartServer(how);
        for (int i = 0; i < 4; ++i) Exchange("call " + std::to_string(i));
        server().Stop();
        EXPECT_EQ(server().ConnectionCount(), 4u);
        EXPECT_EQ(server().ResumedCount(), c.second);
        const auto records = server().Exchanges();
        ASSERT_EQ(records.size(), 4u);
        EXPECT_FALSE(records[0].resumed);
    }
}

// Sessions that resumed connections bring (TLS 1.3 tickets, a TLS 1.2
// session kept again) keep the deadline of the full handshake they descend
// from: a chain of resumptions ends five minutes after the handshake that
// checked the client certificate, however often it was renewed.
TEST_F(ConnectionReuseTest, EndsAChainOfResumptionsFiveMinutesAfterItsFullHandshake) {
    const ResumingServer servers[] = {
        {"TLS 1.3 tickets", Resumption::kTickets, false},
        {"TLS 1.2 tickets", Resumption::kTickets, true},
        {"TLS 1.2 session IDs", Resumption::kServerCache, true},
    };
    for (const ResumingServer& how : servers) {
        SCOPED_TRACE(how.name);
        StartServer(how);
        const CacheClock::time_point full = g_now;
        Exchange("full");
        EXPECT_FALSE(LastResumed());
        // Seconds after the full handshake, and whether that exchange resumes.
        const std::vector<std::pair<int, bool>> steps = {{100, true}, {200, true}, {299, true}, {301, false}};
        for (const auto& [seconds, resumes] : steps) {
            g_now = full + std::chrono::seconds(seconds);
            Exchange("at " + std::to_string(seconds) + " s");
            EXPECT_EQ(LastResumed(), resumes) << seconds << " s after the full handshake";
        }
        g_now = full + std::chrono::seconds(301 + 299);  // inside the window of that new full handshake
        Exchange("in the next window");
        EXPECT_TRUE(LastResumed());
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

// A thousand resumed exchanges leave no descriptor and no memory behind:
// sessions and contexts stay within their bounds.
TEST_F(ConnectionReuseTest, HoldsNoMoreAfterAThousandResumedExchanges) {
    // Counted without the servers' own descriptors and memory.
    StartServer();
    char reply[257];
    for (int i = 0; i < 50; ++i) ASSERT_EQ(FernixSend(kLocal, port(), "warm-up", reply), 0);
    server_.reset();
    const int descriptors = OpenFileDescriptorCount();
    const long long heap = HeapBytesInUse();

    StartServer();
    int failures = 0;
    for (int i = 0; i < 1000; ++i) failures += FernixSend(kLocal, port(), "again", reply) != 0;
    EXPECT_EQ(failures, 0);
    EXPECT_GE(server().ResumedCount(), 999u);
    server_.reset();
    EXPECT_EQ(OpenFileDescriptorCount(), descriptors);
    // A session or context left behind per call would take MBs.
    EXPECT_LT(HeapBytesInUse() - heap, 256 * 1024) << HeapBytesInUse() - heap;
}

int ExchangeInChild(void* port) {
    char reply[257];
    return FernixSend(kLocal, *static_cast<std::int32_t*>(port), "child", reply) == 0 ? 0 : 1;
}

// A child made by fork uses none of the parent's sessions: its exchange is
// a full handshake, and the parent goes on resuming.
TEST_F(ConnectionReuseTest, StartsAForkedChildWithoutTheParentsSessions) {
    if (const char* why = ForkUnavailable()) GTEST_SKIP() << why;
    StartServer();
    Exchange("parent");
    std::int32_t target = port();
    for (int child = 0; child < 3; ++child) {
        // A server thread still closing the last connection may hold one of
        // OpenSSL's locks, which the child would copy held.
        server().WaitUntilIdle();
        EXPECT_EQ(RunInForkedChild(&ExchangeInChild, &target), 0);
    }
    EXPECT_EQ(server().ResumedCount(), 0u);
    Exchange("parent again");
    EXPECT_TRUE(LastResumed());
}

// The private scalar of server2.pem's key as the key object holds it in
// memory (little-endian), masked.
std::vector<unsigned char> MaskedPrivateScalar(const std::string& pem) {
    std::vector<unsigned char> masked;
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIGNUM* scalar = nullptr;
    if (key != nullptr && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) == 1) {
        masked.resize(32);
        BN_bn2lebinpad(scalar, masked.data(), static_cast<int>(masked.size()));
        for (unsigned char& byte : masked) byte ^= kKeyMask;
    }
    BN_clear_free(scalar);
    EVP_PKEY_free(key);
    BIO_free(in);
    return masked;
}

// Fresh files of the fixture's names, made in a child: this process never
// holds their private key in clear (making a key leaves encodings of it in
// freed memory).
int RewritePki(void* dir) {
    devtools::WriteTestPki(*static_cast<const std::string*>(dir));
    return 0;
}

// The masked scalar of server2.pem's key into "key.masked", from a child
// for the same reason.
int WriteMaskedScalar(void* identity) {
    const std::vector<unsigned char> masked = MaskedPrivateScalar(*static_cast<const std::string*>(identity));
    std::ofstream("key.masked", std::ios::binary).write(reinterpret_cast<const char*>(masked.data()),
                                                        static_cast<std::streamsize>(masked.size()));
    return masked.size() == 32 ? 0 : 1;
}

// A host that loads and unloads the library around its calls: each unload
// frees the cached context, and no copy of the private key stays behind in
// either byte order (the key object's little-endian words, the big-endian
// scalar of its DER encoding).
TEST_F(ConnectionReuseTest, FreesItsContextsAndLeavesNoCopyOfTheKeyWhenUnloaded) {
    // Without fork (Windows) the key is the fixture's, made in this process,
    // whose encodings stay in freed memory here: only the key object's own
    // form can be sought.
    const bool fresh = ForkUnavailable() == nullptr;
    std::vector<unsigned char> masked;
    if (fresh) {
        const std::string dir = dir_.path().string();
        ASSERT_EQ(RunInForkedChild(&RewritePki, const_cast<std::string*>(&dir)), 0);
        std::string identity = dir_.Read("server2.pem");
        ASSERT_EQ(RunInForkedChild(&WriteMaskedScalar, &identity), 0);
        const std::string bytes = dir_.Read("key.masked");
        masked.assign(bytes.begin(), bytes.end());
    } else {
        masked = MaskedPrivateScalar(dir_.Read("server2.pem"));
    }
    ASSERT_EQ(masked.size(), 32u);
    StartServer();

    // The search finds a copy kept on purpose, big-endian, and nothing once
    // it is wiped: whatever it finds later is the library's.
    std::vector<unsigned char> kept(masked.rbegin(), masked.rend());
    for (unsigned char& byte : kept) byte ^= kKeyMask;
    EXPECT_EQ(MemoryHolds(masked.data(), masked.size(), true), true) << "the kept copy must be found";
    platform::SecureWipe(kept.data(), kept.size());
    if (fresh) {
        EXPECT_FALSE(MemoryHolds(masked.data(), masked.size(), true)) << "this process holds a copy of its own";
    }

    constexpr int kCycles = 40;
    const LibraryCycles cycles =
        CycleLibrary(FERNIX_LIBRARY_FILE, server().port(), kCycles, masked.data(), masked.size(), fresh);
    ASSERT_EQ(cycles.error, "");
    EXPECT_EQ(cycles.failed_exchanges, 0);
    // A context left behind costs some 30 KB a load here; what stays without
    // one (the server's records, the loader's own) about 4 KB, twice that on
    // a loaded machine. The bound sits between the two with room for both.
    EXPECT_LT(cycles.heap_growth, kCycles * 12 * 1024LL);
    EXPECT_TRUE(cycles.key_seen_while_loaded) << "the search must find the key the cache holds";
    EXPECT_FALSE(cycles.key_seen_after_unload);
}

}  // namespace
}  // namespace fernix::test
