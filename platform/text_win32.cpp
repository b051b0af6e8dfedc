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

namespace {

// A code page through the system's own tables: its lead bytes as
// IsDBCSLeadByteEx gives them, conversions that refuse what is not text in
// it and never fall back on a look-alike.
class WindowsCodePage final : public ini::CodePage {
public:
    explicit WindowsCodePage(unsigned number) : number_(number) {}

    unsigned Number() const override { return number_; }

    ini::LeadBytes Leads() const override {
        ini::LeadBytes leads;
        for (unsigned byte = 0x80; byte < 0x100; ++byte) {
            if (number_ != CP_UTF8 && IsDBCSLeadByteEx(number_, static_cast<BYTE>(byte))) leads.set(byte);
        }
        return leads;
    }

    bool ToUtf8(std::string_view bytes, std::string& utf8) const override {
        std::wstring wide;
        if (!Widen(number_, bytes, wide)) return false;
        utf8 = Utf8(wide);
        return true;
    }

    bool FromUtf8(std::string_view utf8, std::string& bytes) const override {
        std::wstring wide;
        if (!Widen(CP_UTF8, utf8, wide)) return false;
        bytes.clear();
        if (wide.empty()) return true;
        // A UTF-8 code page refuses the no-best-fit flag; it has every character.
        if (number_ == CP_UTF8) return Narrow(wide, CP_UTF8, 0, bytes);
        int lacking = FALSE;
        return Narrow(wide, number_, WC_NO_BEST_FIT_CHARS, bytes, &lacking) && !lacking;
    }

private:
    // Text in `code_page` as UTF-16; false where it is not valid there.
    static bool Widen(unsigned code_page, std::string_view bytes, std::wstring& wide) {
        wide.clear();
        if (bytes.empty()) return true;
        const int size = static_cast<int>(bytes.size());
        const int length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
        if (length <= 0) return false;
        wide.assign(static_cast<std::size_t>(length), L'\0');
        return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length) ==
               length;
    }

    const unsigned number_;
};

}  // namespace

unsigned AnsiCodePage() { return GetACP(); }

std::unique_ptr<ini::CodePage> NewCodePage(unsigned number) {
    CPINFO info;
    if (number != CP_UTF8 && (!GetCPInfo(number, &info) || info.MaxCharSize > 2)) return nullptr;
    return std::make_unique<WindowsCodePage>(number);
}

}  // namespace vantorel::sys
