// The platform operations the run relies on, on the platform at hand.
#include "platform/system.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "tool/exceptions.h"
#ifdef _WIN32
#include <windows.h>

#include "platform/text_win32.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#endif

namespace vantorel {
namespace {

using namespace test;

#ifdef _WIN32
const char* const kDirectoryCases[][2] = {
    {"C:\\Tools\\vantorel.exe", "C:\\Tools\\"},
    {"C:vantorel.exe", "C:"},
    {"\\\\server\\share\\vantorel.exe", "\\\\server\\share\\"},
    {"vantorel.exe", ""},
    {"C:\\a/b\\c", "C:\\a/b\\"},  // '/' is no delimiter here
};
#else
const char* const kDirectoryCases[][2] = {
    {"/opt/tools/vantorel", "/opt/tools/"},
    {"/vantorel", "/"},
    {"vantorel", ""},
    {"/a\\b:c/d", "/a\\b:c/"},  // '\' and ':' are file name bytes here
};
#endif

#ifdef _WIN32
// Paths reach the system in the long form, naming exactly the file meant:
// a full path keeps a name's trailing dots; only a path that is not one
// yet is made full; the system's own forms pass as they are.
TEST(Platform, LongPathsNameTheFileMeant) {
    const struct {
        const char* path;
        const wchar_t* expected;
    } cases[] = {
        {"C:\\tools.\\vantorel.exe", L"\\\\?\\C:\\tools.\\vantorel.exe"},
        {"C:\\a/b\\..\\c.ini", L"\\\\?\\C:\\a\\c.ini"},
        {"C:\\a\\b\\..\\c.ini", L"\\\\?\\C:\\a\\c.ini"},
        {"C:\\a\\.\\c.ini", L"\\\\?\\C:\\a\\c.ini"},
        {"\\\\server\\share\\wincmd.ini", L"\\\\?\\UNC\\server\\share\\wincmd.ini"},
        {"\\\\?\\Volume{0}\\wincmd.ini", L"\\\\?\\Volume{0}\\wincmd.ini"},
        {"\\\\.\\C:\\wincmd.ini", L"\\\\.\\C:\\wincmd.ini"},
        {"C:\\\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd\\wincmd.ini", L"\\\\?\\C:\\\u0418\u0432\u0430\u043d\\wincmd.ini"},
    };
    for (const auto& c : cases) EXPECT_EQ(sys::LongPath(c.path), c.expected) << c.path;
    EXPECT_EQ(sys::WithoutLongPrefix("\\\\?\\C:\\x"), "C:\\x");
    EXPECT_EQ(sys::WithoutLongPrefix("\\\\?\\UNC\\s\\x"), "\\\\s\\x");
    EXPECT_EQ(sys::WithoutLongPrefix("\\\\?\\Volume{0}\\x"), "\\\\?\\Volume{0}\\x");
}

// The failure report reaches the console in its OEM code page: read back in
// that code page it is the text written (where the ANSI code page is
// another, "Ä" is another byte there).
TEST(Platform, ReportIsInTheOemCodePage) {
    const std::string text = "C:\\\xC3\x84pfel\\wincmd.ini";  // "Äpfel"
    const std::string oem = sys::ToOem(text);
    const int length = MultiByteToWideChar(GetOEMCP(), 0, oem.data(), static_cast<int>(oem.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(GetOEMCP(), 0, oem.data(), static_cast<int>(oem.size()), wide.data(), length);
    EXPECT_EQ(wide, L"C:\\\u00C4pfel\\wincmd.ini") << "OEM code page " << GetOEMCP();
}

// While the tool reads the list, other programs may read it but not write it.
TEST(Platform, TheListMayBeReadButNotWrittenWhileItIsRead) {
    TempDir dir;
    const std::string list = dir / "sections.ini";
    WriteBytes(list, "Lister\r\n");
    std::unique_ptr<InputFile> file = sys::NewInputFile();
    ASSERT_TRUE(file->Open(list));
    const auto opens = [&](DWORD access) {
        const HANDLE other = CreateFileW(sys::LongPath(list).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (other == INVALID_HANDLE_VALUE) return false;
        CloseHandle(other);
        return true;
    };
    EXPECT_TRUE(opens(GENERIC_READ));
    EXPECT_FALSE(opens(GENERIC_WRITE));
    file->Close();
    EXPECT_TRUE(opens(GENERIC_WRITE));
}
#endif

TEST(Platform, DirectoryPartKeepsTheLastDelimiter) {
    for (const auto& c : kDirectoryCases) EXPECT_EQ(sys::DirectoryPart(c[0]), c[1]) << c[0];
}

TEST(Platform, ExecutablePathNamesTheRunningProgram) {
    const std::string path = sys::ExecutablePath();
    const std::string name = path.substr(sys::DirectoryPart(path).size());
    EXPECT_EQ(name.rfind("unit_tests", 0), 0u) << path;
    EXPECT_TRUE(sys::FileExists(path));
}

TEST(Platform, FileExistsIsFalseForDirectoriesAndMissingFiles) {
    TempDir dir;
    WriteBytes(dir / "file.ini", "x");
    std::filesystem::create_directory(dir / "folder.ini");
    EXPECT_TRUE(sys::FileExists(dir / "file.ini"));
    EXPECT_FALSE(sys::FileExists(dir / "folder.ini"));
    EXPECT_FALSE(sys::FileExists(dir / "missing.ini"));
}

#ifndef _WIN32
// A link is judged by the file it names: one to a directory or to nothing
// names no file.
TEST(Platform, FileExistsFollowsLinks) {
    TempDir dir;
    WriteBytes(dir / "file.ini", "x");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink("file.ini", dir / "to-file.ini");
    std::filesystem::create_symlink("folder", dir / "to-folder.ini");
    std::filesystem::create_symlink("missing.ini", dir / "dangling.ini");
    EXPECT_TRUE(sys::FileExists(dir / "to-file.ini"));
    EXPECT_FALSE(sys::FileExists(dir / "to-folder.ini"));
    EXPECT_FALSE(sys::FileExists(dir / "dangling.ini"));
}

// Standard output is a terminal's only where it is a character device: a
// pipe or a file gets the run's lines at its end.
TEST(Platform, OnlyACharacterDeviceIsTakenForATerminal) {
    TempDir dir;
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const int file = open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    const int device = open("/dev/null", O_WRONLY);
    ASSERT_GE(file, 0);
    ASSERT_GE(device, 0);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const struct {
        const char* what;
        int fd;
        bool device;
    } cases[] = {{"pipe", pipe_ends[1], false}, {"file", file, false}, {"/dev/null", device, true}};
    for (const auto& c : cases) {
        dup2(c.fd, STDOUT_FILENO);
        const bool seen = sys::StdoutIsCharacterDevice();
        dup2(saved, STDOUT_FILENO);
        EXPECT_EQ(seen, c.device) << c.what;
    }
    for (int fd : {saved, pipe_ends[0], pipe_ends[1], file, device}) close(fd);
}

// The code page wine gives a Windows program in each locale, by the name
// setlocale() gives it.
#endif

// A closed file lets go of its own descriptor and of nothing else: a later
// file that is given the same one reads on.
TEST(Platform, ClosedInputFileLetsGoOfItsDescriptorOnce) {
    TempDir dir;
    WriteBytes(dir / "first", "1");
    WriteBytes(dir / "second", "22");
    std::unique_ptr<InputFile> first = sys::NewInputFile();
    ASSERT_TRUE(first->Open(dir / "first"));
    first->Close();
    std::unique_ptr<InputFile> second = sys::NewInputFile();
    ASSERT_TRUE(second->Open(dir / "second"));
    first.reset();
    char buffer[8];
    EXPECT_EQ(second->Read(buffer, sizeof buffer), 2);
}

TEST(Platform, InputFileReadsToTheEndAndFailsToOpenMissingFiles) {
    TempDir dir;
    WriteBytes(dir / "list", std::string(300, 'a'));
    std::unique_ptr<InputFile> file = sys::NewInputFile();
    ASSERT_TRUE(file->Open(dir / "list"));
    char buffer[128];
    long total = 0, got;
    while ((got = file->Read(buffer, sizeof buffer)) > 0) total += got;
    EXPECT_EQ(got, 0);
    EXPECT_EQ(total, 300);
    file->Close();
    EXPECT_FALSE(sys::NewInputFile()->Open(dir / "missing"));
}

}  // namespace
}  // namespace vantorel
