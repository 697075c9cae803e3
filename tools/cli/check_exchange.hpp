// The steps of `fernix check` after the handshake: the server's first
// bytes, the optional exchange and the resumption probe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/check_report.hpp"

struct ssl_ctx_st;
struct ssl_session_st;

namespace fernix::cli::check {

class Connection;
struct CheckOptions;

// The server's first bytes, waited for as long as FernixSend waits, then the
// library's own exchange steps on the connection: the ENQ message alone, or
// with a request of text and its reply. Adds the "enq" step and, with text,
// the "exchange" step; a failure names the step, FernixSend's code and its
// log line, such as the alert that refuses the client certificate (TLS 1.3
// sends it only after the client's handshake).
void CheckExchange(Report& report, Connection& connection, const std::optional<std::string>& text);

// A second connection that offers session, the first one's.
void CheckResumption(Report& report, ssl_ctx_st* context, ssl_session_st* session, const std::string& canonical,
                     std::uint16_t port, const CheckOptions& options);

// Why the server refused the client's certificate, from its alert and what
// the file steps saw of server2.pem: "; ..." clauses, or "".
std::string ClientRefusalHint(const Report& report, const std::string& alert);

}  // namespace fernix::cli::check
