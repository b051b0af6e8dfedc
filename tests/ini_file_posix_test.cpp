/*
 * Tests the INI store's section erase against real POSIX files. Most tests write a file into a
 * fresh temporary directory, open a TIniFile on it, erase sections, and then check the bytes,
 * mode, inode and directory listing left behind. The fixture owns the directory and the path. It
 * puts back the real system calls after each test, because ReadCounter and the fault cases replace
 * entries in sys::Calls(). Together the tests expect three things: an erase puts a new file in the
 * old one's place, nothing is written when no section matches, and a failing call leaves the file
 * as it was with no temporary file.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_injection.h"
#include "platform/file_calls_posix.h"
#include "temp_dir.h"
#include "tool/exceptions.h"

namespace vantorel {
namespace {

using test::Listing;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// kWithoutLister is kOriginal with the 17 bytes "[Lister]\r\nx=1\r\n\r\n" cut out, so erasing a
// section also takes the blank line that follows it.
const std::string kOriginal = "; keep me\r\n[Lister]\r\nx=1\r\n\r\n[Colors]\r\nBack=0\r\n";
const std::string kWithoutLister = "; keep me\r\n[Colors]\r\nBack=0\r\n";

// lstat reports a symlink itself rather than its target, which the symlink test relies on. A
// failed call records a test failure and returns the zeroed struct.
struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Puts the real system calls back after each test.
class IniFilePosix : public testing::Test {
protected:
    // Without this, a counting hook or an armed fault installed by one test would still be in
    // place for the next.
    void TearDown() override { sys::Calls() = sys::RealCalls(); }
    TempDir dir;
    std::string path = dir / "wincmd.ini";
};

TEST_F(IniFilePosix, ReplacesTheFileKeepingItsModeAndLeavingNoTempFile) {
    WriteBytes(path, kOriginal);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ino_t before = StatOf(path).st_ino;

    TIniFile store(path);
    // The name is in lower case but still erases "[Lister]", so section names match regardless of
    // case.
    store.EraseSection("lister");
    EXPECT_EQ(ReadBytes(path), kWithoutLister);
    EXPECT_EQ(StatOf(path).st_mode & 07777, 0640u);
    EXPECT_NE(StatOf(path).st_ino, before);  // a new file took the old one's place
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"wincmd.ini"});
}

TEST_F(IniFilePosix, NameEndsAtANulByte) {
    WriteBytes(path, kOriginal);
    TIniFile store(path);
    // The 13 bytes are "Lister", a NUL and "Colors". Only Lister goes, so Colors after the NUL is
    // never looked at.
    store.EraseSection(std::string("Lister\0Colors", 13));
    EXPECT_EQ(ReadBytes(path), kWithoutLister);
}

TEST_F(IniFilePosix, NothingToRemoveLeavesTheFileUntouched) {
    WriteBytes(path, kOriginal);
    // Dating the file far in the past makes any rewrite show up as a changed mtime, even within
    // the same second.
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    struct stat before = StatOf(path);

    TIniFile store(path);
    store.EraseSection("NoSuchSection");
    // A comment line is not a header, so this name matches no section either.
    store.EraseSection("; keep me");
    struct stat after = StatOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(ReadBytes(path), kOriginal);
}

TEST_F(IniFilePosix, MissingFileIsNotCreated) {
    TIniFile store(path);
    store.EraseSection("Lister");
    store.UpdateFile();
    EXPECT_TRUE(Listing(dir.Path()).empty());
}

// Unlike the unwritable-directory test, this one does not skip for root, whom permission bits
// would not stop. The refusal is expected anyway.
TEST_F(IniFilePosix, ReadOnlyFileIsNeverModifiedEvenForRoot) {
    WriteBytes(path, kOriginal);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    TIniFile store(path);
    try {
        store.EraseSection("Lister");
        FAIL() << "erase of a read-only file succeeded";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + path);
        EXPECT_STREQ(e.ClassName(), "EIniFileException");
    }
    EXPECT_EQ(ReadBytes(path), kOriginal);
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"wincmd.ini"});
}

TEST_F(IniFilePosix, DirectoryInPlaceOfTheFileFails) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    TIniFile store(path);
    EXPECT_THROW(store.EraseSection("Lister"), EIniFileException);
}

TEST_F(IniFilePosix, UnwritableDirectoryFailsAndKeepsTheFile) {
    // Root can create files in a 0555 directory, so the failure cannot be provoked.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    WriteBytes(path, kOriginal);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
    TIniFile store(path);
    EXPECT_THROW(store.EraseSection("Lister"), EIniFileException);
    EXPECT_EQ(ReadBytes(path), kOriginal);
}

// The link stays a link and its target in the other directory gets the new content. Neither
// directory keeps a temporary file.
TEST_F(IniFilePosix, SymlinkStaysALinkAndItsTargetIsReplaced) {
    TempDir elsewhere;
    const std::string target = elsewhere / "real.ini";
    WriteBytes(target, kOriginal);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);

    TIniFile store(path);
    store.EraseSection("Lister");
    EXPECT_TRUE(S_ISLNK(StatOf(path).st_mode));
    EXPECT_EQ(ReadBytes(target), kWithoutLister);
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"wincmd.ini"});
    EXPECT_EQ(Listing(elsewhere.Path()), std::vector<std::string>{"real.ini"});
}

TEST_F(IniFilePosix, StaleTempFilesOfAKilledRunAreRemovedAndNothingElse) {
    WriteBytes(path, kOriginal);
    // Stale names are "wincmd.ini.vantorel-tmp-" plus exactly six lowercase letters or digits.
    // Each name in others differs by base name, upper case, seven or five characters, or another
    // suffix, and must survive.
    const std::vector<std::string> stale = {"wincmd.ini.vantorel-tmp-abc123",
                                            "wincmd.ini.vantorel-tmp-0z9y8x"};
    const std::vector<std::string> others = {"other.ini.vantorel-tmp-abc123",
                                             "wincmd.ini.vantorel-tmp-ABC123",
                                             "wincmd.ini.vantorel-tmp-abc1234",
                                             "wincmd.ini.vantorel-tmp-abc12",
                                             "wincmd.ini.bak"};
    for (const auto& name : stale) WriteBytes(dir / name, "half");
    for (const auto& name : others) WriteBytes(dir / name, "keep");
    // A directory whose name matches the stale pattern is not removed either.
    ASSERT_EQ(mkdir((dir / "wincmd.ini.vantorel-tmp-dir123").c_str(), 0755), 0);

    TIniFile store(path);
    store.EraseSection("NoSuchSection");  // cleans up even when nothing is removed
    std::vector<std::string> expected = others;
    expected.push_back("wincmd.ini");
    expected.push_back("wincmd.ini.vantorel-tmp-dir123");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(dir.Path()), expected);
    EXPECT_EQ(ReadBytes(path), kOriginal);
}

TEST_F(IniFilePosix, EmptyListRunStillCleansUpOnRelease) {
    WriteBytes(path, kOriginal);
    WriteBytes(dir / "wincmd.ini.vantorel-tmp-abc123", "half");
    TIniFile store(path);
    // With no erase at all, UpdateFile still removes the stale temporary file.
    store.UpdateFile();
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"wincmd.ini"});
}

void MakeOld(const std::string& path) {
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
}

// Another program rewrites the file between two erases.
TEST_F(IniFilePosix, ChangesByOthersBetweenErasesAreSeen) {
    const std::string next = "[Colors]\r\nBack=1\r\n[Added]\r\nk=v\r\n[Lister]\r\ny=2\r\n";
    struct Change {
        const char* how;
        void (*apply)(const std::string& path, const std::string& bytes);
    };
    const Change changes[] = {
        {"replaced by rename",
         [](const std::string& path, const std::string& bytes) {
             WriteBytes(path + ".new", bytes);
             ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
         }},
        {"rewritten in place, time stamps put back",
         [](const std::string& path, const std::string& bytes) {
             WriteBytes(path, bytes);
             MakeOld(path);
         }},
    };
    // Each change is tried both on a file dated in the past and on one just written.
    for (bool old_file : {true, false}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(change.how) + (old_file ? ", old file" : ", fresh file"));
            // Same size as the original, so only identity and time stamps tell.
            // (A fresh file's rewrite may fall in the same time stamp tick:
            // the erase must still not write back what it read before.)
            std::string original = next;
            // "[Added]" and "[Other]" are both 7 bytes, so the file keeps its size across the
            // change.
            original.replace(original.find("[Added]"), 7, "[Other]");
            WriteBytes(path, original);
            if (old_file) MakeOld(path);
            TIniFile store(path);
            store.EraseSection("NoSuchSection");  // the store has now seen the file
            change.apply(path, next);
            // "added" exists only in the new content. The expected bytes keep Back=1 and y=2, so
            // the erase worked on the reread file, not on what the store saw first.
            store.EraseSection("added");
            EXPECT_EQ(ReadBytes(path), "[Colors]\r\nBack=1\r\n[Lister]\r\ny=2\r\n");
        }
    }
}

// Counts opens in a static that Install resets. The hook forwards each call to the real open, and
// TearDown removes it.
struct ReadCounter {
    static inline int opens = 0;
    static void Install() {
        opens = 0;
        sys::Calls().open = [](const char* p, int f, mode_t m) {
            ++opens;
            return sys::RealCalls().open(p, f, m);
        };
    }
};

TEST_F(IniFilePosix, AbsentNamesOfAnUnchangedFileCostNoReread) {
    WriteBytes(path, kOriginal);
    ReadCounter::Install();
    TIniFile store(path);
    for (int i = 0; i < 1000; ++i) store.EraseSection("Absent" + std::to_string(i));
    // A single open across 1000 absent names shows the unchanged file was read once and the cached
    // content was searched after that.
    EXPECT_EQ(ReadCounter::opens, 1);
    store.EraseSection("Lister");  // still finds what is there
    EXPECT_EQ(ReadBytes(path), kWithoutLister);
}

// Fault injection: the n-th call of one kind fails with a chosen errno.
struct FaultCase {
    const char* call;
    int nth;
    int error;
};

class IniFileFaults : public IniFilePosix, public testing::WithParamInterface<FaultCase> {};

TEST_P(IniFileFaults, FailedCallLeavesTheFileAsItWasAndNoTempFile) {
    WriteBytes(path, kOriginal);
    // "open" 1 fails the read of the file and "open" 2 the creation of the new one, as the case
    // list notes.
    test::Fault::Install(GetParam().call, GetParam().nth, GetParam().error);
    TIniFile store(path);
    EXPECT_THROW(store.EraseSection("Lister"), EIniFileException);
    // The real calls are back before the checks, so no armed fault remains while the result is
    // read.
    sys::Calls() = sys::RealCalls();
    EXPECT_EQ(ReadBytes(path), kOriginal);
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"wincmd.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, IniFileFaults,
    testing::Values(FaultCase{"open", 1, EACCES},    // reading the file
                    FaultCase{"open", 2, ENOSPC},    // creating the new file
                    FaultCase{"read", 1, EIO}, FaultCase{"write", 1, ENOSPC},
                    FaultCase{"write", 1, EIO}, FaultCase{"fsync", 1, EIO},
                    FaultCase{"fchmod", 1, EPERM}, FaultCase{"close", 2, EIO},
                    FaultCase{"rename", 1, EACCES}),
    [](const testing::TestParamInfo<FaultCase>& info) {
        // Builds each test name from the call, the occurrence and the errno number. The two
        // "write" cases differ only in errno, so that part keeps their names apart.
        return std::string(info.param.call) + std::to_string(info.param.nth) + "_errno" +
               std::to_string(info.param.error);
    });

}  // namespace
}  // namespace vantorel
