// FernixSend: one exchange with the transaction server.
#include <cstddef>

#include "fernix.h"
#include "log/write_log.hpp"
#include "platform/bounded_length.hpp"
#include "platform/broken_pipe_guard.hpp"
#include "transaction/dotted_address.hpp"
#include "transaction/exchange_steps.hpp"
#include "transaction/send_limits.hpp"
#include "transaction/ssl_connection.hpp"

namespace fernix {

namespace {

// Each step's line goes to the daily log as the step happens.
class LogWriter final : public ExchangeObserver {
public:
    void Line(const char* tag, const char* text) override { WriteLog(tag, text); }
};

// Failure lines come before the close, "Close OK" after it.
std::int32_t Exchange(const char* address, std::int32_t port, const char* text, std::size_t text_length,
                      char* reply) {
    const platform::SocketHandle socket = SSLOpenServer(address, port);
    // Nothing is open yet, so there is nothing to close, and no request has been sent.
    if (socket < 0) return -1;
    WriteLog(log::kOpenServerOk);
    LogWriter writer;
    // Text is never null here, so the stop after the ENQ message does not apply. A result of -2 or
    // -3 still goes through the close below.
    const int result = RunExchange(ServerSSL, text, text_length, reply, writer);
    SSLCloseServer(socket);
    if (result == 0) WriteLog(log::kCloseOk);
    return result;
}

}  // namespace

}  // namespace fernix

extern "C" FERNIX_API int32_t FERNIX_CALL FernixSend(const char* address, int32_t port, const char* text,
                                                     char* reply) {
    using namespace fernix;
    WriteLog(log::kTagRuvoIp, address != nullptr ? address : "");
    // Counting one past the limit is enough to tell a text that is too long from one that just
    // fits. RunExchange copies text_length bytes into a fixed area without checking them.
    const std::size_t text_length = platform::BoundedLength(text, kMaxRequestTextLength + 1);
    // The null tests come first, so a null address is never measured.
    if (address == nullptr || text == nullptr || reply == nullptr ||
        platform::BoundedLength(address, kMaxAddressLength + 1) > kMaxAddressLength || text_length > kMaxRequestTextLength) {
        WriteLog(log::kDataLengthError);
        return -5;
    }

    // Stays in scope until Exchange returns, so it covers the close as well as the writes.
    platform::BrokenPipeGuard no_sigpipe;
    return Exchange(address, port, text, text_length, reply);
}
