// The platform's own operations, one source file per concern and platform
// (*_posix.cpp, *_win32.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/code_page.h"
#include "store/store_files.h"
#include "tool/platform_api.h"

namespace vantorel::sys {

// process_*.cpp
void PrepareProcess();               // before anything else runs
std::uintptr_t ImageBase();
[[noreturn]] void ExitWithStatus(int status);

// paths_*.cpp
std::string ExecutablePath();
std::string DirectoryPart(const std::string& path);
bool FileExists(const std::string& path);

// console_*.cpp
void WriteStdout(std::string_view bytes);
void WriteStderr(std::string_view bytes);
bool StdoutIsCharacterDevice();
std::string ToOem(std::string text);

// text_*.cpp
// The ANSI code page a file without a byte-order mark is in: the system's on
// Windows; on Linux the one wine gives a Windows program in the user's
// locale, so that both builds read the file alike.
unsigned AnsiCodePage();
// That code page, or any other by number, from the system's tables; null
// where the system has no such code page.
std::unique_ptr<ini::CodePage> NewCodePage(unsigned number);

// input_file_*.cpp
std::unique_ptr<InputFile> NewInputFile();

// store_files_*.cpp
struct StoreFilesOptions {
    // Under wine the Windows build writes in place, since it cannot see
    // what a new file would have to keep; tests of the replacing way set
    // this. Nothing a user can reach sets it.
    bool replace_under_wine = false;
};
std::unique_ptr<store::StoreFiles> NewStoreFiles(StoreFilesOptions options = {});

}  // namespace vantorel::sys
