// What the store keeps of a file on POSIX: its mode, its links, its kind.
#include "store/ini_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system.h"
#include "temp_dir.h"
#include "tool/exceptions.h"

namespace vantorel {
namespace {

using test::Listing;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

const std::string kOriginal = "; keep me\r\n[Lister]\r\nx=1\r\n\r\n[Colors]\r\nBack=0\r\n";
const std::string kWithoutLister = "; keep me\r\n[Colors]\r\nBack=0\r\n";

struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

class StoreFilesPosix : public testing::Test {
protected:
    TempDir dir;
    std::string path = dir / "wincmd.ini";
    TIniFile Store() { return TIniFile(path, sys::NewStoreFiles()); }
};

TEST_F(StoreFilesPosix, ReplacesTheFileKeepingItsMode) {
    WriteBytes(path, kOriginal);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ino_t before = StatOf(path).st_ino;
    Store().EraseSection("lister");
    EXPECT_EQ(ReadBytes(path), kWithoutLister);
    EXPECT_EQ(StatOf(path).st_mode & 07777, 0640u);
    EXPECT_NE(StatOf(path).st_ino, before);  // a new file took the old one's place
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"wincmd.ini"});
}

TEST_F(StoreFilesPosix, SymlinkStaysALinkAndItsTargetIsReplaced) {
    TempDir elsewhere;
    const std::string target = elsewhere / "real.ini";
    WriteBytes(target, kOriginal);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    Store().EraseSection("Lister");
    EXPECT_TRUE(S_ISLNK(StatOf(path).st_mode));
    EXPECT_EQ(ReadBytes(target), kWithoutLister);
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"wincmd.ini"});
    EXPECT_EQ(Listing(elsewhere.Path()), std::vector<std::string>{"real.ini"});
}

TEST_F(StoreFilesPosix, NoWriteBitIsReadOnlyEvenForRoot) {
    WriteBytes(path, kOriginal);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_THROW(Store().EraseSection("Lister"), EIniFileException);
    EXPECT_EQ(ReadBytes(path), kOriginal);
}

TEST_F(StoreFilesPosix, UnwritableDirectoryFailsAndKeepsTheFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    WriteBytes(path, kOriginal);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
    EXPECT_THROW(Store().EraseSection("Lister"), EIniFileException);
    EXPECT_EQ(ReadBytes(path), kOriginal);
}

TEST_F(StoreFilesPosix, FifoInPlaceOfTheFileIsRefusedWithoutBlocking) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Store().EraseSection("Lister"), EIniFileException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(S_ISFIFO(StatOf(path).st_mode));
}

}  // namespace
}  // namespace vantorel
