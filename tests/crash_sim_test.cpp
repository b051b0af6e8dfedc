// Power cuts at every step of a run, and again at every step of the
// recovery that follows, in both ways of writing, with the file primitives
// of each platform.
//
// SimFiles is the store's file primitives over an in-memory disk that knows
// what each call has made durable and what not. A run is recorded once:
// after every step of every primitive the disk is copied. For each copy,
// every state a power cut could leave is built (the rules below), a fresh
// store recovers it as a new run with an empty list would (itself cut at
// each of its steps, and recovered once more), and the result is checked:
//   - wincmd.ini is the original or the file after the first k names, with
//     k at least the number of erases that had returned (those were
//     promised durable) and at most the one in progress;
//   - no file of the store's own is left beside it;
//   - a second hard link still shares the file.
//
// What survives a power cut is the model of support/power_cut.h: syncing
// a file (fsync, FlushFileBuffers) makes its data durable, not its name;
// syncing its directory (fsync of the directory; on Windows
// FlushFileBuffers on the directory's handle, which under wine is that
// fsync) makes every name change made there durable. MoveFileEx's
// MOVEFILE_WRITE_THROUGH is promised only for a move done by copying, so it
// counts for nothing here. Linux replaces by an exchanging rename, Windows
// by a plain move. (tests/crash_trace_posix_test.cpp builds the same states
// from the system calls a real run makes.)
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "store/ini_edit.h"
#include "store/ini_file.h"
#include "support/power_cut.h"
#include "tool/exceptions.h"

namespace vantorel {
namespace {

enum class Rules { kPosix, kWindows };

using test::Disk;
using test::Inode;
using test::PowerCutStates;

class FakeHold final : public store::Hold {};

class SimFiles final : public store::StoreFiles {
public:
    SimFiles(Disk& disk, Rules rules, std::function<void()> step) : disk_(disk), rules_(rules), step_(std::move(step)) {}

    std::string Resolve(const std::string& path) override { return path; }

    store::FileStatus Read(const std::string& path, std::string& content, store::FileFacts& facts) override {
        const store::FileStatus status = Facts(path, facts);
        if (status == store::FileStatus::kDone) content = disk_.inodes[disk_.names[path]].data;
        return status;
    }
    store::FileStatus Facts(const std::string& path, store::FileFacts& facts) override {
        auto found = disk_.names.find(path);
        if (found == disk_.names.end()) return store::FileStatus::kMissing;
        const Inode& inode = disk_.inodes[found->second];
        facts = {};
        facts.version = VersionOf(found->second);
        facts.id = {0, found->second};
        facts.shared = disk_.Links(found->second) > 1;
        facts.owner = "me";
        facts.owner_is_caller = true;
        facts.private_to_owner = inode.private_copy && !facts.shared;
        return store::FileStatus::kDone;
    }
    bool Version(const std::string& path, store::FileVersion& version) override {
        auto found = disk_.names.find(path);
        if (found == disk_.names.end()) return false;
        version = VersionOf(found->second);
        return true;
    }
    store::FileStatus WriteNew(const std::string&, store::NewKind kind, const std::vector<std::string_view>& pieces,
                               store::NewFile& made) override {
        if (disk_.names.count(made.path)) return store::FileStatus::kExists;
        const std::uint64_t number = disk_.next_inode++;
        disk_.inodes[number].private_copy = kind == store::NewKind::kPrivateCopy;
        disk_.inodes[number].modified = ++disk_.clock;
        disk_.Change({{made.path, number}});
        made.id = {0, number};
        step_();
        Write(number, pieces);
        step_();
        Sync(number);
        step_();
        return store::FileStatus::kDone;
    }
    store::FileStatus WriteInPlace(const std::string& path, const std::vector<std::string_view>& pieces,
                                   const store::FileVersion* expected) override {
        auto found = disk_.names.find(path);
        if (found == disk_.names.end()) return store::FileStatus::kFailed;
        if (expected && VersionOf(found->second) != *expected) return store::FileStatus::kChanged;
        Write(found->second, pieces);
        step_();
        Sync(found->second);
        step_();
        return store::FileStatus::kDone;
    }
    bool SyncDirectory(const std::string&) override {
        disk_.CommitNames();
        step_();
        return true;
    }
    store::FileStatus Replace(const store::NewFile& replacement, const std::string& target,
                              const store::FileVersion* expected) override {
        auto found = disk_.names.find(replacement.path);
        if (found == disk_.names.end() || found->second != replacement.id.file) return store::FileStatus::kFailed;
        auto old = disk_.names.find(target);
        if (expected && (old == disk_.names.end() || VersionOf(old->second) != *expected))
            return store::FileStatus::kChanged;
        if (expected && rules_ == Rules::kPosix) {
            // The exchanging rename, then the file taken out removed.
            disk_.Change({{target, replacement.id.file}, {replacement.path, old->second}});
            step_();
            disk_.Change({{replacement.path, 0}});
        } else {
            disk_.Change({{target, replacement.id.file}, {replacement.path, 0}});
        }
        step_();
        disk_.CommitNames();
        step_();
        return store::FileStatus::kDone;
    }
    std::vector<std::string> Beside(const std::string& target, const std::string& mark) override {
        std::vector<std::string> paths;
        for (const auto& entry : disk_.names) {
            if (entry.first.rfind(target + mark, 0) == 0) paths.push_back(entry.first);
        }
        return paths;
    }
    bool Remove(const std::string& path, const store::FileId& id) override {
        auto found = disk_.names.find(path);
        if (found == disk_.names.end() || found->second != id.file) return true;
        disk_.Change({{path, 0}});
        step_();
        return true;
    }
    store::FileStatus Lock(const std::string&, std::unique_ptr<store::Hold>& held) override {
        held = std::make_unique<FakeHold>();
        return store::FileStatus::kDone;
    }
    int Pause(int milliseconds) override { return milliseconds; }
    void Flush(const std::string& target) override {
        if (rules_ == Rules::kPosix) SyncDirectory(target);
    }
    std::uint64_t Seed() override { return 42; }

private:
    store::FileVersion VersionOf(std::uint64_t number) {
        const Inode& inode = disk_.inodes[number];
        return {0, number, inode.data.size(), inode.modified, 0};
    }
    void Write(std::uint64_t number, const std::vector<std::string_view>& pieces) {
        Inode& inode = disk_.inodes[number];
        inode.data.clear();
        for (std::string_view piece : pieces) inode.data += piece;
        inode.modified = ++disk_.clock;
    }
    void Sync(std::uint64_t number) {
        Inode& inode = disk_.inodes[number];
        inode.synced = inode.data;
    }

    Disk& disk_;
    Rules rules_;
    std::function<void()> step_;
};

const std::string kTarget = "C:\\FM\\wincmd.ini";
const std::string kLink = "C:\\FM\\second-name.ini";
const std::string kOriginal =
    "; settings\r\n[Lister]\r\nx=1\r\n\r\n[Colors]\r\nBack=0\r\n[Layout]\r\nBar=1\r\n[Tail]\r\nend=1\r\n";
// Erases, absent names between them (no write, and in the in-place way no
// directory sync either), and an erase at the end.
const std::vector<std::string> kNames = {"Lister", "NoSuch", "Absent", "Colors", "Layout"};

struct Snapshot {
    Disk disk;
    std::size_t returned;  // erases that had returned
    bool in_progress;      // an erase was under way
};

struct Outcome {
    std::size_t snapshots = 0;
    std::size_t states = 0;
    std::vector<std::string> violations;
};

Outcome Explore(Rules rules, bool linked) {
    std::vector<std::string> results = {kOriginal};
    for (const std::string& name : kNames) results.push_back(ini::EraseSection(results.back(), name));

    Disk disk;
    disk.inodes[disk.next_inode] = {kOriginal, kOriginal, false, 1};
    disk.names[kTarget] = disk.next_inode;
    if (linked) disk.names[kLink] = disk.next_inode;
    ++disk.next_inode;
    disk.durable_names = disk.names;

    std::vector<Snapshot> snapshots;
    std::size_t returned = 0;
    bool in_progress = false;
    snapshots.push_back({disk, 0, false});
    {
        TIniFile store(kTarget, std::make_unique<SimFiles>(disk, rules, [&] {
            snapshots.push_back({disk, returned, in_progress});
        }));
        for (const std::string& name : kNames) {
            in_progress = true;
            store.EraseSection(name);
            in_progress = false;
            ++returned;
            snapshots.push_back({disk, returned, false});
        }
        store.UpdateFile();
    }
    snapshots.push_back({disk, returned, false});

    Outcome outcome;
    outcome.snapshots = snapshots.size();
    const std::set<std::string> expected_names =
        linked ? std::set<std::string>{kTarget, kLink} : std::set<std::string>{kTarget};
    // What is wrong with the disk after a recovery, if anything.
    auto check = [&](Disk& state, const Snapshot& at) {
        std::string failure;
        const std::size_t last = std::min(at.returned + (at.in_progress ? 1 : 0), kNames.size());
        const auto found = state.names.find(kTarget);
        const std::string now = found == state.names.end() ? "(missing)" : state.inodes[found->second].data;
        bool allowed = false;
        for (std::size_t k = at.returned; k <= last; ++k) allowed = allowed || now == results[k];
        if (!allowed)
            failure += " wincmd.ini is none of the files after " + std::to_string(at.returned) + " to " +
                       std::to_string(last) + " names: \"" + now + "\"";
        std::set<std::string> names;
        for (const auto& entry : state.names) names.insert(entry.first);
        if (names != expected_names) {
            failure += " files left:";
            for (const std::string& name : names) failure += " " + name;
        }
        if (linked && found != state.names.end() && state.names.count(kLink) && state.names[kLink] != found->second)
            failure += " the second link no longer shares the file";
        return failure;
    };
    auto recover = [&](Disk& state, const std::function<void()>& step) {
        try {
            TIniFile(kTarget, std::make_unique<SimFiles>(state, rules, step)).UpdateFile();
        } catch (const Exception& e) {
            return "recovery failed: " + e.Message();
        }
        return std::string();
    };
    auto describe = [](const Disk& disk) {
        std::string left;
        for (const auto& entry : disk.names) left += " " + entry.first;
        return left;
    };
    for (std::size_t s = 0; s < snapshots.size(); ++s) {
        const Snapshot& at = snapshots[s];
        for (Disk state : PowerCutStates(at.disk)) {
            ++outcome.states;
            const Disk before = state;
            std::vector<Disk> recovery_steps;
            std::string failure = recover(state, [&] { recovery_steps.push_back(state); });
            failure += check(state, at);
            if (!failure.empty()) {
                outcome.violations.push_back("step " + std::to_string(s) + " (" + std::to_string(at.returned) +
                                             " erases returned), power cut leaving" + describe(before) + ":" +
                                             failure);
                continue;
            }
            // A power cut while that recovery worked, and the next run's.
            for (std::size_t r = 0; r < recovery_steps.size(); ++r) {
                for (Disk again : PowerCutStates(recovery_steps[r])) {
                    ++outcome.states;
                    const Disk cut = again;
                    std::string nested = recover(again, [] {});
                    nested += check(again, at);
                    if (!nested.empty())
                        outcome.violations.push_back("step " + std::to_string(s) + ", power cut leaving" +
                                                     describe(before) + ", then at recovery step " +
                                                     std::to_string(r) + " leaving" + describe(cut) + ":" + nested);
                }
            }
        }
    }
    return outcome;
}

struct CrashCase {
    Rules rules;
    bool linked;
};

class PowerCut : public testing::TestWithParam<CrashCase> {};

TEST_P(PowerCut, EveryStateRecoversToAStateTheRunPassedThrough) {
    const Outcome outcome = Explore(GetParam().rules, GetParam().linked);
    std::printf("%zu steps, %zu power-cut states built and recovered, %zu violations\n", outcome.snapshots,
                outcome.states, outcome.violations.size());
    for (std::size_t i = 0; i < outcome.violations.size() && i < 10; ++i) ADD_FAILURE() << outcome.violations[i];
    EXPECT_TRUE(outcome.violations.empty());
    // The exploration reached into every erase, not only the start.
    EXPECT_GT(outcome.snapshots, 3 * kNames.size());
}

INSTANTIATE_TEST_SUITE_P(BothWaysBothPlatforms, PowerCut,
                         testing::Values(CrashCase{Rules::kPosix, false}, CrashCase{Rules::kPosix, true},
                                         CrashCase{Rules::kWindows, false}, CrashCase{Rules::kWindows, true}),
                         [](const testing::TestParamInfo<CrashCase>& info) {
                             return std::string(info.param.rules == Rules::kPosix ? "Posix" : "Windows") +
                                    (info.param.linked ? "_InPlace" : "_Replacing");
                         });

}  // namespace
}  // namespace vantorel
