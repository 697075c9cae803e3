#include "platform/files.hpp"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <memory>

// windows.h maps ReplaceFile to ReplaceFileA; ours is the library's own.
#undef ReplaceFile

namespace fernix::platform {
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

bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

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

CreateResult CreateOwnerOnlyFile(const char* path, std::FILE** stream) {
    std::unique_ptr<unsigned char[]> user_storage;
    const PSID user = CurrentUser(user_storage);
    OwnerOnlySecurity security;
    if (user == nullptr || !security.Build(user)) return CreateResult::kFailed;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &security.descriptor, FALSE};

    // WRITE_DAC lets CopyAccessRights give the file another file's rights.
    const HANDLE h = CreateFileA(path, GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
            GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
            return CreateResult::kExists;
        }
        return CreateResult::kFailed;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileA(path);
        return CreateResult::kFailed;
    }
    std::FILE* opened = _fdopen(fd, "wb");
    if (opened == nullptr) {
        _close(fd);
        DeleteFileA(path);
        return CreateResult::kFailed;
    }
    *stream = opened;
    return CreateResult::kCreated;
}

bool FlushToDisk(std::FILE* stream) {
    return std::fflush(stream) == 0 && FlushFileBuffers(OsHandle(stream));
}

RightsResult CopyAccessRights(const char* from_path, std::FILE* to) {
    const DWORD attributes = GetFileAttributesA(from_path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Missing(GetLastError()) ? RightsResult::kNoSource : RightsResult::kFailed;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return RightsResult::kFailed;
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetNamedSecurityInfoA(from_path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &raw) != ERROR_SUCCESS) {
        return RightsResult::kFailed;
    }
    std::unique_ptr<void, LocalFreer> descriptor(raw);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(raw, &control, &revision)) return RightsResult::kFailed;
    // A protected DACL is copied as it is; an inheriting one inherits again
    // from the directory, which is the same one.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                        : UNPROTECTED_DACL_SECURITY_INFORMATION);
    return SetSecurityInfo(OsHandle(to), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS
               ? RightsResult::kCopied
               : RightsResult::kFailed;
}

bool ReplaceFile(const char* replacement, const char* target) {
    return MoveFileExA(replacement, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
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

// msvcrt.dll has no lock-free variants; the locking ones give the same bytes.
std::size_t ReadUnshared(void* data, std::size_t size, std::FILE* stream) {
    return std::fread(data, 1, size, stream);
}

std::size_t WriteUnshared(const void* data, std::size_t size, std::FILE* stream) {
    return std::fwrite(data, 1, size, stream);
}

}  // namespace fernix::platform
