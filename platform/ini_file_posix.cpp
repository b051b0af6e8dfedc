// The INI store on POSIX: our own editor over the file's bytes, with every
// change written to a new file that atomically replaces the old one.
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "../tool/exceptions.h"
#include "file_calls_posix.h"
#include "ini_edit.h"
#include "ini_file.h"

namespace vantorel {

namespace sys {

const FileCalls& RealCalls() {
    static const FileCalls real = {
        [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        ::read, ::write, ::fsync, ::fchmod, ::fchown, ::rename, ::unlink, ::close,
    };
    return real;
}

FileCalls& Calls() {
    static FileCalls calls = RealCalls();
    return calls;
}

}  // namespace sys

namespace {

void RemoveStaleTempFiles(const std::string& target);

// What tells one version of a file from another without reading it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    static FileIdentity Of(const struct stat& info) {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }
    bool operator==(const FileIdentity& o) const {
        auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return device == o.device && inode == o.inode && size == o.size &&
               same(modified, o.modified) && same(changed, o.changed);
    }
};

}  // namespace

// The file as last read, kept while its identity and time stamps stay the
// same, so that names no section bears cost a stat call rather than a read
// and a parse.
struct TIniFile::State {
    bool cleaned = false;  // stale temporary files looked for

    // Removes what a killed run left beside the file, once per store.
    void CleanUpOnce(const std::string& resolved_target) {
        if (cleaned) return;
        RemoveStaleTempFiles(resolved_target);
        cleaned = true;
    }

    bool cached = false;
    std::string target;
    FileIdentity identity;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::string content;
    std::unique_ptr<ini::SectionIndex> index;  // views `content`

    void Forget() {
        cached = false;
        index.reset();
        std::string().swap(content);
    }
};

namespace {

using sys::Calls;

// Any failure to read or replace the file; the store turns it into
// EIniFileException.
struct WriteFailure {};

// The store's own temporary files are named <file>.vantorel-tmp-<suffix>.
constexpr char kTempMark[] = ".vantorel-tmp-";
constexpr char kSuffixChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;

// The file the path finally names: a symlinked file has its target
// replaced, so the link stays a link.
std::string ResolvedTarget(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) return resolved;
    return path;
}

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Close() {
        int result = fd_ >= 0 ? Calls().close(fd_) : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Reads the whole file. False when it does not exist.
bool ReadWhole(const std::string& path, std::string& content, struct stat& info) {
    Descriptor file(Calls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (file.Get() < 0) {
        if (errno == ENOENT) return false;
        throw WriteFailure{};
    }
    if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) throw WriteFailure{};
    content.clear();
    content.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[1 << 16];
    for (;;) {
        ssize_t got = Calls().read(file.Get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw WriteFailure{};
        }
        if (got == 0) return true;
        content.append(chunk, static_cast<std::size_t>(got));
    }
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = Calls().write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw WriteFailure{};
        }
        if (written == 0) throw WriteFailure{};
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string RandomSuffix() {
    static std::mt19937_64 generator(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::string suffix(kSuffixLength, 'x');
    for (char& c : suffix) c = kSuffixChars[generator() % (sizeof kSuffixChars - 1)];
    return suffix;
}

// False when the directory could not be synced. File systems that cannot
// sync a directory at all (EINVAL) count as synced.
bool SyncDirectory(const std::string& directory) {
    int fd = Calls().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    bool synced = Calls().fsync(fd) == 0 || errno == EINVAL;
    Calls().close(fd);
    return synced;
}

bool IsOwnTempName(const std::string& name, const std::string& base) {
    const std::string prefix = base + kTempMark;
    if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (!std::strchr(kSuffixChars, name[i]) || name[i] == '\0') return false;
    }
    return true;
}

// Removes temporary files that an earlier run left when it was killed:
// only regular files carrying this store's mark, only beside the target.
void RemoveStaleTempFiles(const std::string& target) {
    const std::string directory = DirectoryOf(target);
    const std::string base = target.substr(target.rfind('/') + 1);
    DIR* listing = opendir(directory.c_str());
    if (!listing) return;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (!IsOwnTempName(name, base)) continue;
        const std::string path = directory + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) Calls().unlink(path.c_str());
    }
    closedir(listing);
}

// Writes `content` less `ranges` to a new file beside `target` and renames
// it over `target`. On failure the new file is removed and `target` is as
// it was.
void ReplaceFile(const std::string& target, const struct stat& original, std::string_view content,
                 const std::vector<ini::ByteRange>& ranges) {
    const std::string directory = DirectoryOf(target);
    const std::string base = target.substr(target.rfind('/') + 1);

    std::string temp_path;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp_path = directory + "/" + base + kTempMark + RandomSuffix();
        fd = Calls().open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) throw WriteFailure{};
    }
    Descriptor temp(fd);
    try {
        // Owner first: changing it may clear set-id bits that fchmod then sets.
        // Only root may give a file away; anyone else keeps their own.
        Calls().fchown(temp.Get(), original.st_uid, original.st_gid);
        if (Calls().fchmod(temp.Get(), original.st_mode & 07777) != 0) throw WriteFailure{};

        std::size_t kept_from = 0;
        for (const ini::ByteRange& range : ranges) {
            WriteAll(temp.Get(), content.substr(kept_from, range.begin - kept_from));
            kept_from = range.end;
        }
        WriteAll(temp.Get(), content.substr(kept_from));

        if (Calls().fsync(temp.Get()) != 0) throw WriteFailure{};
        if (temp.Close() != 0) throw WriteFailure{};
        if (Calls().rename(temp_path.c_str(), target.c_str()) != 0) throw WriteFailure{};
    } catch (...) {
        temp.Close();
        Calls().unlink(temp_path.c_str());
        throw;
    }
    // The rename is durable only once the directory is synced. When that
    // fails the file already holds the new content, but the erase is not
    // known to be on disk: that is reported as a failure too.
    if (!SyncDirectory(directory)) throw WriteFailure{};
}

// True when the cache holds the file the path names now: same identity and
// time stamps. One stat call, following any symlink.
bool CacheIsCurrent(const std::string& path, const TIniFile::State& state) {
    struct stat info;
    return state.cached && stat(path.c_str(), &info) == 0 && FileIdentity::Of(info) == state.identity;
}

// Reads the file the path names into the cache. False when it does not exist.
bool LoadFile(const std::string& path, TIniFile::State& state) {
    state.Forget();
    state.target = ResolvedTarget(path);
    state.CleanUpOnce(state.target);
    struct stat info;
    if (!ReadWhole(state.target, state.content, info)) return false;
    state.cached = true;
    state.identity = FileIdentity::Of(info);
    state.mode = info.st_mode;
    state.owner = info.st_uid;
    state.group = info.st_gid;
    state.index = std::make_unique<ini::SectionIndex>(state.content);
    return true;
}

void EraseFromFile(const std::string& path, const std::string& name, TIniFile::State& state) {
    // The cached copy answers lookups. Time stamps are coarse, though: a
    // same-size rewrite within one tick of our read would leave them as they
    // were. That may cost a lookup, but it must never let a stale copy be
    // written back, so what is written comes from a read made now.
    if (CacheIsCurrent(path, state) && state.index->Ranges(name).empty()) return;
    if (!LoadFile(path, state)) return;  // no file, no section to remove
    std::vector<ini::ByteRange> ranges = state.index->Ranges(name);
    if (ranges.empty()) return;

    // A file without any write bit is read-only, whoever runs the tool.
    if ((state.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) throw WriteFailure{};
    struct stat original{};
    original.st_mode = state.mode;
    original.st_uid = state.owner;
    original.st_gid = state.group;
    // Whatever happens next, the file is no longer what the cache holds.
    const std::string target = state.target;
    std::string content = std::move(state.content);
    state.Forget();
    ReplaceFile(target, original, content, ranges);
}

}  // namespace

TIniFile::TIniFile(std::string file_name)
    : TCustomIniFile(std::move(file_name)), state_(std::make_unique<State>()) {}

TIniFile::~TIniFile() = default;

void TIniFile::EraseSection(const std::string& section) {
    // The name goes on as a zero-terminated string would.
    const std::string name = section.substr(0, section.find('\0'));
    try {
        EraseFromFile(FileName(), name, *state_);
    } catch (const WriteFailure&) {
        throw EIniFileException("Unable to write to " + FileName(), CallerAddress());
    }
}

void TIniFile::UpdateFile() {
    const std::string target = ResolvedTarget(FileName());
    state_->Forget();
    state_->CleanUpOnce(target);
    SyncDirectory(DirectoryOf(target));  // the outcome is not looked at
}

namespace sys {
std::unique_ptr<TCustomIniFile> NewIniFile(const std::string& path) {
    return std::make_unique<TIniFile>(path);
}
}  // namespace sys

}  // namespace vantorel
