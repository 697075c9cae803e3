// Sequential exchanges per second: FernixSend against the development
// server on 127.0.0.1, beside a plain OpenSSL client doing the same work in
// the same run (fresh context with the certificate and key from the PEM,
// connect, handshake with the same server checks, one read, one write, one
// read, close) but no logging, framing areas or wiping. The ratio is printed
// when the program ends.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "devserver/dev_server.hpp"
#include "fernix.h"
#include "pki/test_pki.hpp"

namespace {

namespace fs = std::filesystem;

const char kAddress[] = "127.0.0.1";
const char kText[] = "PAY 000123 AMOUNT 4500 CURRENCY KRW";

// A working directory with throwaway certificates and the server, entered
// for the process's remaining life (FernixSend works relative to it).
class Workspace {
public:
    static Workspace& Get() {
        static Workspace workspace;
        return workspace;
    }
    std::int32_t port() const { return server_->port(); }

private:
    Workspace() : previous_(fs::current_path()) {
        dir_ = fs::temp_directory_path() / ("fernix-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        fs::current_path(dir_);
        server_ = std::make_unique<fernix::devtools::DevServer>(
            fernix::devtools::OptionsFor(fernix::devtools::WriteTestPki(dir_.string())));
    }
    ~Workspace() {
        server_.reset();
        std::error_code ignored;
        fs::current_path(previous_, ignored);
        fs::remove_all(dir_, ignored);
    }
    fs::path previous_;
    fs::path dir_;
    std::unique_ptr<fernix::devtools::DevServer> server_;
};

// The baseline: one exchange with OpenSSL and the public cipher calls only.
bool PlainExchange(std::int32_t port) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return false;
    bool ok = SSL_CTX_use_certificate_file(context, "server2.pem", SSL_FILETYPE_PEM) == 1 &&
              SSL_CTX_use_PrivateKey_file(context, "server2.pem", SSL_FILETYPE_PEM) == 1 &&
              SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
              SSL_CTX_load_verify_file(context, "ca.pem") == 1;
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);

    const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    timeval timeout{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, kAddress, &address.sin_addr);
    ok = ok && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;

    SSL* ssl = ok ? SSL_new(context) : nullptr;
    ok = ssl != nullptr && SSL_set_fd(ssl, fd) == 1 &&
         X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), kAddress) == 1 && SSL_connect(ssl) > 0;

    unsigned char buffer[257] = {};
    ok = ok && SSL_read(ssl, buffer, 256) >= 17;
    std::uint32_t round_keys[32];
    if (ok) SeedEncRoundKey(round_keys, buffer + 1);
    unsigned char frame[256] = {0x02};
    const std::size_t length = std::strlen(kText);
    std::memcpy(frame + 1, kText, length);
    frame[length + 1] = 0x03;
    const int n = SeedEncrypt(frame, frame, static_cast<int32_t>(length + 2), round_keys);
    ok = ok && SSL_write(ssl, frame, n) == n;
    const int r = ok ? SSL_read(ssl, buffer, 256) : 0;
    ok = ok && r > 0 && SeedDecrypt(buffer, buffer, r, round_keys) > 0 && buffer[0] == 0x02;

    ::close(fd);
    SSL_free(ssl);
    SSL_CTX_free(context);
    return ok;
}

bool FernixExchange(std::int32_t port) {
    char reply[257];
    return FernixSend(kAddress, port, kText, reply) == 0 && std::strncmp(reply, kText, sizeof kText - 1) == 0;
}

// Exchanges and seconds over every run of a row, estimation runs included.
struct Rate {
    double exchanges = 0;
    double seconds = 0;
    double PerSecond() const { return seconds > 0 ? exchanges / seconds : 0; }
};
Rate g_plain, g_fernix;

void Exchanges(benchmark::State& state, bool (*exchange)(std::int32_t), Rate* rate) {
    const std::int32_t port = Workspace::Get().port();
    std::int64_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!exchange(port)) {
            state.SkipWithError("the exchange failed");
            break;
        }
        ++done;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    rate->exchanges += static_cast<double>(done);
    rate->seconds += elapsed.count();
    state.SetItemsProcessed(done);
}

struct Summary {
    ~Summary() {
        if (g_plain.seconds == 0 || g_fernix.seconds == 0) return;
        std::printf("\nSequential exchanges against the development server, same run (exchanges/s)\n");
        std::printf("%-12s %12s %12s %7s\n", "client", "FernixSend", "plain", "ratio");
        std::printf("%-12s %12.1f %12.1f %7.3f\n", "127.0.0.1", g_fernix.PerSecond(), g_plain.PerSecond(),
                    g_fernix.PerSecond() / g_plain.PerSecond());
        std::fflush(stdout);
    }
} g_summary;

// Each client runs twice, interleaved, so that a drift in the machine's
// speed falls on both alike.
const bool g_registered = [] {
    for (int round = 1; round <= 2; ++round) {
        const std::string suffix = "/round" + std::to_string(round);
        benchmark::RegisterBenchmark(("exchange/plain_openssl" + suffix).c_str(), Exchanges, PlainExchange, &g_plain)
            ->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("exchange/FernixSend" + suffix).c_str(), Exchanges, FernixExchange, &g_fernix)
            ->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
