/*
 * Reads a file through a POSIX descriptor behind InputFile. Open closes any earlier descriptor
 * first, so a reader can be reused, and the destructor closes whatever is left open.
 */
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "system.h"

namespace vantorel::sys {

namespace {

class PosixInputFile final : public InputFile {
public:
    ~PosixInputFile() override { Close(); }

    bool Open(const std::string& path) override {
        Close();
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_ >= 0;
    }
    long Read(char* buffer, std::size_t size) override {
        for (;;) {
            ssize_t got = read(fd_, buffer, size);
            // Retried when a signal interrupts; other failures return -1, end of file 0.
            if (got < 0 && errno == EINTR) continue;
            return static_cast<long>(got);
        }
    }
    void Close() override {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<InputFile> NewInputFile() { return std::make_unique<PosixInputFile>(); }

}  // namespace vantorel::sys
