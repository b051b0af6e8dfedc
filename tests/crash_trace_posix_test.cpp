// Power cuts built from the system calls a real run makes. The POSIX
// table of system calls is replaced by one that makes each call and
// records what it did to the disk: the bytes of a file after a write or a
// truncation, a file's or a directory's sync, the names a create, rename
// or unlink changed. The record is replayed onto the power-cut model of
// support/power_cut.h: after every call, every state a power cut could
// leave is written out as real files in a fresh directory, a fresh run
// with an empty list recovers it through the real platform, and the result
// is checked as in the simulation over the store's primitives:
//   - wincmd.ini is the original or the file after the first k names, with
//     k at least the number of erases that had returned (those were
//     promised durable) and at most the one in progress;
//   - nothing of the store's own is left beside it but the lock file;
//   - a second hard link still shares the file.
// So a platform that drops an fsync, or a directory sync, fails here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "platform/syscalls_posix.h"
#include "platform/system.h"
#include "store/ini_edit.h"
#include "store/ini_file.h"
#include "support/power_cut.h"
#include "support/temp_dir.h"
#include "tool/exceptions.h"

namespace vantorel {
namespace {

using namespace test;
namespace fs = std::filesystem;

// What one call did, as the model needs it.
struct Event {
    enum Kind { kData, kSyncFile, kSyncDirectory, kNames, kReturned, kStarted } kind;
    std::uint64_t inode = 0;
    std::string content;  // kData: the file's bytes after the call
    NameChange names;     // kNames: each name (without its folder) and its inode after the call, 0 for none
    bool private_copy = false;
    bool created = false;  // kNames: a new file made, whose inode number may be one a removed file had
};

sys::PosixSyscalls real;
std::vector<Event> record;

std::string NameOf(const char* path) { return fs::path(path).filename().string(); }

std::uint64_t InodeAt(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0 ? info.st_ino : 0;
}

// The file's whole content through a descriptor that may be write-only.
std::string ContentOf(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes;
    char chunk[1 << 16];
    for (ssize_t got; reader >= 0 && (got = ::read(reader, chunk, sizeof chunk)) > 0;) bytes.append(chunk, got);
    if (reader >= 0) ::close(reader);
    return bytes;
}

void RecordData(int fd) {
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        record.push_back({Event::kData, info.st_ino, ContentOf(fd), {}, (info.st_mode & 077) == 0});
}

void RecordNames(NameChange names, bool created = false, bool private_copy = false) {
    record.push_back({Event::kNames, 0, "", std::move(names), private_copy, created});
}

void InstallRecorder() {
    sys::PosixSyscalls& calls = sys::Syscalls();
    calls.open = [](const char* path, int flags, mode_t mode) {
        const std::uint64_t before = InodeAt(path);
        const int fd = real.open(path, flags, mode);
        struct stat info;
        if (fd >= 0 && (flags & O_CREAT) && fstat(fd, &info) == 0 && info.st_ino != before) {
            RecordNames({{NameOf(path), info.st_ino}}, true, (info.st_mode & 077) == 0);
            RecordData(fd);
        }
        return fd;
    };
    calls.write = [](int fd, const void* bytes, size_t size) {
        const ssize_t written = real.write(fd, bytes, size);
        RecordData(fd);
        return written;
    };
    calls.ftruncate = [](int fd, off_t length) {
        const int result = real.ftruncate(fd, length);
        RecordData(fd);
        return result;
    };
    calls.fchmod = [](int fd, mode_t mode) {
        const int result = real.fchmod(fd, mode);
        RecordData(fd);  // whether the file is private
        return result;
    };
    calls.fsync = [](int fd) {
        const int result = real.fsync(fd);
        struct stat info;
        if (result == 0 && fstat(fd, &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                record.push_back({Event::kSyncDirectory, 0, "", {}, false});
            } else {
                record.push_back({Event::kSyncFile, info.st_ino, ContentOf(fd), {}, false});
            }
        }
        return result;
    };
    calls.renameat2 = [](int from_directory, const char* from, int to_directory, const char* to, unsigned flags) {
        const int result = real.renameat2(from_directory, from, to_directory, to, flags);
        if (result == 0) RecordNames({{NameOf(from), InodeAt(from)}, {NameOf(to), InodeAt(to)}});
        return result;
    };
    calls.rename = [](const char* from, const char* to) {
        const int result = real.rename(from, to);
        if (result == 0) RecordNames({{NameOf(from), 0}, {NameOf(to), InodeAt(to)}});
        return result;
    };
    calls.unlink = [](const char* path) {
        const int result = real.unlink(path);
        if (result == 0) RecordNames({{NameOf(path), 0}});
        return result;
    };
}

const std::string kOriginal =
    "; settings\r\n[Lister]\r\nx=1\r\n\r\n[Colors]\r\nBack=0\r\n[Layout]\r\nBar=1\r\n[Tail]\r\nend=1\r\n";
const std::vector<std::string> kNames = {"Lister", "NoSuch", "Colors", "Layout"};
const std::string kLockName = std::string("wincmd.ini") + store::kLockSuffix;

// The disk as the record leaves it after each call, with how many erases
// had returned and whether one was under way.
struct Snapshot {
    Disk disk;
    std::size_t returned;
    bool in_progress;
};

// Writes the state's files into `dir`: each inode once, its other names as
// hard links; a private copy private again.
void Materialize(const Disk& state, const TempDir& dir) {
    std::map<std::uint64_t, std::string> made;
    for (const auto& [name, inode] : state.names) {
        const std::string path = dir / name;
        auto first = made.find(inode);
        if (first != made.end()) {
            fs::create_hard_link(first->second, path);
            continue;
        }
        const Inode& file = state.inodes.at(inode);
        WriteBytes(path, file.data);
        fs::permissions(path, file.private_copy ? fs::perms::owner_read | fs::perms::owner_write
                                                : fs::perms::owner_read | fs::perms::owner_write |
                                                      fs::perms::group_read | fs::perms::others_read);
        made[inode] = path;
    }
}

struct Outcome {
    std::size_t calls = 0;
    std::size_t states = 0;
    std::vector<std::string> violations;
};

Outcome CutEverywhere(bool linked) {
    std::vector<std::string> results = {kOriginal};
    for (const std::string& name : kNames) results.push_back(ini::EraseSection(results.back(), name));

    // The run, recorded.
    TempDir run_dir;
    const std::string target = run_dir / "wincmd.ini";
    WriteBytes(target, kOriginal);
    if (linked) fs::create_hard_link(target, run_dir / "second-name.ini");
    Disk disk;
    for (const std::string& name : Listing(run_dir.Path())) {
        const std::uint64_t inode = InodeAt((run_dir / name).c_str());
        disk.names[name] = inode;
        disk.inodes[inode] = {kOriginal, kOriginal, false, 0};
    }
    disk.durable_names = disk.names;
    record.clear();
    real = sys::Syscalls();
    InstallRecorder();
    {
        TIniFile store(target, sys::NewStoreFiles());
        for (const std::string& name : kNames) {
            record.push_back({Event::kStarted, 0, "", {}, false});
            store.EraseSection(name);
            record.push_back({Event::kReturned, 0, "", {}, false});
        }
        store.UpdateFile();
    }
    sys::Syscalls() = real;

    // Replayed onto the model, a snapshot after every call.
    std::vector<Snapshot> snapshots = {{disk, 0, false}};
    std::size_t returned = 0;
    bool in_progress = false;
    // Inode numbers of the run to the model's: a new file gets a number of
    // its own even where the system gave it one a removed file had.
    std::map<std::uint64_t, std::uint64_t> model_of;
    std::uint64_t next_model = std::uint64_t{1} << 48;
    auto model = [&](std::uint64_t inode) {
        auto found = model_of.find(inode);
        return found == model_of.end() ? inode : found->second;
    };
    for (const Event& event : record) {
        switch (event.kind) {
            case Event::kStarted: in_progress = true; continue;
            case Event::kReturned:
                in_progress = false;
                ++returned;
                continue;
            case Event::kData: {
                Inode& inode = disk.inodes[model(event.inode)];
                inode.data = event.content;
                inode.private_copy = event.private_copy;
                break;
            }
            case Event::kSyncFile: disk.inodes[model(event.inode)].synced = event.content; break;
            case Event::kSyncDirectory: disk.CommitNames(); break;
            case Event::kNames: {
                NameChange change = event.names;
                for (auto& [name, inode] : change) {
                    if (event.created) {
                        model_of[inode] = next_model;
                        disk.inodes[next_model++] = {"", "", event.private_copy, 0};  // made empty
                    }
                    if (inode != 0) inode = model(inode);
                }
                disk.Change(change);
                break;
            }
        }
        snapshots.push_back({disk, returned, in_progress});
    }

    Outcome outcome;
    outcome.calls = record.size();
    std::set<std::string> expected_names = {"wincmd.ini", kLockName};
    if (linked) expected_names.insert("second-name.ini");
    for (std::size_t s = 0; s < snapshots.size(); ++s) {
        const Snapshot& at = snapshots[s];
        for (const Disk& state : PowerCutStates(at.disk)) {
            ++outcome.states;
            TempDir dir;
            Materialize(state, dir);
            const std::string path = dir / "wincmd.ini";
            std::string failure, left;
            for (const std::string& name : Listing(dir.Path())) left += " " + name;
            try {
                TIniFile(path, sys::NewStoreFiles()).UpdateFile();
            } catch (const Exception& e) {
                failure += " recovery failed: " + e.Message();
            }
            const std::size_t last = std::min(at.returned + (at.in_progress ? 1 : 0), kNames.size());
            const std::string now = fs::exists(path) ? ReadBytes(path) : "(missing)";
            bool allowed = false;
            for (std::size_t k = at.returned; k <= last; ++k) allowed = allowed || now == results[k];
            if (!allowed)
                failure += " wincmd.ini is none of the files after " + std::to_string(at.returned) + " to " +
                           std::to_string(last) + " names: \"" + now + "\"";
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

class RecordedPowerCut : public testing::TestWithParam<bool> {
protected:
    void TearDown() override { sys::Syscalls() = real; }
};

TEST_P(RecordedPowerCut, EveryStateRecoversToAStateTheRunPassedThrough) {
    const Outcome outcome = CutEverywhere(GetParam());
    std::printf("%zu calls recorded, %zu power-cut states written out and recovered, %zu violations\n",
                outcome.calls, outcome.states, outcome.violations.size());
    for (std::size_t i = 0; i < outcome.violations.size() && i < 10; ++i) ADD_FAILURE() << outcome.violations[i];
    EXPECT_TRUE(outcome.violations.empty());
    // The record reached into every erase: creates, writes, syncs, renames.
    EXPECT_GT(outcome.calls, 4 * kNames.size());
}

INSTANTIATE_TEST_SUITE_P(BothWays, RecordedPowerCut, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "InPlace" : "Replacing");
                         });

}  // namespace
}  // namespace vantorel
