#include "platform/files.hpp"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <memory>

#include "platform/same_entry.hpp"
#include "platform/temp_name.hpp"
#include "platform/windows/windows_files.hpp"

namespace fernix::platform {

static_assert(MAX_PATH <= kMaxFilePath, "kMaxFilePath must hold the longest path");
namespace {

// What the owner may do with a key file: read and write it, and delete or
// rename it, which the atomic replacement needs.
constexpr DWORD kOwnerRights = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

HANDLE OsHandle(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// The SID of the user this process runs as, in `storage`.
PSID CurrentUser(std::unique_ptr<unsigned char[]>& storage) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return nullptr;
    Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return nullptr;
    storage = std::make_unique<unsigned char[]>(size);
    if (!GetTokenInformation(token.get(), TokenUser, storage.get(), size, &size)) return nullptr;
    return reinterpret_cast<TOKEN_USER*>(storage.get())->User.Sid;
}

// A DACL with a single entry for `user`, protected from the parent
// directory's inheritable entries, so nobody else gets access.
struct OwnerOnlySecurity {
    std::unique_ptr<unsigned char[]> acl_storage;
    SECURITY_DESCRIPTOR descriptor;

    bool Build(PSID user) {
        const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
        acl_storage = std::make_unique<unsigned char[]>(acl_size);
        PACL acl = reinterpret_cast<PACL>(acl_storage.get());
        return InitializeAcl(acl, acl_size, ACL_REVISION) &&
               AddAccessAllowedAce(acl, ACL_REVISION, kOwnerRights, user) &&
               InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
               SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
};


bool IdOfHandle(HANDLE h, FileId* id) {
    if (GetFileType(h) != FILE_TYPE_DISK) {
        // Devices and pipes have no file index; one id per kind keeps "NUL"
        // as output of "NUL" recognisable as the same thing.
        FileId device;
        device.volume = ~std::uint64_t{0};
        device.index = GetFileType(h);
        *id = device;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    FileId file;
    file.volume = info.dwVolumeSerialNumber;
    file.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    file.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    *id = file;
    return true;
}

}  // namespace

namespace windows {

HANDLE CreateOwnerOnly(const char* path, DWORD access) {
    std::unique_ptr<unsigned char[]> user_storage;
    const PSID user = CurrentUser(user_storage);
    OwnerOnlySecurity security;
    if (user == nullptr || !security.Build(user)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &security.descriptor, FALSE};
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool CopyRights(HANDLE from, HANDLE to) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &raw) !=
        ERROR_SUCCESS) {
        return false;
    }
    std::unique_ptr<void, LocalFreer> descriptor(raw);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(raw, &control, &revision)) return false;
    // A protected DACL is copied as it is; an inheriting one inherits again
    // from the directory, which is the same one.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                        : UNPROTECTED_DACL_SECURITY_INFORMATION);
    return SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

bool OwnedByCurrentUser(HANDLE file) {
    std::unique_ptr<unsigned char[]> user_storage;
    const PSID user = CurrentUser(user_storage);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (user == nullptr || GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                           nullptr, nullptr, &raw) != ERROR_SUCCESS) {
        return false;
    }
    std::unique_ptr<void, LocalFreer> descriptor(raw);
    return owner != nullptr && EqualSid(owner, user);
}

bool WriteAll(HANDLE h, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        const DWORD piece = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        if (!WriteFile(h, p, piece, &written, nullptr) || written == 0) return false;
        p += written;
        size -= written;
    }
    return true;
}

std::FILE* StreamOf(HANDLE h, int flags, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) _close(fd);
    return stream;
}

}  // namespace windows

CreateResult CreateFileWithBytes(const char* path, const void* data, std::size_t size) {
    if (*path == '\0') return CreateResult::kFailed;
    char temp[kMaxFilePath + kTempExtraLength];
    const bool named = TempNameBeside(path, "/\\", temp, sizeof temp);
    // Written in full under a temporary name, then moved to the path without
    // replacing anything; where no temporary file may be made, created at
    // the path itself.
    HANDLE h = named ? windows::CreateOwnerOnly(temp, GENERIC_WRITE | DELETE) : INVALID_HANDLE_VALUE;
    const bool moved = h != INVALID_HANDLE_VALUE;
    if (!moved) {
        h = windows::CreateOwnerOnly(path, GENERIC_WRITE | DELETE);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                           GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES
                       ? CreateResult::kExists
                       : CreateResult::kFailed;
        }
    }
    const char* written_at = moved ? temp : path;
    const bool ok = windows::WriteAll(h, data, size) && FlushFileBuffers(h);
    CloseHandle(h);
    if (!ok) {
        DeleteFileA(written_at);
        return CreateResult::kFailed;
    }
    if (!moved) return CreateResult::kCreated;
    if (MoveFileExA(temp, path, MOVEFILE_WRITE_THROUGH)) return CreateResult::kCreated;
    const DWORD error = GetLastError();
    DeleteFileA(temp);
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? CreateResult::kExists
                                                                       : CreateResult::kFailed;
}

ReadOpenResult OpenForReadingUnlessDevice(const char* path, std::FILE** stream) {
    std::FILE* opened = std::fopen(path, "rb");
    if (opened == nullptr) return ReadOpenResult::kNotOpened;
    // Character devices (NUL, CON, COM1) are refused; a pipe reads as a FIFO.
    if (GetFileType(OsHandle(opened)) == FILE_TYPE_CHAR) {
        std::fclose(opened);
        return ReadOpenResult::kRefused;
    }
    *stream = opened;
    return ReadOpenResult::kOpened;
}

bool FlushToDisk(std::FILE* stream) {
    return std::fflush(stream) == 0 && FlushFileBuffers(OsHandle(stream));
}

bool RemoveFile(const char* path) { return DeleteFileA(path) != 0; }

bool IdentifyFile(std::FILE* stream, FileId* id) {
    const HANDLE h = OsHandle(stream);
    return h != INVALID_HANDLE_VALUE && IdOfHandle(h, id);
}

bool IdentifyPath(const char* path, FileId* id) {
    // No access asked: the file's attributes can be read whatever its DACL;
    // backup semantics let the call open a directory too.
    const HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    Handle owned(h);
    return IdOfHandle(h, id);
}

// Names that differ only in letter case name one file here.
bool NameSameFile(const char* a, const char* b) {
    return NameSameFileWith(a, b, "/\\:", [](const char* x, const char* y) { return _stricmp(x, y) == 0; });
}

// msvcrt.dll has no lock-free variants; the locking ones give the same bytes.
std::size_t ReadUnshared(void* data, std::size_t size, std::FILE* stream) {
    return std::fread(data, 1, size, stream);
}

std::size_t WriteUnshared(const void* data, std::size_t size, std::FILE* stream) {
    return std::fwrite(data, 1, size, stream);
}

}  // namespace fernix::platform
