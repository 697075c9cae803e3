// `fernix check`: the steps FernixSend takes, each judged with the
// library's own code, in the current directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/check_report.hpp"

struct ssl_ctx_st;

namespace fernix::cli::check {

struct CheckOptions {
    std::string address;
    std::int32_t port = 0;                    // as FernixSend receives it; its low 16 bits are used
    std::optional<std::string> exchange_text;  // set: one real exchange with this request text
    bool probe_resumption = true;
    int resumed_wait_ms = 2000;  // for the ENQ message on the resumed connection of the probe
};

// Every step up to the first failure, in the order FernixSend works. Writes
// nothing to the log and creates no file.
Report RunCheck(const CheckOptions& options);

// The steps on the files: server2.pem (certificate, key, validity, use,
// mode) and the trust anchors. Returns the library's context, or null
// after adding the failing step.
ssl_ctx_st* CheckFiles(Report& report);

// The steps on the network, from the address to the optional exchange and
// the resumption probe; takes the context over.
void CheckServer(Report& report, ssl_ctx_st* context, const CheckOptions& options);

}  // namespace fernix::cli::check
