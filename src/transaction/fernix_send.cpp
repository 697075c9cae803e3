// FernixSend: one exchange with the transaction server.
#include <cstring>

#include "fernix.h"
#include "log/write_log.hpp"
#include "platform/bounded_length.hpp"
#include "platform/broken_pipe_guard.hpp"
#include "platform/secure_wipe.hpp"
#include "seed/seed_block.hpp"
#include "transaction/dotted_address.hpp"
#include "transaction/message_cipher.hpp"
#include "transaction/send_limits.hpp"
#include "transaction/ssl_connection.hpp"

namespace fernix {

namespace {

constexpr int kSessionKeyEnd = 17;  // the key is bytes 1 to 16 of the ENQ message
constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEtx = 0x03;

// Everything of one call that holds the session key, the request or the
// reply in clear; wiped on every way out.
struct ExchangeAreas {
    unsigned char message[kMessageAreaSize + 1];
    unsigned char cipher[kMessageAreaSize];
    std::uint32_t round_keys[kSeedRoundKeyWords];
    char enq_text[kMessageAreaSize + 1];
};

// The ENQ message less its key: byte 0, then the bytes after the key, up to
// the end of the message or its first zero byte.
void EnqLogText(const unsigned char* enq, int count, char* text) {
    int length = 0;
    if (enq[0] != 0) {
        text[length++] = static_cast<char>(enq[0]);
        for (int i = kSessionKeyEnd; i < count && enq[i] != 0; ++i) text[length++] = static_cast<char>(enq[i]);
    }
    text[length] = 0;
}

std::int32_t Exchange(const char* address, std::int32_t port, const char* text, char* reply,
                      ExchangeAreas& a) {
    const platform::SocketHandle socket = SSLOpenServer(address, port);
    if (socket < 0) return -1;
    WriteLog("FernixSend", "SSLOpenServer OK");

    auto fail = [socket](const char* line, std::int32_t code) {
        WriteLog("FernixSend", line);
        SSLCloseServer(socket);
        return code;
    };

    std::memset(a.message, 0, sizeof a.message);
    const int c = SSLRead(a.message);
    if (c < kSeedBlockSize) return fail("ENQ Recv error.", -3);
    EnqLogText(a.message, c, a.enq_text);
    WriteLog("ENQ : ", a.enq_text);
    // No byte that arrives before the request can be its reply: the rest
    // of a longer ENQ message, however many records it took, goes now.
    SSLDiscardReadable();

    // A 16-byte message leaves the cleared area's zero as the key's last byte.
    std::memset(a.cipher, 0, sizeof a.cipher);
    std::memcpy(a.cipher, a.message + 1, static_cast<std::size_t>(c - 1));
    SeedEncRoundKey(a.round_keys, a.cipher);

    const std::size_t text_length = std::strlen(text);
    std::memset(a.message, 0, sizeof a.message);
    a.message[0] = kStx;
    std::memcpy(a.message + 1, text, text_length);
    a.message[text_length + 1] = kEtx;
    WriteLog("SEND DATA", reinterpret_cast<const char*>(a.message));

    std::memset(a.cipher, 0, sizeof a.cipher);
    const int n = EncryptMessage(a.round_keys, a.message, a.cipher, static_cast<int>(text_length) + 2);
    if (SSLWrite(a.cipher, n) < 0) return fail("SSLWrite error", -2);

    std::memset(a.cipher, 0, sizeof a.cipher);
    const int r = SSLRead(a.cipher);
    if (r < 0) return fail("SSLRead error", -3);
    const int m = DecryptMessage(a.round_keys, a.cipher, a.message, r);
    WriteLog("RECV DATA", reinterpret_cast<const char*>(a.message));

    // Drop the first and the last of the m bytes; three zero bytes end it.
    std::memcpy(reply, a.message + 1, static_cast<std::size_t>(m - 2));
    std::memset(reply + m - 2, 0, 3);

    SSLCloseServer(socket);
    WriteLog("FernixSend", "Close OK");
    return 0;
}

}  // namespace

}  // namespace fernix

extern "C" FERNIX_API int32_t FERNIX_CALL FernixSend(const char* address, int32_t port, const char* text,
                                                     char* reply) {
    using namespace fernix;
    WriteLog("RUVO IP", address != nullptr ? address : "");
    if (address == nullptr || text == nullptr || reply == nullptr ||
        platform::BoundedLength(address, kMaxAddressLength + 1) > kMaxAddressLength ||
        platform::BoundedLength(text, kMaxTextLength + 1) > kMaxTextLength) {
        WriteLog("FernixSend", "Data Length Error.");
        return -5;
    }

    ExchangeAreas areas;
    platform::WipeOnExit wipe(areas);
    platform::BrokenPipeGuard no_sigpipe;
    return Exchange(address, port, text, reply, areas);
}
