// Client contexts built from PEM text already in memory, so that a cached
// context is exactly the one its file bytes describe. The private key is
// decoded in the library's own wiped buffers (identity_key.hpp), and no
// load ever asks for a pass phrase.
#pragma once

#include "transaction/pem_text.hpp"

struct ssl_ctx_st;

namespace fernix {

// Starts OpenSSL with its error strings (the texts of the failure lines).
// Each call after the first only checks that it was done.
void StartOpenSsl();

// What InitializeCTX makes from the files, made from their bytes: the
// certificate and key of identity (the text of "server2.pem"), trust anchors
// from trust_anchors (the text of "ca.pem"), or the system's store when it
// is null. A "ca.pem" that is there but cannot be read is given as empty
// text: like one that does not parse, it leaves the store empty. Null after
// logging the same "InitializeCTX" line as InitializeCTX for the same bytes.
ssl_ctx_st* InitializeCTXFromPem(PemText identity, const PemText* trust_anchors);

// The contexts of InitializeCTX and InitializeCTXFromPem, made without a
// log line: null with the text of the line they would log in *failure.
ssl_ctx_st* BuildClientContext(const char* certificate_file, const char* key_file, const char** failure);
ssl_ctx_st* BuildClientContextFromPem(PemText identity, const PemText* trust_anchors, const char** failure);

}  // namespace fernix
