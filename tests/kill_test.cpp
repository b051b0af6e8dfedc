// Kills the tool with SIGKILL at random instants of a long run and checks
// that wincmd.ini is always one of the states the run passes through, never
// torn, and that the next run removes any temporary file left behind.
//
//   kill_tests --tool=PATH [--launcher=CMD] [--trials=N]
//
// --launcher starts the tool through another program (wine for the Windows
// build); the kill then hits the process that runs the tool's code.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "process.h"
#include "store/ini_edit.h"
#include "temp_dir.h"

namespace vantorel {
namespace {

using test::Listing;
using test::StartQuietly;
using test::WaitForExit;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

std::string tool_path;
std::string launcher;
int trials = 200;

struct Workload {
    std::string config;
    std::string list;
    std::map<std::size_t, int> states;  // hash of each state -> names handled
    std::size_t final_hash = 0;
    int names = 0;
};

// About 3 MB in 3000 sections, 30 of them listed, with a few absent names.
Workload MakeWorkload() {
    std::mt19937 random(12345);
    Workload w;
    for (int s = 0; s < 3000; ++s) {
        w.config += "[Section" + std::to_string(s) + "]\r\n";
        for (int e = 0; e < 20; ++e) {
            w.config += "key" + std::to_string(e) + "=" + std::string(30 + random() % 20, 'a' + s % 26) + "\r\n";
        }
        w.config += "\r\n";
    }
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("Section" + std::to_string((i * 97 + 13) % 3000));
    names.insert(names.begin() + 10, "NotThere");
    names.insert(names.begin() + 20, "NorThis");
    std::string state = w.config;
    std::hash<std::string> hash;
    w.states[hash(state)] = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        w.list += names[i] + "\r\n";
        state = ini::EraseSection(state, names[i]);
        w.states.emplace(hash(state), static_cast<int>(i + 1));
    }
    w.final_hash = hash(state);
    w.names = static_cast<int>(names.size());
    return w;
}

bool IsOwnName(const std::string& name, const std::string& prefix) {
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

// With `linked`, the file has a second name, so every erase is written in
// place behind a rollback copy; otherwise each erase replaces the file.
void KillAtRandom(bool linked) {
    const Workload w = MakeWorkload();
    TempDir dir;
    const std::string tool_name = fs::path(tool_path).filename().string();
    const std::string exe = dir / tool_name;
    const std::string config = dir / "wincmd.ini";
    const std::string link = dir / "linked.ini";
    auto fresh_config = [&] {
        fs::remove(link);
        WriteBytes(config, w.config);
        if (linked) fs::create_hard_link(config, link);
    };
    fs::copy_file(tool_path, exe);
    WriteBytes(dir / "sections.ini", w.list);
    std::hash<std::string> hash;

    // Whole runs set the range of kill instants: the median of three, so a
    // slow first run on a cold machine does not stretch it.
    std::vector<std::chrono::steady_clock::duration> runs;
    for (int i = 0; i < 3; ++i) {
        fresh_config();
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(WaitForExit(StartQuietly(exe, launcher)), 0);
        runs.push_back(std::chrono::steady_clock::now() - start);
        ASSERT_EQ(hash(ReadBytes(config)), w.final_hash);
    }
    std::sort(runs.begin(), runs.end());
    const auto full_run = runs[1];

    std::mt19937_64 random(2026);
    std::map<int, int> outcomes;  // names handled -> trials
    int killed = 0, temp_left_count = 0, temp_removed = 0;
    int torn = 0;
    for (int trial = 0; trial < trials; ++trial) {
        fresh_config();
        auto delay = std::chrono::nanoseconds(random() % (full_run.count() + 1));
        pid_t child = StartQuietly(exe, launcher);
        std::this_thread::sleep_for(delay);
        kill(child, SIGKILL);
        if (WaitForExit(child) == -SIGKILL) ++killed;

        // The Windows build's lock file goes when the system closes the dead
        // process's handles, which wine does a moment after the kill.
        const std::string lock = config + ".vantorel-lock";
        for (int i = 0; i < 500 && fs::exists(lock); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(fs::exists(lock)) << "trial " << trial << ": lock file outlived its run";

        const std::string bytes = ReadBytes(config);
        bool rollback_left = false, temp_left = false;
        for (const std::string& name : Listing(dir.Path())) {
            if (name == tool_name || name == "wincmd.ini" || name == "sections.ini" || name == "linked.ini") continue;
            if (IsOwnName(name, "wincmd.ini.vantorel-rollback-")) {
                rollback_left = true;
            } else {
                ASSERT_TRUE(IsOwnName(name, "wincmd.ini.vantorel-tmp-")) << "unexpected file " << name;
                temp_left = true;
            }
        }
        auto state = w.states.find(hash(bytes));
        if (state != w.states.end()) {
            ++outcomes[state->second];
        } else {
            // Only an in-place write cut short may tear the file (the
            // Windows build under wine writes in place even without a second
            // link), and then its rollback copy is there for the next run.
            ASSERT_TRUE(rollback_left) << "trial " << trial << ": torn file of " << bytes.size()
                                       << " bytes and no rollback copy";
            ++torn;
        }
        if (linked) {
            ASSERT_EQ(ReadBytes(link), bytes) << "trial " << trial << ": the links parted";
        }
        if (temp_left || rollback_left) {
            ++temp_left_count;
            // The next run puts right what the kill left and finishes the job.
            ASSERT_EQ(WaitForExit(StartQuietly(exe, launcher)), 0);
            EXPECT_EQ(hash(ReadBytes(config)), w.final_hash);
            std::vector<std::string> expected = {"sections.ini", tool_name, "wincmd.ini"};
            if (linked) expected.insert(expected.begin(), "linked.ini");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Listing(dir.Path()), expected);
            ++temp_removed;
        }
    }
    std::printf("%s: kill trials: %d (%d killed mid-run), full run %.0f ms, file %zu bytes, %d names\n",
                linked ? "in place" : "replacing", trials, killed, std::chrono::duration<double, std::milli>(full_run).count(),
                w.config.size(), w.names);
    std::printf("outcomes (names handled: trials):");
    for (auto [handled, count] : outcomes) std::printf(" %d:%d", handled, count);
    std::printf("\nfiles of ours left by a kill: %d, put right by the next run: %d; torn and rolled back: %d\n",
                temp_left_count, temp_removed, torn);
    EXPECT_GT(killed, trials / 2);
}

TEST(Kill, ReplacingFileIsAlwaysAStateOfTheRunAndLeftoversGoNextTime) { KillAtRandom(false); }

TEST(Kill, InPlaceWriteIsAStateOfTheRunOrRolledBackByTheNextRun) { KillAtRandom(true); }

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--tool=", 0) == 0) vantorel::tool_path = arg.substr(7);
        else if (arg.rfind("--launcher=", 0) == 0) vantorel::launcher = arg.substr(11);
        else if (arg.rfind("--trials=", 0) == 0) vantorel::trials = std::stoi(arg.substr(9));
        else {
            std::fprintf(stderr, "usage: kill_tests --tool=PATH [--launcher=CMD] [--trials=N]\n");
            return 2;
        }
    }
    if (vantorel::tool_path.empty()) {
        std::fprintf(stderr, "usage: kill_tests --tool=PATH [--trials=N]\n");
        return 2;
    }
    vantorel::tool_path = std::filesystem::absolute(vantorel::tool_path).string();
    return RUN_ALL_TESTS();
}
