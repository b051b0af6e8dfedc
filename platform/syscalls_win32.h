// The system calls through which the Windows store primitives open and
// change files, in one table; paths in the wide form of text_win32.h.
// Tests replace an entry to make a chosen call fail and see what the
// primitives and the store above them make of it.
#pragma once

#include <windows.h>

namespace vantorel::sys {

struct Win32Syscalls {
    HANDLE(WINAPI* create_file)(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE template_file);
    BOOL(WINAPI* write_file)(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
    BOOL(WINAPI* set_end_of_file)(HANDLE file);
    BOOL(WINAPI* flush_file_buffers)(HANDLE file);
    BOOL(WINAPI* set_file_attributes)(LPCWSTR path, DWORD attributes);
    BOOL(WINAPI* move_file_ex)(LPCWSTR from, LPCWSTR to, DWORD flags);
    BOOL(WINAPI* delete_file)(LPCWSTR path);
    BOOL(WINAPI* lock_file_ex)(HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                               LPOVERLAPPED overlapped);
};

// The table in use: the system's own calls unless a test changed it.
Win32Syscalls& Syscalls();

}  // namespace vantorel::sys
