/*
 * Looks up a file's identity through a Win32 handle, and answers the other metadata calls with a
 * fixed failure, an empty value or a reason text, touching no file.
 */
#include "support/file_metadata.hpp"

#include <windows.h>

namespace fernix::test {

const char* FileMetadataUnavailable() {
    return "Windows has no POSIX owners, extended attributes, device nodes or FIFOs";
}

// The volume and file index stand for device and inode; no owner ids.
FileIdentity IdentityOf(const std::string& path) {
    // Desired access 0 is enough to query metadata, and FILE_FLAG_BACKUP_SEMANTICS is what lets
    // CreateFileA open a directory as well as a file.
    const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    FileIdentity identity;
    if (GetFileInformationByHandle(h, &info)) {
        identity.device = info.dwVolumeSerialNumber;
        // The cast must come before the shift, since shifting a 32-bit DWORD by 32 is undefined;
        // halves 1 and 2 give 0x100000002.
        identity.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        identity.links = info.nNumberOfLinks;
    }
    CloseHandle(h);
    return identity;
}

bool SetOwner(const std::string&, unsigned, unsigned) { return false; }
std::string Attribute(const std::string&, const std::string&) { return {}; }
bool SetAttribute(const std::string&, const std::string&, const std::string&) { return false; }
std::string AccessAcl(unsigned, unsigned, unsigned) { return {}; }
bool MakeSpecialFile(const std::string&, SpecialFile) { return false; }
FifoTap::FifoTap(const std::string& path) : path_(path) {}
FifoTap::~FifoTap() = default;
std::string FifoTap::Taken() { return {}; }
void FifoTap::ReleaseReader() {}
const char* UnnamedFilesUnavailable(const std::string&) { return "Windows has no unnamed files"; }
// The reason is set whatever the directory, which is only stored, so the destructor has nothing to
// undo.
AppendOnlyDirectory::AppendOnlyDirectory(const std::string& directory)
    : directory_(directory), reason_("Windows has no append-only directories") {}
AppendOnlyDirectory::~AppendOnlyDirectory() = default;

}  // namespace fernix::test
