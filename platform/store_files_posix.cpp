// The INI store's file operations on POSIX.
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "syscalls_posix.h"
#include "system.h"

namespace vantorel::sys {

PosixSyscalls& Syscalls() {
    static PosixSyscalls calls = {
        [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        ::write,
        ::ftruncate,
        ::fsync,
        ::fchown,
        ::fchmod,
        ::perm_copy_fd,
        ::attr_copy_fd,
        [](int from_directory, const char* from, int to_directory, const char* to, unsigned flags) {
            return ::renameat2(from_directory, from, to_directory, to, flags);
        },
        ::rename,
        ::unlink,
        [](int fd, int command, struct flock* range) { return ::fcntl(fd, command, range); },
    };
    return calls;
}

namespace {

using store::FileFacts;
using store::FileStatus;
using store::FileVersion;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    int Close() {
        int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

FileVersion VersionOf(const struct stat& info) {
    // Nanoseconds, held at the largest count for times past the year 2262.
    auto ticks = [](const timespec& t) {
        constexpr std::int64_t kSecond = 1000000000, kLast = INT64_MAX / kSecond - 1;
        return t.tv_sec > kLast ? INT64_MAX : std::int64_t{t.tv_sec} * kSecond + t.tv_nsec;
    };
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size), ticks(info.st_mtim), ticks(info.st_ctim)};
}

store::FileId IdOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Everything but the bytes, from the file's status.
void FactsOf(const std::string& path, const struct stat& info, FileFacts& facts) {
    facts.version = VersionOf(info);
    facts.id = IdOf(info);
    // A file without any write bit stays read-only even for root, who
    // passes every access check.
    facts.read_only = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
                      faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
    facts.shared = info.st_nlink > 1;
    facts.owner = std::to_string(info.st_uid);
    facts.owner_is_caller = info.st_uid == geteuid();
    // With an ACL the group bits are its mask, which bounds every named
    // entry: no group or other bit means no one but the owner.
    facts.private_to_owner = (info.st_mode & 077) == 0 && info.st_nlink == 1;
    facts.held = nullptr;
}

// A file held open: while it is, no new file can be given its inode
// number, so a file put in its place always shows another identity, even
// within one tick of the coarse time stamps.
class HeldFile final : public store::Hold {
public:
    explicit HeldFile(int fd) : fd_(fd) {}
    ~HeldFile() override { ::close(fd_); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

private:
    int fd_;
};

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The directory a path names a file in, opened to be synced or locked.
int OpenDirectoryOf(const std::string& path) {
    return Syscalls().open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = Syscalls().write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool WriteAll(int fd, const std::vector<std::string_view>& pieces) {
    for (std::string_view piece : pieces) {
        if (!WriteAll(fd, piece)) return false;
    }
    return true;
}

// The inode flags a user may set (chattr: no-dump, no-atime, ...), without
// those that forbid writing, which such a file never gets this far with.
constexpr int kCarriedFlags = FS_FL_USER_MODIFIABLE & ~(FS_IMMUTABLE_FL | FS_APPEND_FL);

// Gives the new file the inode flags of the original, where the file system
// has them. False when they cannot be given.
bool CarryFlags(int from_fd, int to_fd) {
    int from = 0, to = 0;
    if (ioctl(from_fd, FS_IOC_GETFLAGS, &from) != 0) return true;  // no such flags here
    if (ioctl(to_fd, FS_IOC_GETFLAGS, &to) != 0) return false;
    if ((from & kCarriedFlags) == (to & kCarriedFlags)) return true;
    int wanted = (to & ~kCarriedFlags) | (from & kCarriedFlags);
    return ioctl(to_fd, FS_IOC_SETFLAGS, &wanted) == 0;
}

// Gives the new file what makes `like` the file it is: owner and group,
// permissions, ACLs, extended attributes, inode flags. kCannotKeep when any
// of it cannot be given (another user's file, a group we are not in, a
// security label).
FileStatus CarryOver(const std::string& like, const std::string& new_path, int new_fd) {
    Descriptor original(Syscalls().open(like.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat from, to;
    if (original.Get() < 0 || fstat(original.Get(), &from) != 0 || fstat(new_fd, &to) != 0)
        return FileStatus::kFailed;
    // Owner first: changing it may clear set-id bits that the permissions
    // then set.
    if ((from.st_uid != to.st_uid || from.st_gid != to.st_gid) && Syscalls().fchown(new_fd, from.st_uid, from.st_gid) != 0)
        return FileStatus::kCannotKeep;
    if (Syscalls().fchmod(new_fd, from.st_mode & 07777) != 0) return FileStatus::kFailed;
    // The permissions again, with any ACL; then the other attributes. A
    // file without any extended attribute (an ACL is one) has none to copy.
    const ssize_t names = flistxattr(original.Get(), nullptr, 0);
    const bool has_attributes = names > 0 || (names < 0 && errno != ENOTSUP);
    if (has_attributes &&
        (Syscalls().perm_copy_fd(like.c_str(), original.Get(), new_path.c_str(), new_fd, nullptr) != 0 ||
         Syscalls().attr_copy_fd(like.c_str(), original.Get(), new_path.c_str(), new_fd, nullptr, nullptr) != 0))
        return FileStatus::kCannotKeep;
    if (!CarryFlags(original.Get(), new_fd)) return FileStatus::kCannotKeep;
    return FileStatus::kDone;
}

// Whether what `info` shows is still the version expected, as far as a
// rename leaves it: it moves the change time, not the rest.
bool SameVersionMoved(const struct stat& info, const FileVersion& expected) {
    const FileVersion now = VersionOf(info);
    return now.volume == expected.volume && now.file == expected.file && now.size == expected.size &&
           now.modified == expected.modified;
}

class PosixStoreFiles final : public store::StoreFiles {
public:
    std::string Resolve(const std::string& path) override {
        struct stat info;
        if (lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) return path;
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved)) return resolved;
        return path;
    }

    FileStatus Read(const std::string& path, std::string& content, FileFacts& facts) override {
        // Non-blocking, so that a FIFO in the file's place cannot stall the
        // run in open; it is refused below as not a regular file.
        // Never through a symlink: the target is resolved before, and the
        // store's own files are never reached through one.
        Descriptor file(Syscalls().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0));
        if (file.Get() < 0) return errno == ENOENT ? FileStatus::kMissing : FileStatus::kFailed;
        struct stat info;
        if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileStatus::kFailed;
        // Straight into the string, sized from fstat; a file that grows
        // meanwhile is read to its end all the same.
        content.resize(static_cast<std::size_t>(info.st_size));
        std::size_t filled = 0;
        while (filled < content.size()) {
            ssize_t got = ::read(file.Get(), content.data() + filled, content.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return FileStatus::kFailed;
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        content.resize(filled);
        // Whatever the file grew by meanwhile goes through a small buffer, so
        // that the string is not grown (and copied) just to find the end.
        char more[1 << 16];
        for (;;) {
            ssize_t got = ::read(file.Get(), more, sizeof more);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return FileStatus::kFailed;
            if (got == 0) break;
            content.append(more, static_cast<std::size_t>(got));
        }
        FactsOf(path, info, facts);
        facts.held = std::make_shared<HeldFile>(file.Release());
        return FileStatus::kDone;
    }

    FileStatus Facts(const std::string& path, FileFacts& facts) override {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? FileStatus::kMissing : FileStatus::kFailed;
        if (!S_ISREG(info.st_mode)) return FileStatus::kFailed;
        FactsOf(path, info, facts);
        return FileStatus::kDone;
    }

    bool Version(const std::string& path, FileVersion& version) override {
        struct stat info;
        if (stat(path.c_str(), &info) != 0) return false;
        version = VersionOf(info);
        return true;
    }

    FileStatus WriteNew(const std::string& target, store::NewKind kind, const std::vector<std::string_view>& pieces,
                        store::NewFile& made) override {
        // Made readable by its maker alone: a private copy stays so.
        Descriptor file(Syscalls().open(made.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.Get() < 0) return errno == EEXIST ? FileStatus::kExists : FileStatus::kFailed;
        struct stat info;
        if (fstat(file.Get(), &info) != 0) {
            Syscalls().unlink(made.path.c_str());  // just made by this call, unknown to the caller
            return FileStatus::kFailed;
        }
        made.id = IdOf(info);
        if (kind == store::NewKind::kReplacement) {
            const FileStatus carried = CarryOver(target, made.path, file.Get());
            if (carried != FileStatus::kDone) return carried;
        } else {
            // A private copy of another user's file (root's run) goes to
            // that user, still readable by its owner alone, so that their
            // own next run can put it to use; where it cannot, it stays ours.
            struct stat like;
            if (stat(target.c_str(), &like) == 0 && like.st_uid != info.st_uid)
                Syscalls().fchown(file.Get(), like.st_uid, like.st_gid);
        }
        if (!WriteAll(file.Get(), pieces) || Syscalls().fsync(file.Get()) != 0) return FileStatus::kFailed;
        // Kept open: once in place it stands for the file, whose inode
        // number no new file can then be given.
        made.held = std::make_shared<HeldFile>(file.Release());
        return FileStatus::kDone;
    }

    FileStatus WriteInPlace(const std::string& path, const std::vector<std::string_view>& pieces,
                            const FileVersion* expected) override {
        Descriptor file(Syscalls().open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0));
        struct stat info;
        if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileStatus::kUntouched;
        if (expected && VersionOf(info) != *expected) return FileStatus::kChanged;
        off_t length = 0;
        for (std::string_view piece : pieces) length += static_cast<off_t>(piece.size());
        const bool written = WriteAll(file.Get(), pieces) && Syscalls().ftruncate(file.Get(), length) == 0 &&
                             Syscalls().fsync(file.Get()) == 0 && file.Close() == 0;
        return written ? FileStatus::kDone : FileStatus::kFailed;
    }

    bool SyncDirectory(const std::string& path) override {
        Descriptor directory(OpenDirectoryOf(path));
        return directory.Get() >= 0 && Synced(directory.Get());
    }

    FileStatus Replace(const store::NewFile& replacement, const std::string& target,
                       const FileVersion* expected) override {
        // What syncing the directory needs is had before the rename, so a
        // directory that cannot be synced stops the erase before it happens.
        Descriptor directory(OpenDirectoryOf(target));
        if (directory.Get() < 0) return FileStatus::kFailed;
        const char* ours = replacement.path.c_str();
        const PosixSyscalls& calls = Syscalls();
        // An exchanging rename swaps the two names in one step, so what it
        // took out of the target's place can be looked at: if that is not
        // the version expected, another program put its own file there or
        // wrote it after the caller's check, and it goes back. Where the
        // file system cannot exchange, a plain rename does the job.
        if (expected) {
            if (calls.renameat2(AT_FDCWD, ours, AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
                struct stat taken_out, in_place;
                if (lstat(ours, &taken_out) == 0 && SameVersionMoved(taken_out, *expected)) {
                    // The file replaced. Should it stay, it is the next run's
                    // leftover to remove: the erase is in place all the same.
                    calls.unlink(ours);
                    return Synced(directory.Get()) ? FileStatus::kDone : FileStatus::kUnsynced;
                }
                if (lstat(target.c_str(), &in_place) != 0 || IdOf(in_place) != replacement.id) {
                    // Yet another file was renamed over ours meanwhile: theirs
                    // is the newest and stays, and the one taken out goes, as
                    // their rename over it would have had it.
                    calls.unlink(ours);
                    return FileStatus::kChanged;
                }
                struct stat back;
                if (calls.renameat2(AT_FDCWD, ours, AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
                    // What came back out should be ours; if a newer file of
                    // theirs took our place meanwhile, that one goes back in.
                    if (lstat(ours, &back) == 0 && IdOf(back) != replacement.id) calls.rename(ours, target.c_str());
                } else if (calls.rename(ours, target.c_str()) != 0) {
                    // Theirs is left under our file's name: a file the next
                    // run leaves alone unless its user is ours.
                    return FileStatus::kFailed;
                }
                return FileStatus::kChanged;
            }
            if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return FileStatus::kFailed;
        }
        if (calls.rename(ours, target.c_str()) != 0) return FileStatus::kFailed;
        return Synced(directory.Get()) ? FileStatus::kDone : FileStatus::kUnsynced;
    }

    std::vector<std::string> Beside(const std::string& target, const std::string& mark) override {
        const std::size_t name_start = target.rfind('/') + 1;  // 0 without a slash
        const std::string prefix = target.substr(name_start) + mark;
        std::vector<std::string> paths;
        DIR* listing = opendir(DirectoryOf(target).c_str());
        if (!listing) return paths;
        while (const dirent* entry = readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name.substr(0, prefix.size()) == prefix)
                paths.push_back(target + std::string(name.substr(prefix.size() - mark.size())));
        }
        closedir(listing);
        return paths;
    }

    bool Remove(const std::string& path, const store::FileId& id) override {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
        if (!S_ISREG(info.st_mode) || IdOf(info) != id) return true;  // not ours: ours is gone
        return Syscalls().unlink(path.c_str()) == 0 || errno == ENOENT;
    }

    void Flush(const std::string& target) override { SyncDirectory(target); }

    // Runs take turns through an open-file-description lock on byte 0 of
    // the lock file. Wine takes LockFileEx as a POSIX record lock on the
    // same file, which conflicts with this one, so the Windows build under
    // any wine server and this build exclude each other. The file is never
    // removed: a lock on a file that another run could unlink and make anew
    // would exclude nobody.
    FileStatus Lock(const std::string& target, std::unique_ptr<store::Hold>& held) override {
        const std::string path = target + store::kLockSuffix;
        // Not through a link, and never blocking on a FIFO put in its place.
        constexpr int kOpen = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        Descriptor file(Syscalls().open(path.c_str(), kOpen | O_CREAT | O_EXCL, 0600));
        const bool made = file.Get() >= 0;
        if (!made && errno == EEXIST) file.Reset(Syscalls().open(path.c_str(), kOpen, 0));
        struct stat info;
        if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileStatus::kFailed;
        // Whoever may write the target may take the lock, as if its owner
        // had made the file.
        struct stat like;
        if (made && stat(target.c_str(), &like) == 0) {
            if (like.st_uid != info.st_uid || like.st_gid != info.st_gid)
                Syscalls().fchown(file.Get(), like.st_uid, like.st_gid);
            Syscalls().fchmod(file.Get(), like.st_mode & 0666);
        }
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = 0;
        range.l_len = 1;
        if (Syscalls().lock(file.Get(), F_OFD_SETLK, &range) != 0)
            return errno == EAGAIN || errno == EACCES || errno == EINTR ? FileStatus::kBusy : FileStatus::kFailed;
        held = std::make_unique<HeldFile>(file.Release());
        return FileStatus::kDone;
    }

    int Pause(int milliseconds) override {
        const auto start = std::chrono::steady_clock::now();
        const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
        nanosleep(&pause, nullptr);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return std::max(milliseconds, static_cast<int>(took.count()));
    }

    std::uint64_t Seed() override {
        return std::random_device{}() ^ (std::uint64_t{static_cast<unsigned>(getpid())} << 32);
    }

private:
    // File systems that cannot sync a directory at all (EINVAL) count as
    // synced.
    static bool Synced(int directory) { return Syscalls().fsync(directory) == 0 || errno == EINVAL; }
};

}  // namespace

std::unique_ptr<store::StoreFiles> NewStoreFiles(StoreFilesOptions) { return std::make_unique<PosixStoreFiles>(); }

}  // namespace vantorel::sys
