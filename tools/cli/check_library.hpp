// The library's own pieces that `fernix check` judges with, so that its
// diagnosis cannot disagree with FernixSend: the client context, the
// address rule, the opening and its certificate-name check. The opening and
// the exchange are the library's own steps (transaction/opening_steps.hpp,
// transaction/exchange_steps.hpp). None of them logs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket.hpp"
#include "transaction/client_files.hpp"    // kIdentityFile, kTrustAnchorFile
#include "transaction/dotted_address.hpp"  // kMaxAddressLength: FernixSend's limit, -5 beyond it
#include "transaction/opening_steps.hpp"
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

// The library's own opening (RunOpening) to the address, in canonical
// dotted form, and port, with context (the caller keeps its reference),
// each step reported to observer. Nothing of the library's session cache is
// offered, and nothing is tried twice.
OpeningAttempt OpenAsLibrary(ssl_ctx_st* context, const std::string& canonical, std::uint16_t port,
                             OpeningObserver& observer);

// Whether the certificate names the address (canonical dotted form), by the
// rule the exchange applies after its handshake.
bool CertificateNamesAddress(x509_st* certificate, const std::string& canonical);

// Waits up to milliseconds for the server's first application bytes,
// processing what TLS sends before them (tickets, alerts), and leaves them
// for the next read. False when none came: in time, or the connection
// failed (an alert, a close).
bool WaitForData(ssl_st* connection, int milliseconds);

}  // namespace fernix::cli::check
