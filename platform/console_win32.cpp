#include <windows.h>

#include "system.h"

namespace vantorel::sys {

namespace {

// Console output is best effort: a handle that cannot take it must not
// change what the run does.
void WriteAll(DWORD which, std::string_view bytes) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
        bytes.remove_prefix(written);
    }
}

}  // namespace

void WriteStdout(std::string_view bytes) { WriteAll(STD_OUTPUT_HANDLE, bytes); }
void WriteStderr(std::string_view bytes) { WriteAll(STD_ERROR_HANDLE, bytes); }

bool StdoutIsCharacterDevice() {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) == FILE_TYPE_CHAR;
}

std::string ToOem(std::string text) {
    std::string oem(text.size() + 1, '\0');
    if (!CharToOemA(text.c_str(), oem.data())) return text;
    oem.resize(text.size());  // the conversion is byte for byte
    return oem;
}

}  // namespace vantorel::sys
