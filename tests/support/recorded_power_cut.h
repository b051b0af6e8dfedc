// Power cuts built from the system calls a real run makes, shared by the
// POSIX and the Windows recorder. A platform's test replaces its table of
// system calls by one that makes each call and tells the record what it
// did to the disk: a file's bytes after a write or a truncation, a file's
// or a directory's sync, the names a create, move or removal changed. The
// record is replayed onto the power-cut model of power_cut.h: after every
// call, every state a power cut could leave is written out as real files
// in a fresh directory (by the platform's test), a fresh run with an empty
// list recovers it through the real platform, and the result is checked:
//   - wincmd.ini is the original or the file after the first k names, with
//     k at least the number of erases that had returned (those were
//     promised durable) and at most the one in progress;
//   - nothing of the store's own is left beside it but the lock file;
//   - a second hard link still shares the file.
// So a platform that drops a file's or a directory's sync fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "store/ini_edit.h"
#include "store/ini_file.h"
#include "store/store_files.h"
#include "support/power_cut.h"
#include "support/temp_dir.h"
#include "tool/exceptions.h"

namespace vantorel::test {

// What one call did, as the model needs it. Files are told by the
// platform's own numbers (inode, file index).
struct CallEvent {
    enum Kind { kData, kSyncFile, kSyncDirectory, kNames, kStarted, kReturned } kind;
    std::uint64_t file = 0;
    std::string content;  // kData, kSyncFile: the file's bytes then
    NameChange names;     // kNames: each name (without its folder) and its file after the call, 0 for none
    bool private_copy = false;  // kData, kNames: the file is private to its owner
    bool created = false;       // kNames: a new file made, whose number may be one a removed file had

    static CallEvent Of(Kind kind, std::uint64_t file = 0, std::string content = {}, NameChange names = {},
                        bool private_copy = false, bool created = false) {
        return {kind, file, std::move(content), std::move(names), private_copy, created};
    }
};

inline std::vector<CallEvent>& CallRecord() {
    static std::vector<CallEvent> record;
    return record;
}

inline const std::string kRecordedOriginal =
    "; settings\r\n[Lister]\r\nx=1\r\n\r\n[Colors]\r\nBack=0\r\n[Layout]\r\nBar=1\r\n[Tail]\r\nend=1\r\n";
inline const std::vector<std::string> kRecordedNames = {"Lister", "NoSuch", "Colors", "Layout"};

struct RecordedOutcome {
    std::size_t calls = 0;
    std::size_t states = 0;
    std::vector<std::string> violations;
};

// What a platform's test gives: the file's number at a path, putting its
// recorder in and taking it out, writing a state's files into a folder,
// and its store's files.
struct Recorder {
    std::function<std::uint64_t(const std::string& path)> file_at;
    std::function<void()> install;
    std::function<void()> uninstall;
    std::function<void(const Disk& state, const TempDir& dir)> materialize;
    std::function<std::unique_ptr<store::StoreFiles>()> files;
};

// Bytes as C would write them, for a report on one line.
inline std::string Escaped(std::string_view bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c == '\r') text += "\\r";
        else if (c == '\n') text += "\\n";
        else if (c < 0x20 || c >= 0x7f) text += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        else text += static_cast<char>(c);
    }
    return text;
}

// Writes a state's files into `dir`: each file once through `write` (which
// makes a private copy private again), its other names as hard links.
inline void Materialize(const Disk& state, const TempDir& dir,
                        const std::function<void(const std::string& path, const Inode& file)>& write) {
    std::map<std::uint64_t, std::string> made;
    for (const auto& [name, file] : state.names) {
        const std::string path = dir / name;
        auto first = made.find(file);
        if (first != made.end()) {
            std::filesystem::create_hard_link(first->second, path);
            continue;
        }
        write(path, state.inodes.at(file));
        made[file] = path;
    }
}

// A run over the names, recorded; then every power-cut state after every
// call, written out and recovered.
inline RecordedOutcome CutAfterEveryCall(const Recorder& recorder, bool linked) {
    namespace fs = std::filesystem;
    std::vector<std::string> results = {kRecordedOriginal};
    for (const std::string& name : kRecordedNames) results.push_back(ini::EraseSection(results.back(), name));

    TempDir run_dir;
    const std::string target = run_dir / "wincmd.ini";
    WriteBytes(target, kRecordedOriginal);
    if (linked) fs::create_hard_link(target, run_dir / "second-name.ini");
    Disk disk;
    for (const std::string& name : Listing(run_dir.Path())) {
        const std::uint64_t file = recorder.file_at(run_dir / name);
        disk.names[name] = file;
        disk.inodes[file] = {kRecordedOriginal, kRecordedOriginal, false, 0};
    }
    disk.durable_names = disk.names;
    std::vector<CallEvent>& record = CallRecord();
    record.clear();
    recorder.install();
    {
        TIniFile store(target, recorder.files());
        for (const std::string& name : kRecordedNames) {
            record.push_back(CallEvent::Of(CallEvent::kStarted));
            store.EraseSection(name);
            record.push_back(CallEvent::Of(CallEvent::kReturned));
        }
        store.UpdateFile();
    }
    recorder.uninstall();

    // Replayed onto the model, a snapshot after every call. A new file gets
    // a number of the model's own.
    struct Snapshot {
        Disk disk;
        std::size_t returned;
        bool in_progress;
    };
    std::vector<Snapshot> snapshots = {{disk, 0, false}};
    std::size_t returned = 0;
    bool in_progress = false;
    std::map<std::uint64_t, std::uint64_t> model_of;
    std::uint64_t next_model = std::uint64_t{1} << 62;
    auto model = [&](std::uint64_t file) {
        auto found = model_of.find(file);
        return found == model_of.end() ? file : found->second;
    };
    for (const CallEvent& event : record) {
        switch (event.kind) {
            case CallEvent::kStarted: in_progress = true; continue;
            case CallEvent::kReturned:
                in_progress = false;
                ++returned;
                continue;
            case CallEvent::kData: {
                Inode& inode = disk.inodes[model(event.file)];
                inode.data = event.content;
                inode.private_copy = event.private_copy;
                break;
            }
            case CallEvent::kSyncFile: disk.inodes[model(event.file)].synced = event.content; break;
            case CallEvent::kSyncDirectory: disk.CommitNames(); break;
            case CallEvent::kNames: {
                NameChange change = event.names;
                for (auto& [name, file] : change) {
                    if (event.created) {
                        model_of[file] = next_model;
                        disk.inodes[next_model++] = {"", "", event.private_copy, 0};  // made empty
                    }
                    if (file != 0) file = model(file);
                }
                disk.Change(change);
                break;
            }
        }
        snapshots.push_back({disk, returned, in_progress});
    }

    RecordedOutcome outcome;
    outcome.calls = record.size();
    std::set<std::string> expected_names = {"wincmd.ini", std::string("wincmd.ini") + store::kLockSuffix};
    if (linked) expected_names.insert("second-name.ini");
    for (std::size_t s = 0; s < snapshots.size(); ++s) {
        const Snapshot& at = snapshots[s];
        for (const Disk& state : PowerCutStates(at.disk)) {
            ++outcome.states;
            TempDir dir;
            recorder.materialize(state, dir);
            const std::string path = dir / "wincmd.ini";
            std::string failure, left;
            for (const std::string& name : Listing(dir.Path())) left += " " + name;
            try {
                TIniFile(path, recorder.files()).UpdateFile();
            } catch (const Exception& e) {
                failure += " recovery failed: " + e.Message();
            }
            const std::size_t last = std::min(at.returned + (at.in_progress ? 1 : 0), kRecordedNames.size());
            const std::string now = fs::exists(path) ? ReadBytes(path) : "(missing)";
            bool allowed = false;
            for (std::size_t k = at.returned; k <= last; ++k) allowed = allowed || now == results[k];
            if (!allowed)
                failure += " wincmd.ini is none of the files after " + std::to_string(at.returned) + " to " +
                           std::to_string(last) + " names: \"" + Escaped(now) + "\"";
            const std::vector<std::string> listing = Listing(dir.Path());
            if (std::set<std::string>(listing.begin(), listing.end()) != expected_names) {
                failure += " files left:";
                for (const std::string& name : listing) failure += " " + name;
            }
            if (linked && fs::exists(dir / "second-name.ini") && ReadBytes(dir / "second-name.ini") != now)
                failure += " the second link no longer shares the file";
            if (!failure.empty())
                outcome.violations.push_back("after call " + std::to_string(s) + " (" + std::to_string(at.returned) +
                                             " erases returned), power cut leaving" + left + ":" + failure);
        }
    }
    return outcome;
}

// The check of one platform's test: no violation, and a record that reached
// into every erase (creates, writes, syncs, renames).
inline void ExpectEveryStateRecovers(const Recorder& recorder, bool linked) {
    const RecordedOutcome outcome = CutAfterEveryCall(recorder, linked);
    std::printf("%zu calls recorded, %zu power-cut states written out and recovered, %zu violations\n",
                outcome.calls, outcome.states, outcome.violations.size());
    for (std::size_t i = 0; i < outcome.violations.size() && i < 10; ++i) ADD_FAILURE() << outcome.violations[i];
    EXPECT_TRUE(outcome.violations.empty());
    EXPECT_GT(outcome.calls, 4 * kRecordedNames.size());
}

// The test's name for a way of writing: with a second link, in place.
inline std::string WayName(const testing::TestParamInfo<bool>& linked) {
    return linked.param ? "InPlace" : "Replacing";
}

}  // namespace vantorel::test
