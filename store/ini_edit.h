// Finding the lines that an erase of a section removes from INI file bytes.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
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

// The bytes of an 8-bit code page that begin a two-byte character (none in a
// code page of one byte a character). In every code page the tool knows, no
// second byte of a valid character is CR, LF, NUL, Ctrl-Z, a blank or ';',
// so lines, their first non-blank byte and comments are found byte by byte;
// but a second byte may be an ASCII letter, '[', ']' or a backslash, which
// only the walk through characters tells apart.
using LeadBytes = std::bitset<256>;

// The lead bytes of the double-byte code pages Windows has as ANSI code
// pages (932, 936, 949, 950) as Windows defines them; none for any other.
LeadBytes KnownLeadBytes(unsigned code_page);

// The file seen as a sequence of code units of one or two bytes: files
// starting with a UTF-16LE/BE byte-order mark are read in 16-bit units, a
// UTF-8 byte-order mark is skipped, any other file is bytes, in a code page
// whose lead bytes are `leads`.
struct Units {
    explicit Units(std::string_view file, const LeadBytes& leads = {});

    // Whether the unit at `index` begins a two-byte character of the code
    // page (and so the next unit is part of that character).
    bool LeadsAt(std::size_t index) const { return double_byte && leads.test(At(index)); }

    std::uint32_t At(std::size_t index) const {
        const std::size_t offset = first + index * width;
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        if (width == 1) return byte(offset);
        return big_endian ? (byte(offset) << 8 | byte(offset + 1))
                          : (byte(offset + 1) << 8 | byte(offset));
    }
    std::size_t Offset(std::size_t index) const { return first + index * width; }

    std::string_view bytes;
    std::size_t first = 0;  // byte offset of the first unit (after any BOM)
    std::size_t width = 1;  // 1 or 2
    bool big_endian = false;
    std::size_t count = 0;  // whole units; an odd trailing byte is not one
    bool double_byte = false;  // code-page text with lead bytes
    LeadBytes leads;
};

// Where the sections of a file are, looked up by name. It views the file's
// bytes, which must outlive it. It keeps one 64-bit hash and the header's
// position per section (16 bytes a section, whatever their number), sorted
// by hash, and a filter of about a byte a section: a name that no section
// bears costs one look at the filter (which stays in the processor's cache
// far longer than the hashes would) and rarely a binary search; one that
// some sections bear costs the size of those sections.
class SectionIndex {
public:
    enum class Indexing {
        kHashed,  // look names up in the hashes first
        kNever,   // scan the file on every lookup
    };
    // `leads`: those of the code page that a file without a byte-order mark
    // is in.
    explicit SectionIndex(std::string_view file, const LeadBytes& leads = {},
                          Indexing indexing = Indexing::kHashed);

    // Byte ranges that erasing section `name` removes: each section's header
    // line, entry lines and blank lines, with their line breaks; comment
    // lines (first non-blank ';') stay. Ranges are ascending and never
    // touch. Empty when no section bears the name.
    //
    // `name` is in the file's own encoding: bytes of its code page, or UTF-8
    // for a file with a UTF-8 or UTF-16 byte-order mark (a name that is not
    // valid UTF-8 names nothing in a UTF-16 file). It is compared up to any
    // NUL byte, without a leading UTF-8 byte-order mark and trimmed of spaces
    // and tabs, character by character: ASCII letters whatever their case,
    // every other character exactly (the second byte of a two-byte
    // character is never a letter and never ends a header's name).
    std::vector<ByteRange> Ranges(std::string_view name) const;

    // False when no section can bear the name; true when one may (its hash
    // is a header's).
    bool MayBear(std::string_view name) const;

    std::size_t SectionCount() const { return sections_.size(); }

    // Moves the index onto `file`, which must be the bytes it viewed less
    // the `removed` ranges of one Ranges() call: the removed sections leave
    // it, the others keep their hashes at their new positions. Costs the
    // number of sections, not the size of the file. The filter keeps the
    // removed sections' bits, which only makes it let more names through.
    void Rebase(std::string_view file, const std::vector<ByteRange>& removed);

private:
    struct Probe {
        std::size_t word;
        std::uint64_t bits;
    };
    Probe ProbeOf(std::uint64_t hash) const;
    // Whether some section's header has this hash.
    bool MayHave(std::uint64_t hash) const;

    struct Section {
        std::uint64_t hash;  // of the header's name, case-folded
        std::size_t header;  // unit index of the header line
        bool operator<(const Section& other) const {
            return hash != other.hash ? hash < other.hash : header < other.header;
        }
    };

    Units units_;
    std::vector<Section> sections_;  // sorted by hash, then position
    std::vector<std::uint64_t> filter_;  // a power of two of words
    bool hashed_ = false;
};

// SectionIndex(file).Ranges(name).
std::vector<ByteRange> SectionRanges(std::string_view file, std::string_view name);

// The pieces of the file between the given ranges, in order.
std::vector<std::string_view> KeptPieces(std::string_view file, const std::vector<ByteRange>& ranges);

// The file without the given ranges.
std::string WithoutRanges(std::string_view file, const std::vector<ByteRange>& ranges);

// Cuts the given ranges out of the file in its own buffer.
void RemoveRanges(std::string& file, const std::vector<ByteRange>& ranges);

// SectionRanges and WithoutRanges in one step.
std::string EraseSection(std::string_view file, std::string_view name);

// UTF-8 decoded into UTF-16 units, appended to `out`; false when the bytes
// are not valid UTF-8 (overlong forms, surrogates and points past U+10FFFF
// are not).
bool Utf8ToUtf16(std::string_view text, std::u16string& out);

// Whether the file is 8-bit text in a code page: no UTF-16 or UTF-8
// byte-order mark.
bool IsCodePageText(std::string_view file);

}  // namespace vantorel::ini
