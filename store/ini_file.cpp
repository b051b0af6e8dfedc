#include "store/ini_file.h"

#include <algorithm>

#include "tool/exceptions.h"

// How an erase reaches the file, and what a crash at any point leaves.
//
// Replacing (the usual way):
//
//   [read] --> [tmp written, synced] --version changed--> [tmp removed] --> read again
//                      |
//                      +--> [tmp in the file's place, directory synced] --> done
//                                   |
//                                   +--not known on disk--> [the bytes read put back] --> failure
//
// In place, behind a rollback copy (the file has a second link, or a new
// file could not be given what makes it the file it is):
//
//   [read] --> [copy written, synced] --> [copy's name synced] --version changed--> [copy finished] --> read again
//                                                 |
//                                                 +--> [file overwritten, cut, synced] --> [copy finished] --> done
//                                                            |
//                                                            +--failed--> [old content written back] --> failure
//
//   A copy is finished by emptying it durably and then removing it: an
//   empty copy reads as incomplete, so a copy whose removal a power cut
//   undoes can never be applied to a file that has since moved on.
//
// What the next run makes of what a crash left beside the file (only of
// files it can tell are its own: one link, its user's, a copy private):
//
//   tmp-*                                      never got in: removed
//   rollback-*, incomplete                     the file was not touched yet, or the write is done: removed
//   rollback-*, whole; the file is the old     the write was cut short or not yet made:
//     content, the erase's result, or torn       old content put back, copy removed
//     between the two
//   rollback-*, whole; the file is other       someone changed it since: the copy is kept as kept-*
//
// The cache: between names the store keeps the file it last read, and
// trusts it while the file's version (identity, size, time stamps) stays
// the one that read found. After its own write it reads again.

namespace vantorel {

namespace {

constexpr char kSuffixChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;

// How often an erase reads the file again when another program changed it
// between the read and the write.
constexpr int kReadAttempts = 5;
// How many taken names a new file may meet before the write gives up.
constexpr int kNameAttempts = 100;
// Another run holds the file for as long as its list takes; after a minute
// by the platform's clock it is taken to hang, and this run gives up. The
// store waits for nothing else (the Windows platform retries a file another
// program holds for about a second).
constexpr int kLockWaitMs = 60000;
constexpr int kLockPauseMs = 5;

constexpr std::string_view kRollbackHead = "vantorel rollback copy\n";

constexpr std::size_t kNoReading = static_cast<std::size_t>(-1);

// Whether `now` is what in-place writes of `written` over `old`, or of
// `old` back over that, leave when they stop at any point: each byte is the
// old one or the new one (or a zero past the shorter of the two, where a
// file grew and a power cut kept its length without the data), and the
// length lies between the two.
bool IsTornWrite(std::string_view now, std::string_view old, std::string_view written) {
    const std::size_t shorter = std::min(old.size(), written.size());
    if (now.size() < shorter || now.size() > std::max(old.size(), written.size())) return false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const bool as_old = i < old.size() && now[i] == old[i];
        const bool as_written = i < written.size() && now[i] == written[i];
        if (!as_old && !as_written && !(i >= shorter && now[i] == '\0')) return false;
    }
    return true;
}

// FNV-1a, 64 bits: tells a copy whose bytes did not all reach the disk
// (a file system may keep a file's length without its data).
std::uint64_t Checksum(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    return hash;
}

std::string Hex(std::uint64_t value) {
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 15];
    return text;
}

// Takes one line of digits in `base` (at most `digits` of them).
bool TakeNumber(std::string_view& bytes, std::uint64_t& number, unsigned base, std::size_t digits) {
    const std::size_t line_end = bytes.find('\n');
    if (line_end == std::string_view::npos || line_end == 0 || line_end > digits) return false;
    number = 0;
    for (char c : bytes.substr(0, line_end)) {
        const unsigned digit = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0')
                               : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                      : 16u;
        if (digit >= base) return false;
        number = number * base + digit;
    }
    bytes.remove_prefix(line_end + 1);
    return true;
}

}  // namespace

using store::FileStatus;
using store::FileVersion;

TIniFile::TIniFile(std::string file_name, std::unique_ptr<store::StoreFiles> files,
                   std::shared_ptr<const ini::CodePage> code_page)
    : TCustomIniFile(std::move(file_name)),
      files_(std::move(files)),
      code_page_(std::move(code_page)),
      leads_(code_page_->Leads()) {}

TIniFile::~TIniFile() = default;

bool TIniFile::IsOwnName(std::string_view name, std::string_view mark) {
    if (name.size() != mark.size() + kSuffixLength || name.substr(0, mark.size()) != mark) return false;
    for (char c : name.substr(mark.size())) {
        if (c == '\0' || std::string_view(kSuffixChars).find(c) == std::string_view::npos) return false;
    }
    return true;
}

// A rollback copy: a head line; the lengths of the name and of the old
// content and a checksum of both, on a line each; then the name and the old
// content.
std::string TIniFile::RollbackBytes(std::string_view name, std::string_view old_content) {
    std::string body;
    body.reserve(name.size() + old_content.size());
    body += name;
    body += old_content;
    std::string bytes(kRollbackHead);
    bytes += std::to_string(name.size()) + '\n' + std::to_string(old_content.size()) + '\n';
    bytes += Hex(Checksum(body)) + '\n';
    bytes += body;
    return bytes;
}

TIniFile::Rollback TIniFile::ParseRollback(std::string_view bytes, std::string& name, std::string& old_content) {
    if (bytes.substr(0, kRollbackHead.size()) != kRollbackHead) return Rollback::kIncomplete;
    bytes.remove_prefix(kRollbackHead.size());
    std::uint64_t name_length = 0, content_length = 0, checksum = 0;
    if (!TakeNumber(bytes, name_length, 10, 19) || !TakeNumber(bytes, content_length, 10, 19) ||
        !TakeNumber(bytes, checksum, 16, 16))
        return Rollback::kIncomplete;
    if (bytes.size() < name_length || bytes.size() - name_length != content_length || Checksum(bytes) != checksum)
        return Rollback::kIncomplete;
    name = bytes.substr(0, name_length);
    old_content = bytes.substr(name_length);
    return Rollback::kWhole;
}

void TIniFile::EraseSection(const std::string& section) {
    // The name goes on as a zero-terminated string would
    // (docs/compatibility.md).
    const std::string_view name = std::string_view(section).substr(0, section.find('\0'));
    // Read as characters of the code page, or of UTF-8 where the name is
    // that: each reading in turn, the first that names a section is erased.
    ini::NameReadings readings = ini::ReadingsOf(name, *code_page_);
    const auto taken = readings.size() > 1 ? taken_readings_.find(name) : taken_readings_.end();
    if (taken != taken_readings_.end()) readings = readings.Only(taken->second);
    std::size_t erased_reading = kNoReading;
    if (!Erase(readings, erased_reading)) throw EIniFileException("Unable to write to " + FileName(), CallerAddress());
    if (readings.size() > 1 && erased_reading != kNoReading) taken_readings_.emplace(name, erased_reading);
}

void TIniFile::UpdateFile() {
    Forget();
    Begin();
    RemoveFinishedRollbacks();
    files_->Flush(target_);  // the outcome is not looked at: docs/compatibility.md
    lock_.reset();
}

// On first use: find the file the path names, wait for any other run on it
// to finish, put right what a killed run left beside it (a torn in-place
// write is rolled back) and remove its new files that never got in.
// Everything after runs while no other run works on the file.
bool TIniFile::Begin() {
    if (lock_) return true;
    if (target_.empty()) {
        target_ = files_->Resolve(FileName());
        random_.seed(files_->Seed());
    }
    // Tried once a run: a lock that could not be had is not waited for
    // again for every name.
    if (lock_refused_) return false;
    lock_refused_ = true;
    for (int waited = 0;;) {
        const FileStatus status = files_->Lock(target_, lock_);
        if (status == FileStatus::kDone) break;
        if (status != FileStatus::kBusy || waited >= kLockWaitMs) return false;
        waited += files_->Pause(kLockPauseMs);
    }
    store::FileFacts target;
    if (files_->Facts(target_, target) != FileStatus::kDone) target = {};
    for (const std::string& path : files_->Beside(target_, kRollbackMark)) {
        if (IsOwnName(std::string_view(path).substr(target_.size()), kRollbackMark)) Recover(path, target);
    }
    for (const std::string& path : files_->Beside(target_, kTempMark)) {
        if (IsOwnName(std::string_view(path).substr(target_.size()), kTempMark)) RemoveLeftover(path, target);
    }
    return true;
}

// Whether a file with one of the store's names is one the store wrote: a
// file of one link, owned by the user running the tool or by the target's
// owner (whom a run as root gives its files). Anyone who may create files
// in the directory can give a file such a name; no other is acted on.
bool TIniFile::IsOurs(const store::FileFacts& file, const store::FileFacts& target) const {
    return !file.shared && (file.owner_is_caller || (!target.owner.empty() && file.owner == target.owner));
}

void TIniFile::RemoveLeftover(const std::string& path, const store::FileFacts& target) {
    store::FileFacts facts;
    if (files_->Facts(path, facts) == FileStatus::kDone && IsOurs(facts, target))
        files_->Remove(path, facts.id);
}

// What an erase wrote over `old_content`, from the name its rollback copy
// holds: the form of the listed name that met the file.
std::string TIniFile::ErasedAsWritten(std::string_view old_content, std::string_view name,
                                      const ini::LeadBytes& leads) {
    return ini::WithoutRanges(old_content, ini::SectionIndex(old_content, leads).Ranges(name));
}

// A rollback copy outlived the run that wrote it: that run was killed, or
// it reported a failure it could not undo. If the file is the old content,
// the erase's result, or something in between (a torn write), the old
// content is put back (a state the killed run passed through, and what a
// reported failure promises) and the copy goes. If someone else changed the
// file since, both are kept: the copy under a name no run removes. A copy
// that is not private to one of ours is someone else's: never applied,
// never removed.
void TIniFile::Recover(const std::string& rollback_path, const store::FileFacts& target) {
    std::string bytes, name, old_content;
    store::FileFacts copy;
    if (files_->Read(rollback_path, bytes, copy) != FileStatus::kDone) return;
    if (!IsOurs(copy, target) || !copy.private_to_owner) return;
    if (ParseRollback(bytes, name, old_content) == Rollback::kIncomplete) {
        // Cut short while it was written, before the file was touched, or
        // emptied once the write was done.
        files_->Remove(rollback_path, copy.id);
        return;
    }
    std::string now;
    store::FileFacts facts;
    const FileStatus status = files_->Read(target_, now, facts);
    if (status == FileStatus::kFailed) return;  // the next run tries again
    if (status == FileStatus::kDone) {
        if (now == old_content) {
            files_->Remove(rollback_path, copy.id);
            return;
        }
        if (IsTornWrite(now, old_content, ErasedAsWritten(old_content, name, leads_))) {
            // Not over a change made since it was read: the next run tries again.
            if (files_->WriteInPlace(target_, {old_content}, &facts.version) == FileStatus::kDone)
                files_->Remove(rollback_path, copy.id);
            return;
        }
    }
    files_->Replace({rollback_path, copy.id, copy.held}, NewPath(kKeptMark), nullptr);
}

// Emptied copies whose removal failed are tried again before the next
// erase and on release.
void TIniFile::RemoveFinishedRollbacks() {
    std::vector<store::NewFile> copies;
    copies.swap(finished_rollbacks_);
    for (const store::NewFile& copy : copies) {
        if (!files_->Remove(copy.path, copy.id)) finished_rollbacks_.push_back(copy);
    }
}

void TIniFile::Forget() {
    cached_ = false;
    verified_ = false;
    index_.reset();
    std::string().swap(content_);
}

// Reads the file into the cache. True when it was read or does not exist
// (cached_ tells which).
bool TIniFile::Load() {
    store::FileFacts facts;
    const FileStatus status = files_->Read(target_, read_buffer_, facts);
    if (status == FileStatus::kDone && cached_ && read_buffer_ == content_) {
        // The same bytes as the cache (most often the file this store last
        // wrote): the same index.
        facts_ = std::move(facts);
        verified_ = true;
        return true;
    }
    Forget();
    if (status == FileStatus::kMissing) return true;
    if (status != FileStatus::kDone) {
        std::string().swap(read_buffer_);
        return false;
    }
    content_.swap(read_buffer_);
    facts_ = std::move(facts);
    cached_ = true;
    verified_ = true;
    index_ = std::make_unique<ini::SectionIndex>(content_, leads_);
    return true;
}

// Erases the sections the first of the name's readings names, in one write.
bool TIniFile::Erase(const ini::NameReadings& readings, std::size_t& erased_reading) {
    // Without the lock (Windows: no file can be made beside the target;
    // POSIX: its directory cannot be opened; or another run holds it past
    // all patience) the file is only looked at: a name it
    // does not bear needs no write and is no failure.
    const bool locked = Begin();
    if (locked) RemoveFinishedRollbacks();
    // A name the cached file does not bear needs no read while the file's
    // version is the one read. (A change that keeps size and time stamps is
    // not seen here; it is never overwritten either, see below.)
    if (cached_ && verified_) {
        const bool code_page_file = ini::IsCodePageText(content_);
        const bool may_bear = std::any_of(readings.begin(), readings.end(), [&](const ini::NameReading& reading) {
            const std::optional<std::string>& form = reading.In(code_page_file);
            return form && index_->MayBear(*form);
        });
        FileVersion now;
        if (!may_bear && files_->Version(target_, now) && now == facts_.version) return true;
    }
    // What is written must never be a stale copy: it comes from a read made
    // for this very erase.
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (!Load()) return false;
        if (!cached_) return true;  // no file, no section to remove
        const ini::Named named = ini::FirstNamed(*index_, ini::IsCodePageText(content_), readings);
        const std::vector<ini::ByteRange>& ranges = named.ranges;
        if (ranges.empty()) return true;
        erased_reading = named.reading;
        if (!locked || facts_.read_only) return false;

        const std::vector<std::string_view> kept = ini::KeptPieces(content_, ranges);
        Written written = facts_.shared ? Written::kCannotKeep : Replace(kept);
        if (written == Written::kDone) {
            // The file in place is the one just written: it becomes the
            // cache, with the index moved onto it rather than rebuilt. Its
            // version is not known, so the next name reads the file again,
            // and keeps this index if it finds the same bytes.
            ini::RemoveRanges(content_, ranges);
            index_->Rebase(content_, ranges);
            verified_ = false;
            return true;
        }
        // The copy names what was erased.
        if (written == Written::kCannotKeep) written = Overwrite(*named.form, kept);
        // Whatever happened, the file is no longer what the cache holds.
        Forget();
        if (written == Written::kDone) return true;
        if (written != Written::kChanged) return false;
    }
    return false;
}

std::string TIniFile::NewPath(const char* mark) {
    std::string suffix(kSuffixLength, 'x');
    for (char& c : suffix) c = kSuffixChars[random_() % (sizeof kSuffixChars - 1)];
    return target_ + mark + suffix;
}

// Writes a new file beside the target under a fresh name with that mark.
// On failure no such file is left.
FileStatus TIniFile::WriteNewFile(const char* mark, store::NewKind kind, const std::vector<std::string_view>& pieces,
                                  store::NewFile& made) {
    FileStatus status = FileStatus::kExists;
    for (int attempt = 0; status == FileStatus::kExists && attempt < kNameAttempts; ++attempt) {
        made = {NewPath(mark), {}, nullptr};
        status = files_->WriteNew(target_, kind, pieces, made);
    }
    if (status != FileStatus::kDone && made.id != store::FileId{}) files_->Remove(made.path, made.id);
    return status;
}

// True while the file is still the version read: another program's change
// since is not overwritten with a stale copy.
bool TIniFile::StillAsRead() {
    FileVersion now;
    return files_->Version(target_, now) && now == facts_.version;
}

// The erase as a new file that takes the old one's place. On failure the
// target is as it was and no new file is left.
TIniFile::Written TIniFile::Replace(const std::vector<std::string_view>& pieces) {
    store::NewFile temp;
    FileStatus status = WriteNewFile(kTempMark, store::NewKind::kReplacement, pieces, temp);
    if (status != FileStatus::kDone)
        return status == FileStatus::kCannotKeep ? Written::kCannotKeep : Written::kFailed;
    if (!StillAsRead()) {
        files_->Remove(temp.path, temp.id);
        return Written::kChanged;
    }
    status = files_->Replace(temp, target_, &facts_.version);
    if (status == FileStatus::kDone) return Written::kDone;
    if (status == FileStatus::kUnsynced) {
        // The file holds the erase, but it is not known to be on disk, and a
        // reported failure must mean that the erase did not happen: put the
        // bytes read back in its place.
        store::NewFile back;
        if (WriteNewFile(kTempMark, store::NewKind::kReplacement, {content_}, back) == FileStatus::kDone &&
            files_->Replace(back, target_, nullptr) == FileStatus::kFailed)
            files_->Remove(back.path, back.id);
        return Written::kFailed;
    }
    files_->Remove(temp.path, temp.id);
    return status == FileStatus::kChanged ? Written::kChanged : Written::kFailed;
}

// The erase written into the file itself, behind a durable rollback copy of
// the old content: a write that fails or is cut short by a kill or a power
// cut is put right from it, now or by the next run.
TIniFile::Written TIniFile::Overwrite(const std::string& name, const std::vector<std::string_view>& pieces) {
    store::NewFile copy;
    if (WriteNewFile(kRollbackMark, store::NewKind::kPrivateCopy, {RollbackBytes(name, content_)}, copy) !=
        FileStatus::kDone)
        return Written::kFailed;

    // Empties the copy durably, then removes it. True once it can no longer
    // come back whole.
    auto finish = [&] {
        store::FileFacts facts;
        const bool emptied = files_->Facts(copy.path, facts) == FileStatus::kDone &&
                             facts.id == copy.id &&
                             files_->WriteInPlace(copy.path, {}, &facts.version) == FileStatus::kDone;
        const bool removed = files_->Remove(copy.path, copy.id);
        if (!removed) finished_rollbacks_.push_back(copy);
        return emptied || (removed && files_->SyncDirectory(copy.path));
    };

    // The copy's name must be on disk before the file is touched.
    if (!files_->SyncDirectory(copy.path)) {
        files_->Remove(copy.path, copy.id);
        return Written::kFailed;
    }
    if (!StillAsRead()) {
        finish();
        return Written::kChanged;
    }
    // The write itself checks once more that it opened the version read.
    const FileStatus status = files_->WriteInPlace(target_, pieces, &facts_.version);
    if (status == FileStatus::kChanged || status == FileStatus::kUntouched) {
        finish();
        return status == FileStatus::kChanged ? Written::kChanged : Written::kFailed;
    }
    if (status == FileStatus::kDone && finish()) return Written::kDone;
    // The file may be torn, or holds the erase while its copy could still
    // come back whole: put the old content back. If that fails, or the file
    // is neither, the copy stays and the next run sees to it.
    std::string written;
    for (std::string_view piece : pieces) written += piece;
    if (PutBack(written)) finish();
    return Written::kFailed;
}

// Puts the bytes read back over what an in-place write of `written` left,
// unless the file holds something else: another program's change, which is
// never overwritten. True when the file is the bytes read.
bool TIniFile::PutBack(std::string_view written) {
    std::string now;
    store::FileFacts facts;
    if (files_->Read(target_, now, facts) != FileStatus::kDone) return false;
    if (now == content_) return true;
    return IsTornWrite(now, content_, written) &&
           files_->WriteInPlace(target_, {content_}, &facts.version) == FileStatus::kDone;
}

}  // namespace vantorel
