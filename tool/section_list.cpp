#include "section_list.h"

namespace vantorel {

namespace {
constexpr char kLF = '\n';
constexpr char kCtrlZ = '\x1A';
}  // namespace

SectionList::SectionList(std::unique_ptr<InputFile> file) : file_(std::move(file)) {}

void SectionList::Open(const std::string& path) {
    open_ = file_->Open(path);
    failed_ = !open_;
    eof_ = false;
    buffer_.clear();
    pos_ = 0;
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
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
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
