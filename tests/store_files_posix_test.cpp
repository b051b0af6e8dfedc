// What the store keeps of a file on POSIX: its mode, its links, its kind.
#include "store/ini_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/syscalls_posix.h"
#include "platform/system.h"
#include "support/temp_dir.h"
#include "tool/exceptions.h"

namespace vantorel {
namespace {

using namespace test;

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
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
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
    EXPECT_EQ(Listing(elsewhere.Path()), (std::vector<std::string>{"real.ini", "real.ini.vantorel-lock"}));
}

TEST_F(StoreFilesPosix, NoWriteBitIsReadOnlyEvenForRoot) {
    WriteBytes(path, kOriginal);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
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

// A run killed between the two renames of an exchange. Another program
// put its version in place just before the exchange, which took it out
// under the run's temporary name, and the kill came before the run could
// look and swap it back: the next run puts their version back. Killed
// likewise after an exchange that took out the version the run read, the
// next run removes that and keeps the erase. Nothing else is left.
const std::string kTheirs = "; theirs\r\n[Lister]\r\nx=2\r\n[Theirs]\r\nk=v\r\n";
sys::PosixSyscalls calls_before_kill;
std::string exchanged_target;
bool theirs_first = false;

TEST_F(StoreFilesPosix, KillBetweenTheTwoRenamesLosesNoVersion) {
    for (bool foreign : {true, false}) {
        SCOPED_TRACE(foreign ? "their version taken out" : "the version read taken out");
        for (const std::string& name : Listing(dir.Path())) std::filesystem::remove(dir / name);
        WriteBytes(path, kOriginal);
        const pid_t child = fork();
        if (child == 0) {
            calls_before_kill = sys::Syscalls();
            exchanged_target = path;
            theirs_first = foreign;
            sys::Syscalls().renameat2 = [](int from_directory, const char* from, int to_directory, const char* to,
                                           unsigned flags) {
                if (!(flags & RENAME_EXCHANGE)) return calls_before_kill.renameat2(from_directory, from, to_directory, to, flags);
                if (theirs_first) {
                    WriteBytes(exchanged_target + ".new", kTheirs);
                    std::rename((exchanged_target + ".new").c_str(), exchanged_target.c_str());
                }
                const int result = calls_before_kill.renameat2(from_directory, from, to_directory, to, flags);
                _exit(result == 0 ? 9 : 8);  // killed right after the first rename
            };
            TIniFile(path, sys::NewStoreFiles()).EraseSection("Lister");
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "no exchange was made";
        ASSERT_EQ(Listing(dir.Path()).size(), 3u);  // the file, the lock, what the exchange took out
        TIniFile(path, sys::NewStoreFiles()).UpdateFile();
        EXPECT_EQ(ReadBytes(path), foreign ? kTheirs : kWithoutLister);
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
    }
}

// What a shell command prints.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    pclose(pipe);
    return out;
}

TEST_F(StoreFilesPosix, AclAndExtendedAttributesAreKept) {
    WriteBytes(path, kOriginal);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    if (std::system(("setfacl -m u:nobody:rw '" + path + "' 2>/dev/null").c_str()) != 0 ||
        setxattr(path.c_str(), "user.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "no ACLs or user attributes here (setfacl from the acl package, a file system with both)";
    const std::string acl_before = Output("getfacl -c '" + path + "'");
    ASSERT_NE(acl_before.find("user:nobody:rw-"), std::string::npos) << acl_before;

    Store().EraseSection("Lister");
    EXPECT_EQ(ReadBytes(path), kWithoutLister);
    EXPECT_EQ(Output("getfacl -c '" + path + "'"), acl_before);
    char value[16] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
}

TEST_F(StoreFilesPosix, HardLinkedFileIsEditedThroughBothNames) {
    WriteBytes(path, kOriginal);
    const std::string other = dir / "other-name.ini";
    ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    const ino_t inode = StatOf(path).st_ino;
    Store().EraseSection("Lister");
    EXPECT_EQ(ReadBytes(path), kWithoutLister);
    EXPECT_EQ(ReadBytes(other), kWithoutLister);
    EXPECT_EQ(StatOf(path).st_ino, inode);
    EXPECT_EQ(StatOf(path).st_nlink, 2u);
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"other-name.ini", "wincmd.ini", "wincmd.ini.vantorel-lock"}));
}

// Runs an erase of "Lister" as user nobody in a child process: 0 when it
// went through, 1 when it was refused with the report.
int EraseAsNobody(const std::string& path) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) return -1;
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
        try {
            TIniFile store(path, sys::NewStoreFiles());
            store.EraseSection("Lister");
            store.UpdateFile();
        } catch (const EIniFileException&) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class AsAnotherUser : public StoreFilesPosix {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as user nobody";
        nobody = *getpwnam("nobody");
        // The file's directory belongs to nobody, who may create files in it.
        work = dir / "home";
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        ASSERT_EQ(chown(work.c_str(), nobody.pw_uid, nobody.pw_gid), 0);
        path = work + "/wincmd.ini";
        WriteBytes(path, kOriginal);
    }
    passwd nobody{};
    std::string work;
};

TEST_F(AsAnotherUser, FileTheCallerMayNotWriteIsRefusedEvenInTheirOwnDirectory) {
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);  // root's file
    EXPECT_EQ(EraseAsNobody(path), 1);
    EXPECT_EQ(ReadBytes(path), kOriginal);
    EXPECT_EQ(StatOf(path).st_uid, 0u);
    EXPECT_EQ(Listing(work), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
}

TEST_F(AsAnotherUser, GroupTheCallerIsNotInIsKept) {
    const group* adm = getgrnam("adm");
    if (!adm) GTEST_SKIP() << "no group adm";
    ASSERT_EQ(chown(path.c_str(), nobody.pw_uid, adm->gr_gid), 0);
    ASSERT_EQ(chmod(path.c_str(), 0660), 0);
    const int status = EraseAsNobody(path);
    // A new file could not be given the group: the erase went in place.
    EXPECT_EQ(StatOf(path).st_gid, adm->gr_gid);
    EXPECT_EQ(StatOf(path).st_mode & 07777, 0660u);
    EXPECT_EQ(ReadBytes(path), status == 0 ? kWithoutLister : kOriginal);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Listing(work), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
}

TEST_F(AsAnotherUser, UnwritableDirectoryFailsAndKeepsTheFile) {
    ASSERT_EQ(chown(path.c_str(), nobody.pw_uid, nobody.pw_gid), 0);
    ASSERT_EQ(chmod(work.c_str(), 0555), 0);
    EXPECT_EQ(EraseAsNobody(path), 1);
    EXPECT_EQ(ReadBytes(path), kOriginal);
    EXPECT_EQ(Listing(work), std::vector<std::string>{"wincmd.ini"});  // not even a lock file
    chmod(work.c_str(), 0755);
}

TEST_F(AsAnotherUser, DirectoryThatCannotBeSyncedIsRefusedWithTheFileUntouched) {
    ASSERT_EQ(chown(path.c_str(), nobody.pw_uid, nobody.pw_gid), 0);
    ASSERT_EQ(chmod(work.c_str(), 0300), 0);  // no reading the directory
    const ino_t inode = StatOf(path).st_ino;
    EXPECT_EQ(EraseAsNobody(path), 1);
    EXPECT_EQ(ReadBytes(path), kOriginal);
    EXPECT_EQ(StatOf(path).st_ino, inode);
    chmod(work.c_str(), 0755);
    EXPECT_EQ(Listing(work), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
}

// A run as root killed during an in-place write on another user's file:
// its rollback copy belongs to that user (still readable by them alone),
// so the user's own next run puts the old content back.
TEST_F(AsAnotherUser, RollbackCopyOfARunAsRootServesTheFilesOwner) {
    ASSERT_EQ(chown(path.c_str(), nobody.pw_uid, nobody.pw_gid), 0);
    const std::string copy = path + ".vantorel-rollback-abc123";
    store::NewFile made{copy, {}, nullptr};
    ASSERT_EQ(sys::NewStoreFiles()->WriteNew(path, store::NewKind::kPrivateCopy,
                                             {TIniFile::RollbackBytes(ini::SectionRanges(kOriginal, "Lister"), kOriginal)}, made),
              store::FileStatus::kDone);
    EXPECT_EQ(StatOf(copy).st_uid, nobody.pw_uid);
    EXPECT_EQ(StatOf(copy).st_mode & 07777, 0600u);
    WriteBytes(path, kWithoutLister);  // killed after its write
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody.pw_gid) != 0 || setuid(nobody.pw_uid) != 0) _exit(3);
        TIniFile(path, sys::NewStoreFiles()).UpdateFile();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadBytes(path), kOriginal);
    EXPECT_EQ(Listing(work), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
}

// In a directory where anyone may create files but not replace another's
// (mode 1777, as /tmp), another user plants a rollback copy, private to
// them, whose "old content" adds a section of their own. The owner's next
// run, even with nothing to erase, neither applies it nor removes it.
TEST_F(AsAnotherUser, RollbackCopyPlantedByAnotherUserIsNeverApplied) {
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string target = shared + "/wincmd.ini";
    WriteBytes(target, kOriginal);
    const std::string planted = TIniFile::RollbackBytes({{kOriginal.size(), kOriginal.size() + 22}}, kOriginal + "[Evil]\r\ncmd=calc.exe\r\n");
    const std::string copy = target + ".vantorel-rollback-abc123";
    const std::string temp = target + ".vantorel-tmp-abc123-0123456789abcdef0123456789abcdef";
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody.pw_gid) != 0 || setuid(nobody.pw_uid) != 0) _exit(3);
        for (const std::string& name : {copy, temp}) {
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0 || write(fd, planted.data(), planted.size()) != static_cast<ssize_t>(planted.size())) _exit(4);
            close(fd);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    TIniFile(target, sys::NewStoreFiles()).UpdateFile();
    EXPECT_EQ(ReadBytes(target), kOriginal);
    EXPECT_EQ(ReadBytes(copy), planted);
    EXPECT_EQ(ReadBytes(temp), planted);  // not a leftover of ours either
}

// A file in the root directory (as in a container): the store finds what
// a killed run left beside it. Written to / itself, so only as root.
TEST(StoreInRootDirectory, LeftoversBesideTheFileAreFound) {
    if (geteuid() != 0 || access("/", W_OK) != 0) GTEST_SKIP() << "needs to write /";
    const std::string target = "/vantorel-test-" + std::to_string(getpid()) + ".ini";
    const std::string temp = target + ".vantorel-tmp-abc123-0123456789abcdef0123456789abcdef";
    const std::string copy = target + ".vantorel-rollback-abc123";
    struct Cleanup {
        std::vector<std::string> paths;
        ~Cleanup() {
            for (const std::string& p : paths) unlink(p.c_str());
        }
    } cleanup{{target, temp, copy, target + store::kLockSuffix}};
    WriteBytes(target, kWithoutLister);  // an erase of Lister cut short after its write
    WriteBytes(temp, "half");
    store::NewFile made{copy, {}, nullptr};
    ASSERT_EQ(sys::NewStoreFiles()->WriteNew(target, store::NewKind::kPrivateCopy,
                                             {TIniFile::RollbackBytes(ini::SectionRanges(kOriginal, "Lister"), kOriginal)}, made),
              store::FileStatus::kDone);
    TIniFile(target, sys::NewStoreFiles()).UpdateFile();
    EXPECT_EQ(ReadBytes(target), kOriginal);
    EXPECT_NE(access(temp.c_str(), F_OK), 0);
    EXPECT_NE(access(copy.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vantorel
