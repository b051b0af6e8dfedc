#include "store/ini_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tool/exceptions.h"

// How an erase reaches the file, and what a crash at any point leaves.
//
// A run takes turns with every other run, of either build and under any
// wine server: it holds a byte-range lock on <target>.vantorel-lock (an
// open-file-description lock on Linux; LockFileEx, which wine maps to a
// POSIX record lock) from its first name to its end. The lock file is made
// once, never through a link, and never removed. Everything below happens
// under the lock.
//
// Replacing (the usual way; tmp-* is named by the checksums of what it
// holds and of the bytes read, which it is to replace):
//
//   [read] --> [tmp written, synced] --version changed--> [tmp removed] --> read again
//                      |
//                      +--> [tmp exchanged with the file (Linux) or moved over it, directory synced] --> done
//                                   |           |
//                                   |           +--what came out is not the version read--> [exchanged back] --> read again
//                                   |
//                                   +--not known on disk--> [the bytes read put back] --> failure
//
// In place, behind a rollback copy (the file has a second link, or a new
// file could not be given what makes it the file it is; the Windows build
// under wine always):
//
//   [read] --> [copy written, synced; its name synced] --version changed--> [copy removed, directory synced] --> read again
//                             |
//                             +--> [file overwritten, cut, synced] --> [copy removed, directory synced] --> done
//                                          |
//                                          +--failed--> [old content written back] --> [copy removed] --> failure
//
//   The copy holds the old content and the byte ranges the erase removes,
//   so what was written is known without matching names again. No one but
//   its owner may read it (Windows under wine: no one may write it, and
//   the group may read it where the umask lets it), and its removal is
//   made durable before the file moves on, so a copy a power cut brings
//   back never meets a file that has moved on since.
//
// What the next run makes of what a crash left beside the file (only of
// files it can tell are its own: one link, reached by its own name, its
// user's; a copy private):
//
//   tmp-*, holding what its name says it holds,   never got in, or the version read taken out: removed
//     or the bytes read it was to replace
//   tmp-*, other bytes; the file is its new       an exchange took another program's file out and the run
//     content                                       stopped before it looked: theirs goes back
//   tmp-*, other bytes; the file is other         torn by a power cut before it got in: removed
//   rollback-*, incomplete                        cut short before the file was touched: removed
//   rollback-*, whole; the file is the old        the write was cut short or not yet made: old content
//     content, the erase's result, or torn          put back, copy removed (past the shorter length a
//     between the two                               torn file may show any bytes: stale blocks)
//   rollback-*, whole; the file is other          someone changed it since: the copy is kept as kept-*
//   kept-*                                        every run fails, naming it, until someone removes it
//
// The cache: between names the store keeps the file it last read, and
// trusts it while the file's version (identity, size, time stamps) stays
// the one that read found. After its own write it reads again. Before
// anything is written over the file, its change time is compared too.

namespace vantorel {

namespace {

constexpr char kSuffixChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;
constexpr std::size_t kChecksumDigits = 16;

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

constexpr std::string_view kRollbackHead = "vantorel rollback copy 2\n";

constexpr std::size_t kNoReading = static_cast<std::size_t>(-1);

// Whether `now` is what in-place writes of `written` over `old`, or of
// `old` back over that, leave when they stop at any point: the length lies
// between the two, each byte within the shorter of the two is the old one
// or the new one, and past it anything may show (a power cut can keep a
// grown file's length without its data: zeros, or whatever the disk held
// there before).
bool IsTornWrite(std::string_view now, std::string_view old, std::string_view written) {
    const std::size_t shorter = std::min(old.size(), written.size());
    if (now.size() < shorter || now.size() > std::max(old.size(), written.size())) return false;
    for (std::size_t i = 0; i < shorter; ++i) {
        if (now[i] != old[i] && now[i] != written[i]) return false;
    }
    return true;
}

// The eight bytes at `bytes` as one word, the first the lowest: on a
// little-endian machine a single load.
std::uint64_t LittleEndianWord(const char* bytes) {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, bytes, sizeof word);
    } else {
        for (int b = 0; b < 8; ++b) word |= std::uint64_t{static_cast<unsigned char>(bytes[b])} << (8 * b);
    }
    return word;
}

// A 64-bit checksum of the pieces' bytes one after another (where the
// pieces break makes no difference): tells a file whose bytes did not all
// reach the disk (a file system may keep a file's length without its
// data), and names what a new file holds. Eight bytes a step, each word
// mixed in by a multiplication, so that a large file costs little more
// than reading it.
std::uint64_t Checksum(const std::vector<std::string_view>& pieces) {
    constexpr std::uint64_t kPrime = 0x9e3779b97f4a7c15u;
    std::uint64_t hash = 0xcbf29ce484222325u, word = 0, length = 0;
    auto mix = [&](std::uint64_t value) {
        hash = (hash ^ value) * kPrime;
        hash ^= hash >> 29;
    };
    for (std::string_view piece : pieces) {
        std::size_t i = 0;
        for (; i < piece.size() && length % 8 != 0; ++i, ++length) {
            word |= std::uint64_t{static_cast<unsigned char>(piece[i])} << (8 * (length % 8));
            if (length % 8 == 7) {
                mix(word);
                word = 0;
            }
        }
        for (; i + 8 <= piece.size(); i += 8, length += 8) mix(LittleEndianWord(piece.data() + i));
        for (; i < piece.size(); ++i, ++length) {
            word |= std::uint64_t{static_cast<unsigned char>(piece[i])} << (8 * (length % 8));
            if (length % 8 == 7) {
                mix(word);
                word = 0;
            }
        }
    }
    mix(word);
    mix(length);
    return hash;
}

std::string Hex(std::uint64_t value) {
    std::string text(kChecksumDigits, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 15];
    return text;
}

unsigned Digit(char c) {
    return c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                  : 16u;
}

// Reads `digits` hex digits as a number (the whole text must be digits).
bool ParseHex(std::string_view text, std::uint64_t& number) {
    if (text.size() != kChecksumDigits) return false;
    number = 0;
    for (char c : text) {
        if (Digit(c) >= 16) return false;
        number = number << 4 | Digit(c);
    }
    return true;
}

// Takes one line of digits in `base` (at most `digits` of them).
bool TakeNumber(std::string_view& bytes, std::uint64_t& number, unsigned base, std::size_t digits) {
    const std::size_t line_end = bytes.find('\n');
    if (line_end == std::string_view::npos || line_end == 0 || line_end > digits) return false;
    number = 0;
    for (char c : bytes.substr(0, line_end)) {
        if (Digit(c) >= base) return false;
        number = number * base + Digit(c);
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
    const std::size_t length = mark.size() + kSuffixLength;
    const std::size_t tail = mark == kTempMark ? 1 + 2 * kChecksumDigits : 0;
    if (name.size() != length + tail || name.substr(0, mark.size()) != mark) return false;
    for (char c : name.substr(mark.size(), kSuffixLength)) {
        if (c == '\0' || std::string_view(kSuffixChars).find(c) == std::string_view::npos) return false;
    }
    std::uint64_t written = 0, replaced = 0;
    return tail == 0 || (name[length] == '-' && ParseHex(name.substr(length + 1, kChecksumDigits), written) &&
                         ParseHex(name.substr(length + 1 + kChecksumDigits), replaced));
}

// The head line; the old content's length, the number of ranges and a
// checksum of what follows, on a line each; each range's first and end
// offset on a line each; then the old content.
std::string TIniFile::RollbackHead(const std::vector<ini::ByteRange>& ranges, std::string_view old_content) {
    std::string listed;
    for (const ini::ByteRange& range : ranges) listed += std::to_string(range.begin) + '\n' + std::to_string(range.end) + '\n';
    std::string head(kRollbackHead);
    head += std::to_string(old_content.size()) + '\n' + std::to_string(ranges.size()) + '\n';
    head += Hex(Checksum({listed, old_content})) + '\n';
    return head + listed;
}

std::string TIniFile::RollbackBytes(const std::vector<ini::ByteRange>& ranges, std::string_view old_content) {
    return RollbackHead(ranges, old_content) + std::string(old_content);
}

TIniFile::Rollback TIniFile::ParseRollback(std::string_view bytes, std::vector<ini::ByteRange>& ranges,
                                           std::string& old_content) {
    if (bytes.substr(0, kRollbackHead.size()) != kRollbackHead) return Rollback::kIncomplete;
    bytes.remove_prefix(kRollbackHead.size());
    std::uint64_t content_length = 0, count = 0, checksum = 0;
    if (!TakeNumber(bytes, content_length, 10, 19) || !TakeNumber(bytes, count, 10, 19) ||
        !TakeNumber(bytes, checksum, 16, 16) || Checksum({bytes}) != checksum)
        return Rollback::kIncomplete;
    ranges.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t begin = 0, end = 0;
        if (!TakeNumber(bytes, begin, 10, 19) || !TakeNumber(bytes, end, 10, 19) || begin >= end ||
            end > content_length || (!ranges.empty() && begin < ranges.back().end))
            return Rollback::kIncomplete;
        ranges.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(end)});
    }
    if (bytes.size() != content_length) return Rollback::kIncomplete;
    old_content = bytes;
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
    const bool erased = Erase(readings, erased_reading);
    ThrowIfKept();
    if (!erased) throw EIniFileException("Unable to write to " + FileName(), CallerAddress());
    if (readings.size() > 1 && erased_reading != kNoReading) taken_readings_.emplace(name, erased_reading);
}

void TIniFile::UpdateFile() {
    Forget();
    Begin();
    files_->Flush(target_);  // the outcome is not looked at: docs/compatibility.md
    lock_.reset();
    ThrowIfKept();
}

// A kept copy means an earlier run did not finish cleanly, and someone
// should compare it with the file: no run passes over it in silence.
void TIniFile::ThrowIfKept() const {
    if (kept_.empty()) return;
    throw EIniFileException("Unable to write to " + FileName() + ": " + kept_ +
                                " holds its content from before an interrupted write, kept because the file "
                                "changed otherwise since; compare the two, then remove the copy",
                            CallerAddress());
}

// On first use: find the file the path names, wait for any other run on it
// to finish, and put right what a killed run left beside it (a torn
// in-place write is rolled back, a new file that never got in whole is
// removed, a file an exchange took out of the target's place goes back).
// Everything after runs while no other run works on the file. False when
// the lock could not be had, or a copy of ours is kept beside the file.
bool TIniFile::Begin() {
    if (lock_) return kept_.empty();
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
    bool removed = false;
    for (const std::string& path : files_->Beside(target_, kOwnMark)) {
        const std::string_view name = std::string_view(path).substr(target_.size());
        if (IsOwnName(name, kRollbackMark)) removed |= Recover(path, target);
        if (IsOwnName(name, kTempMark)) removed |= RecoverNewFile(path, target);
    }
    // A copy whose removal a power cut undid would come back whole while the
    // file moves on.
    if (removed) files_->SyncDirectory(target_);
    for (const std::string& path : files_->Beside(target_, kKeptMark)) {
        store::FileFacts facts;
        if (IsOwnName(std::string_view(path).substr(target_.size()), kKeptMark) &&
            files_->Facts(path, facts) == FileStatus::kDone && IsOurs(facts, target) && kept_.empty())
            kept_ = path;
    }
    return kept_.empty();
}

// Whether a file with one of the store's names is one the store wrote: a
// file of one link, reached by its own name rather than through a link,
// owned by the user running the tool or by the target's owner (whom a run
// as root gives its files). Anyone who may create files in the directory
// can give a file such a name; no other is acted on.
bool TIniFile::IsOurs(const store::FileFacts& file, const store::FileFacts& target) const {
    return !file.shared && !file.through_link &&
           (file.owner_is_caller || (!target.owner.empty() && file.owner == target.owner));
}

// A new file that outlived the run that wrote it. If it holds what its
// name says was written, it never got in (or came back out when another
// program's file was put back); if it holds what the name says it was to
// replace, an exchange took the version read out of the target's place and
// the run was stopped before it removed it: both removed. Otherwise an
// exchange took another program's file out under its name, and the run
// was stopped before it could look: if the target is still the run's new
// file, theirs goes back. Else it is a new file the power cut tore before
// it got in, or one taken out whose place another program's file has taken
// since, as their rename would have had it: removed. True when a file went.
bool TIniFile::RecoverNewFile(const std::string& path, const store::FileFacts& target) {
    std::string bytes;
    store::FileFacts facts;
    std::uint64_t written = 0, replaced = 0;
    const std::string_view sums = std::string_view(path).substr(path.size() - 2 * kChecksumDigits);
    if (!ParseHex(sums.substr(0, kChecksumDigits), written) || !ParseHex(sums.substr(kChecksumDigits), replaced) ||
        files_->Read(path, bytes, facts) != FileStatus::kDone || !IsOurs(facts, target))
        return false;
    const std::uint64_t held = Checksum({bytes});
    if (held != written && held != replaced) {
        std::string now;
        store::FileFacts in_place;
        if (files_->Read(target_, now, in_place) != FileStatus::kDone) return false;
        if (Checksum({now}) == written) {
            const FileStatus status = files_->Replace({path, facts.id, facts.held}, target_, &in_place.version);
            return status == FileStatus::kDone || status == FileStatus::kUnsynced;
        }
    }
    return files_->Remove(path, facts.id);
}

// A rollback copy outlived the run that wrote it: that run was killed, or
// it reported a failure it could not undo. If the file is the old content,
// what the erase wrote (the old content without the copy's ranges), or
// something in between (a torn write), the old content is put back (a
// state the killed run passed through, and what a reported failure
// promises) and the copy goes. If someone else changed the file since,
// both are kept: the copy under a name no run removes, which every run
// reports. A copy that is not private to one of ours is someone else's:
// never applied, never removed. True when the copy went.
bool TIniFile::Recover(const std::string& rollback_path, const store::FileFacts& target) {
    std::string bytes, old_content;
    std::vector<ini::ByteRange> ranges;
    store::FileFacts copy;
    if (files_->Read(rollback_path, bytes, copy) != FileStatus::kDone) return false;
    if (!IsOurs(copy, target) || !copy.private_to_owner) return false;
    // Cut short while it was written, before the file was touched.
    if (ParseRollback(bytes, ranges, old_content) == Rollback::kIncomplete) return files_->Remove(rollback_path, copy.id);
    std::string now;
    store::FileFacts facts;
    const FileStatus status = files_->Read(target_, now, facts);
    if (status == FileStatus::kFailed) return false;  // the next run tries again
    if (status == FileStatus::kDone) {
        if (now == old_content) return files_->Remove(rollback_path, copy.id);
        if (IsTornWrite(now, old_content, ini::WithoutRanges(old_content, ranges))) {
            // Not over a change made since it was read: the next run tries again.
            return files_->WriteInPlace(target_, {old_content}, &facts.version) == FileStatus::kDone &&
                   files_->Remove(rollback_path, copy.id);
        }
    }
    const std::string kept = NewPath(kKeptMark);
    store::FileFacts taken;
    const bool moved = files_->Facts(kept, taken) == FileStatus::kMissing &&
                       files_->Replace({rollback_path, copy.id, copy.held}, kept, nullptr) != FileStatus::kFailed;
    kept_ = moved ? kept : rollback_path;
    return false;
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
    // POSIX: no lock file can be opened there; or another run holds it past
    // all patience) the file is only looked at: a name it does not bear
    // needs no write and is no failure.
    const bool locked = Begin();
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
        if (written == Written::kCannotKeep) written = Overwrite(ranges, kept);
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
// A new file's name also tells what it holds, and what it is to replace (the
// bytes read). On failure no such file is left.
FileStatus TIniFile::WriteNewFile(const char* mark, store::NewKind kind, const std::vector<std::string_view>& pieces,
                                  store::NewFile& made) {
    std::string tail;
    if (mark == std::string_view(kTempMark)) {
        tail += '-';
        tail += Hex(Checksum(pieces));
        tail += Hex(Checksum({content_}));
    }
    FileStatus status = FileStatus::kExists;
    for (int attempt = 0; status == FileStatus::kExists && attempt < kNameAttempts; ++attempt) {
        made = {NewPath(mark), {}, nullptr};
        made.path += tail;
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
// the old content and the ranges removed from it: a write that fails or is
// cut short by a kill or a power cut is put right from it, now or by the
// next run.
TIniFile::Written TIniFile::Overwrite(const std::vector<ini::ByteRange>& ranges,
                                      const std::vector<std::string_view>& pieces) {
    store::NewFile copy;
    const std::string head = RollbackHead(ranges, content_);
    if (WriteNewFile(kRollbackMark, store::NewKind::kPrivateCopy, {head, content_}, copy) != FileStatus::kDone)
        return Written::kFailed;

    // Removes the copy for good: once its removal is on disk it cannot come
    // back whole after a power cut, when the file may have moved on.
    auto finish = [&] { return files_->Remove(copy.path, copy.id) && files_->SyncDirectory(copy.path); };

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
