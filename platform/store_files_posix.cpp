// The INI store's file operations on POSIX.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "system.h"

namespace vantorel::sys {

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
    auto ticks = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size), ticks(info.st_mtim), ticks(info.st_ctim)};
}

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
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
        Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (file.Get() < 0) return errno == ENOENT ? FileStatus::kMissing : FileStatus::kFailed;
        struct stat info;
        if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileStatus::kFailed;
        content.clear();
        content.reserve(static_cast<std::size_t>(info.st_size));
        char chunk[1 << 16];
        for (;;) {
            ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return FileStatus::kFailed;
            if (got == 0) break;
            content.append(chunk, static_cast<std::size_t>(got));
        }
        facts.version = VersionOf(info);
        // A file without any write bit stays read-only even for root, who
        // passes every access check.
        facts.read_only = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
                          faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
        return FileStatus::kDone;
    }

    bool Version(const std::string& path, FileVersion& version) override {
        struct stat info;
        if (stat(path.c_str(), &info) != 0) return false;
        version = VersionOf(info);
        return true;
    }

    FileStatus WriteNew(const std::string& new_path, const std::string& like,
                        const std::vector<std::string_view>& pieces) override {
        struct stat original;
        if (stat(like.c_str(), &original) != 0) return FileStatus::kFailed;
        Descriptor file(::open(new_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.Get() < 0) return errno == EEXIST ? FileStatus::kExists : FileStatus::kFailed;
        // Owner first: changing it may clear set-id bits that fchmod then
        // sets. Only root may give a file away; anyone else keeps their own.
        if (fchown(file.Get(), original.st_uid, original.st_gid) != 0 && geteuid() == 0)
            return FileStatus::kFailed;
        if (fchmod(file.Get(), original.st_mode & 07777) != 0) return FileStatus::kFailed;
        for (std::string_view piece : pieces) {
            if (!WriteAll(file.Get(), piece)) return FileStatus::kFailed;
        }
        if (fsync(file.Get()) != 0 || file.Close() != 0) return FileStatus::kFailed;
        return FileStatus::kDone;
    }

    bool Replace(const std::string& new_path, const std::string& target) override {
        // What syncing the directory needs is had before the rename, so a
        // directory that cannot be synced stops the erase before it happens.
        directory_.Reset(::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory_.Get() < 0) return false;
        return ::rename(new_path.c_str(), target.c_str()) == 0;
    }

    bool SyncReplacement(const std::string&) override {
        // File systems that cannot sync a directory at all (EINVAL) count as
        // synced.
        bool synced = directory_.Get() >= 0 && (fsync(directory_.Get()) == 0 || errno == EINVAL);
        directory_.Close();
        return synced;
    }

    std::vector<std::string> Beside(const std::string& target, const std::string& mark) override {
        const std::string directory = DirectoryOf(target);
        const std::string prefix = target.substr(target.rfind('/') + 1) + mark;
        std::vector<std::string> paths;
        DIR* listing = opendir(directory.c_str());
        if (!listing) return paths;
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0) paths.push_back(directory + "/" + name);
        }
        closedir(listing);
        return paths;
    }

    bool Remove(const std::string& path) override {
        struct stat info;
        return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && unlink(path.c_str()) == 0;
    }

    void Flush(const std::string& target) override {
        Descriptor directory(::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.Get() >= 0) fsync(directory.Get());
    }

    std::uint64_t Seed() override {
        return std::random_device{}() ^ (std::uint64_t{static_cast<unsigned>(getpid())} << 32);
    }

private:
    Descriptor directory_;  // of the last Replace, until it is synced
};

}  // namespace

std::unique_ptr<store::StoreFiles> NewStoreFiles() { return std::make_unique<PosixStoreFiles>(); }

}  // namespace vantorel::sys
