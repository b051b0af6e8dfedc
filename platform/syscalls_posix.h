// The system calls through which the POSIX store primitives change files,
// in one table. Tests replace an entry to make a chosen call fail and see
// what the primitives and the store above them make of it.
#pragma once

#include <sys/types.h>

struct flock;

struct error_context;

namespace vantorel::sys {

struct PosixSyscalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* bytes, size_t size);
    int (*ftruncate)(int fd, off_t length);
    int (*fsync)(int fd);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*perm_copy_fd)(const char* from_path, int from_fd, const char* to_path, int to_fd, error_context* context);
    int (*attr_copy_fd)(const char* from_path, int from_fd, const char* to_path, int to_fd,
                        int (*check)(const char*, error_context*), error_context* context);
    int (*renameat2)(int from_directory, const char* from, int to_directory, const char* to, unsigned flags);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    // fcntl with a lock command (F_OFD_SETLK).
    int (*lock)(int fd, int command, struct flock* range);
};

// The table in use: the system's own calls unless a test changed it.
PosixSyscalls& Syscalls();

}  // namespace vantorel::sys
