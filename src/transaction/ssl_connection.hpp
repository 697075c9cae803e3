// The TLS connection of one exchange: opening (socket library, context with
// the client certificate, TCP connect, handshake that checks the server's
// certificate and address), one read, one write and the close, each on a
// connection it is given or on the calling thread's slot. Each step
// (connect, handshake, each read, each write) has one deadline of
// kSocketTimeoutMs on the monotonic clock, however the peer trickles its
// bytes and however often a signal interrupts. The opening reports its
// failures through WriteLog; the rest logs nothing.
#pragma once

#include <cstdint>

#include "platform/socket.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace fernix {

inline constexpr int kSocketTimeoutMs = 15000;
inline constexpr int kTransferSize = 256;  // largest single read or write

// The time each step may take: kSocketTimeoutMs unless a test has set
// another with SetStepTimeoutForTesting.
int StepTimeoutMs();

// StepTimeoutMs() from now: the deadline of a step that starts now.
platform::Deadline StepDeadline();

// Replaces the step time-out for every thread, so that tests of deadlines
// need not wait the real one; 0 restores kSocketTimeoutMs. Not exported.
void SetStepTimeoutForTesting(int milliseconds);

// The connection of the calling thread's exchange, or null. Per thread, so
// exchanges on different threads never touch each other's connection.
extern thread_local ssl_st* ServerSSL;

// 0, or -1 after logging "InitializeWinsock" / "WSAStartup error".
int InitializeWinsock();

// A client context with the certificate and key from the given PEM files,
// TLS 1.2 or later, verifying the server against "ca.pem" in the current
// directory when there is one (one that cannot be read trusts nothing),
// else, when nothing at all is at that name, against the system's store.
// An encrypted key is refused without asking for its pass phrase. Null
// after logging the cause under "InitializeCTX".
ssl_ctx_st* InitializeCTX(const char* certificate_file, const char* key_file);

// The connection, made from context, reads and writes socket through a
// no-close attachment. It takes over the caller's reference to context, so
// freeing the connection frees the context too. Null when it cannot be made.
ssl_st* MakeConnection(ssl_ctx_st* context, platform::SocketHandle socket);

// Frees a connection (null for none) shut down locally, sending nothing:
// freeing one that was not shut down would spoil the sessions it brought.
void ReleaseConnection(ssl_st* connection);

// The client's side of the TLS handshake on connection's non-blocking
// socket, until deadline. True when done; the server's name is not checked.
bool SSLHandshake(ssl_st* connection, platform::Deadline deadline);

// Connects to the dotted IPv4 address (ParseDottedAddress) and the low 16
// bits of port with "server2.pem" as client identity; the server's
// certificate must name that address (CertificateNamesAddress): the steps
// of RunOpening, once more with a full handshake when the server aborts an
// offered session. Returns the socket with ServerSSL filled, or -1 with
// everything released and one line logged.
platform::SocketHandle SSLOpenServer(const char* address, std::int32_t port);

// The steps on an open connection, which log nothing.

// One read of at most kTransferSize bytes into buffer: what one TLS record
// holds, at most. Returns the count, or -1 (no connection, error, closed,
// deadline) with buffer untouched.
int ReadFrom(ssl_st* connection, unsigned char* buffer);

// Reads and drops everything already readable, in TLS's buffer and on the
// socket, without waiting: the rest of the ENQ message, in its record or in
// further ones, would otherwise be taken for the reply. Stops at the first
// read that finds nothing, at an error or close (which the next step then
// meets), or after one step's time-out of a server that keeps sending.
void DiscardReadable(ssl_st* connection);

// One write of length (1 to kTransferSize) bytes. Returns the count
// written, or -1.
int WriteTo(ssl_st* connection, const unsigned char* data, int length);

// Closes the socket (kNoSocket for none), frees connection (null for none)
// and with it its context, and cleans up the socket library.
void CloseConnection(ssl_st* connection, platform::SocketHandle socket);

// The same on ServerSSL; SSLCloseServer empties the slot.
int SSLRead(unsigned char* buffer);
int SSLWrite(const unsigned char* data, int length);
void SSLCloseServer(platform::SocketHandle socket);

}  // namespace fernix
