// Another program holding a file, for the end-to-end suite under wine:
//
//   hold_file.exe PATH none|read|read-write|all|lock MILLISECONDS
//
// opens PATH for reading, sharing it as named ("all" is read, write and
// delete), prints "held" once it has it, keeps it that long and closes it.
// "lock" instead takes the store's lock as a run of the Windows build does:
// it opens or makes PATH, shared for everything, and locks its first byte
// with LockFileEx.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: hold_file PATH none|read|read-write|all|lock MILLISECONDS\n");
        return 2;
    }
    const bool lock = std::wcscmp(argv[2], L"lock") == 0;
    DWORD share = 0;
    if (std::wcscmp(argv[2], L"read") == 0) share = FILE_SHARE_READ;
    if (std::wcscmp(argv[2], L"read-write") == 0) share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (lock || std::wcscmp(argv[2], L"all") == 0) share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileW(argv[1], lock ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, share, nullptr,
                              lock ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED at_start{};
    if (file == INVALID_HANDLE_VALUE ||
        (lock && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at_start))) {
        std::printf("failed %lu\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    CloseHandle(file);
    return 0;
}
