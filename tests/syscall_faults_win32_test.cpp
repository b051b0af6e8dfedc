// The store over real files while one of the system calls beneath its
// primitives fails: every entry of the table, every position k, for files
// that take each path through the primitives (replaced; replaced with its
// attributes carried over; written in place, as under wine and for a file
// with a second hard link).
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string_view>

#include "platform/syscalls_win32.h"
#include "platform/system.h"
#include "store/ini_edit.h"
#include "store/ini_file.h"
#include "support/syscall_faults.h"
#include "support/temp_dir.h"
#include "tool/exceptions.h"

namespace vantorel {
namespace {

using sys::Win32Syscalls;
using namespace test;

// The error is set before the wrapper returns the API's failure value, so the store reads
// ERROR_WRITE_FAULT from GetLastError.
test::SyscallFault fault{.fail = [] { SetLastError(ERROR_WRITE_FAULT); }};

// Copied from the live table by SetUp; every failing version calls through it.
Win32Syscalls real;

using Entry = test::SyscallEntry<Win32Syscalls>;

// A failing version returns INVALID_HANDLE_VALUE for CreateFileW and FALSE for the others, and
// counts its calls through fault.Now() so that only the k-th call fails.
const Entry kEntries[] = {
    {"CreateFileW",
     [](Win32Syscalls& c) {
         c.create_file = [](LPCWSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES x, DWORD d, DWORD f,
                            HANDLE t) WINAPI { return fault.Now() ? INVALID_HANDLE_VALUE : real.create_file(p, a, s, x, d, f, t); };
     }},
    {"WriteFile",
     [](Win32Syscalls& c) {
         // Half of it reaches the file, then the disk is full.
         c.write_file = [](HANDLE h, LPCVOID b, DWORD n, LPDWORD w, LPOVERLAPPED o) WINAPI -> BOOL {
             if (!fault.Now()) return real.write_file(h, b, n, w, o);
             // A torn write: with n = 40, 20 bytes go through the real call, which may also set
             // *w, and the write then reports ERROR_DISK_FULL.
             real.write_file(h, b, n / 2, w, o);
             SetLastError(ERROR_DISK_FULL);
             return FALSE;
         };
     }},
    {"SetEndOfFile",
     [](Win32Syscalls& c) { c.set_end_of_file = [](HANDLE h) WINAPI { return fault.Now() ? FALSE : real.set_end_of_file(h); }; }},
    {"FlushFileBuffers",
     [](Win32Syscalls& c) {
         c.flush_file_buffers = [](HANDLE h) WINAPI { return fault.Now() ? FALSE : real.flush_file_buffers(h); };
     }},
    {"SetFileAttributesW",
     [](Win32Syscalls& c) {
         c.set_file_attributes = [](LPCWSTR p, DWORD a) WINAPI { return fault.Now() ? FALSE : real.set_file_attributes(p, a); };
     }},
    {"MoveFileExW",
     [](Win32Syscalls& c) {
         c.move_file_ex = [](LPCWSTR a, LPCWSTR b, DWORD f) WINAPI { return fault.Now() ? FALSE : real.move_file_ex(a, b, f); };
     }},
    {"DeleteFileW",
     [](Win32Syscalls& c) { c.delete_file = [](LPCWSTR p) WINAPI { return fault.Now() ? FALSE : real.delete_file(p); }; }},
    {"LockFileEx",
     [](Win32Syscalls& c) {
         c.lock_file_ex = [](HANDLE h, DWORD f, DWORD r, DWORD l, DWORD hi, LPOVERLAPPED o) WINAPI {
             return fault.Now() ? FALSE : real.lock_file_ex(h, f, r, l, hi, o);
         };
     }},
};

// The order must match kSetupNames, which EntryAndSetupName indexes by the enum's value.
enum class Setup { kReplacing, kReplacingHidden, kInPlace, kLinked };
const char* const kSetupNames[] = {"Replacing", "ReplacingHidden", "InPlace", "Linked"};

using SyscallFaults = test::SyscallFaultTest<Win32Syscalls, sys::Syscalls, real, Setup>;

TEST_P(SyscallFaults, EachFailureLeavesTheFileAsTheStorePromises) {
    const auto [entry, setup] = GetParam();
    const std::vector<std::string> states = test::FaultStates();
    // Every setup but kInPlace asks for replacement under wine.
    const sys::StoreFilesOptions options{.replace_under_wine = setup != Setup::kInPlace};

    int reported = 0;
    // k grows until a run makes fewer than k calls to this entry, so each call is failed once in
    // its turn.
    for (int k = 1;; ++k) {
        SCOPED_TRACE(std::string(entry.name) + " #" + std::to_string(k));
        // A fresh directory for every k, so each try starts from kFaultOriginal.
        test::FaultFiles files;
        const std::string& path = files.path;
        if (setup == Setup::kReplacingHidden) {
            ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
        }
        if (setup == Setup::kLinked) {
            files.Link();
        }
        // Read before the run, for the hidden-bit check below.
        const DWORD attributes = GetFileAttributesA(path.c_str());

        // Arm before install, since counting starts at the first call through the wrapper.
        fault.Arm(k);
        entry.install(sys::Syscalls());
        const test::FaultRun run = test::EraseUnderFault(path, sys::NewStoreFiles(options));
        // The real table goes back at once, so the checks and the recovery run are not faulted.
        sys::Syscalls() = real;
        if (!fault.fired) break;
        reported += run.failed;

        if (setup == Setup::kLinked) {
            EXPECT_EQ(ReadBytes(files.link), states[run.returned]);
        }
        // Only the hidden bit is compared: for kReplacingHidden it must still be set, and for the
        // other setups it must still be clear.
        EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, attributes & FILE_ATTRIBUTE_HIDDEN);
        // The factory passes the same options, so the recovery run takes the same path as the
        // faulted one.
        test::ExpectPromisesKept(files.dir, path, run, files.listing, [&] { return sys::NewStoreFiles(options); });
    }
    test::ReportFaults(entry.name, kSetupNames[static_cast<int>(setup)], fault, reported);
}

// 8 entries by 4 setups give 32 tests.
INSTANTIATE_TEST_SUITE_P(EachCall, SyscallFaults,
                         testing::Combine(testing::ValuesIn(kEntries),
                                          testing::Values(Setup::kReplacing, Setup::kReplacingHidden,
                                                          Setup::kInPlace, Setup::kLinked)),
                         [](const auto& info) { return test::EntryAndSetupName(info, kSetupNames); });

// The lock: busy only while another holder has the byte locked, which the
// store waits for; a lock file that cannot be opened or made (a folder
// that refuses to add entries) is reported at once, after one try.
int lock_creates = 0;
// These are globals because the replacement lambdas below capture nothing and read these values
// instead.
DWORD lock_error = 0;

// Saves and restores the table, as SyscallFaultTest does, so no replacement outlives the test.
class LockRefused : public testing::Test {
protected:
    void SetUp() override { real = sys::Syscalls(); }
    void TearDown() override { sys::Syscalls() = real; }
};

TEST_F(LockRefused, OnlyALockedByteIsWaitedFor) {
    TempDir dir;
    const std::string path = dir / "wincmd.ini";
    WriteBytes(path, test::kFaultOriginal);
    // Only ERROR_LOCK_VIOLATION from LockFileEx must come back as kBusy; any other refusal is
    // kFailed.
    const struct {
        const char* what;
        bool refuse_create;
        DWORD error;
        store::FileStatus status;
    } cases[] = {
        {"byte locked by another", false, ERROR_LOCK_VIOLATION, store::FileStatus::kBusy},
        {"lock refused otherwise", false, ERROR_INVALID_FUNCTION, store::FileStatus::kFailed},
        {"lock file refused", true, ERROR_ACCESS_DENIED, store::FileStatus::kFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case, so the count below covers only this case's calls.
        lock_creates = 0;
        lock_error = c.error;
        if (c.refuse_create) {
            sys::Syscalls().create_file = [](LPCWSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f,
                                             HANDLE t) WINAPI -> HANDLE {
                // Only the lock file's create fails; the store's other files still open through
                // the real call.
                if (!std::wstring_view(p).ends_with(L".vantorel-lock")) return real.create_file(p, a, s, sa, d, f, t);
                ++lock_creates;
                SetLastError(lock_error);
                return INVALID_HANDLE_VALUE;
            };
        } else {
            // Every LockFileEx call fails with this case's error.
            sys::Syscalls().lock_file_ex = [](HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED) WINAPI -> BOOL {
                SetLastError(lock_error);
                return FALSE;
            };
        }
        auto files = sys::NewStoreFiles();
        std::unique_ptr<store::Hold> held;
        EXPECT_EQ(files->Lock(files->Resolve(path), held), c.status);
        // No hold may be handed out when the lock was not taken.
        EXPECT_EQ(held, nullptr);
        if (c.refuse_create) {
            // Exactly one try: a refused lock file is reported, not retried.
            EXPECT_EQ(lock_creates, 1);
        }
        // Restored for each case, so a replacement from one case does not carry into the next.
        sys::Syscalls() = real;
    }
}

}  // namespace
}  // namespace vantorel
