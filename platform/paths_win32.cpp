#include <windows.h>

#include "system.h"
#include "text_win32.h"

namespace vantorel::sys {

// As the system names it, in UTF-8 (text_win32.h): any folder name, any
// length.
std::string ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return WithoutLongPrefix(Utf8(path));
        }
        path.resize(path.size() * 2);  // cut short: try a larger buffer
    }
}

// Paths are UTF-8 here, in which no byte of a character other than '\' or
// ':' is ever one of them: a plain scan finds the delimiters.
std::string DirectoryPart(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace vantorel::sys
