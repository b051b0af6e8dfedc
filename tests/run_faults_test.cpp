// The whole run over real files while one system call of the INI store
// fails: for every call kind, every error and every position k.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "fault_injection.h"
#include "platform/file_calls_posix.h"
#include "platform/ini_edit.h"
#include "platform/system.h"
#include "temp_dir.h"
#include "tool/purge_run.h"

namespace vantorel {
namespace {

using test::Listing;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

using test::Fault;

// Counts the erases that returned, and notes a fault during the flush.
class CountingStore : public TCustomIniFile {
public:
    CountingStore(std::unique_ptr<TCustomIniFile> inner, int& erased, bool& fault_in_flush)
        : TCustomIniFile(inner->FileName()), inner_(std::move(inner)), erased_(erased),
          fault_in_flush_(fault_in_flush) {}
    void EraseSection(const std::string& section) override {
        inner_->EraseSection(section);
        ++erased_;
    }
    void UpdateFile() override {
        bool before = Fault::fired;
        inner_->UpdateFile();
        fault_in_flush_ = !before && Fault::fired;
    }

private:
    std::unique_ptr<TCustomIniFile> inner_;
    int& erased_;
    bool& fault_in_flush_;
};

// The real platform, with the executable placed in a test directory and the
// console captured.
class DiskPlatform : public Platform {
public:
    explicit DiskPlatform(std::string directory) : directory_(std::move(directory)) {}
    std::string out, err;
    int erased = 0;
    bool fault_in_flush = false;

    std::string ExecutablePath() override { return directory_ + "/vantorel"; }
    std::string DirectoryPart(const std::string& path) override { return sys::DirectoryPart(path); }
    bool FileExists(const std::string& path) override { return sys::FileExists(path); }
    void WriteLine(std::string_view line) override { out += std::string(line) + "\r\n"; }
    void FlushOutput() override {}
    void WriteError(std::string_view bytes) override { err += bytes; }
    std::string ToOem(std::string text) override { return text; }
    std::uintptr_t ImageBase() override { return sys::ImageBase(); }
    std::unique_ptr<TCustomIniFile> BindIniFile(const std::string& path) override {
        return std::make_unique<CountingStore>(sys::NewIniFile(path), erased, fault_in_flush);
    }
    std::unique_ptr<InputFile> NewInputFile() override { return sys::NewInputFile(); }

private:
    std::string directory_;
};

const std::string kOriginal =
    "; settings\r\n[Layout]\r\nBar=1\r\n\r\n[LeftHistory]\r\n0=C:\\\r\n\r\n[Colors]\r\nBack=0\r\n"
    "[RightHistory]\r\n0=D:\\\r\n[SearchText]\r\n0=x\r\n\r\n[Tail]\r\nend=1\r\n";
const std::vector<std::string> kNames = {"LeftHistory", "NoSuch", "RightHistory", "SearchText",
                                         "Layout"};

class RunFaults : public testing::Test {
protected:
    void TearDown() override { sys::Calls() = sys::RealCalls(); }
};

TEST_F(RunFaults, EveryFailedCallStopsTheRunWithTheFileAtALastGoodState) {
    // The file after each number of names handled.
    std::vector<std::string> states = {kOriginal};
    for (const std::string& name : kNames) states.push_back(ini::EraseSection(states.back(), name));

    int faults_survived = 0;
    for (const std::string kind : {"open", "write", "fsync", "fchmod", "rename"}) {
        for (int error : {EACCES, ENOSPC, EIO}) {
            for (int k = 1;; ++k) {
                SCOPED_TRACE(kind + " #" + std::to_string(k) + " errno " + std::to_string(error));
                TempDir dir;
                const std::string config = dir / "wincmd.ini";
                WriteBytes(config, kOriginal);
                std::string list;
                for (const std::string& name : kNames) list += name + "\r\n";
                WriteBytes(dir / "sections.ini", list);

                DiskPlatform platform(dir.Path().string());
                Fault::Install(kind, k, error);
                const int status = RunProgram(platform);
                sys::Calls() = sys::RealCalls();

                EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"sections.ini", "wincmd.ini"}));
                if (!Fault::fired) {
                    // k is past the last such call: the run went through.
                    EXPECT_EQ(status, 0);
                    EXPECT_EQ(ReadBytes(config), states.back());
                    break;
                }
                ++faults_survived;
                if (platform.fault_in_flush) {
                    // The flush's outcome is not looked at.
                    EXPECT_EQ(status, 0);
                    EXPECT_EQ(ReadBytes(config), states.back());
                    continue;
                }
                EXPECT_EQ(status, 1);
                EXPECT_EQ(platform.err.rfind("Exception EIniFileException in module vantorel at ", 0), 0u)
                    << platform.err;
                EXPECT_NE(platform.err.find("\r\nUnable to write to " + config + ".\r\n\r\n"),
                          std::string::npos)
                    << platform.err;
                // A failed directory sync comes after the rename: the erase is
                // in the file, only its durability is in doubt.
                const int handled = platform.erased + (Fault::on_directory ? 1 : 0);
                EXPECT_EQ(ReadBytes(config), states[handled]) << "after " << platform.erased << " erases";
            }
        }
    }
    std::printf("faults injected and survived: %d\n", faults_survived);
    EXPECT_GT(faults_survived, 100);
}

}  // namespace
}  // namespace vantorel
