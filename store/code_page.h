// The user's ANSI code page, and the ways a listed name is read in it.
//
// A name from the list is bytes. The store compares characters, never bytes
// of one encoding against bytes of another: a name meets a file in the
// code page as bytes of that code page, and a file with a UTF-8 or UTF-16
// byte-order mark as UTF-8 (Unicode). What a name is in the other encoding
// comes from the code page's own tables, without best fit: a character the
// other encoding lacks gives no form at all, never a look-alike.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/ini_edit.h"

namespace vantorel::ini {

// An 8-bit code page as the platform's tables define it. Implementations
// hold no state that a call changes.
class CodePage {
public:
    virtual ~CodePage() = default;
    // Its Windows number: 1252, 932, ...
    virtual unsigned Number() const = 0;
    virtual LeadBytes Leads() const = 0;
    // The code page's bytes as UTF-8; false where they are not text in it.
    virtual bool ToUtf8(std::string_view bytes, std::string& utf8) const = 0;
    // UTF-8 text in the code page; false where a character has no form of
    // its own there. (Callers check the answer by converting it back, so a
    // table that maps a look-alike onto a character is caught.)
    virtual bool FromUtf8(std::string_view utf8, std::string& bytes) const = 0;
};

// Windows-1252 from a table of its own, as Windows maps it: its five
// unassigned bytes stand for the control characters of the same numbers.
class Windows1252 final : public CodePage {
public:
    unsigned Number() const override { return 1252; }
    LeadBytes Leads() const override { return {}; }
    bool ToUtf8(std::string_view bytes, std::string& utf8) const override;
    bool FromUtf8(std::string_view utf8, std::string& bytes) const override;
};

// UTF-8 as the ANSI code page (65001), which Windows uses for a locale
// without an 8-bit code page of its own.
class Utf8CodePage final : public CodePage {
public:
    unsigned Number() const override { return 65001; }
    LeadBytes Leads() const override { return {}; }
    bool ToUtf8(std::string_view bytes, std::string& utf8) const override;
    bool FromUtf8(std::string_view utf8, std::string& bytes) const override { return ToUtf8(utf8, bytes); }
};

// A code page whose tables the system lacks: its lead bytes are known (a
// header's name still ends where it ends), but no character other than
// ASCII converts, so a name meets only files in the code page.
class BareCodePage final : public CodePage {
public:
    explicit BareCodePage(unsigned number) : number_(number) {}
    unsigned Number() const override { return number_; }
    LeadBytes Leads() const override { return KnownLeadBytes(number_); }
    bool ToUtf8(std::string_view bytes, std::string& utf8) const override;
    bool FromUtf8(std::string_view utf8, std::string& bytes) const override { return ToUtf8(utf8, bytes); }

private:
    const unsigned number_;
};

// One way to read a listed name: its form in a file in the code page, and
// in a file with a UTF-8 or UTF-16 byte-order mark (as UTF-8). A form is
// absent where the name has no such form.
struct NameReading {
    std::optional<std::string> code_page;
    std::optional<std::string> unicode;  // unset where the name is plain ASCII
    bool ascii = false;                  // the same bytes in every encoding
    // The form that meets a file in the code page, or one with a mark.
    const std::optional<std::string>& In(bool code_page_file) const {
        return code_page_file || ascii ? code_page : unicode;
    }
};

// A name's readings in the order they are tried: one or two, held without
// a heap block of their own (an erase makes them for every listed name).
class NameReadings {
public:
    void Add(NameReading reading) { readings_[count_++] = std::move(reading); }
    std::size_t size() const { return count_; }
    const NameReading& operator[](std::size_t i) const { return readings_[i]; }
    const NameReading* begin() const { return readings_.data(); }
    const NameReading* end() const { return readings_.data() + count_; }
    // The one reading of that index.
    NameReadings Only(std::size_t i) const {
        NameReadings only;
        only.Add(readings_[i]);
        return only;
    }

private:
    std::array<NameReading, 2> readings_;
    std::size_t count_ = 0;
};

// The ways to read a listed name (already cut at any NUL), in the order an
// erase tries them; the first that names a section in the file is the one
// erased, so one line never erases sections under two readings.
//
//   - A name that starts with a UTF-8 byte-order mark (the first line of a
//     list saved as UTF-8 with one, and every line of a UTF-16 list, which
//     the list reader hands on as UTF-8 behind that mark) is UTF-8 and read
//     only so (where it is not valid UTF-8, as code-page bytes).
//   - A plain ASCII name reads the same every way.
//   - Any other name is read first as code-page bytes, as the list is
//     defined; if it is also valid UTF-8, it is read as UTF-8 after that,
//     for a section its bytes do not name: but only where its bytes are no
//     text in the code page, or where the code page has every character of
//     its UTF-8 reading too. (Half-width katakana in code page 932 are often
//     valid UTF-8 for letters that code page lacks; such a guess would name
//     a section the line does not.)
NameReadings ReadingsOf(std::string_view name, const CodePage& code_page);

// What an erase of a listed name removes from a file: the sections the
// first of its readings names there, and which reading that was.
struct Named {
    std::vector<ByteRange> ranges;  // empty when no reading names a section
    std::size_t reading = 0;        // its index among the readings
};
// `index` views the file; `code_page_file` tells whether it is code-page
// text (no byte-order mark).
Named FirstNamed(const SectionIndex& index, bool code_page_file, const NameReadings& readings);

// Whether the bytes are valid UTF-8 and not plain ASCII.
bool IsUtf8(std::string_view bytes);

}  // namespace vantorel::ini
