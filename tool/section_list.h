// Reader of the section list: one name per line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform_api.h"

namespace vantorel {

// Line rules: LF ends a line; CR never belongs to a name (CR LF is a line
// break, any other CR is dropped); Ctrl-Z ends the list wherever it stands
// (inside a line, the name before it is the list's last). Every other byte, NUL included, is
// part of the name. Errors are not reported: a list that failed to open or
// to read simply reads as ended, and Failed() tells that it did.
//
// A list that begins with a UTF-16 byte-order mark (Notepad's "Unicode"
// and "Unicode big endian") is UTF-16 text: it is read as its characters,
// each name in UTF-8 behind a UTF-8 byte-order mark (which tells the store
// that the name is Unicode for certain), by the same line rules (a
// character that is not valid UTF-16 becomes U+FFFD). A list that begins
// with a UTF-8 byte-order mark keeps it in its first name, as any bytes,
// and puts it before every later name too.
class SectionList {
public:
    explicit SectionList(std::unique_ptr<InputFile> file);

    void Open(const std::string& path);
    bool AtEnd();
    void ReadLine(std::string& name);
    void Close();

    // True once the open or a read has failed.
    bool Failed() const { return failed_; }

    // Kept on purpose for compatibility: docs/compatibility.md.
    static constexpr std::size_t kRefillSize = 128;

private:
    // Makes at least `count` unread bytes available, if the file has them.
    bool Fill(std::size_t count);
    // Turns the whole UTF-16 units of raw_ into UTF-8 at the end of buffer_.
    void Decode(bool at_end);

    enum class Encoding { kBytes, kUtf16Le, kUtf16Be };
    Encoding encoding_ = Encoding::kBytes;
    std::string raw_;              // UTF-16 bytes read but not yet decoded
    std::uint16_t high_ = 0;       // a high surrogate waiting for its pair

    std::unique_ptr<InputFile> file_;
    bool open_ = false;
    bool failed_ = false;
    bool eof_ = false;
    bool utf8_marked_ = false;  // the list began with a UTF-8 byte-order mark
    bool first_line_ = true;
    std::string buffer_;     // unread bytes are buffer_[pos_, end)
    std::size_t pos_ = 0;
};

}  // namespace vantorel
