// The file operations the INI store takes from its platform. The store's
// own logic makes no system call: every touch of the disk goes through one
// of these, which is also where tests make a chosen call fail or cut the
// power. Each call takes what it acts on and returns what it made; none
// depends on an earlier call. The platforms report facts; what to make of
// them (when a cached file may be trusted, which files beside the target
// are the store's own) is the store's decision.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::store {

// The lock file beside the target: <target>.vantorel-lock.
inline constexpr char kLockSuffix[] = ".vantorel-lock";

// What tells one version of a file from another without reading it.
struct FileVersion {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;  // inode (POSIX) or creation time (Windows)
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // in the platform's own ticks
    // The change time, which no program can set: 0 where the call that
    // told the version gives none (the Windows cheap query), and then not
    // compared.
    std::int64_t changed = 0;
    bool operator==(const FileVersion& other) const {
        return volume == other.volume && file == other.file && size == other.size && modified == other.modified &&
               (changed == 0 || other.changed == 0 || changed == other.changed);
    }
};

// What tells one file from another for as long as both exist: the volume
// and the inode or file index.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileId&) const = default;
};

// Something the platform keeps open for as long as this lives: a file
// whose identity must not pass to another file meanwhile (on POSIX no new
// file gets the inode number of a file held open), or the lock that lets
// one run at a time work on the target.
class Hold {
public:
    virtual ~Hold() = default;
};

// What the store needs to know of a file besides its bytes.
struct FileFacts {
    FileVersion version;
    FileId id;
    // No write permission: no write bit or the read-only attribute, or
    // (POSIX) the caller may not write the file itself. Such a file is never
    // changed.
    bool read_only = false;
    // More than one name links to the file: a replacement would split them.
    bool shared = false;
    // The path reached the file through a link (Windows; wine shows a Unix
    // symlink this way only). POSIX refuses such a path instead.
    bool through_link = false;
    // Its owner, in the platform's own terms (a user id, a SID), and
    // whether that is the user running the tool.
    std::string owner;
    bool owner_is_caller = false;
    // No one but its owner may read or write it (POSIX: no group or other
    // permission bit, which also bounds any ACL; Windows: an ACL that lets
    // in no one but the owner, SYSTEM and the Administrators).
    bool private_to_owner = false;
    // From Read: the file held, so that its identity stays its own.
    std::shared_ptr<const Hold> held;
};

// What a new file beside the target is for.
enum class NewKind {
    // To take the target's place: it gets what makes the target the file it
    // is (owner, group, permissions, ACLs, attributes), or kCannotKeep.
    kReplacement,
    // A copy of the target's content for the store's own use: no one but
    // its owner may read or write it.
    kPrivateCopy,
};

// A new file the store wrote beside the target.
struct NewFile {
    std::string path;
    FileId id;  // set as soon as the file exists
    std::shared_ptr<const Hold> held;
};

enum class FileStatus {
    kDone,
    kMissing,     // no such file
    kExists,      // a new file's name is taken
    kCannotKeep,  // what makes the file the file it is cannot be given to a new one
    kChanged,     // the file is no longer the version expected
    kUnsynced,    // a replacement is in place but not known to be on disk
    kBusy,        // another run holds the target; it passes by itself
    kUntouched,   // failed before any byte of the file changed
    kFailed,
};

class StoreFiles {
public:
    virtual ~StoreFiles() = default;

    // The file the path finally names, as a full path: a symlink's target,
    // so that replacing the file keeps the link a link.
    virtual std::string Resolve(const std::string& path) = 0;

    // Replaces `content` with the whole file and tells its facts. kFailed
    // also for anything but a regular file (POSIX: for a symlink too); it
    // never blocks on one.
    virtual FileStatus Read(const std::string& path, std::string& content, FileFacts& facts) = 0;

    // The facts of a file without its bytes (nothing held); kFailed for
    // anything but a regular file (POSIX: for a symlink too).
    virtual FileStatus Facts(const std::string& path, FileFacts& facts) = 0;

    // The version the path names now, cheaply; false when it cannot be told.
    virtual bool Version(const std::string& path, FileVersion& version) = 0;

    // Creates `made.path` beside `target`, which must not exist yet
    // (kExists otherwise), gives it what `kind` asks, writes the pieces one
    // after another and makes them durable, with the file's own name. On
    // failure after the file was made, `made.id` tells it, and the
    // caller removes it.
    virtual FileStatus WriteNew(const std::string& target, NewKind kind, const std::vector<std::string_view>& pieces,
                                NewFile& made) = 0;

    // Overwrites the existing regular file with the pieces, cuts it to
    // their length and makes that durable. With `expected`, only if the
    // file opened is still that version (kChanged otherwise, untouched).
    // kUntouched when it failed before writing; on kFailed the file may be
    // torn.
    virtual FileStatus WriteInPlace(const std::string& path, const std::vector<std::string_view>& pieces,
                                    const FileVersion* expected) = 0;

    // Makes the entries of the directory holding `path` durable (a file
    // made or removed there).
    virtual bool SyncDirectory(const std::string& path) = 0;

    // Puts the new file in the place of `target` in one step and makes that
    // durable. With `expected`, only while `target` is still that version,
    // compared by identity (Windows: creation time), size, last-write time
    // and change time: kChanged, with whatever another program put there
    // left in place, when it changed
    // (the platform narrows that window as far as it can). kUnsynced when
    // the new file is in place but not known to be on disk; kFailed when
    // `target` was left as it was for another reason. On anything but
    // kDone the new file may still exist under its own name.
    virtual FileStatus Replace(const NewFile& replacement, const std::string& target,
                               const FileVersion* expected) = 0;

    // Full paths of the entries beside `target` whose names begin with the
    // target's name followed by `mark`; each is `target` + `mark` + the rest.
    virtual std::vector<std::string> Beside(const std::string& target, const std::string& mark) = 0;

    // Removes the regular file at `path` if it is still the file `id`
    // names; never another file, never a directory. False only when that
    // file is still there.
    virtual bool Remove(const std::string& path, const FileId& id) = 0;

    // Takes turns with other runs on the target, of both builds and under
    // any wine server: one try at a byte-range lock on the lock file beside
    // it (target + kLockSuffix), which is made where missing and never
    // removed; one reached through a link, or that is no regular file, is
    // refused (kFailed). The lock is held in `held` for as long as that
    // lives or the process does (it dies with a killed run). kBusy while
    // another run holds it.
    virtual FileStatus Lock(const std::string& target, std::unique_ptr<Hold>& held) = 0;

    // Waits that long before the next try; returns how long it took, as
    // the platform's clock tells (a pause may last longer than asked).
    virtual int Pause(int milliseconds) = 0;

    // The flush on release (Windows: the profile call's flush of the file;
    // POSIX: a sync of the file's directory); its outcome is not looked at.
    virtual void Flush(const std::string& target) = 0;

    // A seed for the names of new files.
    virtual std::uint64_t Seed() = 0;
};

}  // namespace vantorel::store
