#include "app/system_platform.h"

#include "platform/system.h"
#include "store/ini_file.h"

namespace vantorel::sys {

namespace {

class SystemPlatform final : public Platform {
public:
    explicit SystemPlatform(StoreFilesOptions store_options) : store_options_(store_options) {
        const unsigned number = sys::AnsiCodePage();
        code_page_ = NewCodePage(number);
        // A code page the system cannot convert still has its lead bytes:
        // names then meet only files in it.
        if (!code_page_) code_page_ = std::make_shared<ini::BareCodePage>(number);
    }

    std::string ExecutablePath() override { return sys::ExecutablePath(); }
    std::string DirectoryPart(const std::string& path) override { return sys::DirectoryPart(path); }
    bool FileExists(const std::string& path) override { return sys::FileExists(path); }

    void WriteLine(std::string_view line) override {
        // Standard output is looked at on first use: a terminal gets every
        // line at once, anything else gets them at the end.
        if (!stdout_checked_) {
            stdout_is_device_ = StdoutIsCharacterDevice();
            stdout_checked_ = true;
        }
        pending_.append(line);
        pending_.append("\r\n");
        if (stdout_is_device_) FlushOutput();
    }
    void FlushOutput() override {
        if (pending_.empty()) return;
        WriteStdout(pending_);
        pending_.clear();
    }
    void WriteError(std::string_view bytes) override { WriteStderr(bytes); }
    std::string ToOem(std::string text) override { return sys::ToOem(std::move(text)); }

    std::uintptr_t ImageBase() override { return sys::ImageBase(); }
    unsigned AnsiCodePage() override { return code_page_->Number(); }
    std::unique_ptr<TCustomIniFile> BindIniFile(const std::string& path) override {
        return std::make_unique<TIniFile>(path, NewStoreFiles(store_options_), code_page_);
    }
    std::unique_ptr<InputFile> NewInputFile() override { return sys::NewInputFile(); }

private:
    const StoreFilesOptions store_options_;
    std::shared_ptr<const ini::CodePage> code_page_;
    bool stdout_checked_ = false;
    bool stdout_is_device_ = false;
    std::string pending_;
};

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform(StoreFilesOptions store_options) {
    return std::make_unique<SystemPlatform>(store_options);
}

}  // namespace vantorel::sys
