// FernixSend against an in-process TLS server that follows a script taken
// from the input: garbage instead of a handshake, ENQ messages of any length
// split over several records, a request read or not, replies of any length
// (random bytes, or a frame encrypted under the session key) split over
// several records, raw garbage inside the TLS stream, and a close or a reset
// at any step. Every call must return one of 0, -1, -2, -3, -5 and write
// nothing past the 257-byte reply buffer.
//
// The library works in the current directory, so the first input moves the
// process into a scratch directory: give libFuzzer absolute paths.
#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fernix.h"
#include "fuzz_scratch.hpp"
#include "pki/test_pki.hpp"

namespace fs = std::filesystem;
using fernix::fuzz::Require;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kReplySize = 257;
constexpr std::size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;

// What happens after a step: go on, close cleanly, or reset the connection.
enum class End { kGoOn, kClose, kReset };

struct Script {
    bool garbage_handshake = false;
    Bytes garbage;
    Bytes enq;
    std::vector<std::size_t> enq_splits;
    End after_enq = End::kGoOn;
    bool read_request = true;
    bool encrypt_reply = false;
    Bytes reply;
    std::vector<std::size_t> reply_splits;
    bool garbage_in_stream = false;
    End after_reply = End::kClose;
};

// An input that has run out reads as zeros; every choice below makes zero
// the well-behaved server, so short inputs still reach the whole exchange.
End TakeEnd(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 4:
            return End::kClose;
        case 5:
            return End::kReset;
        default:
            return End::kGoOn;
    }
}

std::vector<std::size_t> TakeSplits(FuzzedDataProvider& in, std::size_t length) {
    std::vector<std::size_t> splits;
    const int pieces = in.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < pieces && length > 0; ++i) splits.push_back(in.ConsumeIntegralInRange<std::size_t>(0, length));
    return splits;
}

Script TakeScript(FuzzedDataProvider& in) {
    Script s;
    s.garbage_handshake = in.ConsumeIntegralInRange<int>(0, 15) == 15;
    if (s.garbage_handshake) {
        s.garbage = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<std::size_t>(0, 64));
        return s;
    }
    s.enq = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<std::size_t>(0, 600));
    s.enq_splits = TakeSplits(in, s.enq.size());
    s.after_enq = TakeEnd(in);
    // With no ENQ bytes sent both sides would wait for each other.
    s.read_request = !s.enq.empty() && in.ConsumeIntegralInRange<int>(0, 7) != 7;
    s.encrypt_reply = !in.ConsumeBool();
    s.reply = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<std::size_t>(0, 600));
    s.reply_splits = TakeSplits(in, s.reply.size());
    s.garbage_in_stream = in.ConsumeIntegralInRange<int>(0, 15) == 15;
    s.after_reply = in.ConsumeBool() ? End::kReset : End::kClose;
    return s;
}

struct Server {
    SSL_CTX* context = nullptr;
    int listener = -1;
    std::uint16_t port = 0;
};

// Once per process: a scratch directory as the current directory (the
// library finds "server2.pem" and "ca.pem" there and logs into it), fresh
// certificates, and a listening TLS server on 127.0.0.1.
const Server& TheServer() {
    static const Server server = [] {
        std::signal(SIGPIPE, SIG_IGN);  // the server writes to peers that are gone
        const fs::path dir = fernix::fuzz::ScratchDirectory("fernix-fuzz-exchange");
        fs::current_path(dir);
        const fernix::devtools::TestPki pki = fernix::devtools::WriteTestPki(dir.string());

        Server s;
        s.context = SSL_CTX_new(TLS_server_method());
        Require(s.context != nullptr, "server context");
        Require(SSL_CTX_use_certificate_chain_file(s.context, pki.server_cert.c_str()) == 1 &&
                    SSL_CTX_use_PrivateKey_file(s.context, pki.server_key.c_str(), SSL_FILETYPE_PEM) == 1,
                "server certificate");
        s.listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        Require(s.listener >= 0 && bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    listen(s.listener, 16) == 0 &&
                    getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                "listening socket");
        s.port = ntohs(address.sin_port);
        return s;
    }();
    return server;
}

void Reset(int fd) {
    linger abort_on_close{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
}

// Writes the bytes as one record per piece between the split points.
bool WritePieces(SSL* ssl, const Bytes& bytes, std::vector<std::size_t> splits) {
    splits.push_back(bytes.size());
    std::sort(splits.begin(), splits.end());
    std::size_t at = 0;
    for (std::size_t end : splits) {
        if (end > at && SSL_write(ssl, bytes.data() + at, static_cast<int>(end - at)) <= 0) return false;
        at = std::max(at, end);
    }
    return true;
}

// The reply as a frame under the session key the client takes from the
// ENQ (bytes 1 to 16, zero-completed), so the client finds a plausible
// reply of the scripted length.
Bytes EncryptedReply(const Script& s) {
    unsigned char key[16] = {};
    for (std::size_t i = 1; i < s.enq.size() && i <= 16; ++i) key[i - 1] = s.enq[i];
    std::uint32_t rk[32];
    SeedEncRoundKey(rk, key);
    Bytes out((s.reply.size() + 15) / 16 * 16 + 16, 0);
    if (s.reply.empty()) return {};
    const std::int32_t n = SeedEncrypt(s.reply.data(), out.data(), static_cast<std::int32_t>(s.reply.size()), rk);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

void Serve(int fd, const Script& s) {
    timeval limit{2, 0};  // a client that stops talking never holds the run
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Records go out as written: split pieces must not wait for delayed ACKs.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (s.garbage_handshake) {
        unsigned char hello[512];
        (void)!read(fd, hello, sizeof hello);
        if (!s.garbage.empty()) (void)!write(fd, s.garbage.data(), s.garbage.size());
        close(fd);
        return;
    }
    SSL* ssl = SSL_new(TheServer().context);
    SSL_set_fd(ssl, fd);
    const auto finish = [&](End end) {
        if (end == End::kReset) {
            Reset(fd);
        } else {
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        close(fd);
    };
    if (SSL_accept(ssl) != 1) return finish(End::kClose);
    if (!WritePieces(ssl, s.enq, s.enq_splits)) return finish(End::kReset);
    if (s.after_enq != End::kGoOn) return finish(s.after_enq);
    if (s.read_request) {
        unsigned char request[512];
        if (SSL_read(ssl, request, sizeof request) <= 0) return finish(End::kClose);
    }
    if (s.garbage_in_stream) {
        (void)!write(fd, s.reply.data(), s.reply.size());
        return finish(s.after_reply);
    }
    WritePieces(ssl, s.encrypt_reply ? EncryptedReply(s) : s.reply, s.reply_splits);
    finish(s.after_reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Server& server = TheServer();
    FuzzedDataProvider in(data, size);
    // Only the loopback server, or an address too long to be tried: the run
    // must never reach out to the network.
    std::string address = "127.0.0.1";
    if (in.ConsumeIntegralInRange<int>(0, 31) == 31) {
        address.resize(in.ConsumeIntegralInRange<std::size_t>(17, 24), '.');
        for (char& c : address) c = "0123456789."[in.ConsumeIntegralInRange<int>(0, 10)];
    }
    const std::string text = in.ConsumeRandomLengthString(220);
    const Script script = TakeScript(in);
    const bool connects = address.size() <= 16 && std::strlen(text.c_str()) <= 200;

    // Every connection of the call is served by the script: after a server
    // aborts a resumed handshake the client opens a second one at once, and
    // an unserved one would only end at the client's 15 s deadline.
    std::atomic<bool> call_over{false};
    std::thread peer;
    if (connects) {
        peer = std::thread([&] {
            while (!call_over.load()) {
                pollfd waiting{server.listener, POLLIN, 0};
                if (poll(&waiting, 1, 20) <= 0) continue;
                const int fd = accept(server.listener, nullptr, nullptr);
                if (fd >= 0) Serve(fd, script);
            }
        });
    }
    unsigned char reply[kReplySize + kGuard];
    std::memset(reply, kGuardByte, sizeof reply);
    const std::int32_t rc = FernixSend(address.c_str(), server.port, text.c_str(), reinterpret_cast<char*>(reply));
    call_over.store(true);
    if (peer.joinable()) peer.join();
    ERR_clear_error();

    Require(rc == 0 || rc == -1 || rc == -2 || rc == -3 || rc == -5, "return code outside {0, -1, -2, -3, -5}");
    Require(connects || rc == -5, "an argument beyond the limits must give -5");
    for (std::size_t i = kReplySize; i < sizeof reply; ++i) Require(reply[i] == kGuardByte, "wrote past 257 bytes");
    return 0;
}
