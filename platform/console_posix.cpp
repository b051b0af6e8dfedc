#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "system.h"

namespace vantorel::sys {

namespace {

// Console output is best effort: a stream that cannot take it (closed,
// full device) must not change what the run does.
void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void WriteStdout(std::string_view bytes) { WriteAll(STDOUT_FILENO, bytes); }
void WriteStderr(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

bool StdoutIsCharacterDevice() {
    struct stat info;
    return fstat(STDOUT_FILENO, &info) == 0 && S_ISCHR(info.st_mode);
}

// POSIX consoles take the bytes as they are.
std::string ToOem(std::string text) { return text; }

}  // namespace vantorel::sys
