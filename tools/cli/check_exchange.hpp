// The steps of `fernix check` after the handshake: the server's first
// bytes, the optional exchange and the resumption probe.
#pragma once

#include <cstdint>
#include <string>

#include "cli/check_report.hpp"
#include "seed/seed_block.hpp"
#include "transaction/message_cipher.hpp"
#include "transaction/ssl_connection.hpp"

struct ssl_ctx_st;
struct ssl_session_st;

namespace fernix::cli::check {

class Connection;
struct CheckOptions;

// The areas that hold the session key or the messages in clear; the caller
// wipes them.
struct ExchangeAreas {
    unsigned char enq[kTransferSize + 1];
    unsigned char message[kMessageAreaSize + 1];
    unsigned char cipher[kMessageAreaSize + 1];
    std::uint32_t round_keys[kSeedRoundKeyWords];
};

// The server's first bytes: its ENQ message (into a.enq; its length is
// returned), or -1 after the failing step, such as the alert that refuses the
// client certificate (TLS 1.3 sends it only after the client's handshake).
int CheckEnq(Report& report, Connection& connection, ExchangeAreas& a);

// One exchange with text after an ENQ message of enq_length bytes.
void CheckExchange(Report& report, Connection& connection, const std::string& text, int enq_length,
                   ExchangeAreas& a);

// A second connection that offers session, the first one's.
void CheckResumption(Report& report, ssl_ctx_st* context, ssl_session_st* session, std::uint32_t network,
                     std::uint16_t port, const CheckOptions& options);

// Why the server refused the client's certificate, from its alert and what
// the file steps saw of server2.pem: "; ..." clauses, or "".
std::string ClientRefusalHint(const Report& report, const std::string& alert);

}  // namespace fernix::cli::check
