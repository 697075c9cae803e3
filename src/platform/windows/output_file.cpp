/*
 * Writes an output so that, where possible, the target keeps its old content until Commit. Open
 * examines the path and picks one of two strategies, recorded in the shared State: a temporary
 * file beside the target that Commit moves over it, or writing straight into the target. Callers
 * write through stream() in between. Refusals lead step by step from replacing to writing in
 * place, and a refused move at commit leads to copying the temporary file's bytes into the target.
 */
#include "platform/output_file.hpp"
#include "platform/output_file_state.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "platform/secure_wipe.hpp"
#include "platform/temp_name.hpp"
#include "platform/windows/windows_files.hpp"

namespace fernix::platform {

namespace {

constexpr int kTempAttempts = 16;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kTempAccess = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;

struct HandleCloser {
    void operator()(HANDLE h) const {
        // CreateFileA reports failure as INVALID_HANDLE_VALUE, which is not null, so unique_ptr
        // would still pass it to this deleter.
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

// Errors that rule out a temporary file but not writing to the target itself.
// ERROR_FILENAME_EXCED_RANGE is also what ChooseReplace sets when TempNameBeside gives no name.
bool TempRefused(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_PRIVILEGE_NOT_HELD;
}

// A target that another process holds open, or a directory that refuses.
bool MoveRefused(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Starts replacing: a new temporary file beside the target, owner-only for a
// key file or a file whose rights are copied next, else with the
// directory's inherited rights as "wb" would give.
HANDLE ChooseReplace(OutputFile::State& s, bool owner_only) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        if (!TempNameBeside(s.target, "/\\", s.temp, sizeof s.temp)) {
            // Callers decide on the in-place fallback from GetLastError, so a failure without a
            // system call must set it too.
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            break;
        }
        const HANDLE h = owner_only ? windows::CreateOwnerOnly(s.temp, kTempAccess)
                                    : CreateFileA(s.temp, kTempAccess, kShareAll, nullptr, CREATE_NEW,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            s.strategy = Strategy::kReplace;
            s.temp_kind = Temp::kNamed;
            return h;
        }
        const DWORD error = GetLastError();
        // Only a name collision is worth another random name. Any other error ends the loop and
        // stays readable for the caller; sixteen collisions leave an "exists" error, which
        // TempRefused does not accept, so the open fails.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

bool Identify(std::FILE* stream, FileId* id) { return IdentifyFile(stream, id); }

// Takes over h even on failure, since StreamOf closes it then; a caller must not close it again.
bool Adopt(OutputFile::State& s, HANDLE h) {
    s.stream = windows::StreamOf(h, _O_WRONLY, "wb");
    return s.stream != nullptr;
}

// In place on an opened handle of the file: emptied for an output, as "wb"
// empties it; a key file is overwritten from offset 0.
bool InPlaceOn(OutputFile::State& s, HANDLE h, bool created = false) {
    ChooseInPlace(s, created);
    // A freshly opened handle stands at offset 0, so setting the end there empties the file.
    if (PolicyOf(s.kind).empties_in_place && !SetEndOfFile(h)) {
        CloseHandle(h);
        return false;
    }
    return Adopt(s, h) && Identify(s.stream, &s.written);
}

bool InPlaceAt(OutputFile::State& s, const char* path) {
    ChooseInPlace(s, false);
    // The "wb" open truncates at once, so the old content is gone before the first write.
    s.stream = std::fopen(path, "wb");
    return s.stream != nullptr && Identify(s.stream, &s.written);
}

// An output created where no temporary file may be made.
bool CreateInPlace(OutputFile::State& s, const char* path) {
    if (!PolicyOf(s.kind).created_exclusively) return InPlaceAt(s, path);
    // CREATE_NEW inside CreateOwnerOnly makes this fail if a file has appeared at the target since
    // Open looked.
    const HANDLE created = windows::CreateOwnerOnly(s.target, GENERIC_WRITE);
    if (created == INVALID_HANDLE_VALUE) return false;
    return InPlaceOn(s, created, true);
}

bool OpenNew(OutputFile::State& s, const char* path) {
    if (ForcedInPlace(s.kind)) return InPlaceAt(s, path);
    const HANDLE h = ChooseReplace(s, PolicyOf(s.kind).new_mode_exact);
    if (h != INVALID_HANDLE_VALUE) return Adopt(s, h);
    return TempRefused(GetLastError()) && CreateInPlace(s, path);
}

// Needs the temporary file complete and closed by its stream. The target is opened, not recreated,
// so it keeps its rights and identity.
bool CopyIntoTarget(const OutputFile::State& s) {
    std::unique_ptr<void, HandleCloser> from(
        CreateFileA(s.temp, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (from.get() == INVALID_HANDLE_VALUE) return false;
    std::unique_ptr<void, HandleCloser> to(
        CreateFileA(s.target, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (to.get() == INVALID_HANDLE_VALUE) return false;
    char buffer[16 * 1024];
    bool ok = true;
    for (;;) {
        // A 40,000-byte file arrives as 16,384, 16,384 and 7,232 bytes; the next read succeeds
        // with 0, which marks the end.
        DWORD got = 0;
        if (!ReadFile(from.get(), buffer, sizeof buffer, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        if (!windows::WriteAll(to.get(), buffer, got)) {
            ok = false;
            break;
        }
    }
    // The loop breaks instead of returning so that failures reach this wipe too.
    SecureWipe(buffer, sizeof buffer);
    // The old content may be longer: after 4,000 new bytes over 10,000 old ones, this cuts the
    // last 6,000.
    return ok && SetEndOfFile(to.get()) && FlushFileBuffers(to.get());
}

// Empties the temporary file before it is deleted, so that a deletion that
// fails leaves no copy: a key's bytes are overwritten and flushed first, a
// truncation alone may leave them on the disk.
void EmptyAndDelete(OutputFile::State& s) {
    std::unique_ptr<void, HandleCloser> h(
        CreateFileA(s.temp, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER size{};
        if (PolicyOf(s.kind).wiped_when_dropped && GetFileSizeEx(h.get(), &size)) {
            static constexpr char kZeros[64] = {};
            bool zeroed = true;
            // Zeros go over the existing length only: 150 bytes take pieces of 64, 64 and 22. The
            // pointer then has to return to 0, or the truncation below would cut nothing.
            for (LONGLONG at = 0; zeroed && at < size.QuadPart; at += static_cast<LONGLONG>(sizeof kZeros)) {
                const DWORD n = static_cast<DWORD>(std::min<LONGLONG>(size.QuadPart - at, sizeof kZeros));
                zeroed = windows::WriteAll(h.get(), kZeros, n);
            }
            (void)FlushFileBuffers(h.get());
            (void)SetFilePointer(h.get(), 0, nullptr, FILE_BEGIN);
        }
        (void)SetEndOfFile(h.get());
    }
    // Closed before the deletion, because Windows keeps a deleted file's name until its last
    // handle is closed.
    h.reset();
    DeleteFileA(s.temp);
    s.temp_kind = Temp::kNone;
}

// The file a reparse point (a symbolic link) leads to, in `target`; false
// when it leads nowhere.
bool ResolveLink(const char* path, char (&target)[kMaxFilePath]) {
    std::unique_ptr<void, HandleCloser> h(CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING,
                                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return false;
    const DWORD length = GetFinalPathNameByHandleA(h.get(), target, sizeof target, FILE_NAME_NORMALIZED);
    // With too small a buffer the call returns the size it needs, so a length that is not below
    // the buffer's size means no usable path.
    return length > 0 && length < sizeof target;
}

// A discarded replacement's temporary file goes.
void RemoveTemp(OutputFile::State& s) {
    if (s.temp_kind == Temp::kNamed) RemoveFile(s.temp);
    s.temp_kind = Temp::kNone;
}

bool CommitInPlace(OutputFile::State& s, std::FILE* stream) {
    bool ok = std::fflush(stream) == 0;
    if (!PolicyOf(s.kind).empties_in_place) {
        // Without emptying at open, an old tail can remain: 1,700 bytes written over 3,000 must
        // end at 1,700. The flush above comes first so that buffered bytes are in the file before
        // it is cut.
        const long long end = _ftelli64(stream);
        ok = ok && end >= 0 && _chsize_s(_fileno(stream), end) == 0 &&
             FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
    }
    // fclose stands first so that it runs even when an earlier step failed.
    ok = std::fclose(stream) == 0 && ok;
    if (!ok) RemoveWritten(s);
    return ok;
}

bool CommitReplace(OutputFile::State& s, std::FILE* stream) {
    // Data reaches the disk before the move, so the target's name does not come to lead to
    // unwritten content.
    const bool synced = FlushToDisk(stream);
    if (!(std::fclose(stream) == 0 && synced)) {
        DeleteFileA(s.temp);
        s.temp_kind = Temp::kNone;
        return false;
    }
    if (MoveFileExA(s.temp, s.target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        s.temp_kind = Temp::kNone;
        return true;
    }
    // The copy reads the temporary file, so it must finish before EmptyAndDelete, which runs
    // whether or not the copy worked.
    const bool copied = MoveRefused(GetLastError()) && CopyIntoTarget(s);
    EmptyAndDelete(s);
    return copied;
}

}  // namespace

void ForceOutputsInPlace(bool in_place) { g_outputs_in_place.store(in_place, std::memory_order_relaxed); }

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() { Discard(); }

std::FILE* OutputFile::stream() const { return state_.stream; }

bool OutputFile::Open(const char* path, OutputKind kind) {
    State& s = state_;
    if (!StartOpen(s, path, kind)) return false;
    const KindPolicy& policy = PolicyOf(kind);
    const std::size_t length = std::strlen(path);
    if (length >= sizeof s.target) return false;
    std::memcpy(s.target, path, length + 1);

    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Only a missing file leads to creation; another error, such as denied access, fails the
        // open.
        if (!windows::Missing(GetLastError())) return false;
        return OpenNew(s, path);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    // With the link resolved, the temporary file lies beside the real file and the move replaces
    // that file, leaving the link in place.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !ResolveLink(path, s.target)) {
        if (!policy.dangling_link_followed) return false;
        // ResolveLink may have written to the buffer before failing, so the caller's path is put
        // back.
        std::memcpy(s.target, path, length + 1);
        return InPlaceAt(s, path);
    }
    // Opened for writing, not emptied: whatever "wb" could not write stays
    // refused, and the rights come from the very file that is replaced.
    const HANDLE existing = CreateFileA(s.target, GENERIC_WRITE | READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE) return false;
    std::unique_ptr<void, HandleCloser> owned(existing);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(existing) != FILE_TYPE_DISK || !GetFileInformationByHandle(existing, &info)) {
        if (!policy.non_regular_written) return false;
        owned.reset();
        return InPlaceAt(s, path);
    }
    // A move would separate this name from the file's other hard links, or turn another user's
    // file into one owned by this user; writing in place keeps both.
    if (ForcedInPlace(kind) || info.nNumberOfLinks > 1 || !windows::OwnedByCurrentUser(existing)) {
        return InPlaceOn(s, owned.release());
    }
    const HANDLE temp = ChooseReplace(s, true);
    if (temp == INVALID_HANDLE_VALUE) {
        return TempRefused(GetLastError()) ? InPlaceOn(s, owned.release()) : false;
    }
    if (!windows::CopyRights(existing, temp)) {
        CloseHandle(temp);
        DeleteFileA(s.temp);
        s.temp_kind = Temp::kNone;
        // The temporary file is still empty here, so dropping it loses nothing, and the existing
        // file keeps its rights. release() hands the handle to InPlaceOn, which closes it on
        // failure.
        return InPlaceOn(s, owned.release());
    }
    return Adopt(s, temp);
}

bool OutputFile::Commit() { return CommitOutput(state_, &CommitReplace, &CommitInPlace); }

void OutputFile::Discard() { DiscardOutput(state_, &RemoveTemp); }

}  // namespace fernix::platform
