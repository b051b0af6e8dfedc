#include "store/ini_file.h"

#include "tool/exceptions.h"

namespace vantorel {

namespace {

constexpr char kSuffixChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;

// How often an erase reads the file again when another program changed it
// between the read and the replacement.
constexpr int kReadAttempts = 5;
// How many taken names a new file may meet before the write gives up.
constexpr int kNameAttempts = 100;

}  // namespace

using store::FileStatus;
using store::FileVersion;

TIniFile::TIniFile(std::string file_name, std::unique_ptr<store::StoreFiles> files)
    : TCustomIniFile(std::move(file_name)), files_(std::move(files)) {}

TIniFile::~TIniFile() = default;

bool TIniFile::IsOwnTempName(std::string_view name) {
    const std::string_view mark = kTempMark;
    if (name.size() != mark.size() + kSuffixLength || name.substr(0, mark.size()) != mark) return false;
    for (char c : name.substr(mark.size())) {
        if (c == '\0' || std::string_view(kSuffixChars).find(c) == std::string_view::npos) return false;
    }
    return true;
}

void TIniFile::EraseSection(const std::string& section) {
    // The name goes on as a zero-terminated string would.
    const std::string name = section.substr(0, section.find('\0'));
    if (!Erase(name)) throw EIniFileException("Unable to write to " + FileName(), CallerAddress());
}

void TIniFile::UpdateFile() {
    Forget();
    Begin();
    files_->Flush(target_);  // the outcome is not looked at
}

// On first use: find the file the path names, and remove the temporary
// files that a killed run left beside it.
void TIniFile::Begin() {
    if (!target_.empty()) return;
    target_ = files_->Resolve(FileName());
    random_.seed(files_->Seed());
    for (const std::string& path : files_->Beside(target_, kTempMark)) {
        if (IsOwnTempName(std::string_view(path).substr(target_.size()))) files_->Remove(path);
    }
}

void TIniFile::Forget() {
    cached_ = false;
    index_.reset();
    std::string().swap(content_);
}

// Reads the file into the cache. True when it was read or does not exist
// (cached_ tells which).
bool TIniFile::Load() {
    Forget();
    switch (files_->Read(target_, content_, facts_)) {
        case FileStatus::kDone:
            cached_ = true;
            index_ = std::make_unique<ini::SectionIndex>(content_);
            return true;
        case FileStatus::kMissing:
            return true;
        default:
            Forget();
            return false;
    }
}

bool TIniFile::Erase(const std::string& name) {
    Begin();
    if (cached_) {
        FileVersion now;
        if (files_->Version(target_, now) && now == facts_.version && index_->Ranges(name).empty())
            return true;
    }
    // Time stamps are coarse: a same-size rewrite within one tick of our
    // read leaves the version as it was. That may cost a lookup, but it must
    // never let a stale copy be written back, so what is written comes from
    // a read made for this very erase.
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (!Load()) return false;
        if (!cached_) return true;  // no file, no section to remove
        const std::vector<ini::ByteRange> ranges = index_->Ranges(name);
        if (ranges.empty()) return true;
        if (facts_.read_only) return false;

        std::vector<std::string_view> kept;
        std::size_t from = 0;
        for (const ini::ByteRange& range : ranges) {
            kept.push_back(std::string_view(content_).substr(from, range.begin - from));
            from = range.end;
        }
        kept.push_back(std::string_view(content_).substr(from));

        const Written written = Write(kept);
        // Whatever happened, the file is no longer what the cache holds.
        Forget();
        if (written == Written::kDone) return true;
        if (written == Written::kFailed) return false;
    }
    return false;
}

std::string TIniFile::NewTempPath() {
    std::string suffix(kSuffixLength, 'x');
    for (char& c : suffix) c = kSuffixChars[random_() % (sizeof kSuffixChars - 1)];
    return target_ + kTempMark + suffix;
}

TIniFile::Written TIniFile::Write(const std::vector<std::string_view>& pieces) {
    if (!WriteAndReplace(pieces, true)) return version_changed_ ? Written::kChanged : Written::kFailed;
    if (files_->SyncReplacement(target_)) return Written::kDone;
    // The file holds the erase, but it is not known to be on disk, and a
    // reported failure must mean that the erase did not happen: put the
    // bytes read back in its place.
    if (WriteAndReplace({content_}, false)) files_->SyncReplacement(target_);
    return Written::kFailed;
}

// Writes a new file beside the target and puts it in the target's place.
// With check_version, only while the target is still the version read. On
// failure the target is as it was and no new file is left.
bool TIniFile::WriteAndReplace(const std::vector<std::string_view>& pieces, bool check_version) {
    version_changed_ = false;
    std::string temp;
    FileStatus status = FileStatus::kExists;
    for (int attempt = 0; status == FileStatus::kExists && attempt < kNameAttempts; ++attempt) {
        temp = NewTempPath();
        status = files_->WriteNew(temp, target_, pieces);
    }
    if (status != FileStatus::kDone) {
        if (status == FileStatus::kFailed) files_->Remove(temp);
        return false;
    }
    // Another program may have changed the file since it was read: its
    // change is not overwritten with a stale copy.
    if (check_version) {
        FileVersion now;
        if (!files_->Version(target_, now) || now != facts_.version) {
            files_->Remove(temp);
            version_changed_ = true;
            return false;
        }
    }
    if (!files_->Replace(temp, target_)) {
        files_->Remove(temp);
        return false;
    }
    return true;
}

}  // namespace vantorel
