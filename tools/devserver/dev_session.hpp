// One connection of the development server, from the accepted socket to the
// reply. Internal to the server.
#pragma once

#include <atomic>
#include <functional>

#include "devserver/dev_server.hpp"

struct ssl_ctx_st;

namespace fernix::devtools::detail {

struct Hooks {
    // Once a request has been read, its record, before the reply goes out,
    // so a client holding its reply always finds it.
    std::function<void(const ExchangeRecord&)> publish;
    // After every completed handshake: whether it resumed a session.
    std::function<void(bool)> handshake;
};

// Plays the server's part on the accepted socket fd (left open for the
// caller to close).
void ServeConnection(int fd, ssl_ctx_st* context, const ServerOptions& options,
                     const std::atomic<bool>& stopping, const Hooks& hooks);

}  // namespace fernix::devtools::detail
