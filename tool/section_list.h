// Reader of the section list: one name per line.
#pragma once

#include <memory>
#include <string>

#include "platform_api.h"

namespace vantorel {

// Line rules: LF ends a line; CR never belongs to a name (CR LF is a line
// break, any other CR is dropped); Ctrl-Z ends the list where a line would
// begin and ends the name inside a line. Every other byte, NUL included, is
// part of the name. Errors are not reported: a list that failed to open or
// to read simply reads as ended, and Failed() tells that it did.
class SectionList {
public:
    explicit SectionList(std::unique_ptr<InputFile> file);

    void Open(const std::string& path);
    bool AtEnd();
    void ReadLine(std::string& name);
    void Close();

    // True once the open or a read has failed.
    bool Failed() const { return failed_; }

    static constexpr std::size_t kRefillSize = 128;

private:
    // Makes at least `count` unread bytes available, if the file has them.
    bool Fill(std::size_t count);

    std::unique_ptr<InputFile> file_;
    bool open_ = false;
    bool failed_ = false;
    bool eof_ = false;
    std::string buffer_;     // unread bytes are buffer_[pos_, end)
    std::size_t pos_ = 0;
};

}  // namespace vantorel
