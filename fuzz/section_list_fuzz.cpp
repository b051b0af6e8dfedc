// Fuzzes the section list reader against a model of its line rules.
//
// The model: the list is the text before the first Ctrl-Z, cut at every LF;
// a final LF starts no further line; every CR is dropped (a CR before LF is
// the line break, any other CR is dropped from its name). A list that
// starts with a UTF-16 byte-order mark is its characters in UTF-8 first,
// decoded here in one piece (U+FFFD for what is not valid UTF-16).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/memory_input_file.h"
#include "tool/section_list.h"

namespace {

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string FromUtf16(const std::string& bytes, bool big_endian) {
    std::vector<std::uint32_t> units;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(big_endian ? a << 8 | b : b << 8 | a);
    }
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            AppendUtf8(text, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(text, 0xFFFD);
        } else {
            AppendUtf8(text, u);
        }
    }
    if (bytes.size() % 2 != 0) AppendUtf8(text, 0xFFFD);  // a character cut short
    return text;
}

std::vector<std::string> Model(std::string text) {
    // A UTF-16 list's names go on in UTF-8 behind a UTF-8 byte-order mark.
    std::string mark;
    if (text.rfind("\xFF\xFE", 0) == 0) text = FromUtf16(text, false), mark = "\xEF\xBB\xBF";
    else if (text.rfind("\xFE\xFF", 0) == 0) text = FromUtf16(text, true), mark = "\xEF\xBB\xBF";
    // A list that begins with a UTF-8 mark: its first name holds it as
    // bytes, every later one gets it.
    const bool utf8_marked = mark.empty() && text.rfind("\xEF\xBB\xBF", 0) == 0;
    text = text.substr(0, text.find('\x1A'));
    std::vector<std::string> names;
    if (text.empty()) return names;
    std::size_t start = 0;
    for (;;) {
        std::size_t lf = text.find('\n', start);
        std::string piece = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        std::string name = utf8_marked && start > 0 ? "\xEF\xBB\xBF" : mark;
        for (char c : piece) if (c != '\r') name += c;
        names.push_back(name);
        if (lf == std::string::npos || lf + 1 == text.size()) break;
        start = lf + 1;
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte sets how many bytes each read returns, so that line
    // breaks fall on every side of a refill.
    const std::size_t piece = data[0] % 130 + 1;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    vantorel::SectionList list(std::make_unique<vantorel::test::MemoryInputFile>(bytes, nullptr, piece));
    list.Open("sections.ini");
    std::vector<std::string> names;
    std::string name;
    while (!list.AtEnd()) {
        list.ReadLine(name);
        names.push_back(name);
        if (names.size() > bytes.size() + 1) __builtin_trap();  // must end
    }
    list.Close();
    if (list.Failed() || names != Model(bytes)) __builtin_trap();
    return 0;
}
