// The client context that InitializeCTX makes, without its log line: for a
// diagnosis that must judge with exactly the library's context and write
// nothing.
#pragma once

struct ssl_ctx_st;

namespace fernix {

// InitializeCTX's context, or null with the text of the line InitializeCTX
// would log ("Unable to read key file.") in *failure.
ssl_ctx_st* BuildClientContext(const char* certificate_file, const char* key_file, const char** failure);

}  // namespace fernix
