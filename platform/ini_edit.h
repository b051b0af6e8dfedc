// Finding the lines that an erase of a section removes from INI file bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::ini {

// A half-open byte range [begin, end) of the file.
struct ByteRange {
    std::size_t begin;
    std::size_t end;
    bool operator==(const ByteRange&) const = default;
};

// Byte ranges that erasing section `name` removes: each section's header
// line, entry lines and blank lines, with their line breaks; comment lines
// (first non-blank ';') stay. Ranges are ascending and never touch. Empty
// when no section bears the name. `name` must hold no NUL byte.
//
// Files starting with a UTF-16LE/BE byte-order mark are read in 16-bit
// units, with `name` decoded from UTF-8 (Latin-1 where it is not valid
// UTF-8); a UTF-8 byte-order mark is skipped; any other file is bytes.
std::vector<ByteRange> SectionRanges(std::string_view file, std::string_view name);

// The file without the given ranges.
std::string WithoutRanges(std::string_view file, const std::vector<ByteRange>& ranges);

// SectionRanges and WithoutRanges in one step.
std::string EraseSection(std::string_view file, std::string_view name);

}  // namespace vantorel::ini
