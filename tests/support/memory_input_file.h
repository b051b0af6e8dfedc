// An InputFile that serves bytes from memory, in pieces of a chosen size,
// optionally failing after a number of bytes.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tool/platform_api.h"

namespace vantorel::test {

struct MemoryFileLog {
    std::vector<std::size_t> read_sizes;  // sizes asked for by each Read
    int opens = 0;
    int closes = 0;
};

class MemoryInputFile : public InputFile {
public:
    static constexpr std::size_t kNoFailure = static_cast<std::size_t>(-1);

    MemoryInputFile(std::string bytes, MemoryFileLog* log = nullptr, std::size_t piece = 1 << 20,
                    std::size_t fail_after = kNoFailure, bool can_open = true)
        : bytes_(std::move(bytes)), log_(log), piece_(piece), fail_after_(fail_after),
          can_open_(can_open) {}

    bool Open(const std::string&) override {
        if (log_) ++log_->opens;
        return can_open_;
    }
    long Read(char* buffer, std::size_t size) override {
        if (log_) log_->read_sizes.push_back(size);
        if (pos_ >= fail_after_) return -1;
        std::size_t limit = std::min({size, piece_, bytes_.size() - pos_, fail_after_ - pos_});
        std::memcpy(buffer, bytes_.data() + pos_, limit);
        pos_ += limit;
        return static_cast<long>(limit);
    }
    void Close() override {
        if (log_) ++log_->closes;
    }

private:
    std::string bytes_;
    MemoryFileLog* log_;
    std::size_t piece_;
    std::size_t fail_after_;
    bool can_open_;
    std::size_t pos_ = 0;
};

}  // namespace vantorel::test
