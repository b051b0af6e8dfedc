// The file operations the INI store takes from its platform. The store's
// own logic makes no system call: every touch of the disk goes through one
// of these, which is also where tests make a chosen call fail.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::store {

// What tells one version of a file from another without reading it.
struct FileVersion {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;  // inode or file index
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // in the platform's own ticks
    std::int64_t changed = 0;   // 0 where the platform gives no change time
    bool operator==(const FileVersion&) const = default;
};

// Whether a change made now could still get the version's time stamps, so
// that it would not show in the version. `now` and `clock_tick` are in the
// version's units, `per_second` of them a second. File systems keep time
// stamps coarser than the clock's tick (FAT two seconds, others whole
// seconds or ten milliseconds); such stamps end in zeros, which a stamp
// taken from the clock almost never does, so the coarsest power of ten
// both stamps are multiples of (up to a second) counts twice as a tick.
inline bool WithinTick(const FileVersion& version, std::int64_t now, std::int64_t clock_tick,
                       std::int64_t per_second) {
    std::int64_t tick = clock_tick;
    for (std::int64_t unit = per_second; unit > 1; unit /= 10) {
        if (version.modified % unit == 0 && version.changed % unit == 0) {
            tick = std::max(tick, 2 * unit);
            break;
        }
    }
    return version.modified >= now - tick || (version.changed != 0 && version.changed >= now - tick);
}

// What the store needs to know of a file besides its bytes.
struct FileFacts {
    FileVersion version;
    // No write permission: no write bit or the read-only attribute, or the
    // caller may not write the file itself. Such a file is never changed.
    bool read_only = false;
    // More than one name links to the file: a replacement would split them.
    bool shared = false;
    // The version was already a time-stamp tick old when it was taken,
    // before the bytes were read, and its time stamps come from this
    // machine's clock: any change after that shows in the version.
    bool settled = false;
};

// What a new file beside the target is for.
enum class NewFile {
    // To take the target's place: it gets what makes the target the file it
    // is (owner, group, permissions, ACLs, attributes), or kCannotKeep.
    kReplacement,
    // A copy of the target's content for the store's own use: no one who
    // may not read the target may read it.
    kPrivateCopy,
};

enum class FileStatus {
    kDone,
    kMissing,  // no such file
    kExists,      // a new file's name is taken
    kCannotKeep,  // what makes the file the file it is cannot be given to a new one
    kChanged,     // the file is no longer the one last read
    kFailed,
};

class StoreFiles {
public:
    virtual ~StoreFiles() = default;

    // The file the path finally names, as a full path: a symlink's target,
    // so that replacing the file keeps the link a link.
    virtual std::string Resolve(const std::string& path) = 0;

    // Replaces `content` with the whole file and tells its facts. kFailed
    // also for anything but a regular file; it never blocks on one.
    virtual FileStatus Read(const std::string& path, std::string& content, FileFacts& facts) = 0;

    // The version the path names now, without reading it; false when it
    // cannot be told.
    virtual bool Version(const std::string& path, FileVersion& version) = 0;

    // Creates `new_path` beside `target`, which must not exist yet
    // (kExists otherwise), gives it what `kind` asks, writes the pieces one
    // after another and makes them durable. On failure the new file may
    // still exist; the caller removes it.
    virtual FileStatus WriteNew(const std::string& new_path, const std::string& target, NewFile kind,
                                const std::vector<std::string_view>& pieces) = 0;

    // Overwrites the existing regular file with the pieces, cuts it to
    // their length and makes that durable. With `expected`, only if the
    // file opened is still that version (kChanged otherwise, untouched).
    // On kFailed the file may be torn.
    virtual FileStatus WriteInPlace(const std::string& target, const std::vector<std::string_view>& pieces,
                                    const FileVersion* expected) = 0;

    // Makes the entries of the directory holding `path` durable (a file
    // just made there). Platforms whose file systems do that themselves
    // answer true.
    virtual bool SyncDirectory(const std::string& path) = 0;

    // Puts `new_path` in the place of `target` in one step. With
    // `expected`, only while `target` is still the file last read, of that
    // version: kChanged, with `target` as it was, when another program
    // changed it or put a file of its own there since (the platform narrows
    // that window as far as it can). kFailed when `target` was left as it
    // was for another reason.
    virtual FileStatus Replace(const std::string& new_path, const std::string& target,
                               const FileVersion* expected) = 0;

    // Makes the last Replace of `target` durable.
    virtual bool SyncReplacement(const std::string& target) = 0;

    // Full paths of the entries beside `target` whose names begin with the
    // target's name followed by `mark`.
    virtual std::vector<std::string> Beside(const std::string& target, const std::string& mark) = 0;

    // Removes a regular file; never a directory.
    virtual bool Remove(const std::string& path) = 0;

    // Takes turns with other runs on the target: waits until no other run
    // holds the target, then holds it until Unlock or the process ends.
    // False when that cannot be had.
    virtual bool Lock(const std::string& target) = 0;
    virtual void Unlock() = 0;

    // The platform's flush of the file on release; its outcome is not
    // looked at.
    virtual void Flush(const std::string& target) = 0;

    // A seed for the names of new files.
    virtual std::uint64_t Seed() = 0;
};

}  // namespace vantorel::store
