// The development transaction server: a TLS server on this machine that
// plays the transaction server's part of the exchange, for tests, the
// command-line tool and host developers.
//
// Each connection, on a thread of its own: TLS handshake, requiring a client
// certificate that chains to the client CA; an ENQ message (0x05, a fresh
// random 16-byte session key, filler); one read of the request, decrypted
// with the library's SEED transform and checked to be 0x02, text, 0x03,
// zero bytes; one reply, 0x02, reply text, 0x03, zero-completed and
// encrypted under the session key; close. Behaviour can be set to misbehave
// in the ways a client has to survive.
//
// POSIX only. Not hardened: it is meant for 127.0.0.1 and throwaway keys.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fernix::devtools {

struct TestPki;

enum class Behaviour {
    kNormal,
    kSilentAfterAccept,  // accepts TCP and never sends a byte
    kPlainBytes,         // answers the TLS handshake with plain text
    kResetAfterEnq,      // sends the ENQ message, then resets the connection
    kCloseAfterRequest,  // reads the request, then closes without a reply
    // One byte every trickle_interval_ms, so that no single read of the client
    // waits long, while a whole step takes far longer than its time-out:
    kTrickleHandshake,  // a TLS record header announcing 16 KiB, then its bytes
    kTrickleEnq,        // a proper handshake, then the ENQ message's record
    kTrickleReply,      // a proper exchange up to the reply's record
    kLastBehaviour = kTrickleReply,
};

// Whether and how connections resume earlier sessions.
enum class Resumption {
    kTickets,        // session tickets and a session ID context (the default)
    kServerCache,    // sessions kept in the server's own cache, found by ID
    kOff,            // no tickets, no cache: every connection a full handshake
    kRejectTickets,  // issues tickets but accepts none: full handshakes
    kAbortResumed,   // tickets but no session ID context: OpenSSL aborts
                     // every resumption with an alert, as servers that check
                     // client certificates without a context do
    kCloseResumed,   // resumes, then closes before sending the ENQ message
    kSilentResumed,  // resumes, then never sends a byte
};

inline constexpr int kTrickleIntervalMs = 1000;

// What one connection saw, recorded once its request has been read and
// before the reply goes out.
struct ExchangeRecord {
    // The key as the client derives it from the ENQ message: the key bytes
    // the message carried, then zero bytes (a 16-byte ENQ carries 15).
    std::array<unsigned char, 16> session_key{};
    std::vector<unsigned char> request;  // decrypted, zero padding included
    bool well_framed = false;            // 0x02, text, 0x03, then only zero bytes
    std::string request_text;            // between 0x02 and 0x03 when well framed
    std::vector<unsigned char> reply;    // the reply's bytes, recorded before they are sent; empty when none
    bool resumed = false;                // the handshake resumed an earlier session
};

struct ServerOptions {
    std::string certificate_file;  // server certificate chain, PEM
    std::string key_file;          // its private key, PEM
    std::string client_ca_file;    // CA that client certificates must chain to
    std::string bind_address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: an ephemeral port, see DevServer::port()
    Behaviour behaviour = Behaviour::kNormal;
    Resumption resumption = Resumption::kTickets;
    bool tls12_only = false;  // TLS 1.2 at most, for its tickets and session IDs
    int session_lifetime = 0;  // seconds, the lifetime hint of its sessions; 0: OpenSSL's
    // The pause after each byte of a trickling behaviour; shorter for tests
    // that shorten the client's step deadline as well.
    int trickle_interval_ms = kTrickleIntervalMs;

    // Length of the ENQ message, 1 to 32768: byte 0 is 0x05, bytes 1 to 16
    // (as far as the length goes) the session key, and every byte from 17 on
    // is EnqFillerByte(position).
    int enq_length = 17;

    // Above 0: the ENQ message is written in pieces of this many bytes (the
    // last may be shorter; TLS cuts any piece over 16384 into records of
    // its own), and all the records go to TCP in one send, so they arrive
    // together. 0: one write straight to the socket.
    int enq_piece_length = 0;

    // Reply text; unset echoes the request text.
    std::optional<std::string> reply_text;

    // Above 0: instead of the framed reply, send exactly this many bytes:
    // RawReplyPlaintext(raw_reply_length), encrypted with its last block
    // zero-completed, cut to raw_reply_length. For a multiple of 16 the
    // client recovers the plaintext exactly.
    int raw_reply_length = 0;

    // The reply encrypted under a fresh random key instead of the session
    // key sent: what a server with another key or cipher sends.
    bool reply_under_other_key = false;

    // Called on the connection's thread for every request read, before the
    // reply is sent.
    std::function<void(const ExchangeRecord&)> on_request;

    // Called on the connection's thread when a handshake fails, with what
    // the server saw: a client certificate it refused (OpenSSL's verify
    // text) or the handshake's own error, and the alerts sent and received.
    std::function<void(const std::string&)> on_handshake_failure;
};

// Byte `position` (17 or more) of every ENQ message: 'a' to 'z', repeating.
unsigned char EnqFillerByte(int position);

// 0x02, length - 2 bytes 'A' to 'Z' repeating, 0x03 (only 0x02 for length 1).
std::vector<unsigned char> RawReplyPlaintext(int length);

// Options using the server certificate, its key and the CA that
// WriteTestPki wrote.
ServerOptions OptionsFor(const TestPki& pki);

class DevServer {
public:
    // Loads the certificates, listens and starts serving. Throws
    // std::runtime_error when the files do not load or the address cannot
    // be bound.
    explicit DevServer(ServerOptions options);
    // Stops.
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    std::uint16_t port() const;

    // Stops accepting, breaks off open connections and joins every thread.
    // Safe to call more than once.
    void Stop();

    // Returns once every connection accepted so far has ended and its
    // thread has been joined, so that no thread of the server is inside
    // OpenSSL: a process that forks must not copy a lock one of them holds.
    void WaitUntilIdle();

    // Records of all requests read so far, in the order they were read. A
    // request's record is there before its reply is sent.
    std::vector<ExchangeRecord> Exchanges() const;

    // TCP connections accepted so far.
    std::size_t ConnectionCount() const;

    // Handshakes completed so far, and how many of them resumed a session.
    std::size_t HandshakeCount() const;
    std::size_t ResumedCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace fernix::devtools
