// The operations the tool takes from its platform. The run reaches the
// platform only through these, so tests can replace every one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantorel {

// The INI store, bound to one file by path. Destroying it frees it without
// flushing; the run flushes with UpdateFile() before it lets go.
class TCustomIniFile {
public:
    explicit TCustomIniFile(std::string file_name) : file_name_(std::move(file_name)) {}
    virtual ~TCustomIniFile() = default;
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    const std::string& FileName() const { return file_name_; }

    // Removes the section of that name, header and entries. The name is
    // handed on as a zero-terminated string, so it ends at a NUL byte.
    // Raises EIniFileException when the file cannot be written.
    virtual void EraseSection(const std::string& section) = 0;

    // Ends the run on the file: the store's housekeeping, then the
    // platform's flush on release, whose outcome is not looked at.
    virtual void UpdateFile() = 0;

private:
    std::string file_name_;
};

// A file read front to back.
class InputFile {
public:
    virtual ~InputFile() = default;
    // False when the file cannot be opened for reading.
    virtual bool Open(const std::string& path) = 0;
    // Bytes read into buffer; 0 at the end of the file, -1 on a read error.
    virtual long Read(char* buffer, std::size_t size) = 0;
    virtual void Close() = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Full path of the running executable.
    virtual std::string ExecutablePath() = 0;
    // The path cut after its last directory delimiter, the delimiter kept.
    virtual std::string DirectoryPart(const std::string& path) = 0;
    // True for an existing entry that is not a directory.
    virtual bool FileExists(const std::string& path) = 0;

    // Writes bytes and CR LF to standard output (at once to a terminal,
    // buffered otherwise).
    virtual void WriteLine(std::string_view line) = 0;
    // Writes out what standard output still holds in its buffer.
    virtual void FlushOutput() = 0;
    // Writes bytes to standard error as they are.
    virtual void WriteError(std::string_view bytes) = 0;
    // Converts text to the console's OEM character set.
    virtual std::string ToOem(std::string text) = 0;

    // Start of the executable's image in memory.
    virtual std::uintptr_t ImageBase() = 0;

    // The number of the ANSI code page the store reads names and files in
    // (1252, 932, ...).
    virtual unsigned AnsiCodePage() = 0;

    virtual std::unique_ptr<TCustomIniFile> BindIniFile(const std::string& path) = 0;
    virtual std::unique_ptr<InputFile> NewInputFile() = 0;
};

}  // namespace vantorel
