// A named pipe as a file operation's input, to tell a read error from the
// end of the input after part of a read was delivered: the pipe gets `bytes`
// and then either ends (its writer closes) or stays open while the reading
// thread is interrupted by a signal whose handler does not restart calls, so
// that the next read fails with EINTR.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace fernix::test {

class InterruptedPipe {
public:
    // Null where named pipes and signals are available; otherwise why not.
    static const char* Unavailable();

    // Makes the named pipe at `path`.
    explicit InterruptedPipe(std::string path);
    ~InterruptedPipe();
    InterruptedPipe(const InterruptedPipe&) = delete;
    InterruptedPipe& operator=(const InterruptedPipe&) = delete;

    // Runs `operation` on this thread, which must open the pipe for reading.
    // Once it has, the pipe gets `bytes`; then it ends, or (fail_after) the
    // thread is interrupted every millisecond until `operation` returns.
    std::int32_t Run(const std::string& bytes, bool fail_after, const std::function<std::int32_t()>& operation);

private:
    std::string path_;
};

}  // namespace fernix::test
