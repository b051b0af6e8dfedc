#include "text_win32.h"

#include <windows.h>

#include "system.h"

namespace vantorel::sys {

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

bool Narrow(std::wstring_view wide, unsigned code_page, unsigned long flags, std::string& out, int* lacking) {
    const int length = WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, lacking);
    if (length <= 0) return false;
    out.assign(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), out.data(), length, nullptr,
                        nullptr);
    return true;
}

std::string Utf8(std::wstring_view wide) {
    std::string utf8;
    if (!wide.empty()) Narrow(wide, CP_UTF8, 0, utf8);
    return utf8;
}

namespace {

// A full path the system can take as it is once prefixed: drive-absolute or
// UNC, backslashes only, no "." or ".." part. Such a path is never passed
// through GetFullPathNameW, which would drop a name's trailing dots and
// spaces and so name another file.
bool IsPlainFullPath(std::wstring_view path) {
    const bool drive = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
    const bool unc = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.';
    if (!drive && !unc) return false;
    if (path.find(L'/') != std::wstring_view::npos) return false;
    for (std::size_t at = path.find(L'.'); at != std::wstring_view::npos; at = path.find(L'.', at + 1)) {
        const bool starts = at > 0 && path[at - 1] == L'\\';
        std::size_t end = at;
        while (end < path.size() && path[end] == L'.') ++end;
        const bool ends = end == path.size() || path[end] == L'\\';
        if (starts && ends && end - at <= 2) return false;
    }
    return true;
}

}  // namespace

std::wstring LongPath(const std::string& utf8_path) {
    std::wstring path = Wide(utf8_path);
    // Already in the system's own form (\\?\..., \\.\...): as it is.
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path;
    if (!IsPlainFullPath(path)) {
        std::wstring full(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
            if (length == 0) return path;
            if (length < full.size()) {
                full.resize(length);
                break;
            }
            full.resize(length + 1);
        }
        path = full;
    }
    if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
    if (path.size() >= 2 && path[1] == L':') return L"\\\\?\\" + path;
    return path;
}

std::string WithoutLongPrefix(std::string utf8_path) {
    // Only where what is left is a full path by itself (a drive or a
    // share); a volume GUID path keeps its prefix.
    if (utf8_path.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + utf8_path.substr(8);
    if (utf8_path.rfind("\\\\?\\", 0) == 0 && utf8_path.size() >= 7 && utf8_path[5] == ':' && utf8_path[6] == '\\')
        return utf8_path.substr(4);
    return utf8_path;
}

std::string ToAnsi(std::string_view utf8) {
    // A system whose ANSI code page is UTF-8 takes the text as it is (and
    // refuses the no-best-fit flag).
    if (GetACP() == CP_UTF8) return std::string(utf8);
    const std::wstring wide = Wide(utf8);
    if (wide.empty()) return {};
    std::string ansi;
    return Narrow(wide, CP_ACP, WC_NO_BEST_FIT_CHARS, ansi) ? ansi : std::string(utf8);
}

std::string CodePageForm(std::string_view utf8) {
    // Only a code page of one byte a character: in a double-byte one a
    // character's second byte may be an ASCII letter (matched whatever its
    // case) or a bracket, and name another section. A UTF-8 code page is
    // the name itself.
    CPINFO info;
    if (GetACP() == CP_UTF8 || !GetCPInfo(CP_ACP, &info) || info.MaxCharSize != 1) return {};
    const std::wstring wide = Wide(utf8);
    bool ascii = true;
    for (wchar_t c : wide) ascii = ascii && c < 0x80;
    if (ascii) return {};
    int lacking = FALSE;
    std::string ansi;
    if (!Narrow(wide, CP_ACP, WC_NO_BEST_FIT_CHARS, ansi, &lacking) || lacking)
        return {};  // invalid UTF-8 shows as U+FFFD, which no code page has
    return ansi;
}

}  // namespace vantorel::sys
