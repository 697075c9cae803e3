// Exchanges per second: FernixSend against the development server (what
// `fernix serve` runs) on 127.0.0.1, with ECDSA P-256 and RSA-2048
// certificates, against a server that resumes sessions and one that does
// not (`--no-resumption`), sequentially and from 8 and 32 threads. Each
// row's baseline runs in the same program: the same code with the context
// cache and resumption switched off (a context built from the files and a
// full handshake for every call). A plain OpenSSL
// client doing the same work shows what the baseline costs. A plain client
// that keeps its context and resumes its sessions, with and without the
// six log lines the library writes (appended as the library appends them),
// is what the cached FernixSend is held against, in exchanges per second
// and in the client threads' own CPU time per exchange. The ratios are
// printed when the program ends.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "devserver/dev_server.hpp"
#include "fernix.h"
#include "pki/test_pki.hpp"
#include "transaction/context_cache.hpp"

namespace {

namespace fs = std::filesystem;
using fernix::devtools::KeyAlgorithm;
using fernix::devtools::Resumption;

const char kAddress[] = "127.0.0.1";
const char kText[] = "PAY 000123 AMOUNT 4500 CURRENCY KRW";

const char* Name(KeyAlgorithm algorithm) { return algorithm == KeyAlgorithm::kEcP256 ? "ecdsa_p256" : "rsa_2048"; }

// A directory with throwaway certificates of one key algorithm and two
// servers on them, one resuming and one not. FernixSend works relative to
// the current directory, so a row enters its workspace before it runs.
class Workspace {
public:
    static Workspace& Get(KeyAlgorithm algorithm) {
        static std::map<KeyAlgorithm, std::unique_ptr<Workspace>> all;
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        auto& slot = all[algorithm];
        if (!slot) slot.reset(new Workspace(algorithm));
        return *slot;
    }
    std::int32_t port(bool resuming) const { return (resuming ? resuming_ : plain_)->port(); }
    void Enter() const { fs::current_path(dir_); }

    ~Workspace() {
        resuming_.reset();
        plain_.reset();
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(dir_, ignored);
    }

private:
    explicit Workspace(KeyAlgorithm algorithm) {
        dir_ = fs::temp_directory_path() /
               ("fernix-bench-" + std::to_string(::getpid()) + "-" + Name(algorithm));
        fs::create_directories(dir_);
        const auto pki = fernix::devtools::WriteTestPki(dir_.string(), kAddress, "127.0.0.2", algorithm);
        auto options = fernix::devtools::OptionsFor(pki);
        resuming_ = std::make_unique<fernix::devtools::DevServer>(options);
        options.resumption = Resumption::kOff;
        plain_ = std::make_unique<fernix::devtools::DevServer>(options);
    }
    fs::path dir_;
    std::unique_ptr<fernix::devtools::DevServer> resuming_, plain_;
};

// Connects fd, with the library's time-outs, to the server at port.
bool Connect(int fd, std::int32_t port) {
    timeval timeout{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, kAddress, &address.sin_addr);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// One exchange with OpenSSL and the public cipher calls only: what the
// baseline does, without logging, framing areas or wiping.
bool PlainExchange(std::int32_t port) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return false;
    bool ok = SSL_CTX_use_certificate_file(context, "server2.pem", SSL_FILETYPE_PEM) == 1 &&
              SSL_CTX_use_PrivateKey_file(context, "server2.pem", SSL_FILETYPE_PEM) == 1 &&
              SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
              SSL_CTX_load_verify_file(context, "ca.pem") == 1;
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);

    const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ok = ok && Connect(fd, port);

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

// One line as WriteLog appends it: the time, the day's file opened through
// the "log" directory, the check of its last byte, one write, the close.
void PlainLogLine(const char* tag, const char* text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::snprintf(name, sizeof name, "plain%04d%02d%02d.log", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    char line[640];
    int length = std::snprintf(line, sizeof line, "%04d%02d%02d %02d:%02d:%02d   %-20.20s%s\n", local.tm_year + 1900,
                               local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, tag, text);
    length = std::min(length, static_cast<int>(sizeof line) - 1);
    const int directory = ::openat(AT_FDCWD, "log", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 && ::mkdir("log", 0775) != 0 && errno != EEXIST) return;
    const int dir = directory >= 0 ? directory : ::openat(AT_FDCWD, "log", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int fd = ::openat(dir, name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0664);
    ::close(dir);
    if (fd < 0) return;
    struct stat status {};
    unsigned char last = 0;
    if (::fstat(fd, &status) == 0 && status.st_size > 0) (void)::pread(fd, &last, 1, status.st_size - 1);
    (void)::write(fd, line, static_cast<std::size_t>(length));
    ::close(fd);
}

// A plain client that keeps its context (shared by all threads, built once)
// and resumes the session its thread's last connection brought; with
// logging, the six lines of a successful FernixSend.
bool PlainResumingExchange(std::int32_t port, bool log) {
    static SSL_CTX* const context = [] {
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        SSL_CTX_use_certificate_file(made, "server2.pem", SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(made, "server2.pem", SSL_FILETYPE_PEM);
        SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
        SSL_CTX_load_verify_file(made, "ca.pem");
        SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_session_cache_mode(made, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        return made;
    }();
    struct Kept {
        SSL_SESSION* session = nullptr;
        ~Kept() { SSL_SESSION_free(session); }
    };
    thread_local Kept kept;
    SSL_SESSION*& session = kept.session;
    if (log) PlainLogLine("RUVO IP", kAddress);

    const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    bool ok = Connect(fd, port);
    SSL* ssl = ok ? SSL_new(context) : nullptr;
    ok = ssl != nullptr && SSL_set_fd(ssl, fd) == 1 &&
         X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), kAddress) == 1;
    if (ok && session != nullptr) SSL_set_session(ssl, session);
    ok = ok && SSL_connect(ssl) > 0;
    if (ok && log) PlainLogLine("FernixSend", "SSLOpenServer OK");

    unsigned char buffer[257] = {};
    ok = ok && SSL_read(ssl, buffer, 256) >= 17;
    std::uint32_t round_keys[32];
    if (ok) SeedEncRoundKey(round_keys, buffer + 1);
    if (ok && log) PlainLogLine("ENQ : ", "\x05");
    unsigned char frame[256] = {0x02};
    const std::size_t length = std::strlen(kText);
    std::memcpy(frame + 1, kText, length);
    frame[length + 1] = 0x03;
    if (ok && log) PlainLogLine("SEND DATA", reinterpret_cast<const char*>(frame));
    const int n = SeedEncrypt(frame, frame, static_cast<int32_t>(length + 2), round_keys);
    ok = ok && SSL_write(ssl, frame, n) == n;
    const int r = ok ? SSL_read(ssl, buffer, 256) : 0;
    ok = ok && r > 0 && SeedDecrypt(buffer, buffer, r, round_keys) > 0 && buffer[0] == 0x02;
    if (ok && log) PlainLogLine("RECV DATA", reinterpret_cast<const char*>(buffer));
    if (ok) {
        // The newest session: after the reply, TLS 1.3's tickets are in.
        SSL_SESSION_free(session);
        session = SSL_get1_session(ssl);
    }
    ::close(fd);
    if (ssl != nullptr) {
        SSL_set_quiet_shutdown(ssl, 1);
        SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    }
    SSL_free(ssl);
    if (ok && log) PlainLogLine("FernixSend", "Close OK");
    return ok;
}

bool PlainResumingLogged(std::int32_t port) { return PlainResumingExchange(port, true); }
bool PlainResumingQuiet(std::int32_t port) { return PlainResumingExchange(port, false); }

bool FernixExchange(std::int32_t port) {
    char reply[257];
    return FernixSend(kAddress, port, kText, reply) == 0 && std::strncmp(reply, kText, sizeof kText - 1) == 0;
}

enum class Client { kPlainOpenSsl, kBaseline, kReuse, kPlainResumingLogged, kPlainResuming };

// Exchanges and seconds over every run of a row, estimation runs included.
struct Rate {
    double exchanges = 0;
    double seconds = 0;
    double cpu_seconds = 0;  // of the client threads, all of them
    double PerSecond() const { return seconds > 0 ? exchanges / seconds : 0; }
    double CpuMicrosecondsPerExchange() const { return exchanges > 0 ? cpu_seconds * 1e6 / exchanges : 0; }
};

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
using RowKey = std::tuple<KeyAlgorithm, bool, int, Client>;  // algorithm, resuming server, threads, client
std::mutex g_rates_mutex;
std::map<RowKey, Rate> g_rates;

void Exchanges(benchmark::State& state, KeyAlgorithm algorithm, bool resuming, Client client) {
    const Workspace& workspace = Workspace::Get(algorithm);
    // Before the loop's start, which every thread waits for.
    if (state.thread_index() == 0) {
        workspace.Enter();
        fernix::SetConnectionReuse(client == Client::kReuse);
    }
    const std::int32_t port = workspace.port(resuming);
    bool (*exchange)(std::int32_t) = FernixExchange;
    if (client == Client::kPlainOpenSsl) exchange = PlainExchange;
    if (client == Client::kPlainResumingLogged) exchange = PlainResumingLogged;
    if (client == Client::kPlainResuming) exchange = PlainResumingQuiet;
    std::int64_t done = 0;
    const double cpu_start = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!exchange(port)) {
            state.SkipWithError("the exchange failed");
            break;
        }
        ++done;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double cpu = ThreadCpuSeconds() - cpu_start;
    state.SetItemsProcessed(done);
    std::lock_guard lock(g_rates_mutex);
    Rate& rate = g_rates[{algorithm, resuming, state.threads(), client}];
    rate.exchanges += static_cast<double>(done);
    rate.cpu_seconds += cpu;
    if (state.thread_index() == 0) rate.seconds += elapsed.count();
    if (state.thread_index() == 0) fernix::SetConnectionReuse(true);
}

struct Summary {
    ~Summary() {
        if (g_rates.empty()) return;
        std::printf("\nExchanges per second against the development server, same run\n");
        std::printf("%-11s %-14s %7s %11s %11s %7s\n", "key", "server", "threads", "baseline", "cached", "ratio");
        for (const auto& [key, rate] : g_rates) {
            const auto& [algorithm, resuming, threads, client] = key;
            if (client != Client::kReuse) continue;
            const auto base = g_rates.find({algorithm, resuming, threads, Client::kBaseline});
            if (base == g_rates.end() || base->second.PerSecond() == 0) continue;
            std::printf("%-11s %-14s %7d %11.1f %11.1f %7.2f\n", Name(algorithm),
                        resuming ? "resumption" : "no-resumption", threads, base->second.PerSecond(),
                        rate.PerSecond(), rate.PerSecond() / base->second.PerSecond());
        }
        const auto plain = g_rates.find({KeyAlgorithm::kEcP256, false, 1, Client::kPlainOpenSsl});
        const auto base = g_rates.find({KeyAlgorithm::kEcP256, false, 1, Client::kBaseline});
        if (plain != g_rates.end() && base != g_rates.end() && plain->second.PerSecond() > 0) {
            std::printf("baseline against a plain OpenSSL client (ecdsa_p256, sequential): %.1f / %.1f = %.2f\n",
                        base->second.PerSecond(), plain->second.PerSecond(),
                        base->second.PerSecond() / plain->second.PerSecond());
        }
        PrintAgainstPlainResuming();
        std::fflush(stdout);
    }

    // The cached FernixSend beside the plain resuming client with and
    // without the log lines, against the same resuming server.
    static void PrintAgainstPlainResuming() {
        bool header = false;
        for (int threads : {1, 8}) {
            const auto find = [threads](Client client) {
                const auto it = g_rates.find({KeyAlgorithm::kEcP256, true, threads, client});
                return it != g_rates.end() && it->second.exchanges > 0 ? &it->second : nullptr;
            };
            const Rate* fernix = find(Client::kReuse);
            const Rate* logged = find(Client::kPlainResumingLogged);
            const Rate* quiet = find(Client::kPlainResuming);
            if (fernix == nullptr || logged == nullptr || quiet == nullptr) continue;
            if (!header) {
                std::printf("\nCached FernixSend against a plain resuming OpenSSL client (ecdsa_p256, resumption "
                            "server, same run); rates per second, CPU in us of the client threads per exchange\n");
                std::printf("%7s %9s %9s %9s %9s %9s %8s %8s %8s %9s %9s %8s\n", "threads", "fernix/s", "+log/s",
                            "plain/s", "rate+log", "rate", "cpu", "cpu+log", "cpu", "cpu+log", "cpu", "log cpu");
                std::printf("%7s %9s %9s %9s %9s %9s %8s %8s %8s %9s %9s %8s\n", "", "", "", "", "ratio", "ratio",
                            "fernix", "plain", "plain", "ratio", "ratio", "");
                header = true;
            }
            const double log_cpu = logged->CpuMicrosecondsPerExchange() - quiet->CpuMicrosecondsPerExchange();
            std::printf("%7d %9.1f %9.1f %9.1f %9.2f %9.2f %8.1f %8.1f %8.1f %9.2f %9.2f %8.1f\n", threads,
                        fernix->PerSecond(), logged->PerSecond(), quiet->PerSecond(),
                        fernix->PerSecond() / logged->PerSecond(), fernix->PerSecond() / quiet->PerSecond(),
                        fernix->CpuMicrosecondsPerExchange(), logged->CpuMicrosecondsPerExchange(),
                        quiet->CpuMicrosecondsPerExchange(),
                        logged->CpuMicrosecondsPerExchange() / fernix->CpuMicrosecondsPerExchange(),
                        quiet->CpuMicrosecondsPerExchange() / fernix->CpuMicrosecondsPerExchange(), log_cpu);
        }
    }
} g_summary;

// Two rounds, every row once per round and each cached row right after its
// baseline, so that a drift in the machine's speed falls on both alike.
const bool g_registered = [] {
    const std::pair<Client, const char*> clients[] = {{Client::kBaseline, "baseline"}, {Client::kReuse, "cached"}};
    const std::pair<Client, const char*> plain_resuming[] = {{Client::kPlainResuming, "plain_resuming"},
                                                             {Client::kPlainResumingLogged, "plain_resuming_logged"}};
    for (int round = 1; round <= 2; ++round) {
        const std::string suffix = "/round" + std::to_string(round);
        benchmark::RegisterBenchmark(("exchange/ecdsa_p256/no-resumption/plain_openssl" + suffix).c_str(),
                                     Exchanges, KeyAlgorithm::kEcP256, false, Client::kPlainOpenSsl)
            ->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);
        for (KeyAlgorithm algorithm : {KeyAlgorithm::kEcP256, KeyAlgorithm::kRsa2048}) {
            for (bool resuming : {true, false}) {
                for (int threads : {1, 8, 32}) {
                    // The plain resuming clients right before the cached row
                    // they are held against.
                    if (algorithm == KeyAlgorithm::kEcP256 && resuming && threads <= 8) {
                        for (const auto& [client, name] : plain_resuming) {
                            const std::string row = std::string("exchange/ecdsa_p256/resumption/") + name + suffix;
                            benchmark::RegisterBenchmark(row.c_str(), Exchanges, algorithm, resuming, client)
                                ->Threads(threads)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);
                        }
                    }
                    for (const auto& [client, name] : clients) {
                        const std::string row = std::string("exchange/") + Name(algorithm) + "/" +
                                                (resuming ? "resumption" : "no-resumption") + "/" + name + suffix;
                        benchmark::RegisterBenchmark(row.c_str(), Exchanges, algorithm, resuming, client)
                            ->Threads(threads)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);
                    }
                }
            }
        }
    }
    return true;
}();

}  // namespace
