// The INI store bound to one file: our own editor over the file's bytes,
// every change written to a new file that takes the old one's place in one
// step. It reaches the disk only through StoreFiles.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "store/ini_edit.h"
#include "store/store_files.h"
#include "tool/platform_api.h"

namespace vantorel {

class TIniFile final : public TCustomIniFile {
public:
    TIniFile(std::string file_name, std::unique_ptr<store::StoreFiles> files);
    ~TIniFile() override;

    void EraseSection(const std::string& section) override;
    void UpdateFile() override;

    // The store's own files beside the target are named
    // <target>.vantorel-tmp-<six of [a-z0-9]>.
    static constexpr char kTempMark[] = ".vantorel-tmp-";
    static bool IsOwnTempName(std::string_view name_after_target);

private:
    enum class Written { kDone, kChanged, kFailed };

    bool Erase(const std::string& name);
    void Begin();
    bool Load();
    void Forget();
    Written Write(const std::vector<std::string_view>& pieces);
    bool WriteAndReplace(const std::vector<std::string_view>& pieces, bool check_version);
    std::string NewTempPath();
    bool version_changed_ = false;  // why the last WriteAndReplace gave up

    std::unique_ptr<store::StoreFiles> files_;
    std::string target_;  // empty until the store first touches the file
    std::mt19937_64 random_;

    // The file as last read, kept while its version stays the same, so that
    // names no section bears cost a version check rather than a read.
    bool cached_ = false;
    std::string content_;
    store::FileFacts facts_;
    std::unique_ptr<ini::SectionIndex> index_;  // views content_
};

}  // namespace vantorel
