#include "ini_edit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vantorel::ini {

namespace {

constexpr std::uint32_t kLF = '\n', kCR = '\r', kSpace = ' ', kTab = '\t';

bool IsBlank(std::uint32_t unit) { return unit == kSpace || unit == kTab; }

std::uint32_t FoldAscii(std::uint32_t unit) {
    return (unit >= 'A' && unit <= 'Z') ? unit + ('a' - 'A') : unit;
}

// FNV-1a over a name's units, a unit at a time (as WalkName gives them:
// ASCII letters already folded).
struct NameHash {
    std::uint64_t value = 14695981039346656037ull;
    void Add(std::uint32_t unit) {
        value ^= unit;
        value *= 1099511628211ull;
    }
};

// Spreads every bit of a name's hash over all 64 (the finaliser of
// MurmurHash3), for the filter's choice of word and bits.
std::uint64_t Mixed(std::uint64_t hash) {
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    hash ^= hash >> 33;
    return hash;
}

// One line: its text runs to its first CR or LF; CR LF, CR and LF each end a
// line. Positions are unit indices.
struct Line {
    std::size_t begin;
    std::size_t text_end;
    std::size_t next;        // start of the next line
    std::size_t first_mark;  // first non-blank unit, text_end if none
    bool IsHeader(const Units& u) const { return first_mark < text_end && u.At(first_mark) == '['; }
    bool IsComment(const Units& u) const { return first_mark < text_end && u.At(first_mark) == ';'; }
};

// Scans lines front to back. For byte files it finds line breaks with
// memchr, remembering the next LF so that a file of CR-only line breaks is
// not searched to its end for every line.
class LineScanner {
public:
    explicit LineScanner(const Units& units) : units_(units) {}

    Line Scan(std::size_t begin) {
        Line line{begin, begin, begin, begin};
        if (units_.width == 1) {
            const char* data = units_.bytes.data() + units_.first;
            const std::size_t end = units_.count;
            std::size_t i = begin;
            while (i < end && (data[i] == ' ' || data[i] == '\t')) ++i;
            line.first_mark = i;
            if (next_lf_ < i || !lf_known_) {
                const void* lf = std::memchr(data + i, '\n', end - i);
                next_lf_ = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : end;
                lf_known_ = true;
            }
            const void* cr = std::memchr(data + i, '\r', next_lf_ - i);
            line.text_end = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data) : next_lf_;
        } else {
            std::size_t i = begin;
            while (i < units_.count && IsBlank(units_.At(i))) ++i;
            line.first_mark = i;
            while (i < units_.count && units_.At(i) != kLF && units_.At(i) != kCR) ++i;
            line.text_end = i;
        }
        std::size_t next = line.text_end;
        if (next < units_.count) {
            const bool cr = units_.At(next) == kCR;
            ++next;
            if (cr && next < units_.count && units_.At(next) == kLF) ++next;
        }
        line.next = next;
        return line;
    }

private:
    const Units& units_;
    std::size_t next_lf_ = 0;
    bool lf_known_ = false;
};

// Walks a name's units character by character: calls add(unit) for each
// unit, ASCII letters folded where they stand as characters of their own
// (never the second byte of a two-byte character), and ended(i) where a
// character that is not a space or tab ends before index i. In a two-byte
// character the lead byte takes whatever unit follows it before `end`.
template <typename UnitAt, typename Add, typename Ended>
void WalkName(std::size_t begin, std::size_t end, UnitAt unit_at, const LeadBytes* leads, Add add, Ended ended) {
    for (std::size_t i = begin; i < end;) {
        const std::uint32_t unit = unit_at(i);
        if (leads && unit < 256 && leads->test(unit) && i + 1 < end) {
            add(unit);
            add(unit_at(i + 1));
            i += 2;
            ended(i);
            continue;
        }
        add(FoldAscii(unit));
        ++i;
        if (!IsBlank(unit)) ended(i);
    }
}

// The header's name: after '[' up to the first ']' that is a character of
// its own (or the end of the text), trimmed of spaces and tabs. A blank is
// never a lead byte, so the leading ones are skipped unit by unit.
void HeaderName(const Units& units, const Line& line, std::size_t& begin, std::size_t& end) {
    begin = line.first_mark + 1;
    while (begin < line.text_end && IsBlank(units.At(begin))) ++begin;
    end = begin;
    for (std::size_t i = begin; i < line.text_end;) {
        if (units.LeadsAt(i) && i + 1 < line.text_end) {
            i += 2;
            end = i;
            continue;
        }
        const std::uint32_t unit = units.At(i);
        if (unit == ']') break;
        ++i;
        if (!IsBlank(unit)) end = i;
    }
}

const LeadBytes* LeadsOf(const Units& units) { return units.double_byte ? &units.leads : nullptr; }

std::uint64_t HashOf(const Units& units, std::size_t begin, std::size_t end) {
    NameHash hash;
    WalkName(begin, end, [&](std::size_t i) { return units.At(i); }, LeadsOf(units),
             [&](std::uint32_t unit) { hash.Add(unit); }, [](std::size_t) {});
    return hash.value;
}

// The requested name as the file's units: what an editor may have added
// around it (a UTF-8 byte-order mark at its start, spaces and tabs) is not
// part of it, as blanks around a header's name are not. A name looked up in
// a file of bytes is viewed where it lies, so that a lookup costs no heap.
class WantedName {
public:
    WantedName(std::string_view name, const Units& units) : leads_(LeadsOf(units)) {
        name = name.substr(0, name.find('\0'));
        if (name.substr(0, 3) == "\xEF\xBB\xBF") name.remove_prefix(3);
        std::size_t size = name.size();
        if (units.width == 2) {
            // Not UTF-8: no name a UTF-16 file can hold.
            valid_ = Utf8ToUtf16(name, wide_);
            wide_mode_ = true;
            size = wide_.size();
        } else {
            bytes_ = name;
        }
        // A blank is never a lead byte: leading ones go unit by unit. The
        // hash is taken in the same walk, as it stood after the last
        // character that is not a blank.
        while (begin_ < size && IsBlank(At(begin_))) ++begin_;
        end_ = begin_;
        NameHash hash;
        hash_ = hash.value;
        WalkName(begin_, size, [&](std::size_t i) { return At(i); }, leads_,
                 [&](std::uint32_t unit) { hash.Add(unit); },
                 [&](std::size_t i) {
                     end_ = i;
                     hash_ = hash.value;
                 });
    }
    std::uint64_t Hash() const { return hash_; }
    // Character by character: a lead byte and the byte after it exactly,
    // any other unit with ASCII letters folded. A lead byte in the name where
    // the header has none cannot fold to the header's unit, so walking the
    // header's characters walks the name's too.
    bool Matches(const Units& units, std::size_t begin, std::size_t end) const {
        if (!valid_ || end - begin != end_ - begin_) return false;
        for (std::size_t i = 0; i < end - begin;) {
            const std::uint32_t unit = units.At(begin + i);
            if (units.LeadsAt(begin + i) && i + 1 < end - begin) {
                if (unit != At(begin_ + i) || units.At(begin + i + 1) != At(begin_ + i + 1)) return false;
                i += 2;
                continue;
            }
            if (FoldAscii(unit) != FoldAscii(At(begin_ + i))) return false;
            ++i;
        }
        return true;
    }

private:
    std::uint32_t At(std::size_t i) const {
        return wide_mode_ ? wide_[i] : static_cast<unsigned char>(bytes_[i]);
    }
    const LeadBytes* leads_;
    bool valid_ = true;
    bool wide_mode_ = false;
    std::string_view bytes_;
    std::u16string wide_;
    std::size_t begin_ = 0, end_ = 0;
    std::uint64_t hash_ = 0;
};

// Calls visit(header_line, section_end) for every section, in file order.
template <typename Visit>
void ForEachSection(const Units& units, Visit visit) {
    bool open = false;
    Line header{};
    LineScanner scanner(units);
    for (std::size_t pos = 0; pos < units.count;) {
        const Line line = scanner.Scan(pos);
        if (line.IsHeader(units)) {
            if (open) visit(header, line.begin);
            header = line;
            open = true;
        }
        pos = line.next;
    }
    if (open) visit(header, units.count);
}

}  // namespace

Units::Units(std::string_view file, const LeadBytes& code_page_leads) : bytes(file) {
    auto starts = [&](std::string_view prefix) { return file.substr(0, prefix.size()) == prefix; };
    if (starts("\xFF\xFE")) {
        first = 2;
        width = 2;
    } else if (starts("\xFE\xFF")) {
        first = 2;
        width = 2;
        big_endian = true;
    } else if (starts("\xEF\xBB\xBF")) {
        first = 3;
    }
    count = (file.size() - first) / width;
    if (first == 0 && code_page_leads.any()) {
        double_byte = true;
        leads = code_page_leads;
    }
}

LeadBytes KnownLeadBytes(unsigned code_page) {
    LeadBytes leads;
    auto lead = [&](unsigned from, unsigned to) {
        for (unsigned b = from; b <= to; ++b) leads.set(b);
    };
    switch (code_page) {
        case 932:  // Shift JIS
            lead(0x81, 0x9F);
            lead(0xE0, 0xFC);
            break;
        case 936:  // GBK
        case 949:  // Unified Hangul Code
        case 950:  // Big5
            lead(0x81, 0xFE);
            break;
        default:
            break;
    }
    return leads;
}

SectionIndex::SectionIndex(std::string_view file, const LeadBytes& leads, Indexing indexing)
    : units_(file, leads) {
    if (indexing == Indexing::kNever) return;
    ForEachSection(units_, [&](const Line& header, std::size_t) {
        std::size_t name_begin, name_end;
        HeaderName(units_, header, name_begin, name_end);
        sections_.push_back({HashOf(units_, name_begin, name_end), header.begin});
    });
    std::sort(sections_.begin(), sections_.end());
    hashed_ = true;
    // About a byte a section, in a power of two of 64-bit words.
    std::size_t words = 1;
    while (words * 8 < sections_.size()) words *= 2;
    filter_.assign(words, 0);
    for (const Section& section : sections_) {
        const Probe probe = ProbeOf(section.hash);
        filter_[probe.word] |= probe.bits;
    }
}

SectionIndex::Probe SectionIndex::ProbeOf(std::uint64_t hash) const {
    const std::uint64_t mixed = Mixed(hash);
    // Two bits within the word from the bottom twelve bits, the word from
    // the ones above them (the number of words is a power of two).
    const std::size_t word = static_cast<std::size_t>(mixed >> 12) & (filter_.size() - 1);
    return {word, std::uint64_t{1} << (mixed & 63) | std::uint64_t{1} << (mixed >> 6 & 63)};
}

bool SectionIndex::MayHave(std::uint64_t hash) const {
    const Probe probe = ProbeOf(hash);
    if ((filter_[probe.word] & probe.bits) != probe.bits) return false;
    const auto first = std::lower_bound(sections_.begin(), sections_.end(), Section{hash, 0});
    return first != sections_.end() && first->hash == hash;
}

void SectionIndex::Rebase(std::string_view file, const std::vector<ByteRange>& removed) {
    // Bytes removed before each range's end, to shift what follows it.
    std::vector<std::size_t> removed_before(removed.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < removed.size(); ++i) {
        total += removed[i].end - removed[i].begin;
        removed_before[i] = total;
    }
    std::vector<Section> kept;
    kept.reserve(sections_.size());
    for (const Section& section : sections_) {
        const std::size_t offset = units_.Offset(section.header);
        // The first range that ends after the header.
        const auto after = std::upper_bound(removed.begin(), removed.end(), offset,
                                            [](std::size_t at, const ByteRange& r) { return at < r.end; });
        if (after != removed.end() && after->begin <= offset) continue;  // removed with its section
        const std::size_t shift = after == removed.begin() ? 0 : removed_before[after - removed.begin() - 1];
        kept.push_back({section.hash, (offset - shift - units_.first) / units_.width});
    }
    sections_.swap(kept);
    units_ = Units(file, units_.leads);
}

bool SectionIndex::MayBear(std::string_view name) const {
    return !hashed_ || MayHave(WantedName(name, units_).Hash());
}

std::vector<ByteRange> SectionIndex::Ranges(std::string_view name) const {
    const WantedName wanted(name, units_);

    std::vector<ByteRange> ranges;
    auto remove = [&](std::size_t begin_unit, std::size_t end_unit) {
        const std::size_t begin = units_.Offset(begin_unit), end = units_.Offset(end_unit);
        if (!ranges.empty() && ranges.back().end == begin) {
            ranges.back().end = end;
        } else {
            ranges.push_back({begin, end});
        }
    };
    // Removes a section if its header bears the name: the header line and
    // every line but comments up to the section's end.
    auto erase_if_named = [&](const Line& header, std::size_t end) {
        std::size_t name_begin, name_end;
        HeaderName(units_, header, name_begin, name_end);
        if (!wanted.Matches(units_, name_begin, name_end)) return;
        remove(header.begin, header.next);
        LineScanner scanner(units_);
        for (std::size_t pos = header.next; pos < end;) {
            const Line line = scanner.Scan(pos);
            if (!line.IsComment(units_)) remove(line.begin, line.next);
            pos = line.next;
        }
    };

    if (!hashed_) {
        ForEachSection(units_, erase_if_named);
        return ranges;
    }
    // Only the sections whose header's hash is the name's, in file order;
    // each ends where the next header begins.
    const std::uint64_t hash = wanted.Hash();
    if (!MayHave(hash)) return ranges;
    for (auto it = std::lower_bound(sections_.begin(), sections_.end(), Section{hash, 0});
         it != sections_.end() && it->hash == hash; ++it) {
        LineScanner scanner(units_);
        const Line header = scanner.Scan(it->header);
        std::size_t end = header.next;
        while (end < units_.count) {
            const Line line = scanner.Scan(end);
            if (line.IsHeader(units_)) break;
            end = line.next;
        }
        erase_if_named(header, end);
    }
    return ranges;
}

std::vector<ByteRange> SectionRanges(std::string_view file, std::string_view name) {
    return SectionIndex(file).Ranges(name);
}

std::vector<std::string_view> KeptPieces(std::string_view file, const std::vector<ByteRange>& ranges) {
    std::vector<std::string_view> pieces;
    std::size_t kept_from = 0;
    for (const ByteRange& range : ranges) {
        pieces.push_back(file.substr(kept_from, range.begin - kept_from));
        kept_from = range.end;
    }
    pieces.push_back(file.substr(kept_from));
    return pieces;
}

std::string WithoutRanges(std::string_view file, const std::vector<ByteRange>& ranges) {
    std::string out;
    for (std::string_view piece : KeptPieces(file, ranges)) out.append(piece);
    return out;
}

void RemoveRanges(std::string& file, const std::vector<ByteRange>& ranges) {
    std::size_t out = 0;
    for (std::string_view piece : KeptPieces(file, ranges)) {
        // Pieces only move towards the front, so each copy runs forwards.
        std::copy(piece.begin(), piece.end(), file.begin() + out);
        out += piece.size();
    }
    file.resize(out);
}

std::string EraseSection(std::string_view file, std::string_view name) {
    return WithoutRanges(file, SectionRanges(file, name));
}

bool Utf8ToUtf16(std::string_view text, std::u16string& out) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t point;
        if (lead < 0x80) { length = 1; point = lead; }
        else if (lead >= 0xC2 && lead <= 0xDF) { length = 2; point = lead & 0x1F; }
        else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; point = lead & 0x0F; }
        else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; point = lead & 0x07; }
        else return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = point << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kMinimum[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        if (point < 0x10000) {
            out.push_back(static_cast<char16_t>(point));
        } else {
            point -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 | point >> 10));
            out.push_back(static_cast<char16_t>(0xDC00 | (point & 0x3FF)));
        }
        i += length;
    }
    return true;
}

bool IsCodePageText(std::string_view file) {
    const Units units(file);
    return units.width == 1 && units.first == 0;
}

}  // namespace vantorel::ini
