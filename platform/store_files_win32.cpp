// The INI store's file operations on Windows.
#include <windows.h>

#include <algorithm>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <vector>

#include "syscalls_win32.h"
#include "text_win32.h"
#include "system.h"

namespace vantorel::sys {

Win32Syscalls& Syscalls() {
    static Win32Syscalls calls = {::CreateFileW,        ::WriteFile,   ::SetEndOfFile, ::FlushFileBuffers,
                                  ::SetFileAttributesW, ::MoveFileExW, ::DeleteFileW,  ::LockFileEx};
    return calls;
}

namespace {

using store::FileFacts;
using store::FileStatus;
using store::FileVersion;

// Another program may hold the file for a moment (a virus scanner, a search
// indexer): such errors are tried again for about a second.
constexpr int kRetries = 20;
constexpr DWORD kRetryPauseMs = 50;

template <typename Attempt>
bool Retried(Attempt attempt, bool access_denied_too) {
    for (int i = 0;; ++i) {
        if (attempt()) return true;
        const DWORD error = GetLastError();
        const bool passing = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                             error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
                             (access_denied_too && error == ERROR_ACCESS_DENIED);
        if (!passing || i == kRetries) return false;
        Sleep(kRetryPauseMs);
        SetLastError(error);
    }
}

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }
    bool Close() {
        bool closed = !Valid() || CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A file's version: creation time, last-write time, size and, from an
// open file, the change time. The creation time stands in for the file's
// identity, since a file put in its place has its own last-write time at
// least. Between names the store asks only the path (GetFileAttributesExW):
// GetFileInformationByHandle costs over half a millisecond under wine,
// which a long list of absent names would pay once per name, and holding
// the file open would stop other programs from replacing it. That query
// gives no change time, so an in-place rewrite of the same size that puts
// the last-write time back is not seen between names; before anything is
// written over the file the change time is compared too (wine gives it as
// the Unix ctime).
FileVersion VersionOf(std::int64_t created, std::int64_t written, std::uint64_t size, std::int64_t changed = 0) {
    return {0, static_cast<std::uint64_t>(created), size, written, changed};
}

FileVersion VersionOf(const FILE_BASIC_INFO& basic, const FILE_STANDARD_INFO& standard) {
    return VersionOf(basic.CreationTime.QuadPart, basic.LastWriteTime.QuadPart,
                     static_cast<std::uint64_t>(standard.EndOfFile.QuadPart), basic.ChangeTime.QuadPart);
}

std::int64_t Ticks(const FILETIME& time) {
    return static_cast<std::int64_t>(std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime);
}

// Whether the ACL lets no one but the owner (and the system and the
// administrators, who may do anything anyway) do anything with the file.
bool OwnerOnly(PACL acl, PSID owner) {
    if (!acl) return false;  // no ACL at all: open to everyone
    alignas(8) unsigned char system[SECURITY_MAX_SID_SIZE], administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof system;
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size)) return false;
    size = sizeof administrators;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) return false;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&ace))) return false;
        if (ace->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (!EqualSid(sid, owner) && !EqualSid(sid, system) && !EqualSid(sid, administrators)) return false;
    }
    return true;
}

// The owner of the open file, and whether no one but the owner may use it
// (as the store makes its private copies). Under wine the owner is the
// Unix owner, shown as the wine user when it is the caller. Wine's view of
// the ACL leaves out the Unix group bits: see WriteNew for what keeps a
// private copy from the group there.
void OwnerFacts(HANDLE file, FileFacts& facts) {
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    facts.owner.clear();
    facts.owner_is_caller = false;
    facts.private_to_owner = false;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &acl, nullptr, &descriptor) != ERROR_SUCCESS)
        return;
    char* text = nullptr;
    if (owner && ConvertSidToStringSidA(owner, &text)) {
        facts.owner = text;
        LocalFree(text);
    }
    HANDLE token;
    alignas(8) unsigned char user[256];
    DWORD length = 0;
    if (owner && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (GetTokenInformation(token, TokenUser, user, sizeof user, &length))
            facts.owner_is_caller = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid) != 0;
        CloseHandle(token);
    }
    facts.private_to_owner = owner && OwnerOnly(acl, owner);
    // The store's own files are always the caller's. Another owner is not
    // told: under wine every other Unix user shows as one SID (Anonymous),
    // so two files of different users would look alike.
    if (!facts.owner_is_caller) facts.owner.clear();
    LocalFree(descriptor);
}

// The volume and file index: unlike the creation time (which wine takes
// from the last change), they stay with the file.
bool IdOf(HANDLE file, store::FileId& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    id = {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    return true;
}

// The full path of the file the handle is open on, as the system finally
// names it (under wine the target of a Unix symlink too); empty if unknown.
std::string FinalPath(HANDLE file) {
    // Wine gives no length where the buffer is short, only ERROR_MORE_DATA.
    for (std::wstring final(MAX_PATH, L'\0'); final.size() <= 65536;) {
        const DWORD length = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0 && GetLastError() != ERROR_MORE_DATA) return {};
        if (length != 0 && length < final.size()) {
            final.resize(length);
            return WithoutLongPrefix(Utf8(final));
        }
        final.resize(std::max<std::size_t>(length + 1, 2 * final.size()));
    }
    return {};
}

// Whether the open file is the one `path` names itself, not one a link
// there leads to. Wine shows a Unix symlink as no reparse point, only
// through the name of the file it leads to. `path` is a full path whose
// folder is already the final one (the store's files beside a resolved
// target). The name on the volume, not GetFinalPathNameByHandleW, which
// under wine fails for paths longer than MAX_PATH.
bool ReachedDirectly(HANDLE file, const std::string& path) {
    std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!GetFileInformationByHandleEx(file, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) return false;
    const std::wstring_view on_volume(info->FileName, info->FileNameLength / sizeof(WCHAR));
    std::wstring named = Wide(WithoutLongPrefix(Utf8(LongPath(path))));
    if (named.size() > 2 && named[1] == L':') named.erase(0, 2);           // X:\dir\name
    else if (named.rfind(L"\\\\", 0) == 0) named.erase(0, 1);            // \\server\share\dir\name
    return CompareStringOrdinal(on_volume.data(), static_cast<int>(on_volume.size()), named.data(),
                                static_cast<int>(named.size()), TRUE) == CSTR_EQUAL;
}

// Everything but the bytes, from the open file.
bool FactsOf(const std::string& path, HANDLE file, FileFacts& facts) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (GetFileType(file) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) || standard.Directory)
        return false;
    facts.version = VersionOf(basic, standard);
    if (!IdOf(file, facts.id)) return false;
    facts.read_only = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    // A second link, or a link of another kind in the path's place: a
    // replacement would split them.
    const DWORD path_attributes = GetFileAttributesW(LongPath(path).c_str());
    facts.shared = standard.NumberOfLinks > 1 ||
                   (path_attributes != INVALID_FILE_ATTRIBUTES && (path_attributes & FILE_ATTRIBUTE_REPARSE_POINT));
    facts.through_link = !ReachedDirectly(file, path);
    OwnerFacts(file, facts);
    facts.private_to_owner = facts.private_to_owner && standard.NumberOfLinks == 1;
    facts.held = nullptr;
    return true;
}

// Whether the file at `path` has the same owner and ACL as the open file.
bool SameSecurity(const std::string& path, HANDLE file) {
    Handle original(Syscalls().create_file(LongPath(path).c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!original.Valid()) return false;
    constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSID owner[2] = {};
    PACL acl[2] = {};
    PSECURITY_DESCRIPTOR descriptor[2] = {};
    const HANDLE handles[2] = {original.Get(), file};
    bool same = true;
    for (int i = 0; i < 2; ++i) {
        same = same && GetSecurityInfo(handles[i], SE_FILE_OBJECT, kWhat, &owner[i], nullptr, &acl[i], nullptr,
                                       &descriptor[i]) == ERROR_SUCCESS;
    }
    if (same) {
        same = owner[0] && owner[1] && EqualSid(owner[0], owner[1]);
        if (acl[0] && acl[1]) {
            same = same && acl[0]->AclSize == acl[1]->AclSize &&
                   std::memcmp(acl[0], acl[1], acl[0]->AclSize) == 0;
        } else {
            same = same && acl[0] == acl[1];
        }
    }
    for (PSECURITY_DESCRIPTOR d : descriptor) {
        if (d) LocalFree(d);
    }
    return same;
}

// A security descriptor for a private copy of the target: an ACL that lets
// the caller alone read and remove it, protected from what the directory
// hands down.
class PrivateSecurity {
public:
    PrivateSecurity() {
        InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
        auto* acl = reinterpret_cast<PACL>(acl_buffer_);
        InitializeAcl(acl, sizeof acl_buffer_, ACL_REVISION);
        HANDLE token;
        DWORD length = 0;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            if (GetTokenInformation(token, TokenUser, user_buffer_, sizeof user_buffer_, &length)) {
                PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer_)->User.Sid;
                // Read it, and remove it: the handle that makes the file
                // writes it, nothing after may.
                AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ | FILE_WRITE_ATTRIBUTES | DELETE, user);
                // The caller itself, not the administrators an elevated
                // run would otherwise give it to.
                SetSecurityDescriptorOwner(&descriptor_, user, FALSE);
            }
            CloseHandle(token);
        }
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;
    SECURITY_DESCRIPTOR* Descriptor() { return &descriptor_; }

private:
    SECURITY_DESCRIPTOR descriptor_{};
    alignas(8) unsigned char acl_buffer_[256] = {};
    alignas(8) unsigned char user_buffer_[256] = {};
};

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!Syscalls().write_file(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

std::size_t NameStart(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? 0 : cut + 1;
}

class Win32StoreFiles final : public store::StoreFiles {
public:
    // The full path of the file the path finally names: a symbolic link's
    // target (also a Unix one under wine), so that the link stays a link.
    std::string Resolve(const std::string& path) override {
        Handle file(Syscalls().create_file(LongPath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (file.Valid()) {
            std::string final = FinalPath(file.Get());
            if (!final.empty()) return final;
        }
        return WithoutLongPrefix(Utf8(LongPath(path)));
    }

    FileStatus Read(const std::string& path, std::string& content, FileFacts& facts) override {
        Handle file;
        if (!Open(path, GENERIC_READ | READ_CONTROL, file)) return OpenFailure();
        if (!FactsOf(path, file.Get(), facts)) return FileStatus::kFailed;
        content.clear();
        content.reserve(static_cast<std::size_t>(facts.version.size));
        char chunk[1 << 16];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr)) return FileStatus::kFailed;
            if (got == 0) break;
            content.append(chunk, got);
        }
        return FileStatus::kDone;
    }

    FileStatus Facts(const std::string& path, FileFacts& facts) override {
        Handle file;
        if (!Open(path, FILE_READ_ATTRIBUTES | READ_CONTROL, file)) return OpenFailure();
        return FactsOf(path, file.Get(), facts) ? FileStatus::kDone : FileStatus::kFailed;
    }

    bool Version(const std::string& path, FileVersion& version) override {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(LongPath(path).c_str(), GetFileExInfoStandard, &data)) return false;
        version = VersionOf(Ticks(data.ftCreationTime), Ticks(data.ftLastWriteTime),
                            std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow);
        return true;
    }

    FileStatus WriteNew(const std::string& target, store::NewKind kind, const std::vector<std::string_view>& pieces,
                        store::NewFile& made) override {
        // Under wine the Win32 calls see nothing of the Unix owner, group,
        // ACLs and attributes that make the file the file it is, so a new
        // file cannot be shown to keep them: it is written in place there,
        // unless a test asks for the replacing way.
        if (kind == store::NewKind::kReplacement && in_place_under_wine_ && under_wine_)
            return FileStatus::kCannotKeep;
        // A private copy gets an ACL that lets the caller alone read it and
        // no one write it; the handle that makes it writes it all the same.
        // Wine turns that ACL into Unix mode 0440 less the umask (its owner
        // entry stands for the group too): so no one else can ever open it
        // for writing, and a file put in its place is another user's, which
        // the store never applies. (Under wine the group may still read it
        // while it exists, where the umask lets it: wine 8 derives the
        // group's bits from the owner's, and offers no Win32 call that
        // clears them alone.)
        const bool private_copy = kind == store::NewKind::kPrivateCopy;
        PrivateSecurity copy_security;
        SECURITY_ATTRIBUTES attributes{sizeof attributes, copy_security.Descriptor(), FALSE};
        Handle file(Syscalls().create_file(LongPath(made.path).c_str(),
                                           GENERIC_WRITE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0,
                                           private_copy ? &attributes : nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.Valid()) {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? FileStatus::kExists
                                                                                : FileStatus::kFailed;
        }
        if (!IdOf(file.Get(), made.id)) {
            file.Close();
            Syscalls().delete_file(LongPath(made.path).c_str());  // just made by this call, unknown to the caller
            return FileStatus::kFailed;
        }
        // The file's attributes come over in Replace. Its owner and ACL are
        // what the directory hands down, which is what the old file has
        // unless someone gave it its own: then it is written in place.
        if (kind == store::NewKind::kReplacement && !SameSecurity(target, file.Get())) return FileStatus::kCannotKeep;
        for (std::string_view piece : pieces) {
            if (!WriteAll(file.Get(), piece)) return FileStatus::kFailed;
        }
        if (!Syscalls().flush_file_buffers(file.Get()) || !file.Close()) return FileStatus::kFailed;
        return FileStatus::kDone;
    }

    FileStatus WriteInPlace(const std::string& path, const std::vector<std::string_view>& pieces,
                            const FileVersion* expected) override {
        Handle file;
        if (!Retried(
                [&] {
                    file.Reset(Syscalls().create_file(LongPath(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                    return file.Valid();
                },
                true))
            return FileStatus::kUntouched;
        FILE_BASIC_INFO basic;
        FILE_STANDARD_INFO standard;
        if (GetFileType(file.Get()) != FILE_TYPE_DISK ||
            !GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &basic, sizeof basic) ||
            !GetFileInformationByHandleEx(file.Get(), FileStandardInfo, &standard, sizeof standard))
            return FileStatus::kUntouched;
        if (expected && VersionOf(basic, standard) != *expected) return FileStatus::kChanged;
        for (std::string_view piece : pieces) {
            if (!WriteAll(file.Get(), piece)) return FileStatus::kFailed;
        }
        const bool written = Syscalls().set_end_of_file(file.Get()) && Syscalls().flush_file_buffers(file.Get()) && file.Close();
        return written ? FileStatus::kDone : FileStatus::kFailed;
    }

    bool SyncDirectory(const std::string& path) override {
        Handle directory = OpenDirectory(path);
        return directory.Valid() && Flushed(directory.Get());
    }

    // MoveFileExW rather than ReplaceFileW. Wine's ReplaceFileW moves the
    // old file aside and deletes it before it moves the new one in, so a run
    // killed in between loses the file, and a failed call leaves "rf*.tmp"
    // files behind. A replacing move is one rename on both. Write-through
    // is promised only for a move made by copying, so the directory is
    // flushed after it too (under wine that is the directory's fsync). The
    // file's attributes are carried over by hand first.
    // Windows has no exchanging rename, so a file put in the target's place
    // after the last version check is not seen here.
    FileStatus Replace(const store::NewFile& replacement, const std::string& target,
                       const FileVersion* expected) override {
        const std::string& new_path = replacement.path;
        // Had before the move, so a directory that cannot be flushed stops
        // the erase before it happens.
        Handle directory = OpenDirectory(target);
        if (!directory.Valid()) return FileStatus::kFailed;
        const DWORD attributes = GetFileAttributesW(LongPath(target).c_str());
        constexpr DWORD kKept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKept) != 0 &&
            !Syscalls().set_file_attributes(LongPath(new_path).c_str(), attributes & kKept))
            return FileStatus::kFailed;
        // A move is retried while another program holds the file, which it
        // may be writing: each try first checks that the file is still the
        // version read.
        bool changed = false;
        const bool moved = Retried(
            [&] {
                FileVersion now;
                if (expected && (!FullVersion(target, now) || now != *expected)) {
                    changed = true;
                    SetLastError(ERROR_INVALID_DATA);  // not worth another try
                    return false;
                }
                return Syscalls().move_file_ex(LongPath(new_path).c_str(), LongPath(target).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            },
            true);
        if (moved) return Flushed(directory.Get()) ? FileStatus::kDone : FileStatus::kUnsynced;
        return changed ? FileStatus::kChanged : FileStatus::kFailed;
    }

    std::vector<std::string> Beside(const std::string& target, const std::string& mark) override {
        std::vector<std::string> paths;
        const std::string prefix = target.substr(NameStart(target)) + mark;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(LongPath(target + mark + "*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return paths;
        do {
            const std::string name = Utf8(found.cFileName);
            // The search also matches short (8.3) names; only the long name counts.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name.compare(0, prefix.size(), prefix) == 0)
                paths.push_back(target + name.substr(prefix.size() - mark.size()));
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return paths;
    }

    // A file no one may write (a private copy; wine shows one without a
    // write bit as read-only) loses its read-only attribute only for its
    // deletion, and gets it back if the deletion fails.
    bool Remove(const std::string& path, const store::FileId& id) override {
        store::FileId now;
        FILE_BASIC_INFO basic;
        {
            Handle file(Syscalls().create_file(LongPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file.Valid()) {
                const DWORD error = GetLastError();
                return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
            }
            if (!IdOf(file.Get(), now) ||
                !GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &basic, sizeof basic))
                return false;
            // Reached through a link: not ours, whatever it leads to.
            if (!ReachedDirectly(file.Get(), path)) return true;
        }
        if (now != id) return true;  // not ours: ours is gone
        const std::wstring wide = LongPath(path);
        const DWORD attributes = basic.FileAttributes;
        const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
        if (read_only && !Syscalls().set_file_attributes(wide.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL))
            return false;
        if (Syscalls().delete_file(wide.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        if (read_only) Syscalls().set_file_attributes(wide.c_str(), attributes);
        return false;
    }

    void Flush(const std::string& target) override {
        WritePrivateProfileStringW(nullptr, nullptr, nullptr, Wide(target).c_str());
    }

    // Runs take turns through a byte-range lock on the lock file beside the
    // target, which is kept. Wine takes LockFileEx as a POSIX record lock
    // on the Unix file, so runs under other wine servers and the Linux
    // build see it too; a sharing mode or a file deleted on close would be
    // seen by this wine server alone. The file is opened if it is there and
    // made only where nothing is (a link left dangling included), and one
    // reached through a link is refused.
    FileStatus Lock(const std::string& target, std::unique_ptr<store::Hold>& held) override {
        const std::string path = target + store::kLockSuffix;
        auto lock = std::make_unique<HeldHandle>(INVALID_HANDLE_VALUE);
        for (const DWORD disposition : {OPEN_EXISTING, CREATE_NEW}) {
            lock->handle.Reset(Syscalls().create_file(LongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                                      nullptr, disposition, FILE_ATTRIBUTE_HIDDEN, nullptr));
            if (lock->handle.Valid() || GetLastError() != ERROR_FILE_NOT_FOUND) break;
        }
        FILE_STANDARD_INFO standard;
        if (!lock->handle.Valid() || GetFileType(lock->handle.Get()) != FILE_TYPE_DISK ||
            !GetFileInformationByHandleEx(lock->handle.Get(), FileStandardInfo, &standard, sizeof standard) ||
            standard.Directory || !ReachedDirectly(lock->handle.Get(), path))
            return FileStatus::kFailed;
        OVERLAPPED at_start{};
        if (!Syscalls().lock_file_ex(lock->handle.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                                     &at_start))
            return GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING ? FileStatus::kBusy
                                                                                               : FileStatus::kFailed;
        held = std::move(lock);
        return FileStatus::kDone;
    }

    // Sleep lasts at least a timer tick (about 15.6 ms), whatever is asked.
    int Pause(int milliseconds) override {
        const ULONGLONG start = GetTickCount64();
        Sleep(static_cast<DWORD>(milliseconds));
        return std::max(milliseconds, static_cast<int>(GetTickCount64() - start));
    }

    std::uint64_t Seed() override {
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        return static_cast<std::uint64_t>(counter.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 32) ^
               GetTickCount64();
    }

    explicit Win32StoreFiles(bool in_place_under_wine) : in_place_under_wine_(in_place_under_wine) {}

private:
    struct HeldHandle final : store::Hold {
        explicit HeldHandle(HANDLE h) : handle(h) {}
        Handle handle;
    };

    // The version with its change time, from the open file.
    static bool FullVersion(const std::string& path, FileVersion& version) {
        Handle file(Syscalls().create_file(LongPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        FILE_BASIC_INFO basic;
        FILE_STANDARD_INFO standard;
        if (!file.Valid() || !GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &basic, sizeof basic) ||
            !GetFileInformationByHandleEx(file.Get(), FileStandardInfo, &standard, sizeof standard))
            return false;
        version = VersionOf(basic, standard);
        return true;
    }
    static bool Open(const std::string& path, DWORD access, Handle& file) {
        return Retried(
            [&] {
                file.Reset(Syscalls().create_file(LongPath(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                       nullptr));
                return file.Valid();
            },
            false);
    }
    // A directory opened so that its flush is allowed: with the rights to
    // add entries, which wine needs before it syncs the directory.
    static Handle OpenDirectory(const std::string& path_in_it) {
        return Handle(Syscalls().create_file(LongPath(path_in_it.substr(0, NameStart(path_in_it))).c_str(),
                                             FILE_ADD_FILE | FILE_LIST_DIRECTORY, kShareAll,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    }
    // File systems that cannot flush a directory at all count as flushed.
    static bool Flushed(HANDLE directory) {
        return Syscalls().flush_file_buffers(directory) || GetLastError() == ERROR_INVALID_FUNCTION;
    }
    static FileStatus OpenFailure() {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileStatus::kMissing
                                                                              : FileStatus::kFailed;
    }

    const bool in_place_under_wine_;
    const bool under_wine_ = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
};

}  // namespace

std::unique_ptr<store::StoreFiles> NewStoreFiles(StoreFilesOptions options) {
    return std::make_unique<Win32StoreFiles>(!options.replace_under_wine);
}

}  // namespace vantorel::sys
