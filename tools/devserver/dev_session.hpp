// One connection of the development server, from the accepted socket to the
// reply. Internal to the server.
#pragma once

#include <atomic>
#include <optional>

#include "devserver/dev_server.hpp"

struct ssl_ctx_st;

namespace fernix::devtools::detail {

// Plays the server's part on the accepted socket fd (left open for the
// caller to close). Returns the record when a request was read.
std::optional<ExchangeRecord> ServeConnection(int fd, ssl_ctx_st* context, const ServerOptions& options,
                                              const std::atomic<bool>& stopping);

}  // namespace fernix::devtools::detail
