/*
 * Mounts nothing: the constructor keeps the directory and ignores the size, and Unavailable
 * returns a fixed reason.
 */
#include "support/small_file_system.hpp"

namespace fernix::test {

const char* SmallFileSystem::Unavailable() { return "Windows programs cannot mount a small file system"; }

SmallFileSystem::SmallFileSystem(const std::string& directory, std::size_t) : directory_(directory) {}
SmallFileSystem::~SmallFileSystem() = default;

}  // namespace fernix::test
