// What the POSIX and the Windows system-call fault tests share: the fault
// that fires at the k-th call, the run of the store under it, and the
// promises checked after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "store/ini_edit.h"
#include "store/ini_file.h"
#include "store/store_files.h"
#include "support/temp_dir.h"
#include "tool/exceptions.h"

namespace vantorel::test {

// The k-th call of the chosen entry fails; `fail` sets the error a failing
// disk would give on the platform.
struct SyscallFault {
    int countdown = 0;
    bool fired = false;
    int calls = 0;
    void (*fail)() = nullptr;
    void Arm(int k) {
        countdown = k;
        fired = false;
        calls = 0;
    }
    bool Now() {
        ++calls;
        if (fired || --countdown != 0) return false;
        fired = true;
        fail();
        return true;
    }
};

// One entry of a platform's table of system calls: `install` puts a
// failing version of it into the table.
template <typename Calls>
struct SyscallEntry {
    const char* name;
    void (*install)(Calls& calls);
};

// Each test over entry and setup starts and ends with the real table in
// place; `real` is the copy the failing versions call through to.
template <typename Calls, Calls& (*table)(), Calls& real, typename Setup>
class SyscallFaultTest : public testing::TestWithParam<std::tuple<SyscallEntry<Calls>, Setup>> {
protected:
    void SetUp() override { real = table(); }
    void TearDown() override { table() = real; }
};

// The test's name: the entry's, then the setup's from `setup_names`.
template <typename Param>
std::string EntryAndSetupName(const testing::TestParamInfo<Param>& info, const char* const* setup_names) {
    return std::string(std::get<0>(info.param).name) + "_" + setup_names[static_cast<int>(std::get<1>(info.param))];
}

inline void ReportFaults(const char* entry, const char* setup, const SyscallFault& fault, int reported) {
    std::printf("%s, %s: %d calls, each made to fail in turn; %d of those failures reported\n", entry, setup,
                fault.calls, reported);
}

inline const std::string kFaultOriginal = "; keep me\r\n[Lister]\r\nx=1\r\n\r\n[Colors]\r\nBack=0\r\n[Tail]\r\nt=1\r\n";
inline const std::vector<std::string> kFaultNames = {"NoSuch", "Lister", "Colors"};

// The file after each erase that returned: the original, then each name gone.
inline std::vector<std::string> FaultStates() {
    std::vector<std::string> states = {kFaultOriginal};
    for (const std::string& name : kFaultNames) states.push_back(ini::EraseSection(states.back(), name));
    return states;
}

// One try's files: a fresh directory holding wincmd.ini as it was, what
// the directory should hold after the try, and a second hard link on ask.
struct FaultFiles {
    TempDir dir;
    const std::string path = dir / "wincmd.ini";
    const std::string link = dir / "second-name.ini";
    std::vector<std::string> listing = {"wincmd.ini", "wincmd.ini.vantorel-lock"};
    FaultFiles() { WriteBytes(path, kFaultOriginal); }
    void Link() {
        std::filesystem::create_hard_link(path, link);
        listing.insert(listing.begin(), "second-name.ini");
    }
};

struct FaultRun {
    std::size_t returned = 0;  // the erases that returned
    bool failed = false;       // whether one was reported
};

// One run of the store over `path`: every name, then the end of the run.
inline FaultRun EraseUnderFault(const std::string& path, std::unique_ptr<store::StoreFiles> files) {
    FaultRun run;
    TIniFile store(path, std::move(files));
    try {
        for (; run.returned < kFaultNames.size(); ++run.returned) store.EraseSection(kFaultNames[run.returned]);
        store.UpdateFile();
    } catch (const EIniFileException&) {
        run.failed = true;
    }
    return run;
}

// The promises after a run under a fault: a reported failure means that
// name's erase did not happen, success means every erase is in the file;
// anything of ours a failure left goes with the next run, which changes
// nothing else.
inline void ExpectPromisesKept(const TempDir& dir, const std::string& path, const FaultRun& run,
                               const std::vector<std::string>& expected_listing,
                               const std::function<std::unique_ptr<store::StoreFiles>()>& files) {
    const std::vector<std::string> states = FaultStates();
    EXPECT_EQ(run.failed, run.returned < kFaultNames.size());
    EXPECT_EQ(ReadBytes(path), states[run.returned]);
    if (Listing(dir.Path()) != expected_listing) TIniFile(path, files()).UpdateFile();
    EXPECT_EQ(Listing(dir.Path()), expected_listing);
    EXPECT_EQ(ReadBytes(path), states[run.returned]);
}

}  // namespace vantorel::test
