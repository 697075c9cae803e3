// The files of the current directory that every exchange's client context
// is made from, and how they are read: one home for the names, the size
// limits and the choice between building from their bytes and leaving them
// to OpenSSL, for the exchange and for the diagnosis alike.
#pragma once

#include <cstddef>
#include <vector>

struct ssl_ctx_st;

namespace fernix {

inline constexpr const char* kIdentityFile = "server2.pem";  // client certificate, then its key
inline constexpr const char* kTrustAnchorFile = "ca.pem";    // absent: the system's store

// Larger files are read by OpenSSL itself for every call: a certificate
// chain with its key fits many times over, a CA bundle too.
inline constexpr std::size_t kIdentityLimit = 64 * 1024;
inline constexpr std::size_t kTrustAnchorLimit = 16 * 1024 * 1024;

// The identity file's bytes hold the private key: wiped, all the room they
// had, when done.
struct SecretBytes {
    std::vector<unsigned char> bytes;
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();
};

// Both files as read at one moment.
struct ClientFiles {
    // False when a file could not be read here (unreadable server2.pem, a
    // file over its limit, a read error): the context is then made by
    // OpenSSL from the files themselves, uncached, so that its failure
    // lines are the ones a file load gives.
    bool read = false;
    SecretBytes identity;
    bool has_trust_anchors = false;  // ca.pem could be opened
    std::vector<unsigned char> trust_anchors;
};

void ReadClientFiles(ClientFiles* files);

// The context the exchange makes from files, without a log line: null with
// the text of its "InitializeCTX" line in *failure.
ssl_ctx_st* BuildContextFrom(const ClientFiles& files, const char** failure);

}  // namespace fernix
