// The TLS sessions that servers issued to one client context, kept per
// server (IPv4 address and port) for resuming the next connections. Not
// locked: its owner (the context cache) guards it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

struct ssl_session_st;

namespace fernix {

using CacheClock = std::chrono::steady_clock;

// An IPv4 address in network byte order and a TCP port, as one number.
using ServerKey = std::uint64_t;
constexpr ServerKey MakeServerKey(std::uint32_t network_address, std::uint16_t port) {
    return (static_cast<ServerKey>(network_address) << 16) | port;
}

// A session is offered for at most this long after the full handshake it
// descends from (tickets issued on resumed connections keep their
// predecessor's deadline), or for the server's own lifetime hint when that
// is shorter: a resumed connection shows the server no client certificate,
// so this bounds how long a revoked certificate keeps working on a server
// that resumes.
inline constexpr std::chrono::seconds kSessionLifetime{300};

class SessionCache {
public:
    static constexpr int kServers = 16;            // servers remembered per context
    static constexpr int kSessionsPerServer = 8;   // so parallel openings can resume too

    SessionCache() = default;
    ~SessionCache() { Clear(); }
    SessionCache(const SessionCache&) = delete;
    SessionCache& operator=(const SessionCache&) = delete;

    // Takes ownership of one reference to session, for server until
    // expires. The server's oldest session goes when it has
    // kSessionsPerServer already; the server whose last session came
    // longest ago goes when kServers are kept.
    void Put(ServerKey server, ssl_session_st* session, CacheClock::time_point expires);

    // The newest unexpired session for server, removed from the cache (a
    // TLS 1.3 ticket is used once), with its expiry; or null. The caller owns
    // the reference.
    ssl_session_st* Take(ServerKey server, CacheClock::time_point now, CacheClock::time_point* expires);

    // Frees every session.
    void Clear();

    // Forgets every session without freeing it: for a child process, whose
    // copies of the parent's sessions must not be touched.
    void Abandon();

    int Count(ServerKey server) const;

private:
    struct Held {
        ssl_session_st* session = nullptr;
        CacheClock::time_point expires{};
    };
    struct Server {
        ServerKey key = 0;
        int count = 0;
        std::uint64_t last_put = 0;
        std::array<Held, kSessionsPerServer> held{};  // oldest first
    };
    Server* Find(ServerKey server);
    const Server* Find(ServerKey server) const;
    static void DropFirst(Server& s);

    std::array<Server, kServers> servers_{};
    int used_ = 0;
    std::uint64_t puts_ = 0;
};

}  // namespace fernix
