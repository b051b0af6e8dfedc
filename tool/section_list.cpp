#include "section_list.h"

namespace vantorel {

namespace {
constexpr char kLF = '\n';
constexpr char kCtrlZ = '\x1A';
// Put before every name of a UTF-16 list, and of a list that begins with
// it: the store then reads the name as UTF-8 only, never also as bytes of
// the ANSI code page.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
}  // namespace

SectionList::SectionList(std::unique_ptr<InputFile> file) : file_(std::move(file)) {}

void SectionList::Open(const std::string& path) {
    open_ = file_->Open(path);
    failed_ = !open_;
    eof_ = false;
    buffer_.clear();
    pos_ = 0;
    encoding_ = Encoding::kBytes;
    raw_.clear();
    high_ = 0;
    // A UTF-16 byte-order mark: what follows is read as UTF-16 text.
    if (Fill(2) && buffer_.size() >= 2) {
        const std::string_view mark(buffer_.data(), 2);
        if (mark == "\xFF\xFE" || mark == "\xFE\xFF") {
            encoding_ = mark == "\xFF\xFE" ? Encoding::kUtf16Le : Encoding::kUtf16Be;
            raw_ = buffer_.substr(2);
            buffer_.clear();
            Decode(eof_);
        }
    }
    // A UTF-8 byte-order mark begins the first name, as any bytes would; it
    // also marks every later name, so that the whole list reads as UTF-8.
    utf8_marked_ = encoding_ == Encoding::kBytes && Fill(3) && std::string_view(buffer_).substr(0, 3) == kUtf8Mark;
    first_line_ = true;
}

namespace {

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

void SectionList::Decode(bool at_end) {
    std::size_t i = 0;
    for (; i + 1 < raw_.size(); i += 2) {
        const auto first = static_cast<unsigned char>(raw_[i]), second = static_cast<unsigned char>(raw_[i + 1]);
        const auto unit = static_cast<std::uint16_t>(encoding_ == Encoding::kUtf16Le ? first | second << 8
                                                                                     : first << 8 | second);
        if (high_ != 0) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                AppendUtf8(buffer_, 0x10000 + ((high_ - 0xD800u) << 10) + (unit - 0xDC00u));
                high_ = 0;
                continue;
            }
            AppendUtf8(buffer_, kReplacement);
            high_ = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high_ = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            AppendUtf8(buffer_, kReplacement);
        } else {
            AppendUtf8(buffer_, unit);
        }
    }
    raw_.erase(0, i);
    if (at_end) {
        // A character cut short by the end of the file: a high surrogate
        // without its pair, a last byte without its partner; each stands
        // for one character.
        if (high_ != 0) AppendUtf8(buffer_, kReplacement);
        if (!raw_.empty()) AppendUtf8(buffer_, kReplacement);
        high_ = 0;
        raw_.clear();
    }
}

void SectionList::Close() {
    if (open_) file_->Close();
    open_ = false;
}

bool SectionList::Fill(std::size_t count) {
    while (buffer_.size() - pos_ < count) {
        if (!open_ || eof_ || failed_) return false;
        buffer_.erase(0, pos_);
        pos_ = 0;
        char chunk[kRefillSize];
        long got = file_->Read(chunk, sizeof chunk);
        if (got < 0) {
            failed_ = true;
        } else if (got == 0) {
            eof_ = true;
        } else {
            (encoding_ == Encoding::kBytes ? buffer_ : raw_).append(chunk, static_cast<std::size_t>(got));
        }
        if (encoding_ != Encoding::kBytes) Decode(eof_);
    }
    return true;
}

bool SectionList::AtEnd() {
    if (!open_) return true;
    if (!Fill(1)) return true;
    return buffer_[pos_] == kCtrlZ;
}

void SectionList::ReadLine(std::string& name) {
    name.clear();
    if (encoding_ != Encoding::kBytes || (utf8_marked_ && !first_line_)) name.assign(kUtf8Mark);
    first_line_ = false;
    while (Fill(1)) {
        // Take the run of ordinary bytes in one piece.
        std::size_t stop = buffer_.find_first_of(std::string_view("\n\r\x1A", 3), pos_);
        if (stop == std::string::npos) stop = buffer_.size();
        name.append(buffer_, pos_, stop - pos_);
        pos_ = stop;
        if (pos_ == buffer_.size()) continue;

        char c = buffer_[pos_];
        if (c == kLF || c == kCtrlZ) break;
        // A CR: the line break when an LF follows; dropped otherwise.
        if (Fill(2) && buffer_[pos_ + 1] == kLF) break;
        ++pos_;
    }
    // Skip the rest of the line and its LF; a Ctrl-Z stays unread.
    while (Fill(1)) {
        char c = buffer_[pos_];
        if (c == kCtrlZ) break;
        ++pos_;
        if (c == kLF) break;
    }
}

}  // namespace vantorel
