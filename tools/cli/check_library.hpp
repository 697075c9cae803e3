// The library's own pieces that `fernix check` judges with, so that its
// diagnosis cannot disagree with FernixSend: the client context, the
// address rule, the connection and its certificate-name check. The exchange
// itself is the library's own steps (transaction/exchange_steps.hpp). None
// of them logs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket.hpp"
#include "transaction/client_files.hpp"    // kIdentityFile, kTrustAnchorFile
#include "transaction/dotted_address.hpp"  // kMaxAddressLength: FernixSend's limit, -5 beyond it
#include "transaction/ssl_connection.hpp"  // StepTimeoutMs(): each step of an exchange

struct ssl_st;
struct ssl_ctx_st;
struct x509_st;

namespace fernix::cli::check {

// The context FernixSend would build in the current directory, or null with
// the text of its "InitializeCTX" line in *failure.
ssl_ctx_st* BuildLibraryContext(const char** failure);

// The library's address rule. When it takes the text, the address in
// network byte order and in canonical dotted form.
AddressVerdict AcceptAddress(const char* text, std::uint32_t* network_address, std::string* canonical);

// How long each step of an exchange waits, in words: "15 s".
std::string StepTimeoutText();

// A socket as the exchange opens it (time-outs set), or kNoSocket.
platform::SocketHandle OpenSocket();
// 0 when connected within the connect step's bounds.
int Connect(platform::SocketHandle socket, std::uint32_t network_address, std::uint16_t port);

// A connection from context (whose reference it takes over) on socket, as
// the exchange makes it; null when it cannot be made.
ssl_st* MakeConnection(ssl_ctx_st* context, platform::SocketHandle socket);
// The library's handshake step, with its deadline: true when it completed.
bool Handshake(ssl_st* connection);
// Whether the certificate names the address (canonical dotted form), by the
// rule the exchange applies after its handshake.
bool CertificateNamesAddress(x509_st* certificate, const std::string& canonical);

// Waits up to milliseconds for the server's first application bytes,
// processing what TLS sends before them (tickets, alerts), and leaves them
// for the next read. False when none came: in time, or the connection
// failed (an alert, a close).
bool WaitForData(ssl_st* connection, int milliseconds);

}  // namespace fernix::cli::check
