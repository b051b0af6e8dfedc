// The whole run over real files while one of the INI store's file
// operations fails: for every kind of call and every position k.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system.h"
#include "store/ini_edit.h"
#include "store/ini_file.h"
#include "support/faulty_store_files.h"
#include "support/temp_dir.h"
#include "tool/purge_run.h"

namespace vantorel {
namespace {

using namespace test;

// Counts the erases that returned.
class CountingStore : public TCustomIniFile {
public:
    CountingStore(std::unique_ptr<TCustomIniFile> inner, int& erased)
        : TCustomIniFile(inner->FileName()), inner_(std::move(inner)), erased_(erased) {}
    void EraseSection(const std::string& section) override {
        inner_->EraseSection(section);
        ++erased_;
    }
    void UpdateFile() override { inner_->UpdateFile(); }

private:
    std::unique_ptr<TCustomIniFile> inner_;
    int& erased_;
};

// The real platform, with the executable placed in a test directory, the
// console captured and the store's file operations open to faults.
class DiskPlatform : public Platform {
public:
    DiskPlatform(std::filesystem::path directory, Faults& faults)
        : directory_(std::move(directory)), faults_(faults) {}
    std::string out, err;
    int erased = 0;

    std::string ExecutablePath() override { return (directory_ / "vantorel").string(); }
    std::string DirectoryPart(const std::string& path) override { return sys::DirectoryPart(path); }
    bool FileExists(const std::string& path) override { return sys::FileExists(path); }
    void WriteLine(std::string_view line) override { out += std::string(line) + "\r\n"; }
    void FlushOutput() override {}
    void WriteError(std::string_view bytes) override { err += bytes; }
    std::string ToOem(std::string text) override { return text; }
    std::uintptr_t ImageBase() override { return sys::ImageBase(); }
    unsigned AnsiCodePage() override { return sys::AnsiCodePage(); }
    std::unique_ptr<TCustomIniFile> BindIniFile(const std::string& path) override {
        auto files = std::make_unique<FaultyStoreFiles>(sys::NewStoreFiles({.replace_under_wine = true}), faults_);
        return std::make_unique<CountingStore>(std::make_unique<TIniFile>(path, std::move(files)), erased);
    }
    std::unique_ptr<InputFile> NewInputFile() override { return sys::NewInputFile(); }

private:
    std::filesystem::path directory_;
    Faults& faults_;
};

const std::string kOriginal =
    "; settings\r\n[Layout]\r\nBar=1\r\n\r\n[LeftHistory]\r\n0=C:\\\r\n\r\n[Colors]\r\nBack=0\r\n"
    "[RightHistory]\r\n0=D:\\\r\n[SearchText]\r\n0=x\r\n\r\n[Tail]\r\nend=1\r\n";
const std::vector<std::string> kNames = {"LeftHistory", "NoSuch", "RightHistory", "SearchText",
                                         "Layout"};

TEST(RunFaults, EveryFailedCallStopsTheRunWithTheFileAtTheLastErasedState) {
    // The file after each number of names handled.
    std::vector<std::string> states = {kOriginal};
    for (const std::string& name : kNames) states.push_back(ini::EraseSection(states.back(), name));

    int reported = 0;
    for (Call call : test::kEveryCall) {
        for (int k = 1;; ++k) {
            SCOPED_TRACE(std::string(test::CallName(call)) + " #" + std::to_string(k));
            TempDir dir;
            const std::string config = dir / "wincmd.ini";
            WriteBytes(config, kOriginal);
            std::string list;
            for (const std::string& name : kNames) list += name + "\r\n";
            WriteBytes(dir / "sections.ini", list);

            Faults faults;
            faults.Arm(call, k);
            DiskPlatform platform(dir.Path(), faults);
            const int status = RunProgram(platform);

            // The lock file stays, once made.
            std::vector<std::string> listing = {"sections.ini", "wincmd.ini", "wincmd.ini.vantorel-lock"};
            if (call == Call::kLock && faults.fired) listing.pop_back();
            EXPECT_EQ(Listing(dir.Path()), listing);
            if (status == 0) {
                // The fault was past the last such call, or one the store
                // can do without (a version it reads again, a flush).
                EXPECT_EQ(ReadBytes(config), states.back());
                EXPECT_EQ(platform.err, "");
                if (!faults.fired) break;
                continue;
            }
            ++reported;
            EXPECT_TRUE(faults.fired);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(platform.err.rfind("Exception EIniFileException in module vantorel at ", 0), 0u)
                << platform.err;
            EXPECT_NE(platform.err.find("\r\nUnable to write to " + config + ".\r\n\r\n"), std::string::npos)
                << platform.err;
            // A reported failure means that name's erase did not happen.
            EXPECT_EQ(ReadBytes(config), states[platform.erased]) << "after " << platform.erased << " erases";
        }
    }
    std::printf("faults reported: %d\n", reported);
    EXPECT_GE(reported, 12);
}

}  // namespace
}  // namespace vantorel
