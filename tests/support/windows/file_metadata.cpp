#include "support/file_metadata.hpp"

namespace fernix::test {

const char* FileMetadataUnavailable() {
    return "Windows has no POSIX owners, extended attributes, device nodes or FIFOs";
}

FileIdentity IdentityOf(const std::string&) { return {}; }
bool SetOwner(const std::string&, unsigned, unsigned) { return false; }
std::string Attribute(const std::string&, const std::string&) { return {}; }
bool SetAttribute(const std::string&, const std::string&, const std::string&) { return false; }
std::string AccessAcl(unsigned, unsigned, unsigned) { return {}; }
bool MakeSpecialFile(const std::string&, SpecialFile) { return false; }
std::string LinkTarget(const std::string&) { return {}; }

}  // namespace fernix::test
