// The durable floor: the calls that any program must make to do what one
// vantorel run does durably, and nothing else. No list is read and nothing
// is parsed. It reads FILE whole, once; then, for each BYTES argument, it
// writes a new file of that many bytes beside FILE, syncs it, renames it
// over FILE and syncs the directory. bench/run passes the sizes that the
// tool writes for each erase of a workload, so the two runs differ only in
// what the tool does on top of these calls.
//
//   durable_floor FILE BYTES...
//
// Written against libc alone (no C++ library), so its start is a plain
// process start.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char* what, const char* path) {
    std::fprintf(stderr, "durable_floor: %s %s: %s\n", what, path, std::strerror(errno));
    std::exit(1);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: durable_floor FILE BYTES...\n");
        return 2;
    }
    const char* file = argv[1];

    // Read the whole file once.
    int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open", file);
    struct stat info;
    if (fstat(fd, &info) != 0) Fail("stat", file);
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    char* content = static_cast<char*>(std::malloc(size ? size : 1));
    if (!content) Fail("allocate", file);
    std::size_t have = 0;
    while (have < size) {
        ssize_t got = ::read(fd, content + have, size - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail("read", file);
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    ::close(fd);

    // The directory, opened once for its syncs.
    char directory[4096];
    const char* slash = std::strrchr(file, '/');
    if (!slash) {
        std::strcpy(directory, ".");
    } else {
        const std::size_t length = slash == file ? 1 : static_cast<std::size_t>(slash - file);
        if (length >= sizeof directory) Fail("directory of", file);
        std::memcpy(directory, file, length);
        directory[length] = '\0';
    }
    int directory_fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd < 0) Fail("open", directory);

    char temp[4096];
    if (std::snprintf(temp, sizeof temp, "%s.floor-tmp", file) >= static_cast<int>(sizeof temp))
        Fail("name too long", file);

    // One durable replacement per erase that writes.
    for (int i = 2; i < argc; ++i) {
        std::size_t bytes = std::strtoull(argv[i], nullptr, 10);
        if (bytes > have) bytes = have;  // an erase only ever shrinks the file
        int out = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) Fail("create", temp);
        if (!WriteAll(out, content, bytes)) Fail("write", temp);
        if (fsync(out) != 0) Fail("fsync", temp);
        if (::close(out) != 0) Fail("close", temp);
        if (::rename(temp, file) != 0) Fail("rename", temp);
        if (fsync(directory_fd) != 0 && errno != EINVAL) Fail("fsync", directory);
    }
    ::close(directory_fd);
    std::free(content);
    return 0;
}
