#include <windows.h>

#include "system.h"
#include "text_win32.h"

namespace vantorel::sys {

namespace {

// Console output is best effort: a handle that cannot take it must not
// change what the run does.
void WriteAll(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
        bytes.remove_prefix(written);
    }
}

}  // namespace

// What the run writes to standard output is UTF-8 (its paths; the rest is
// ASCII). A console gets it as wide text, readable whatever its code page;
// a file or a pipe gets it in the ANSI code page, as it always has.
void WriteStdout(std::string_view bytes) {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring text = Wide(bytes);
        DWORD written = 0;
        if (WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
    }
    WriteAll(handle, ToAnsi(bytes));
}

// The failure report, already in the OEM code page.
void WriteStderr(std::string_view bytes) {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) WriteAll(handle, bytes);
}

bool StdoutIsCharacterDevice() {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) == FILE_TYPE_CHAR;
}

// The report, UTF-8 like every text of the run, in the console's OEM code
// page: CharToOemA's conversion, taken from the wide text so that a path
// outside the ANSI code page is not lost on the way.
std::string ToOem(std::string text) {
    const std::wstring wide = Wide(text);
    std::string oem;
    return !wide.empty() && Narrow(wide, CP_OEMCP, 0, oem) ? oem : text;
}

}  // namespace vantorel::sys
