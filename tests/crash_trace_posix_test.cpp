// Power cuts built from the system calls a real run of the POSIX platform
// makes (support/recorded_power_cut.h): the table of system calls is
// replaced by one that makes each call and records what it did.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/syscalls_posix.h"
#include "platform/system.h"
#include "support/recorded_power_cut.h"

namespace vantorel {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The system-call table as it was before the recorder went in. Every wrapper below makes its real
// call through this copy, and it is put back when recording ends.
sys::PosixSyscalls real;

std::string NameOf(const char* path) { return fs::path(path).filename().string(); }

// Gives 0 when nothing is at the path. The name changes below also use 0 for a name that is gone.
// lstat reads a symbolic link's own inode rather than its target's.
std::uint64_t InodeAt(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0 ? info.st_ino : 0;
}

// The file's whole content through a descriptor that may be write-only.
std::string ContentOf(int fd) {
    // Reopening through /proc/self/fd gives a reader with its own offset from byte 0, so the
    // caller's descriptor keeps its position even if it was opened write-only. If the reopen
    // fails, the content is empty.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes;
    char chunk[1 << 16];
    for (ssize_t got; reader >= 0 && (got = ::read(reader, chunk, sizeof chunk)) > 0;) bytes.append(chunk, got);
    if (reader >= 0) ::close(reader);
    return bytes;
}

// Only regular files are recorded. A file counts as private when no group or other permission bits
// are set: mode 0600 is private, 0644 is not.
void RecordData(int fd) {
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        CallRecord().push_back(CallEvent::Of(CallEvent::kData, info.st_ino, ContentOf(fd), {}, (info.st_mode & 077) == 0));
}

void RecordNames(NameChange names, bool created = false, bool private_copy = false) {
    CallRecord().push_back(CallEvent::Of(CallEvent::kNames, 0, "", std::move(names), private_copy, created));
}

// Copies the live table into real before replacing its entries. Each wrapper makes the real call
// first, so what it records is the state that call left.
void InstallRecorder() {
    real = sys::Syscalls();
    sys::PosixSyscalls& calls = sys::Syscalls();
    calls.open = [](const char* path, int flags, mode_t mode) {
        // Taking the inode before the open separates a new file from an existing one. When O_CREAT
        // opens a name that already exists, the inode is unchanged and nothing is recorded.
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
    // Only a successful fsync is recorded. A directory's fsync makes its names durable, while a
    // file's fsync records its bytes as they are at that moment.
    calls.fsync = [](int fd) {
        const int result = real.fsync(fd);
        struct stat info;
        if (result == 0 && fstat(fd, &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                CallRecord().push_back(CallEvent::Of(CallEvent::kSyncDirectory));
            } else {
                CallRecord().push_back(CallEvent::Of(CallEvent::kSyncFile, info.st_ino, ContentOf(fd)));
            }
        }
        return result;
    };
    calls.renameat2 = [](int from_directory, const char* from, int to_directory, const char* to, unsigned flags) {
        const int result = real.renameat2(from_directory, from, to_directory, to, flags);
        // Both names are looked up again after the call. An exchange therefore records each name
        // with the other's inode, and a name left empty records 0.
        if (result == 0) RecordNames({{NameOf(from), InodeAt(from)}, {NameOf(to), InodeAt(to)}});
        return result;
    };
    calls.rename = [](const char* from, const char* to) {
        const int result = real.rename(from, to);
        // After a plain rename the source name is always gone, so it is recorded as 0.
        if (result == 0) RecordNames({{NameOf(from), 0}, {NameOf(to), InodeAt(to)}});
        return result;
    };
    calls.unlink = [](const char* path) {
        const int result = real.unlink(path);
        if (result == 0) RecordNames({{NameOf(path), 0}});
        return result;
    };
}

// A file with its bytes; a private copy private again.
void WriteFile(const std::string& path, const Inode& file) {
    WriteBytes(path, file.data);
    fs::permissions(path, file.private_copy ? fs::perms::owner_read | fs::perms::owner_write
                                            : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                  fs::perms::others_read);
}

class RecordedPowerCut : public testing::TestWithParam<bool> {
protected:
    // Restores the real calls even when the test stops partway through.
    void TearDown() override { sys::Syscalls() = real; }
};

TEST_P(RecordedPowerCut, EveryStateRecoversToAStateTheRunPassedThrough) {
    // Supplies, in order: an inode lookup, installing and removing the recorder, a way to build a
    // state's files in a directory, and this platform's store files.
    const Recorder recorder = {
        [](const std::string& path) { return InodeAt(path.c_str()); },
        InstallRecorder,
        [] { sys::Syscalls() = real; },
        [](const Disk& state, const TempDir& dir) { Materialize(state, dir, WriteFile); },
        [] { return sys::NewStoreFiles(); },
    };
    ExpectEveryStateRecovers(recorder, GetParam());
}

INSTANTIATE_TEST_SUITE_P(BothWays, RecordedPowerCut, testing::Values(false, true), WayName);

}  // namespace
}  // namespace vantorel
