// Thin call sites into the library's internals.
#include "cli/check_library.hpp"

#include <openssl/ssl.h>

#include "transaction/dotted_address.hpp"
#include "transaction/opening_steps.hpp"
#include "transaction/server_name_check.hpp"
#include "transaction/ssl_connection.hpp"
#include "transaction/tls_call.hpp"
#include "transaction/tls_context.hpp"

namespace fernix::cli::check {

// The exchange's own builder: the files read, and a ca.pem judged absent
// or unusable, exactly as FernixSend does.
ssl_ctx_st* BuildLibraryContext(const char** failure) { return BuildClientContext(kIdentityFile, kIdentityFile, failure); }

// Both outputs are written only when the address is accepted; after a refusal they keep their old
// values, and the verdict carries the fault.
AddressVerdict AcceptAddress(const char* text, std::uint32_t* network_address, std::string* canonical) {
    DottedAddress address;
    const AddressVerdict verdict = CheckDottedAddress(text, &address);
    if (verdict.fault != AddressFault::kNone) return verdict;
    *network_address = address.NetworkOrder();
    *canonical = CanonicalText(address).data();
    return verdict;
}

// 15000 ms gives "15 s", while 1500 ms gives "1500 ms", so a fraction of a second is not rounded
// away.
std::string StepTimeoutText() {
    const int ms = StepTimeoutMs();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

OpeningAttempt OpenAsLibrary(ssl_ctx_st* context, const std::string& canonical, std::uint16_t port,
                             OpeningObserver& observer) {
    DottedAddress address;
    // Text that does not parse becomes a null server. Otherwise the pointer refers to the local
    // address, which outlives the call below.
    const DottedAddress* server = ParseDottedAddress(canonical.c_str(), &address) ? &address : nullptr;
    return RunOpening(context, server, port, false, observer);
}

bool CertificateNamesAddress(x509_st* certificate, const std::string& canonical) {
    DottedAddress address;
    // A null certificate or an address that does not parse counts as not named.
    return certificate != nullptr && ParseDottedAddress(canonical.c_str(), &address) &&
           fernix::CertificateNamesAddress(certificate, address);
}

bool WaitForData(ssl_st* connection, int milliseconds) {
    // A fixed point in time, so the limit covers the whole call however often it is retried.
    const platform::Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    unsigned char first = 0;
    // One byte is enough to show that data came; zero and negative results both become false.
    return RunTlsCall(connection, deadline, [connection, &first] { return SSL_peek(connection, &first, 1); }) > 0;
}

}  // namespace fernix::cli::check
