// Power cuts built from the Win32 calls a real run of the Windows platform
// makes (support/recorded_power_cut.h), under wine as on Windows: the table
// of system calls is replaced by one that makes each call and records what
// it did. Files are written from position 0 on (a new file, an in-place
// write), so the recorder follows each open file's bytes itself; a file's
// number is its file index (under wine, its inode). A flush of a directory
// handle makes the names made there durable; MoveFileEx's write-through
// counts for nothing. Both ways: replacing (as a test build does under
// wine) and in place.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/syscalls_win32.h"
#include "platform/system.h"
#include "platform/text_win32.h"
#include "support/recorded_power_cut.h"

namespace vantorel {
namespace {

using namespace test;
namespace fs = std::filesystem;

sys::Win32Syscalls real;
bool replacing = false;

// What the recorder knows of an open handle.
struct Open {
    std::uint64_t file = 0;
    bool directory = false;
    std::uint64_t position = 0;
};
std::map<HANDLE, Open> open_handles;
std::map<std::uint64_t, std::string> bytes_of;  // each file's bytes as the run left them
std::map<std::uint64_t, bool> private_files;

std::string NameOf(LPCWSTR path) {
    std::wstring_view wide(path);
    return sys::Utf8(wide.substr(wide.find_last_of(L"\\/") + 1));
}

std::uint64_t IndexOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return 0;
    return std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
}

std::uint64_t IndexAt(LPCWSTR path) {
    HANDLE handle = real.create_file(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    const std::uint64_t index = IndexOf(handle);
    CloseHandle(handle);
    return index;
}

std::string BytesAt(LPCWSTR path) {
    HANDLE handle = real.create_file(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string bytes;
    char chunk[1 << 16];
    DWORD got = 0;
    while (handle != INVALID_HANDLE_VALUE && ReadFile(handle, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return bytes;
}

void RecordNames(NameChange names, bool created = false, bool private_copy = false) {
    CallRecord().push_back(CallEvent::Of(CallEvent::kNames, 0, "", std::move(names), private_copy, created));
}

void InstallRecorder() {
    real = sys::Syscalls();
    open_handles.clear();
    bytes_of.clear();
    private_files.clear();
    sys::Win32Syscalls& calls = sys::Syscalls();
    calls.create_file = [](LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                           DWORD flags, HANDLE template_file) WINAPI {
        const std::uint64_t before = IndexAt(path);
        const std::string bytes = before != 0 && !bytes_of.count(before) ? BytesAt(path) : std::string();
        HANDLE handle = real.create_file(path, access, share, security, disposition, flags, template_file);
        if (handle == INVALID_HANDLE_VALUE) return handle;
        const DWORD error = GetLastError();
        Open& open = open_handles[handle];
        open = {IndexOf(handle), (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0, 0};
        if (!open.directory && open.file != before) {
            private_files[open.file] = security != nullptr;
            bytes_of[open.file].clear();
            RecordNames({{NameOf(path), open.file}}, true, security != nullptr);
        } else if (!open.directory && !bytes_of.count(open.file)) {
            bytes_of[open.file] = bytes;
        }
        SetLastError(error);
        return handle;
    };
    calls.write_file = [](HANDLE handle, LPCVOID bytes, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) WINAPI {
        const BOOL result = real.write_file(handle, bytes, size, written, overlapped);
        Open& open = open_handles[handle];
        std::string& content = bytes_of[open.file];
        const DWORD done = result && written ? *written : 0;
        if (content.size() < open.position + done) content.resize(open.position + done);
        content.replace(open.position, done, static_cast<const char*>(bytes), done);
        open.position += done;
        CallRecord().push_back(CallEvent::Of(CallEvent::kData, open.file, content, {}, private_files[open.file]));
        return result;
    };
    calls.set_end_of_file = [](HANDLE handle) WINAPI {
        const BOOL result = real.set_end_of_file(handle);
        const Open& open = open_handles[handle];
        if (result) bytes_of[open.file].resize(open.position);
        CallRecord().push_back(
            CallEvent::Of(CallEvent::kData, open.file, bytes_of[open.file], {}, private_files[open.file]));
        return result;
    };
    calls.flush_file_buffers = [](HANDLE handle) WINAPI {
        const BOOL result = real.flush_file_buffers(handle);
        const Open& open = open_handles[handle];
        if (result && open.directory) CallRecord().push_back(CallEvent::Of(CallEvent::kSyncDirectory));
        if (result && !open.directory)
            CallRecord().push_back(CallEvent::Of(CallEvent::kSyncFile, open.file, bytes_of[open.file]));
        return result;
    };
    calls.move_file_ex = [](LPCWSTR from, LPCWSTR to, DWORD flags) WINAPI {
        const BOOL result = real.move_file_ex(from, to, flags);
        if (result) RecordNames({{NameOf(from), 0}, {NameOf(to), IndexAt(to)}});
        return result;
    };
    calls.delete_file = [](LPCWSTR path) WINAPI {
        const BOOL result = real.delete_file(path);
        if (result) RecordNames({{NameOf(path), 0}});
        return result;
    };
}

// A file with its bytes; a private copy made as the store makes one.
void WriteFile(const std::string& path, const Inode& file) {
    if (!file.private_copy) return WriteBytes(path, file.data);
    store::NewFile copy{path, {}, nullptr};
    const std::string target = (fs::path(path).parent_path() / "wincmd.ini").string();
    sys::NewStoreFiles()->WriteNew(target, store::NewKind::kPrivateCopy, {file.data}, copy);
}

class RecordedPowerCut : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { real = sys::Syscalls(); }
    void TearDown() override { sys::Syscalls() = real; }
};

TEST_P(RecordedPowerCut, EveryStateRecoversToAStateTheRunPassedThrough) {
    replacing = !GetParam();
    const Recorder recorder = {
        [](const std::string& path) { return IndexAt(sys::LongPath(path).c_str()); },
        InstallRecorder,
        [] { sys::Syscalls() = real; },
        [](const Disk& state, const TempDir& dir) { Materialize(state, dir, WriteFile); },
        [] { return sys::NewStoreFiles({.replace_under_wine = replacing}); },
    };
    ExpectEveryStateRecovers(recorder, GetParam());
}

INSTANTIATE_TEST_SUITE_P(BothWays, RecordedPowerCut, testing::Values(false, true), WayName);

}  // namespace
}  // namespace vantorel
