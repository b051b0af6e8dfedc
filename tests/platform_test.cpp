// The platform operations the run relies on, on the platform at hand.
#include "platform/system.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "tool/exceptions.h"
#ifdef _WIN32
#include "platform/text_win32.h"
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
