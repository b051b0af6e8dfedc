// The system calls through which the INI store touches the disk. Tests
// replace entries of this table to make a chosen call fail.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace vantorel::sys {

struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    ssize_t (*write)(int fd, const void* buffer, size_t size);
    int (*fsync)(int fd);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*close)(int fd);
};

// The table in use; starts out as the real calls.
FileCalls& Calls();
// The real calls, for restoring the table.
const FileCalls& RealCalls();

}  // namespace vantorel::sys
