// The store over real files while one of the system calls beneath its
// primitives fails: every entry of the table, every position k, for files
// that take each path through the primitives (replaced; replaced with its
// attributes carried over; written in place, as under wine and for a file
// with a second hard link).
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "platform/syscalls_win32.h"
#include "platform/system.h"
#include "store/ini_edit.h"
#include "store/ini_file.h"
#include "support/temp_dir.h"
#include "tool/exceptions.h"

namespace vantorel {
namespace {

using sys::Win32Syscalls;
using test::Listing;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// The k-th call of the chosen entry fails, as a failing disk would.
struct Fault {
    int countdown = 0;
    bool fired = false;
    int calls = 0;
    bool Now() {
        ++calls;
        if (fired || --countdown != 0) return false;
        fired = true;
        SetLastError(ERROR_WRITE_FAULT);
        return true;
    }
};

Fault fault;
Win32Syscalls real;

struct Entry {
    const char* name;
    void (*install)(Win32Syscalls& calls);
};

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
};

enum class Setup { kReplacing, kReplacingHidden, kInPlace, kLinked };

const char* SetupName(Setup setup) {
    switch (setup) {
        case Setup::kReplacing: return "Replacing";
        case Setup::kReplacingHidden: return "ReplacingHidden";
        case Setup::kInPlace: return "InPlace";
        case Setup::kLinked: return "Linked";
    }
    return "?";
}

const std::string kOriginal = "; keep me\r\n[Lister]\r\nx=1\r\n\r\n[Colors]\r\nBack=0\r\n[Tail]\r\nt=1\r\n";
const std::vector<std::string> kNames = {"NoSuch", "Lister", "Colors"};

class SyscallFaults : public testing::TestWithParam<std::tuple<Entry, Setup>> {
protected:
    void SetUp() override { real = sys::Syscalls(); }
    void TearDown() override { sys::Syscalls() = real; }
};

TEST_P(SyscallFaults, EachFailureLeavesTheFileAsTheStorePromises) {
    const auto [entry, setup] = GetParam();
    std::vector<std::string> states = {kOriginal};
    for (const std::string& name : kNames) states.push_back(ini::EraseSection(states.back(), name));
    const sys::StoreFilesOptions options{.replace_under_wine = setup != Setup::kInPlace};

    int reported = 0;
    for (int k = 1;; ++k) {
        SCOPED_TRACE(std::string(entry.name) + " #" + std::to_string(k));
        TempDir dir;
        const std::string path = dir / "wincmd.ini";
        const std::string link = dir / "second-name.ini";
        WriteBytes(path, kOriginal);
        std::vector<std::string> expected_listing = {"wincmd.ini"};
        if (setup == Setup::kReplacingHidden) {
            ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
        }
        if (setup == Setup::kLinked) {
            std::filesystem::create_hard_link(path, link);
            expected_listing.insert(expected_listing.begin(), "second-name.ini");
        }
        const DWORD attributes = GetFileAttributesA(path.c_str());

        fault = {};
        fault.countdown = k;
        entry.install(sys::Syscalls());
        std::size_t returned = 0;
        bool failed = false;
        {
            TIniFile store(path, sys::NewStoreFiles(options));
            try {
                for (; returned < kNames.size(); ++returned) store.EraseSection(kNames[returned]);
                store.UpdateFile();
            } catch (const EIniFileException&) {
                failed = true;
            }
        }
        sys::Syscalls() = real;
        if (!fault.fired) break;
        reported += failed;

        // A reported failure means that name's erase did not happen;
        // success means every erase is in the file.
        EXPECT_EQ(failed, returned < kNames.size());
        EXPECT_EQ(ReadBytes(path), states[returned]);
        if (setup == Setup::kLinked) {
            EXPECT_EQ(ReadBytes(link), states[returned]);
        }
        EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, attributes & FILE_ATTRIBUTE_HIDDEN);
        // Anything of ours left by a failure goes with the next run, which
        // changes nothing else.
        if (Listing(dir.Path()) != expected_listing) TIniFile(path, sys::NewStoreFiles(options)).UpdateFile();
        EXPECT_EQ(Listing(dir.Path()), expected_listing);
        EXPECT_EQ(ReadBytes(path), states[returned]);
    }
    std::printf("%s, %s: %d calls, each made to fail in turn; %d of those failures reported\n", entry.name, SetupName(setup),
                fault.calls, reported);
}

INSTANTIATE_TEST_SUITE_P(EachCall, SyscallFaults,
                         testing::Combine(testing::ValuesIn(kEntries),
                                          testing::Values(Setup::kReplacing, Setup::kReplacingHidden,
                                                          Setup::kInPlace, Setup::kLinked)),
                         [](const testing::TestParamInfo<std::tuple<Entry, Setup>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    SetupName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace vantorel
