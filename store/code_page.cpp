#include "store/code_page.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace vantorel::ini {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The characters Windows-1252 has at 0x80 to 0x9F; the rest of its upper
// half is Latin-1. Its five unassigned bytes stand for the control
// characters of the same numbers, as Windows maps them.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | point >> 6);
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | point >> 12);
        out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

bool IsAscii(std::string_view bytes) {
    return std::none_of(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; });
}

// The code-page reading: the bytes themselves in a file in the code page,
// their characters in a Unicode file (none where they are not text there).
NameReading AsCodePage(std::string_view bytes, const CodePage& code_page) {
    NameReading reading{std::string(bytes), std::string(), false};
    if (!code_page.ToUtf8(bytes, *reading.unicode)) reading.unicode.reset();
    return reading;
}

// The UTF-8 reading: the text itself in a Unicode file, and in a file in the
// code page its exact form there, checked by converting it back.
NameReading AsUtf8(std::string_view utf8, const CodePage& code_page) {
    NameReading reading{std::string(), std::string(utf8), false};
    std::string back;
    if (!code_page.FromUtf8(utf8, *reading.code_page) || !code_page.ToUtf8(*reading.code_page, back) ||
        back != utf8)
        reading.code_page.reset();
    return reading;
}

}  // namespace

bool Windows1252::ToUtf8(std::string_view bytes, std::string& utf8) const {
    utf8.clear();
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        AppendUtf8(utf8, byte >= 0x80 && byte < 0xA0 ? kHigh1252[byte - 0x80] : byte);
    }
    return true;
}

bool Windows1252::FromUtf8(std::string_view utf8, std::string& bytes) const {
    std::u16string wide;
    if (!Utf8ToUtf16(utf8, wide)) return false;
    bytes.clear();
    for (char16_t unit : wide) {
        if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
            bytes += static_cast<char>(unit);
            continue;
        }
        const char16_t* found = std::find(std::begin(kHigh1252), std::end(kHigh1252), unit);
        if (found == std::end(kHigh1252)) return false;
        bytes += static_cast<char>(0x80 + (found - std::begin(kHigh1252)));
    }
    return true;
}

Named FirstNamed(const SectionIndex& index, bool code_page_file, const NameReadings& readings) {
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const std::optional<std::string>& form = readings[i].In(code_page_file);
        if (!form) continue;
        std::vector<ByteRange> ranges = index.Ranges(*form);
        if (!ranges.empty()) return {std::move(ranges), i};
    }
    return {};
}

bool Utf8CodePage::ToUtf8(std::string_view bytes, std::string& utf8) const {
    std::u16string wide;
    if (!Utf8ToUtf16(bytes, wide)) return false;
    utf8.assign(bytes);
    return true;
}

bool BareCodePage::ToUtf8(std::string_view bytes, std::string& utf8) const {
    if (!IsAscii(bytes)) return false;
    utf8.assign(bytes);
    return true;
}

bool IsUtf8(std::string_view bytes) {
    std::u16string wide;
    return !IsAscii(bytes) && Utf8ToUtf16(bytes, wide);
}

NameReadings ReadingsOf(std::string_view name, const CodePage& code_page) {
    NameReadings readings;
    if (name.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
        name.remove_prefix(kUtf8Mark.size());
        std::u16string wide;
        readings.Add(Utf8ToUtf16(name, wide) ? AsUtf8(name, code_page) : AsCodePage(name, code_page));
    } else if (IsAscii(name)) {
        readings.Add({std::string(name), std::nullopt, true});
    } else {
        NameReading as_bytes = AsCodePage(name, code_page);
        const bool text_in_code_page = as_bytes.unicode.has_value();
        readings.Add(std::move(as_bytes));
        if (IsUtf8(name)) {
            NameReading as_utf8 = AsUtf8(name, code_page);
            if (!text_in_code_page || as_utf8.code_page) readings.Add(std::move(as_utf8));
        }
    }
    return readings;
}

}  // namespace vantorel::ini
