// Runs of the built tool against each other and against another program
// that keeps replacing wincmd.ini.
//
//   race_tests --tool=PATH
#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_main.h"

namespace vantorel {
namespace {

using namespace test;
namespace fs = std::filesystem;

std::string tool_path;

// A place for the tool: its copy and a list, with wincmd.ini a link to the
// shared file, so that two runs with different lists work on one file.
struct Install {
    TempDir dir;
    std::string exe = dir / "vantorel";
    Install(const std::string& shared_config, const std::string& list) {
        fs::copy_file(tool_path, exe);
        WriteBytes(dir / "sections.ini", list);
        fs::create_symlink(shared_config, dir / "wincmd.ini");
    }
};

TEST(Race, ConcurrentRunsTakeTurnsAndLoseNoErase) {
    TempDir shared;
    const std::string config = shared / "wincmd.ini";
    std::string original, list_a, list_b;
    for (int i = 0; i < 20; ++i) {
        original += "[A" + std::to_string(i) + "]\r\nk=" + std::string(2000, 'a') + "\r\n";
        original += "[B" + std::to_string(i) + "]\r\nk=" + std::string(2000, 'b') + "\r\n";
        list_a += "A" + std::to_string(i) + "\r\n";
        list_b += "B" + std::to_string(i) + "\r\n";
    }
    original += "[Keep]\r\nk=v\r\n";
    Install a(config, list_a), b(config, list_b);
    int failed_runs = 0;
    for (int pair = 0; pair < 30; ++pair) {
        WriteBytes(config, original);
        const pid_t first = Start(ToolCommand("", a.exe)), second = Start(ToolCommand("", b.exe));
        const int status_a = WaitForExit(first), status_b = WaitForExit(second);
        failed_runs += (status_a != 0) + (status_b != 0);
        EXPECT_EQ(status_a, 0) << "pair " << pair;
        EXPECT_EQ(status_b, 0) << "pair " << pair;
        EXPECT_EQ(ReadBytes(config), "[Keep]\r\nk=v\r\n") << "pair " << pair;
        EXPECT_EQ(Listing(shared.Path()), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
    }
    std::printf("30 pairs of concurrent runs: %d failed runs\n", failed_runs);
}

// Another program replaces the file every half millisecond, each version
// with a [Junk] section that the tool erases. A version is lost when the
// tool puts an older one back in its place for good. The exchanging rename
// that checks what it takes out can show the tool's file for the instant
// before it swaps theirs back: a reader may glimpse it, but their version
// comes back, which the writer waits for before it counts a loss.
TEST(Race, AnotherProgramsChangesAreNotOverwritten) {
    TempDir shared;
    const std::string config = shared / "wincmd.ini";
    Install tool(config, "Junk\r\n");
    auto version_text = [](long version) {
        return "[Writer]\r\nversion=" + std::to_string(version) + "\r\n[Junk]\r\nx=" + std::string(3000, 'j') +
               "\r\n[Keep]\r\nk=v\r\n";
    };
    auto version_of = [](const std::string& bytes) {
        const std::size_t at = bytes.find("version=");
        return at == std::string::npos ? -1 : std::stol(bytes.substr(at + 8));
    };
    WriteBytes(config, version_text(0));

    std::atomic<bool> stop{false};
    long written = 0, lost = 0, glimpsed = 0;
    std::thread writer([&] {
        const std::string temp = shared / "writer.tmp";
        while (!stop) {
            if (version_of(ReadBytes(config)) < written) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ++(version_of(ReadBytes(config)) < written ? lost : glimpsed);
            }
            ++written;
            WriteBytes(temp, version_text(written));
            fs::rename(temp, config);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    int failed_runs = 0;
    for (int run = 0; run < 200; ++run) failed_runs += WaitForExit(Start(ToolCommand("", tool.exe))) != 0;
    stop = true;
    writer.join();
    std::printf("200 runs against a writer replacing the file every 0.5 ms: %ld of its %ld versions lost "
                "(%ld glimpsed an older one that went), %d runs failed\n",
                lost, written, glimpsed, failed_runs);
    EXPECT_EQ(lost, 0);
    EXPECT_GT(written, 200);
    EXPECT_EQ(Listing(shared.Path()), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    const char* usage = "race_tests --tool=PATH";
    return vantorel::test::RunTestProgram(argc, argv, usage, [](const vantorel::test::Options& options) {
        vantorel::tool_path = options.Path("tool");
    });
}
