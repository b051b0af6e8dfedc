#include "store/ini_file.h"

#include <algorithm>

#include "tool/exceptions.h"

namespace vantorel {

namespace {

constexpr char kSuffixChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;

// How often an erase reads the file again when another program changed it
// between the read and the write.
constexpr int kReadAttempts = 5;
// How many taken names a new file may meet before the write gives up.
constexpr int kNameAttempts = 100;

constexpr std::string_view kRollbackHead = "vantorel rollback copy\n";

// Whether `now` is what in-place writes of `written` over `old`, or of
// `old` back over that, leave when they stop at any point: each byte is the
// old one or the new one, and the length lies between the two.
bool IsTornWrite(std::string_view now, std::string_view old, std::string_view written) {
    if (now.size() < std::min(old.size(), written.size()) || now.size() > std::max(old.size(), written.size()))
        return false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const bool as_old = i < old.size() && now[i] == old[i];
        const bool as_written = i < written.size() && now[i] == written[i];
        if (!as_old && !as_written) return false;
    }
    return true;
}

}  // namespace

using store::FileStatus;
using store::FileVersion;

TIniFile::TIniFile(std::string file_name, std::unique_ptr<store::StoreFiles> files)
    : TCustomIniFile(std::move(file_name)), files_(std::move(files)) {}

TIniFile::~TIniFile() {
    if (locked_) files_->Unlock();
}

bool TIniFile::IsOwnName(std::string_view name, std::string_view mark) {
    if (name.size() != mark.size() + kSuffixLength || name.substr(0, mark.size()) != mark) return false;
    for (char c : name.substr(mark.size())) {
        if (c == '\0' || std::string_view(kSuffixChars).find(c) == std::string_view::npos) return false;
    }
    return true;
}

// A rollback copy: a head line, the lengths of the name and of the old
// content on a line each, then the name and the old content. The lengths
// tell a copy cut short by a kill, whose file was not yet touched.
std::string TIniFile::RollbackBytes(std::string_view name, std::string_view old_content) {
    std::string bytes(kRollbackHead);
    bytes += std::to_string(name.size()) + '\n' + std::to_string(old_content.size()) + '\n';
    bytes += name;
    bytes += old_content;
    return bytes;
}

namespace {

bool TakeNumber(std::string_view& bytes, std::size_t& number) {
    const std::size_t line_end = bytes.find('\n');
    if (line_end == std::string_view::npos || line_end == 0 || line_end > 19) return false;
    number = 0;
    for (char c : bytes.substr(0, line_end)) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<std::size_t>(c - '0');
    }
    bytes.remove_prefix(line_end + 1);
    return true;
}

}  // namespace

TIniFile::Rollback TIniFile::ParseRollback(std::string_view bytes, std::string& name, std::string& old_content) {
    // Cut short within its head line, even before its first byte.
    if (bytes.size() < kRollbackHead.size() && kRollbackHead.substr(0, bytes.size()) == bytes)
        return Rollback::kIncomplete;
    if (bytes.substr(0, kRollbackHead.size()) != kRollbackHead) return Rollback::kForeign;
    bytes.remove_prefix(kRollbackHead.size());
    std::size_t name_length = 0, content_length = 0;
    if (!TakeNumber(bytes, name_length) || !TakeNumber(bytes, content_length)) return Rollback::kIncomplete;
    if (bytes.size() < name_length || bytes.size() - name_length < content_length) return Rollback::kIncomplete;
    if (bytes.size() - name_length > content_length) return Rollback::kForeign;
    name = bytes.substr(0, name_length);
    old_content = bytes.substr(name_length);
    return Rollback::kWhole;
}

void TIniFile::EraseSection(const std::string& section) {
    // The name goes on as a zero-terminated string would.
    const std::string name = section.substr(0, section.find('\0'));
    if (!Erase(name)) throw EIniFileException("Unable to write to " + FileName(), CallerAddress());
}

void TIniFile::UpdateFile() {
    Forget();
    Begin();
    RemoveFinishedRollbacks();
    files_->Flush(target_);  // the outcome is not looked at
    if (locked_) files_->Unlock();
    locked_ = false;
}

// On first use: find the file the path names, wait for any other run on it
// to finish, put right what a killed run left beside it (a torn in-place
// write is rolled back) and remove its new files that never got in.
// Everything after runs while no other run works on the file.
bool TIniFile::Begin() {
    if (locked_) return true;
    if (target_.empty()) {
        target_ = files_->Resolve(FileName());
        random_.seed(files_->Seed());
    }
    if (!files_->Lock(target_)) return false;
    locked_ = true;
    for (const std::string& path : files_->Beside(target_, kRollbackMark)) {
        if (IsOwnName(std::string_view(path).substr(target_.size()), kRollbackMark)) Recover(path);
    }
    for (const std::string& path : files_->Beside(target_, kTempMark)) {
        if (IsOwnName(std::string_view(path).substr(target_.size()), kTempMark)) files_->Remove(path);
    }
    return true;
}

// A rollback copy outlived the run that wrote it: that run was killed, or
// it reported a failure it could not undo. If the file is the old content,
// the erase's result, or something in between (a torn write), the old
// content is put back (a state the killed run passed through, and what a
// reported failure promises) and the copy goes. If someone else changed the
// file since, both are kept: the copy under a name no run removes.
void TIniFile::Recover(const std::string& rollback_path) {
    std::string bytes, name, old_content;
    store::FileFacts facts;
    if (files_->Read(rollback_path, bytes, facts) != FileStatus::kDone) return;
    std::string now;
    const FileStatus status = files_->Read(target_, now, facts);
    if (status == FileStatus::kFailed) return;  // the next run tries again
    const Rollback parsed = ParseRollback(bytes, name, old_content);
    if (parsed == Rollback::kIncomplete) {
        // Cut short while it was written: the file was not touched yet.
        files_->Remove(rollback_path);
        return;
    }
    if (status == FileStatus::kDone && parsed == Rollback::kWhole) {
        const std::string written = ini::EraseSection(old_content, name);
        if (now == old_content) {
            files_->Remove(rollback_path);
            return;
        }
        if (IsTornWrite(now, old_content, written)) {
            // Not over a change made since it was read: the next run tries again.
            if (files_->WriteInPlace(target_, {old_content}, &facts.version) == FileStatus::kDone)
                files_->Remove(rollback_path);
            return;
        }
    }
    const std::string kept = NewPath(kKeptMark);
    if (files_->Replace(rollback_path, kept, nullptr) == FileStatus::kDone) files_->SyncReplacement(kept);
}

// A rollback copy whose write is done or undone must not outlive the run: a
// later run could no longer tell it from a change by someone else. One that
// cannot be removed now is tried again before the next erase and on release.
void TIniFile::RemoveRollback(const std::string& path) {
    if (!files_->Remove(path)) finished_rollbacks_.push_back(path);
}

void TIniFile::RemoveFinishedRollbacks() {
    std::vector<std::string> paths;
    paths.swap(finished_rollbacks_);
    for (const std::string& path : paths) RemoveRollback(path);
}

void TIniFile::Forget() {
    cached_ = false;
    settled_ = false;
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
        facts_ = facts;
        settled_ = facts.settled;
        return true;
    }
    Forget();
    if (status == FileStatus::kMissing) return true;
    if (status != FileStatus::kDone) {
        std::string().swap(read_buffer_);
        return false;
    }
    content_.swap(read_buffer_);
    facts_ = facts;
    settled_ = facts.settled;
    cached_ = true;
    index_ = std::make_unique<ini::SectionIndex>(content_);
    return true;
}

bool TIniFile::Erase(const std::string& name) {
    if (!Begin()) return false;
    RemoveFinishedRollbacks();
    // A name the kept file does not bear needs no read while the file's
    // version holds. A change made within the tick of the version's time
    // stamps would leave it as it was, so that holds only for a version
    // that was already a tick old when it was read.
    if (cached_ && settled_) {
        FileVersion now;
        if (files_->Version(target_, now) && now == facts_.version && !index_->MayBear(name)) return true;
    }
    // What is written must never be a stale copy: it comes from a read made
    // for this very erase (a program can put a time stamp back, and a
    // version taken after our own write may already hold another
    // program's change).
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (!Load()) return false;
        if (!cached_) return true;  // no file, no section to remove
        const std::vector<ini::ByteRange> ranges = index_->Ranges(name);
        if (ranges.empty()) return true;
        if (facts_.read_only) return false;

        const std::vector<std::string_view> kept = ini::KeptPieces(content_, ranges);
        Written written = facts_.shared ? Written::kCannotKeep : Replace(kept);
        if (written == Written::kDone) {
            // The file in place is the one just written: it becomes the
            // cache, with the index moved onto it rather than rebuilt.
            // Written within its own tick, it is not settled: the next
            // erase reads the file again, and keeps this index if it finds
            // the same bytes.
            ini::RemoveRanges(content_, ranges);
            index_->Rebase(content_, ranges);
            settled_ = false;
            return true;
        }
        if (written == Written::kCannotKeep) written = Overwrite(name, kept);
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
FileStatus TIniFile::WriteNewFile(const char* mark, store::NewFile kind, const std::vector<std::string_view>& pieces,
                                  std::string& path) {
    FileStatus status = FileStatus::kExists;
    for (int attempt = 0; status == FileStatus::kExists && attempt < kNameAttempts; ++attempt) {
        path = NewPath(mark);
        status = files_->WriteNew(path, target_, kind, pieces);
    }
    if (status != FileStatus::kDone && status != FileStatus::kExists) files_->Remove(path);
    return status;
}

// True while the file is still the version read: another program's change
// since is not overwritten with a stale copy.
bool TIniFile::StillAsRead() {
    FileVersion now;
    return files_->Version(target_, now) && now == facts_.version;
}

// The erase as a new file that takes the old one's place.
TIniFile::Written TIniFile::Replace(const std::vector<std::string_view>& pieces) {
    const Written written = WriteAndReplace(pieces, true);
    if (written != Written::kDone) return written;
    if (files_->SyncReplacement(target_)) return Written::kDone;
    // The file holds the erase, but it is not known to be on disk, and a
    // reported failure must mean that the erase did not happen: put the
    // bytes read back in its place.
    if (WriteAndReplace({content_}, false) == Written::kDone) files_->SyncReplacement(target_);
    return Written::kFailed;
}

// Writes a new file beside the target and puts it in the target's place.
// With check_version, only while the target is still the version read. On
// failure the target is as it was and no new file is left.
TIniFile::Written TIniFile::WriteAndReplace(const std::vector<std::string_view>& pieces, bool check_version) {
    std::string temp;
    FileStatus status = WriteNewFile(kTempMark, store::NewFile::kReplacement, pieces, temp);
    if (status != FileStatus::kDone)
        return status == FileStatus::kCannotKeep ? Written::kCannotKeep : Written::kFailed;
    if (check_version && !StillAsRead()) {
        files_->Remove(temp);
        return Written::kChanged;
    }
    status = files_->Replace(temp, target_, check_version ? &facts_.version : nullptr);
    if (status != FileStatus::kDone) {
        files_->Remove(temp);
        return status == FileStatus::kChanged ? Written::kChanged : Written::kFailed;
    }
    return Written::kDone;
}

// The erase written into the file itself, behind a durable rollback copy of
// the old content: a write that fails or is cut short by a kill is put
// right from it, now or by the next run.
TIniFile::Written TIniFile::Overwrite(const std::string& name, const std::vector<std::string_view>& pieces) {
    std::string rollback;
    FileStatus status =
        WriteNewFile(kRollbackMark, store::NewFile::kPrivateCopy, {RollbackBytes(name, content_)}, rollback);
    if (status != FileStatus::kDone) return Written::kFailed;
    // The copy's name must be on disk before the file is touched.
    if (!files_->SyncDirectory(rollback)) {
        files_->Remove(rollback);
        return Written::kFailed;
    }
    if (!StillAsRead()) {
        files_->Remove(rollback);
        return Written::kChanged;
    }
    // The write itself checks once more that it opened the version read.
    status = files_->WriteInPlace(target_, pieces, &facts_.version);
    if (status == FileStatus::kDone || status == FileStatus::kChanged) {
        RemoveRollback(rollback);
        return status == FileStatus::kDone ? Written::kDone : Written::kChanged;
    }
    // The file may be torn: put the old content back. If even that fails,
    // the copy stays unless the file still reads as it was, and the next run
    // puts the old content back from it.
    if (files_->WriteInPlace(target_, {content_}, nullptr) == FileStatus::kDone || ReadsAsRead())
        RemoveRollback(rollback);
    return Written::kFailed;
}

// Whether the file's bytes are still those last read.
bool TIniFile::ReadsAsRead() {
    std::string now;
    store::FileFacts ignored;
    return files_->Read(target_, now, ignored) == FileStatus::kDone && now == content_;
}

}  // namespace vantorel
