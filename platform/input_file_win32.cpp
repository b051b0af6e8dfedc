/*
 * Reads a file through a Windows handle behind InputFile, with paths passed through LongPath. Open
 * closes any earlier handle first, and the destructor closes whatever is left open.
 */
#include <windows.h>

#include "system.h"
#include "text_win32.h"

namespace vantorel::sys {

namespace {

class Win32InputFile final : public InputFile {
public:
    ~Win32InputFile() override { Close(); }

    bool Open(const std::string& path) override {
        Close();
        // Others may read the list meanwhile, but not write it.
        handle_ = CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        // Fails when the file is missing, since OPEN_EXISTING never creates one.
        return handle_ != INVALID_HANDLE_VALUE;
    }
    long Read(char* buffer, std::size_t size) override {
        DWORD got = 0;
        // Failure returns -1 and end of file 0, the same results as the POSIX reader.
        if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
        return static_cast<long>(got);
    }
    void Close() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<InputFile> NewInputFile() { return std::make_unique<Win32InputFile>(); }

}  // namespace vantorel::sys
