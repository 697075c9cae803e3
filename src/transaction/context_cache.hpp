// The client contexts of the exchanges, built once per identity and shared
// by all threads, and the TLS sessions that servers issued to them.
//
// A context is keyed by the SHA-256 of the bytes of "server2.pem" and of
// "ca.pem" (or by ca.pem's absence: no directory entry at all), so a
// changed file takes effect at the next call. Each call opens both files
// and reads and hashes them unless their stamps (device, inode, size,
// modification and change times) match those of the context's last full
// read, that read was less than 10 s ago, and both change times were more
// than a second older than its start (see whole_file.hpp); Windows reads
// them at every call. A ca.pem that is there but cannot be read trusts
// nothing, as one that does not parse. A context that trusts the system's store
// is rebuilt after ten minutes, so changes to the store are seen. A few
// contexts at most are kept (the least recently used goes); their sessions
// go with them. The cache is freed when the library is unloaded, and a
// child process made by fork starts with an empty one.
#pragma once

#include <cstdint>

#include "transaction/session_cache.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace fernix {

// A client context for the current directory's files: a reference that the
// caller frees, or null after one "InitializeCTX" line. Failures are never
// kept: the next call tries again and logs again.
ssl_ctx_st* AcquireClientContext();

// Before the handshake of connection (made from an acquired context) to the
// server at network_address and port, on the thread that runs it: notes
// the server for the sessions it will issue, and offers one it issued
// earlier unless it has stopped being offered sessions. True when one was
// offered.
bool OfferSession(ssl_st* connection, std::uint32_t network_address, std::uint16_t port);

// After a successful handshake: a TLS 1.2 session that was resumed stays
// usable and is kept again, with the lifetime it had. (TLS 1.3 tickets are
// new for every connection and arrive on their own.)
void KeepResumedSession(ssl_st* connection);

// The server aborted a resumed connection: no more sessions are offered to
// it for the rest of the process.
void StopResuming(std::uint32_t network_address, std::uint16_t port);

// Off: every call builds its context from the files and nothing is
// resumed. For the benchmark's baseline; on by default.
void SetConnectionReuse(bool enabled);

// The clock of context and session ages, for tests; null restores the
// steady clock.
void SetCacheClock(CacheClock::time_point (*now)());

// The wall clock that the files' change times are measured against, in
// nanoseconds since 1970, for tests; null restores the system's.
void SetCacheWallClock(std::int64_t (*now_ns)());

}  // namespace fernix
