// Another program holding a file, for the end-to-end suite under wine:
//
//   hold_file.exe PATH none|read|read-write|all MILLISECONDS
//
// opens PATH for reading, sharing it as named ("all" is read, write and
// delete), prints "held" once it has it, keeps it that long and closes it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: hold_file PATH none|read|read-write|all MILLISECONDS\n");
        return 2;
    }
    DWORD share = 0;
    if (std::wcscmp(argv[2], L"read") == 0) share = FILE_SHARE_READ;
    if (std::wcscmp(argv[2], L"read-write") == 0) share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (std::wcscmp(argv[2], L"all") == 0) share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("failed %lu\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    CloseHandle(file);
    return 0;
}
