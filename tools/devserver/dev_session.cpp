#include "devserver/dev_session.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "fernix.h"

namespace fernix::devtools {

namespace detail {

namespace {

constexpr unsigned char kEnq = 0x05;
constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEtx = 0x03;
constexpr int kMaxEnqLength = 32768;  // two TLS records

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Until the peer closes or the server stops; whatever arrives is dropped.
void WaitForPeerClose(int fd, const std::atomic<bool>& stopping) {
    char sink[512];
    while (!stopping) {
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, 100);
        if (ready < 0) return;
        if (ready == 0) continue;
        if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
}

// Sends the bytes one at a time, interval_ms apart, until they are out, the
// peer has gone or the server stops.
void Trickle(int fd, const unsigned char* bytes, std::size_t length, int interval_ms,
             const std::atomic<bool>& stopping) {
    const auto interval = std::chrono::milliseconds(interval_ms);
    const auto slice = std::min(interval, std::chrono::milliseconds(50));
    for (std::size_t i = 0; i < length && !stopping; ++i) {
        if (::send(fd, bytes + i, 1, MSG_NOSIGNAL) != 1) return;
        for (auto waited = std::chrono::milliseconds(0); waited < interval && !stopping; waited += slice)
            std::this_thread::sleep_for(slice);
    }
}

// An SSL_write whose record goes out trickled: the record is made in memory
// and then sent a byte at a time.
bool WriteTrickled(SSL* ssl, int fd, const unsigned char* data, int length, int interval_ms,
                   const std::atomic<bool>& stopping) {
    BIO* memory = BIO_new(BIO_s_mem());
    if (memory == nullptr) return false;
    // Only the write side changes; the socket stays the read side.
    SSL_set_bio(ssl, SSL_get_rbio(ssl), memory);
    if (SSL_write(ssl, data, length) != length) return false;
    char* record = nullptr;
    const long size = BIO_get_mem_data(memory, &record);
    Trickle(fd, reinterpret_cast<const unsigned char*>(record), static_cast<std::size_t>(size), interval_ms, stopping);
    return true;
}

// Writes the message in pieces of piece_length bytes, each SSL_write a
// record (or more) of its own, made in memory and sent in one send.
bool WriteInOneSend(SSL* ssl, int fd, const unsigned char* data, int length, int piece_length) {
    BIO* memory = BIO_new(BIO_s_mem());
    if (memory == nullptr) return false;
    BIO* socket = SSL_get_rbio(ssl);
    // The socket BIO is both sides; its write side's reference goes now and
    // comes back at the end.
    SSL_set0_wbio(ssl, memory);
    bool written = true;
    for (int offset = 0; offset < length && written; offset += piece_length) {
        const int piece = std::min(piece_length, length - offset);
        written = SSL_write(ssl, data + offset, piece) == piece;
    }
    char* records = nullptr;
    const long size = BIO_get_mem_data(memory, &records);
    const bool sent = written && ::send(fd, records, static_cast<std::size_t>(size), MSG_NOSIGNAL) == size;
    BIO_up_ref(socket);
    SSL_set0_wbio(ssl, socket);
    return sent;
}

// The server's write of one message, trickled when the behaviour says so.
bool WriteMessage(SSL* ssl, int fd, const unsigned char* data, int length, bool trickled, int interval_ms,
                  const std::atomic<bool>& stopping) {
    if (trickled) return WriteTrickled(ssl, fd, data, length, interval_ms, stopping);
    return SSL_write(ssl, data, length) == length;
}

std::size_t Padded(std::size_t length) { return (length + 15) / 16 * 16; }

std::vector<unsigned char> Encrypt(const std::vector<unsigned char>& plain, const std::uint32_t* round_keys) {
    std::vector<unsigned char> cipher(Padded(plain.size()));
    SeedEncrypt(plain.data(), cipher.data(), static_cast<int32_t>(plain.size()), round_keys);
    return cipher;
}

// Under a fresh random key, drawn again while the client's decryption under
// the session key would begin with 0x02, so that every reply shows the
// fault (one in 256 would otherwise pass for framed).
std::vector<unsigned char> EncryptUnderOtherKey(const std::vector<unsigned char>& plain,
                                                const std::uint32_t* session_keys) {
    std::vector<unsigned char> cipher;
    for (;;) {
        unsigned char other_key[16];
        std::uint32_t other_keys[32];
        if (RAND_bytes(other_key, sizeof other_key) != 1) return {};
        SeedEncRoundKey(other_keys, other_key);
        cipher = Encrypt(plain, other_keys);
        OPENSSL_cleanse(other_key, sizeof other_key);
        OPENSSL_cleanse(other_keys, sizeof other_keys);
        unsigned char first[16];
        SeedDecrypt(cipher.data(), first, 16, session_keys);
        const bool looks_framed = first[0] == 0x02;
        OPENSSL_cleanse(first, sizeof first);
        if (!looks_framed) return cipher;
    }
}

// Finds 0x02, text, 0x03 with only zero bytes behind it. The text may hold
// 0x02 and 0x03 itself but no zero byte, so the last non-zero byte is the
// frame's end.
void CheckFrame(ExchangeRecord& record) {
    const auto& r = record.request;
    auto last = std::find_if(r.rbegin(), r.rend(), [](unsigned char b) { return b != 0; });
    if (last == r.rend()) return;
    const std::size_t end = static_cast<std::size_t>(r.rend() - last) - 1;
    if (end == 0 || r[0] != kStx || r[end] != kEtx) return;
    if (std::find(r.begin() + 1, r.begin() + static_cast<long>(end), 0) != r.begin() + static_cast<long>(end))
        return;
    record.well_framed = true;
    record.request_text.assign(r.begin() + 1, r.begin() + static_cast<long>(end));
}

std::vector<unsigned char> ReplyPlaintext(const ServerOptions& options, const ExchangeRecord& record) {
    if (options.raw_reply_length > 0) return RawReplyPlaintext(options.raw_reply_length);
    const std::string& text = options.reply_text ? *options.reply_text : record.request_text;
    std::vector<unsigned char> plain;
    plain.push_back(kStx);
    plain.insert(plain.end(), text.begin(), text.end());
    plain.push_back(kEtx);
    return plain;
}

// The alerts of one handshake, as OpenSSL's info callback reports them.
struct Alerts {
    std::string sent;
    std::string received;
};

void NoteAlert(const SSL* ssl, int where, int value) {
    if ((where & SSL_CB_ALERT) == 0) return;
    auto* alerts = static_cast<Alerts*>(SSL_get_app_data(ssl));
    std::string& seen = (where & SSL_CB_WRITE) != 0 ? alerts->sent : alerts->received;
    if (seen.empty()) seen = SSL_alert_desc_string_long(value);
}

std::string HandshakeFailure(SSL* ssl, const Alerts& alerts) {
    const long verify = SSL_get_verify_result(ssl);
    std::string text;
    if (verify != X509_V_OK) {
        text = "refused the client certificate: ";
        text += X509_verify_cert_error_string(verify);
    } else if (const char* reason = ERR_reason_error_string(ERR_peek_last_error())) {
        text = "handshake failed: ";
        text += reason;
    } else {
        text = "handshake failed: the connection ended";
    }
    if (!alerts.sent.empty()) text += " (alert sent: " + alerts.sent + ")";
    if (!alerts.received.empty()) text += " (alert received: " + alerts.received + ")";
    return text;
}

}  // namespace

void ServeConnection(int fd, SSL_CTX* context, const ServerOptions& options, const std::atomic<bool>& stopping,
                     const Hooks& hooks) {
    if (options.behaviour == Behaviour::kSilentAfterAccept) {
        WaitForPeerClose(fd, stopping);
        return;
    }
    if (options.behaviour == Behaviour::kPlainBytes) {
        static const char kPlain[] = "220 this is not a TLS server\r\n";
        ::send(fd, kPlain, sizeof kPlain - 1, MSG_NOSIGNAL);
        WaitForPeerClose(fd, stopping);
        return;
    }

    if (options.behaviour == Behaviour::kTrickleHandshake) {
        // Handshake, TLS 1.2, 16384 bytes: the client waits for all of them.
        std::vector<unsigned char> record(5 + 16384, 0);
        const unsigned char header[5] = {0x16, 0x03, 0x03, 0x40, 0x00};
        std::memcpy(record.data(), header, sizeof header);
        Trickle(fd, record.data(), record.size(), options.trickle_interval_ms, stopping);
        return;
    }

    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) return;
    Alerts alerts;
    SSL_set_app_data(ssl.get(), &alerts);
    SSL_set_info_callback(ssl.get(), &NoteAlert);
    if (SSL_accept(ssl.get()) <= 0) {
        if (options.on_handshake_failure && !stopping) options.on_handshake_failure(HandshakeFailure(ssl.get(), alerts));
        ERR_clear_error();
        return;
    }
    ExchangeRecord record;
    record.resumed = SSL_session_reused(ssl.get()) == 1;
    hooks.handshake(record.resumed);
    if (record.resumed && options.resumption == Resumption::kCloseResumed) return;
    if (record.resumed && options.resumption == Resumption::kSilentResumed) {
        WaitForPeerClose(fd, stopping);
        return;
    }

    const int enq_length = std::clamp(options.enq_length, 1, kMaxEnqLength);
    std::vector<unsigned char> enq(static_cast<std::size_t>(enq_length));
    unsigned char fresh_key[16];
    if (RAND_bytes(fresh_key, sizeof fresh_key) != 1) return;
    enq[0] = kEnq;
    for (int i = 1; i < enq_length; ++i) {
        enq[i] = i <= 16 ? fresh_key[i - 1] : EnqFillerByte(i);
        if (i <= 16) record.session_key[i - 1] = fresh_key[i - 1];
    }
    OPENSSL_cleanse(fresh_key, sizeof fresh_key);
    const bool enq_sent =
        options.enq_piece_length > 0
            ? WriteInOneSend(ssl.get(), fd, enq.data(), enq_length, options.enq_piece_length)
            : WriteMessage(ssl.get(), fd, enq.data(), enq_length, options.behaviour == Behaviour::kTrickleEnq,
                           options.trickle_interval_ms, stopping);
    OPENSSL_cleanse(enq.data(), enq.size());
    if (!enq_sent) return;
    if (options.behaviour == Behaviour::kResetAfterEnq) {
        // Disconnecting resets at once, so the reset reaches the client
        // before it can answer the ENQ.
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        ::connect(fd, &unspecified, sizeof unspecified);
        return;
    }

    std::uint32_t round_keys[32];
    SeedEncRoundKey(round_keys, record.session_key.data());
    unsigned char incoming[4096];
    const int got = SSL_read(ssl.get(), incoming, sizeof incoming);
    if (got > 0) {
        record.request.assign(incoming, incoming + got);
        record.request.resize(Padded(record.request.size()), 0);
        SeedDecrypt(record.request.data(), record.request.data(), static_cast<int32_t>(record.request.size()),
                    round_keys);
        CheckFrame(record);
        if (record.well_framed && options.behaviour != Behaviour::kCloseAfterRequest) {
            const std::vector<unsigned char> plain = ReplyPlaintext(options, record);
            record.reply = options.reply_under_other_key ? EncryptUnderOtherKey(plain, round_keys)
                                                         : Encrypt(plain, round_keys);
            if (options.raw_reply_length > 0) record.reply.resize(static_cast<std::size_t>(options.raw_reply_length));
        }
        hooks.publish(record);
        if (!record.reply.empty())
            WriteMessage(ssl.get(), fd, record.reply.data(), static_cast<int>(record.reply.size()),
                         options.behaviour == Behaviour::kTrickleReply, options.trickle_interval_ms, stopping);
    }
    // Freed as shut down without sending anything, so the session stays
    // in the server's cache.
    SSL_set_shutdown(ssl.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    OPENSSL_cleanse(round_keys, sizeof round_keys);
}

}  // namespace detail

}  // namespace fernix::devtools
