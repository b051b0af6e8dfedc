// Fuzzes the INI store's erase against a line-by-line model, and checks the
// properties every erase must have.
//
// Input: byte 0 picks the encoding (raw bytes, UTF-8 BOM, UTF-16LE, UTF-16BE),
// how sections are looked up, and whether raw bytes are in a double-byte
// code page (932's lead bytes); byte 1 the name's length, then the name,
// then the file's body. The model compares characters: in a double-byte
// code page a lead byte and the byte after it (on the same line) are one
// character, never folded and never a ']'.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/ini_edit.h"

namespace {

using Units = std::vector<uint32_t>;

struct Encoded {
    std::string bom;
    int width = 1;
    bool big_endian = false;
};

Units ToUnits(const std::string& body, const Encoded& e) {
    Units units;
    for (std::size_t i = 0; i + e.width <= body.size(); i += e.width) {
        uint32_t a = static_cast<unsigned char>(body[i]);
        if (e.width == 1) {
            units.push_back(a);
        } else {
            uint32_t b = static_cast<unsigned char>(body[i + 1]);
            units.push_back(e.big_endian ? (a << 8 | b) : (b << 8 | a));
        }
    }
    return units;
}

std::string FromUnits(const Units& units, const Encoded& e) {
    std::string out;
    for (uint32_t u : units) {
        if (e.width == 1) out += static_cast<char>(u);
        else if (e.big_endian) out += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
        else out += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    }
    return out;
}

// The name as units: UTF-8 decoded for UTF-16 files (none where it is not
// valid UTF-8: such a name matches nothing there), else bytes.
std::optional<Units> NameUnits(const std::string& name, const Encoded& e) {
    Units units;
    if (e.width == 2) {
        std::vector<uint32_t> points;
        bool valid = true;
        for (std::size_t i = 0; i < name.size() && valid;) {
            unsigned char c = name[i];
            int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
            if (n == 0 || i + n > name.size()) { valid = false; break; }
            uint32_t p = n == 1 ? c : c & (0x7F >> n);
            for (int k = 1; k < n; ++k) {
                unsigned char d = name[i + k];
                if ((d & 0xC0) != 0x80) valid = false;
                p = p << 6 | (d & 0x3F);
            }
            const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            if (p < minimum[n] || p > 0x10FFFF || (p >= 0xD800 && p < 0xE000)) valid = false;
            points.push_back(p);
            i += n;
        }
        if (valid) {
            for (uint32_t p : points) {
                if (p < 0x10000) units.push_back(p);
                else units.insert(units.end(), {0xD800 + ((p - 0x10000) >> 10), 0xDC00 + ((p - 0x10000) & 0x3FF)});
            }
            return units;
        }
        return std::nullopt;
    }
    for (unsigned char c : name) units.push_back(c);
    return units;
}

// A line's text as characters: where `leads` is given, a lead byte takes
// the unit after it into one character, marked above the range of units.
constexpr uint32_t kPair = 0x1000000;
Units Characters(const Units& text, const vantorel::ini::LeadBytes* leads) {
    Units chars;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (leads && text[i] < 256 && leads->test(text[i]) && i + 1 < text.size()) {
            chars.push_back(kPair | text[i] << 8 | text[i + 1]);
            ++i;
        } else {
            chars.push_back(text[i]);
        }
    }
    return chars;
}

uint32_t Fold(uint32_t u) { return u >= 'A' && u <= 'Z' ? u + 32 : u; }

Units Trim(Units s, bool tabs_too) {
    auto blank = [&](uint32_t u) { return u == ' ' || (tabs_too && u == '\t'); };
    while (!s.empty() && blank(s.front())) s.erase(s.begin());
    while (!s.empty() && blank(s.back())) s.pop_back();
    return s;
}

bool SameName(const Units& a, const Units& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

struct Line {
    Units text, end;
};

std::vector<Line> Lines(const Units& units) {
    std::vector<Line> lines;
    std::size_t i = 0;
    while (i < units.size()) {
        Line line;
        while (i < units.size() && units[i] != '\n' && units[i] != '\r') line.text.push_back(units[i++]);
        if (i < units.size()) {
            line.end.push_back(units[i]);
            if (units[i++] == '\r' && i < units.size() && units[i] == '\n') line.end.push_back(units[i++]);
        }
        lines.push_back(line);
    }
    return lines;
}

// Returns the body without the sections of that name; `found` tells whether
// any header bore it.
Units Model(const Units& body, const std::optional<Units>& wanted_raw, const vantorel::ini::LeadBytes* leads,
            bool& found) {
    const Units wanted = wanted_raw ? Trim(Characters(*wanted_raw, leads), true) : Units();
    Units out;
    bool dropping = false;
    found = false;
    for (const Line& line : Lines(body)) {
        Units text = Trim(Characters(line.text, leads), true);
        if (!text.empty() && text[0] == '[') {
            Units name(text.begin() + 1, text.end());
            for (std::size_t k = 0; k < name.size(); ++k) {
                if (name[k] == ']') { name.resize(k); break; }
            }
            dropping = wanted_raw && SameName(Trim(name, true), wanted);
            found = found || dropping;
            if (dropping) continue;
        } else if (dropping && (text.empty() || text[0] != ';')) {
            continue;
        }
        out.insert(out.end(), line.text.begin(), line.text.end());
        out.insert(out.end(), line.end.begin(), line.end.end());
    }
    return out;
}

bool ValidUtf16(const Units& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] >= 0xD800 && units[i] < 0xDC00) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000) return false;
            ++i;
        } else if (units[i] >= 0xDC00 && units[i] < 0xE000) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Encoded e;
    switch (data[0] % 4) {
        case 1: e.bom = "\xEF\xBB\xBF"; break;
        case 2: e.bom = "\xFF\xFE"; e.width = 2; break;
        case 3: e.bom = "\xFE\xFF"; e.width = 2; e.big_endian = true; break;
        default: break;
    }
    const std::size_t name_size = std::min<std::size_t>(data[1], size - 2);
    std::string name(reinterpret_cast<const char*>(data) + 2, name_size);
    name = name.substr(0, name.find('\0'));  // the store sees a C string
    std::string body(reinterpret_cast<const char*>(data) + 2 + name_size, size - 2 - name_size);
    // A raw file must not start with a BOM by accident: its encoding is byte 0's.
    if (e.bom.empty() && (body.rfind("\xEF\xBB\xBF", 0) == 0 || body.rfind("\xFF\xFE", 0) == 0 ||
                          body.rfind("\xFE\xFF", 0) == 0)) {
        return 0;
    }
    const std::string file = e.bom + body;

    // The first byte also picks how sections are looked up.
    using Indexing = vantorel::ini::SectionIndex::Indexing;
    const Indexing indexing = (data[0] / 4) % 2 ? Indexing::kHashed : Indexing::kNever;
    // And whether the code page is a double-byte one, which only a file
    // without a byte-order mark is in.
    const vantorel::ini::LeadBytes leads = (data[0] / 8) % 2 ? vantorel::ini::KnownLeadBytes(932)
                                                             : vantorel::ini::LeadBytes();
    const bool double_byte = leads.any() && e.bom.empty();
    const std::vector<vantorel::ini::ByteRange> ranges =
        vantorel::ini::SectionIndex(file, leads, indexing).Ranges(name);
    const std::string erased = vantorel::ini::WithoutRanges(file, ranges);

    // The model, over whole units; an odd trailing byte is kept as it is.
    const std::string tail = body.substr(body.size() - body.size() % e.width);
    bool found = false;
    // An editor's UTF-8 byte-order mark before the name is not part of it.
    const std::string bare = name.rfind("\xEF\xBB\xBF", 0) == 0 ? name.substr(3) : name;
    const Units model = Model(ToUnits(body, e), NameUnits(bare, e), double_byte ? &leads : nullptr, found);
    if (erased != e.bom + FromUnits(model, e) + tail) __builtin_trap();

    // A name no section bears changes nothing.
    if (!found && (erased != file || !ranges.empty())) __builtin_trap();
    // Erasing twice is erasing once.
    if (!vantorel::ini::SectionIndex(erased, leads).Ranges(name).empty()) __builtin_trap();
    // Removed ranges are ascending, apart and inside the file; the rest of
    // the bytes is kept in order.
    std::size_t last_end = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto& r = ranges[i];
        if (r.begin >= r.end || r.end > file.size() || (i > 0 && r.begin <= last_end) || r.begin < e.bom.size())
            __builtin_trap();
        last_end = r.end;
    }
    // UTF-16 stays UTF-16 with its BOM.
    if (e.width == 2) {
        if (erased.compare(0, 2, e.bom) != 0) __builtin_trap();
        if (ValidUtf16(ToUnits(body, e)) && !ValidUtf16(ToUnits(erased.substr(2), e))) __builtin_trap();
    }
    return 0;
}
