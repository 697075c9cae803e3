/*
 * Refuses construction by throwing the reason that Unavailable() returns, so a test has to ask
 * Unavailable() before it creates the object.
 */
#include "support/file_size_limit.hpp"

#include <stdexcept>

namespace fernix::test {

struct FileSizeLimit::Saved {};

const char* FileSizeLimit::Unavailable() {
    return "Windows has no per-process file size limit to make the disk look full";
}

FileSizeLimit::FileSizeLimit(std::size_t) { throw std::runtime_error(Unavailable()); }

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace fernix::test
