/*
 * Refuses construction by throwing the reason that Unavailable() returns, so a test has to ask
 * first; Run calls nothing and returns -1.
 */
#include "support/interrupted_pipe.hpp"

#include <stdexcept>

namespace fernix::test {

const char* InterruptedPipe::Unavailable() {
    return "Windows has no named pipe a C runtime stream opens as a file, nor signals that interrupt a read";
}

InterruptedPipe::InterruptedPipe(std::string path) : path_(std::move(path)) { throw std::runtime_error(Unavailable()); }

InterruptedPipe::~InterruptedPipe() = default;

std::int32_t InterruptedPipe::Run(const std::string&, bool, const std::function<std::int32_t()>&) { return -1; }

}  // namespace fernix::test
