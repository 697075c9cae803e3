#include "transaction/client_files.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/secure_wipe.hpp"
#include "transaction/tls_context.hpp"

namespace fernix {

namespace {

// Room reserved before reading: all an identity file may take, so its bytes
// are never moved (which would leave a copy of the key behind).
constexpr std::size_t kReadReserve = kIdentityLimit;

enum class ReadResult { kRead, kAbsent, kUnusable };

// The whole file, as a file load would see it: absent when it cannot be
// opened; unusable when reading fails or it is longer than limit.
ReadResult ReadWhole(const char* name, std::size_t limit, std::vector<unsigned char>* bytes) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return ReadResult::kAbsent;
    bytes->reserve(std::min(limit, kReadReserve) + 1);
    unsigned char chunk[4096];
    ReadResult result = ReadResult::kRead;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (bytes->size() + got > limit) {
            result = ReadResult::kUnusable;
            break;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
        if (got < sizeof chunk) {
            if (std::ferror(file)) result = ReadResult::kUnusable;
            break;
        }
    }
    platform::SecureWipe(chunk, sizeof chunk);
    std::fclose(file);
    return result;
}

}  // namespace

SecretBytes::~SecretBytes() {
    if (bytes.capacity() > 0) platform::SecureWipe(bytes.data(), bytes.capacity());
}

void ReadClientFiles(ClientFiles* files) {
    const ReadResult identity = ReadWhole(kIdentityFile, kIdentityLimit, &files->identity.bytes);
    const ReadResult anchors = ReadWhole(kTrustAnchorFile, kTrustAnchorLimit, &files->trust_anchors);
    files->read = identity == ReadResult::kRead && anchors != ReadResult::kUnusable;
    files->has_trust_anchors = anchors == ReadResult::kRead;
}

ssl_ctx_st* BuildContextFrom(const ClientFiles& files, const char** failure) {
    if (!files.read) return BuildClientContext(kIdentityFile, kIdentityFile, failure);
    const PemText identity{files.identity.bytes.data(), files.identity.bytes.size()};
    const PemText anchors{files.trust_anchors.data(), files.trust_anchors.size()};
    return BuildClientContextFromPem(identity, files.has_trust_anchors ? &anchors : nullptr, failure);
}

}  // namespace fernix
