// Makes the k-th call of one kind in the store's system-call table fail
// with a chosen errno. Restore with sys::Calls() = sys::RealCalls().
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_calls_posix.h"

namespace vantorel::test {

struct Fault {
    static inline std::string kind;
    static inline int countdown = 0;
    static inline int error = 0;
    static inline bool fired = false;
    static inline bool on_directory = false;  // the failed call was on a directory

    // `call` is one of open, read, write, fsync, fchmod, rename, close.
    static void Install(const std::string& call, int k, int err) {
        kind = call;
        countdown = k;
        error = err;
        fired = false;
        on_directory = false;
        sys::FileCalls& calls = sys::Calls();
        calls = sys::RealCalls();
        calls.open = [](const char* p, int f, mode_t m) {
            return Hit("open", (f & O_DIRECTORY) != 0) ? -1 : sys::RealCalls().open(p, f, m);
        };
        calls.read = [](int fd, void* b, size_t n) -> ssize_t {
            return Hit("read", false) ? -1 : sys::RealCalls().read(fd, b, n);
        };
        calls.write = [](int fd, const void* b, size_t n) -> ssize_t {
            return Hit("write", false) ? -1 : sys::RealCalls().write(fd, b, n);
        };
        calls.fsync = [](int fd) {
            return Hit("fsync", IsDirectory(fd)) ? -1 : sys::RealCalls().fsync(fd);
        };
        calls.fchmod = [](int fd, mode_t m) {
            return Hit("fchmod", false) ? -1 : sys::RealCalls().fchmod(fd, m);
        };
        calls.rename = [](const char* a, const char* b) {
            return Hit("rename", false) ? -1 : sys::RealCalls().rename(a, b);
        };
        calls.close = [](int fd) {
            // The descriptor is gone even when close reports an error.
            int result = sys::RealCalls().close(fd);
            return Hit("close", false) ? -1 : result;
        };
    }

private:
    static bool Hit(const std::string& call, bool directory) {
        if (call != kind || fired || --countdown > 0) return false;
        fired = true;
        on_directory = directory;
        errno = error;
        return true;
    }
    static bool IsDirectory(int fd) {
        struct stat info;
        return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    }
};

}  // namespace vantorel::test
