// Kills the tool with SIGKILL at random instants of a long run and checks
// that wincmd.ini is always one of the states the run passes through, never
// torn, and that the next run removes any temporary file left behind.
//
//   kill_tests --tool=PATH [--launcher=CMD] [--trials=N]
//
// --launcher starts the tool through another program (wine for the Windows
// build); the kill then hits the process that runs the tool's code.
// --trials is how many kills must land mid-run, with some names handled but
// not all (200 unless given); kills that miss the run's work come on top.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string_view>
#include <thread>

#include "store/ini_edit.h"
#include "store/ini_file.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_main.h"

namespace vantorel {
namespace {

using namespace test;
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

// Whether `name` is one of the store's own files beside wincmd.ini, of the
// kind `mark` names.
bool IsOwnName(const std::string& name, std::string_view mark) {
    constexpr std::string_view kTarget = "wincmd.ini";
    return name.starts_with(kTarget) && TIniFile::IsOwnName(std::string_view(name).substr(kTarget.size()), mark);
}

// Kill instants are drawn uniformly from a window after the start that
// follows what the trials find, not how long some earlier run took: load on
// the machine, or wine starting, stretches a run at any time. Its far end
// moves so that about one kill in ten comes after the run's work, and its
// near end, a share of the far one, so that about one in ten comes before
// it. The far end moves by a factor, so the window neither collapses nor
// lags behind however far off it starts: a few dozen trials put it right.
class KillWindow {
public:
    explicit KillWindow(std::chrono::nanoseconds whole_run) : late_(static_cast<double>(whole_run.count())) {}

    std::chrono::nanoseconds Draw(std::mt19937_64& random) const {
        std::uniform_real_distribution<double> within(near_ * late_, late_);
        return std::chrono::nanoseconds(static_cast<std::int64_t>(within(random)));
    }

    // What a kill found: the file not yet touched, or the run past its work.
    void Learn(bool too_early, bool too_late) {
        late_ *= std::exp(-kLateStep * ((too_late ? 1.0 : 0.0) - kShareLate));
        near_ = std::clamp(near_ + kNearStep * ((too_early ? 1.0 : 0.0) - kShareEarly), 0.0, kNearest);
    }

    double EarlyMs() const { return near_ * late_ / 1e6; }
    double LateMs() const { return late_ / 1e6; }

private:
    static constexpr double kLateStep = 0.3;
    static constexpr double kShareLate = 0.1;
    static constexpr double kNearStep = 0.1;
    static constexpr double kShareEarly = 0.1;
    static constexpr double kNearest = 0.9;  // the window never narrower than a tenth of its reach
    double near_ = 0;
    double late_;
};

// With `linked`, the file has a second name, so every erase is written in
// place behind a rollback copy; otherwise each erase replaces the file.
// Kills go on until `trials` of them have landed mid-run, leaving the file
// past its first state and short of its last (ten times as many tries at
// most); what every kill leaves is checked.
void KillAtRandom(bool linked) {
    const Workload w = MakeWorkload();
    TempDir dir;
    TempDir report_dir;  // what a run wrote to standard error, kept out of the listing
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
    const int all_handled = w.states.at(w.final_hash);

    // Whole runs reach the last state. The median of three is only where the
    // kill window starts: it follows the trials from there.
    std::vector<std::chrono::steady_clock::duration> runs;
    for (int i = 0; i < 3; ++i) {
        fresh_config();
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(WaitForExit(Start(ToolCommand(launcher, exe))), 0);
        runs.push_back(std::chrono::steady_clock::now() - start);
        ASSERT_EQ(hash(ReadBytes(config)), w.final_hash);
    }
    std::sort(runs.begin(), runs.end());
    KillWindow window(std::chrono::duration_cast<std::chrono::nanoseconds>(runs[1]));

    std::mt19937_64 random(2026);
    std::map<int, int> outcomes;  // names handled -> trials
    int attempts = 0, killed = 0, mid_run = 0, too_early = 0, too_late = 0;
    int temp_left_count = 0, temp_removed = 0;
    int torn = 0;
    const int max_attempts = 10 * trials;
    const auto began = std::chrono::steady_clock::now();
    for (int trial = 0; mid_run < trials && trial < max_attempts; ++trial) {
        ++attempts;
        fresh_config();
        const auto delay = window.Draw(random);
        const std::string trial_errors = report_dir / "trial-stderr.txt";
        pid_t child = Start(ToolCommand(launcher, exe), "", trial_errors);
        std::this_thread::sleep_for(delay);
        kill(child, SIGKILL);
        const int status = WaitForExit(child);
        const bool was_killed = status == -SIGKILL;
        if (was_killed) {
            ++killed;
        } else {
            // The run ended before the kill came: it must have done its job.
            ASSERT_EQ(status, 0) << "trial " << trial << ": a run the kill missed failed: " << ReadBytes(trial_errors);
        }

        // The lock file stays for the next run, an empty regular file.
        const std::string lock = config + ".vantorel-lock";
        if (fs::exists(lock)) {
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(lock))) << "trial " << trial;
            ASSERT_EQ(fs::file_size(lock), 0u) << "trial " << trial;
        }

        const std::string bytes = ReadBytes(config);
        bool rollback_left = false, temp_left = false;
        for (const std::string& name : Listing(dir.Path())) {
            if (name == tool_name || name == "wincmd.ini" || name == "sections.ini" || name == "linked.ini" ||
                name == "wincmd.ini.vantorel-lock")
                continue;
            // A rollback copy is kept aside only when the file changed
            // otherwise than by the run, and nothing else touches it here.
            ASSERT_FALSE(IsOwnName(name, TIniFile::kKeptMark)) << "trial " << trial << ": rollback copy kept as "
                                                               << name << " though only the run wrote the file";
            if (IsOwnName(name, TIniFile::kRollbackMark)) {
                rollback_left = true;
            } else {
                ASSERT_TRUE(IsOwnName(name, TIniFile::kTempMark)) << "trial " << trial << ": unexpected file " << name;
                temp_left = true;
            }
        }
        const bool left_ours = temp_left || rollback_left;
        auto state = w.states.find(hash(bytes));
        int handled = -1;
        if (state != w.states.end()) {
            handled = state->second;
            ++outcomes[handled];
        } else {
            // Only an in-place write cut short may tear the file (the
            // Windows build under wine writes in place even without a second
            // link), and then its rollback copy is there for the next run.
            ASSERT_TRUE(rollback_left) << "trial " << trial << ": torn file of " << bytes.size()
                                       << " bytes and no rollback copy";
            ++torn;
        }
        if (!was_killed) {
            EXPECT_EQ(handled, all_handled) << "trial " << trial << ": a run the kill missed left names behind";
            EXPECT_FALSE(left_ours) << "trial " << trial << ": a run the kill missed left files of its own";
        }
        if (linked) {
            ASSERT_EQ(ReadBytes(link), bytes) << "trial " << trial << ": the links parted";
        }

        // Where the kill fell: before the run touched the file, after it was
        // done with it, or mid-run (some names handled but not all, or a
        // write cut short). A kill while the first or last name's write was
        // under way, leaving files of ours, is checked like any other but
        // moves neither end of the window.
        const bool early = was_killed && handled == 0 && !left_ours;
        const bool late = !was_killed || (handled == all_handled && !left_ours);
        if (early) ++too_early;
        if (late) ++too_late;
        if (was_killed && handled != 0 && handled != all_handled) ++mid_run;
        window.Learn(early, late);

        if (left_ours) {
            ++temp_left_count;
            // The next run puts right what the kill left and finishes the job.
            const std::string errors = report_dir / "stderr.txt";
            const std::vector<std::string> left = Listing(dir.Path());
            ASSERT_EQ(WaitForExit(Start(ToolCommand(launcher, exe), "", errors)), 0)
                << "trial " << trial << ", left: " << ::testing::PrintToString(left) << ", report: " << ReadBytes(errors);
            EXPECT_EQ(hash(ReadBytes(config)), w.final_hash);
            std::vector<std::string> expected = {"sections.ini", tool_name, "wincmd.ini", "wincmd.ini.vantorel-lock"};
            if (linked) expected.insert(expected.begin(), "linked.ini");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Listing(dir.Path()), expected);
            ++temp_removed;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%s: %d mid-run kills wanted, %d tries: %d killed, %d mid-run, %d before the run's work, "
                "%d after it (%.0f s); file %zu bytes, %d names\n",
                linked ? "in place" : "replacing", trials, attempts, killed, mid_run, too_early, too_late, seconds,
                w.config.size(), w.names);
    std::printf("whole run %.0f ms; kill window at the end %.0f-%.0f ms\n",
                std::chrono::duration<double, std::milli>(runs[1]).count(), window.EarlyMs(), window.LateMs());
    std::printf("outcomes (names handled: trials):");
    for (auto [handled, count] : outcomes) std::printf(" %d:%d", handled, count);
    std::printf("\nfiles of ours left by a kill: %d, put right by the next run: %d; torn and rolled back: %d\n",
                temp_left_count, temp_removed, torn);
    EXPECT_EQ(mid_run, trials) << "too few kills landed mid-run in " << attempts << " tries";
}

TEST(Kill, ReplacingFileIsAlwaysAStateOfTheRunAndLeftoversGoNextTime) { KillAtRandom(false); }

TEST(Kill, InPlaceWriteIsAStateOfTheRunOrRolledBackByTheNextRun) { KillAtRandom(true); }

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    const char* usage = "kill_tests --tool=PATH [--launcher=CMD] [--trials=N]";
    return vantorel::test::RunTestProgram(argc, argv, usage, [](const vantorel::test::Options& options) {
        vantorel::tool_path = options.Path("tool");
        vantorel::launcher = options.Get("launcher");
        vantorel::trials = options.Number("trials", vantorel::trials);
    });
}
