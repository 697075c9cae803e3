// Client contexts built from PEM text already in memory, so that a cached
// context is exactly the one its file bytes describe.
#pragma once

#include <cstddef>

struct ssl_ctx_st;

namespace fernix {

struct PemText {
    const unsigned char* data;
    std::size_t size;
};

// What InitializeCTX makes from the files, made from their bytes: the
// certificate and key of identity (the text of "server2.pem"), trust anchors
// from trust_anchors (the text of "ca.pem"), or the system's store when it
// is null. Null after logging the same "InitializeCTX" line as InitializeCTX
// for the same bytes.
ssl_ctx_st* InitializeCTXFromPem(PemText identity, const PemText* trust_anchors);

}  // namespace fernix
