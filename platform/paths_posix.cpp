/*
 * POSIX path helpers: where the running executable lives, the directory part of a path, and
 * whether a path names something other than a directory.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "system.h"

namespace vantorel::sys {

std::string ExecutablePath() {
    std::string path(256, '\0');
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return {};
        // A length that fills the buffer may be cut short, so the buffer doubles and readlink runs
        // again.
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string DirectoryPart(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace vantorel::sys
