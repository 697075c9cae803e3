// The line protocol between a development server relay (a POSIX process
// that runs DevServer instances) and programs that cannot run the server
// themselves, such as the Windows test programs under Wine. One control
// connection drives one server:
//
//   -> start <options>                 <- port <n>  |  error <hex text>
//   -> status                          <- record <fields> (one per request
//                                         read so far), then count <n>
//   -> stop                            <- stopped
//
// Closing the control connection stops and discards the server. Byte
// strings travel in hex, so a line never holds a blank or line feed of its
// own. Certificates travel as PEM text: the relay need not see the
// caller's file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/dev_server.hpp"

namespace fernix::devtools::relay {

// Environment variable naming the relay as "<IPv4 address>:<port>".
inline constexpr const char* kRelayVariable = "FERNIX_DEVSERVER_RELAY";

struct StartRequest {
    ServerOptions options;  // file names and on_request are not carried
    std::string certificate_pem, key_pem, client_ca_pem;
};

std::string EncodeStart(const StartRequest& request);
std::optional<StartRequest> DecodeStart(std::string_view line);

std::string EncodeRecord(const ExchangeRecord& record);
std::optional<ExchangeRecord> DecodeRecord(std::string_view line);

std::string Hex(std::string_view bytes);
std::optional<std::string> Unhex(std::string_view hex);

// The blank-separated words of a line.
std::vector<std::string_view> Words(std::string_view line);

}  // namespace fernix::devtools::relay
