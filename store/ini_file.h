// The INI store bound to one file: our own editor over the file's bytes.
// Each erase writes a new file that takes the old one's place in one step;
// where that would lose something (other links to the file, an owner, ACL
// or attribute a new file cannot be given) it writes the file in place
// behind a rollback copy instead. It reaches the disk only through
// StoreFiles; the protocol is drawn at the head of ini_file.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/code_page.h"
#include "store/ini_edit.h"
#include "store/store_files.h"
#include "tool/platform_api.h"

namespace vantorel {

class TIniFile final : public TCustomIniFile {
public:
    // `code_page`: the ANSI code page that a file without a byte-order mark
    // is in, and a listed name that is not read as UTF-8.
    TIniFile(std::string file_name, std::unique_ptr<store::StoreFiles> files,
             std::shared_ptr<const ini::CodePage> code_page = std::make_shared<ini::Windows1252>());
    ~TIniFile() override;

    void EraseSection(const std::string& section) override;
    void UpdateFile() override;

    // The store's own files beside the target are named <target><mark><six
    // of [a-z0-9]>: new files on their way in (followed by '-' and, in 16
    // hex digits each, the checksums of the bytes written and of the bytes
    // they replace, which tell the next run what the file under that name
    // is),
    // rollback copies of in-place writes, and rollback copies kept because
    // their file changed otherwise. Beside them stays the lock file.
    static constexpr char kOwnMark[] = ".vantorel-";
    static constexpr char kTempMark[] = ".vantorel-tmp-";
    static constexpr char kRollbackMark[] = ".vantorel-rollback-";
    static constexpr char kKeptMark[] = ".vantorel-kept-";
    static bool IsOwnName(std::string_view name_after_target, std::string_view mark);

    // A rollback copy: a head (the old content's length, the byte ranges
    // the erase removes, a checksum of all of it), then the old content.
    // What was written over the file is the old content without those
    // ranges. A copy that does not check out whole (cut short, zeroed) is
    // kIncomplete.
    static std::string RollbackHead(const std::vector<ini::ByteRange>& ranges, std::string_view old_content);
    static std::string RollbackBytes(const std::vector<ini::ByteRange>& ranges, std::string_view old_content);
    enum class Rollback { kWhole, kIncomplete };
    static Rollback ParseRollback(std::string_view bytes, std::vector<ini::ByteRange>& ranges,
                                  std::string& old_content);

private:
    enum class Written { kDone, kChanged, kCannotKeep, kFailed };

    bool Erase(const ini::NameReadings& readings, std::size_t& erased_reading);
    bool Begin();
    bool IsOurs(const store::FileFacts& file, const store::FileFacts& target) const;
    bool Recover(const std::string& rollback_path, const store::FileFacts& target);
    bool RecoverNewFile(const std::string& path, const store::FileFacts& target);
    void ThrowIfKept() const;
    bool Load();
    void Forget();
    Written Replace(const std::vector<std::string_view>& pieces);
    Written Overwrite(const std::vector<ini::ByteRange>& ranges, const std::vector<std::string_view>& pieces);
    bool StillAsRead();
    bool PutBack(std::string_view written);
    std::string NewPath(const char* mark);
    store::FileStatus WriteNewFile(const char* mark, store::NewKind kind, const std::vector<std::string_view>& pieces,
                                   store::NewFile& made);

    std::unique_ptr<store::StoreFiles> files_;
    std::shared_ptr<const ini::CodePage> code_page_;
    ini::LeadBytes leads_;
    // Names that can be read two ways, and the reading an erase took: a
    // repeated line is read the same way again, so one name never erases
    // sections under both readings in a run.
    std::map<std::string, std::size_t, std::less<>> taken_readings_;
    std::string target_;  // empty until the store first touches the file
    std::unique_ptr<store::Hold> lock_;
    bool lock_refused_ = false;
    // A rollback copy of ours that could not be applied (its file changed
    // otherwise since): every run reports it until someone looks at it.
    std::string kept_;
    std::mt19937_64 random_;

    // The file as last read, kept while its version stays the same, so that
    // names no section bears cost a version check rather than a read.
    bool cached_ = false;
    // The cache holds the bytes of the version in facts_, as one read found
    // them; after the store's own write it holds what was written, whose
    // version is not known until the next read.
    bool verified_ = false;
    std::string content_;
    std::string read_buffer_;  // what Load reads into: reused, not allocated per read
    store::FileFacts facts_;
    std::unique_ptr<ini::SectionIndex> index_;  // views content_
};

}  // namespace vantorel
