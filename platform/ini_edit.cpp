/*
 * Finds the byte ranges of every section whose header bears a given name and cuts them out of an
 * INI file's bytes. ViewUnits reads any byte-order mark and views the rest as one- or two-byte
 * code units. SectionRanges walks those units line by line and compares each header with the name,
 * which NameUnits converts to the file's width. It collects the lines to drop as merged byte
 * ranges in ascending order, which is the order WithoutRanges needs to copy the bytes around them.
 * EraseSection runs the two in turn.
 */
#include "ini_edit.h"

#include <cstdint>

namespace vantorel::ini {

namespace {

// The file seen as a sequence of code units of one or two bytes.
struct Units {
    std::string_view bytes;
    std::size_t first;   // byte offset of the first unit (after any BOM)
    std::size_t width;   // 1 or 2
    bool big_endian;
    // Example: a 7-byte UTF-16 file has first 2, width 2 and count (7-2)/2 = 2, so its last byte
    // lies past every unit and is never inside a range.
    std::size_t count;   // whole units; an odd trailing byte is not one

    std::uint32_t At(std::size_t index) const {
        std::size_t offset = first + index * width;
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        if (width == 1) return byte(offset);
        // Example: bytes 0x41 0x00 give 0x0041 when little-endian and 0x4100 when big-endian.
        return big_endian ? (byte(offset) << 8 | byte(offset + 1))
                          : (byte(offset + 1) << 8 | byte(offset));
    }
    std::size_t Offset(std::size_t index) const { return first + index * width; }
};

// A UTF-8 mark keeps width 1 but moves first to 3, so the mark itself is never scanned or removed.
Units ViewUnits(std::string_view file) {
    auto starts = [&](std::string_view prefix) { return file.substr(0, prefix.size()) == prefix; };
    Units units{file, 0, 1, false, 0};
    if (starts("\xFF\xFE")) {
        units = {file, 2, 2, false, 0};
    } else if (starts("\xFE\xFF")) {
        units = {file, 2, 2, true, 0};
    } else if (starts("\xEF\xBB\xBF")) {
        units.first = 3;
    }
    units.count = (file.size() - units.first) / units.width;
    return units;
}

// Decodes UTF-8 into code points; false when the bytes are not valid UTF-8.
bool DecodeUtf8(std::string_view text, std::vector<std::uint32_t>& out) {
    for (std::size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t point;
        if (lead < 0x80) { length = 1; point = lead; }
        else if (lead >= 0xC2 && lead <= 0xDF) { length = 2; point = lead & 0x1F; }
        else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; point = lead & 0x0F; }
        else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; point = lead & 0x07; }
        else return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = point << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kMinimum[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        out.push_back(point);
        i += length;
    }
    return true;
}

// The requested name as code units of the file's width.
std::vector<std::uint32_t> NameUnits(std::string_view name, std::size_t width) {
    std::vector<std::uint32_t> units;
    // For UTF-16 files a valid UTF-8 name becomes UTF-16 units; an invalid one falls through to
    // its raw bytes, one unit each.
    if (width == 2) {
        std::vector<std::uint32_t> points;
        if (DecodeUtf8(name, points)) {
            for (std::uint32_t point : points) {
                if (point < 0x10000) {
                    units.push_back(point);
                } else {
                    // Example: U+1F600 minus 0x10000 is 0xF600, giving units 0xD83D and 0xDE00.
                    point -= 0x10000;
                    units.push_back(0xD800 | point >> 10);
                    units.push_back(0xDC00 | (point & 0x3FF));
                }
            }
            return units;
        }
    }
    for (char c : name) units.push_back(static_cast<unsigned char>(c));  // bytes, or Latin-1
    return units;
}

constexpr std::uint32_t kLF = '\n', kCR = '\r', kSpace = ' ', kTab = '\t';

bool IsBlank(std::uint32_t unit) { return unit == kSpace || unit == kTab; }

std::uint32_t FoldAscii(std::uint32_t unit) {
    return (unit >= 'A' && unit <= 'Z') ? unit + ('a' - 'A') : unit;
}

}  // namespace

std::vector<ByteRange> SectionRanges(std::string_view file, std::string_view name) {
    const Units units = ViewUnits(file);

    std::vector<std::uint32_t> wanted = NameUnits(name, units.width);
    std::size_t wanted_begin = 0, wanted_end = wanted.size();
    while (wanted_begin < wanted_end && wanted[wanted_begin] == kSpace) ++wanted_begin;
    while (wanted_end > wanted_begin && wanted[wanted_end - 1] == kSpace) --wanted_end;

    auto header_matches = [&](std::size_t begin, std::size_t end) {
        while (begin < end && IsBlank(units.At(begin))) ++begin;
        while (end > begin && IsBlank(units.At(end - 1))) --end;
        // Lengths must agree after trimming; then only ASCII A to Z fold, and every other unit
        // must match exactly.
        if (end - begin != wanted_end - wanted_begin) return false;
        for (std::size_t i = 0; begin + i < end; ++i) {
            if (FoldAscii(units.At(begin + i)) != FoldAscii(wanted[wanted_begin + i])) return false;
        }
        return true;
    };

    std::vector<ByteRange> ranges;
    // A range that starts where the last one ended extends it, so the consecutive lines of one
    // section become a single range.
    auto remove = [&](std::size_t begin_unit, std::size_t end_unit) {
        std::size_t begin = units.Offset(begin_unit), end = units.Offset(end_unit);
        if (!ranges.empty() && ranges.back().end == begin) {
            ranges.back().end = end;
        } else {
            ranges.push_back({begin, end});
        }
    };

    // Every header sets this afresh, so a header with another name ends the removal.
    bool in_section = false;  // inside a section that goes
    std::size_t line = 0;
    while (line < units.count) {
        // The line's text runs to its first CR or LF; CR LF, CR and LF each end a line.
        std::size_t text_end = line;
        std::size_t first_mark = units.count;  // first non-blank unit
        // The first non-blank unit is the '[' on a header line, so this finds the first ']' after
        // it; a header without ']' takes the rest of the line as its name, as in "[abc".
        std::size_t close = units.count;       // first ']' after the first non-blank
        for (; text_end < units.count; ++text_end) {
            std::uint32_t unit = units.At(text_end);
            if (unit == kLF || unit == kCR) break;
            if (first_mark == units.count) {
                if (!IsBlank(unit)) first_mark = text_end;
            } else if (unit == ']' && close == units.count) {
                close = text_end;
            }
        }
        std::size_t next = text_end;
        if (next < units.count) {
            bool cr = units.At(next) == kCR;
            ++next;
            // CR LF is consumed as one break, so a file's line ends are removed together with
            // their lines.
            if (cr && next < units.count && units.At(next) == kLF) ++next;
        }

        const bool has_text = first_mark < text_end;
        const std::uint32_t lead = has_text ? units.At(first_mark) : 0;
        if (has_text && lead == '[') {
            std::size_t name_end = close < text_end ? close : text_end;
            in_section = header_matches(first_mark + 1, name_end);
            // The header line goes with its line break; its section's body follows under
            // in_section.
            if (in_section) remove(line, next);
        } else if (in_section && lead != ';') {
            remove(line, next);
        }
        line = next;
    }
    return ranges;
}

// Expects ranges ascending, apart and within the file; with no ranges the result is the whole file
// copied.
std::string WithoutRanges(std::string_view file, const std::vector<ByteRange>& ranges) {
    std::string out;
    std::size_t kept_from = 0;
    for (const ByteRange& range : ranges) {
        out.append(file.substr(kept_from, range.begin - kept_from));
        kept_from = range.end;
    }
    out.append(file.substr(kept_from));
    return out;
}

std::string EraseSection(std::string_view file, std::string_view name) {
    return WithoutRanges(file, SectionRanges(file, name));
}

}  // namespace vantorel::ini
