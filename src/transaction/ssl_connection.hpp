// The TLS connection of one exchange: opening (socket library, context with
// the client certificate, TCP connect with time-outs, handshake that checks
// the server's certificate and address), one read, one write and the close.
// The opening reports its failures through WriteLog; the rest logs nothing.
#pragma once

#include <cstdint>

#include "platform/socket.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace fernix {

inline constexpr int kSocketTimeoutMs = 15000;
inline constexpr int kTransferSize = 256;  // largest single read or write

// The connection of the calling thread's exchange, or null. Per thread, so
// exchanges on different threads never touch each other's connection.
extern thread_local ssl_st* ServerSSL;

// 0, or -1 after logging "InitializeWinsock" / "WSAStartup error".
int InitializeWinsock();

// A client context with the certificate and key from the given PEM files,
// TLS 1.2 or later, verifying the server against "ca.pem" in the current
// directory when it exists, else against the system's store. Null after
// logging the cause under "InitializeCTX".
ssl_ctx_st* InitializeCTX(const char* certificate_file, const char* key_file);

// Connects to the dotted IPv4 address and the low 16 bits of port with
// "server2.pem" as client identity; the server's certificate must name that
// address. Returns the socket with ServerSSL filled, or -1 with everything
// released and one line logged.
platform::SocketHandle SSLOpenServer(const char* address, std::int32_t port);

// One read of at most kTransferSize bytes into buffer. Returns the count,
// or -1 (error, closed, time-out) with buffer untouched.
int SSLRead(unsigned char* buffer);

// One write of length (1 to kTransferSize) bytes. Returns the count
// written, or -1.
int SSLWrite(const unsigned char* data, int length);

// Closes the socket (kNoSocket for none), frees ServerSSL and its context,
// and cleans up the socket library.
void SSLCloseServer(platform::SocketHandle socket);

}  // namespace fernix
