#include "transaction/exchange_steps.hpp"

#include <cstdint>
#include <cstring>

#include "fernix.h"
#include "log/log_texts.hpp"
#include "platform/secure_wipe.hpp"
#include "seed/seed_block.hpp"
#include "transaction/message_cipher.hpp"
#include "transaction/ssl_connection.hpp"

namespace fernix {

namespace {

constexpr int kSessionKeyEnd = 17;  // the key is bytes 1 to 16 of the ENQ message
constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEtx = 0x03;

// Everything of one exchange that holds the session key, the request or the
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

int Fail(ExchangeObserver& observer, const log::FixedLine& line, int code) {
    observer.Line(line.tag, line.text);
    return code;
}

}  // namespace

int RunExchange(ssl_st* connection, const char* text, std::size_t text_length, char* reply,
                ExchangeObserver& observer) {
    ExchangeAreas a;
    platform::WipeOnExit wipe(a);

    std::memset(a.message, 0, sizeof a.message);
    const int c = ReadFrom(connection, a.message);
    observer.EnqRead(c, c > 0 ? a.message[0] : 0);
    if (c < kSeedBlockSize) return Fail(observer, log::kEnqRecvError, -3);
    EnqLogText(a.message, c, a.enq_text);
    observer.Line(log::kTagEnq, a.enq_text);
    if (text == nullptr) return 0;
    // No byte that arrives before the request can be its reply: the rest
    // of a longer ENQ message, however many records it took, goes now.
    DiscardReadable(connection);

    // A 16-byte message leaves the cleared area's zero as the key's last byte.
    std::memset(a.cipher, 0, sizeof a.cipher);
    std::memcpy(a.cipher, a.message + 1, static_cast<std::size_t>(c - 1));
    SeedEncRoundKey(a.round_keys, a.cipher);

    std::memset(a.message, 0, sizeof a.message);
    a.message[0] = kStx;
    std::memcpy(a.message + 1, text, text_length);
    a.message[text_length + 1] = kEtx;
    observer.Line(log::kTagSendData, reinterpret_cast<const char*>(a.message));

    std::memset(a.cipher, 0, sizeof a.cipher);
    const int n = EncryptMessage(a.round_keys, a.message, a.cipher, static_cast<int>(text_length) + 2);
    if (WriteTo(connection, a.cipher, n) < 0) return Fail(observer, log::kWriteError, -2);

    std::memset(a.cipher, 0, sizeof a.cipher);
    const int r = ReadFrom(connection, a.cipher);
    observer.ReplyRead(r);
    if (r < 0) return Fail(observer, log::kReadError, -3);
    const int m = DecryptMessage(a.round_keys, a.cipher, a.message, r);
    observer.Line(log::kTagRecvData, reinterpret_cast<const char*>(a.message));

    // Drop the first and the last of the m bytes; three zero bytes end it.
    std::memcpy(reply, a.message + 1, static_cast<std::size_t>(m - 2));
    std::memset(reply + m - 2, 0, 3);
    return 0;
}

}  // namespace fernix
