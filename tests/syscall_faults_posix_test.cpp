// The store over real files while one of the system calls beneath its
// primitives fails: every entry of the table, every position k, for files
// that take each path through the primitives (replaced; carried ACLs and
// attributes; another user's file, whose owner is given by fchown; a
// second hard link, written in place).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/syscalls_posix.h"
#include "platform/system.h"
#include "store/ini_edit.h"
#include "store/ini_file.h"
#include "support/syscall_faults.h"
#include "support/temp_dir.h"
#include "tool/exceptions.h"

namespace vantorel {
namespace {

using sys::PosixSyscalls;
using namespace test;

// errno is set before the wrapper returns -1, so the store sees EIO just as a failing disk would
// report it.
test::SyscallFault fault{.fail = [] { errno = EIO; }};

// The table as it was before each test, copied in by SetUp; every failing version calls through
// this copy, so one wrapper never calls another.
PosixSyscalls real;

using Entry = test::SyscallEntry<PosixSyscalls>;

// Each wrapper counts its calls through fault.Now() and fails only the k-th, passing every other
// call to the real one.
const Entry kEntries[] = {
    {"open", [](PosixSyscalls& c) { c.open = [](const char* p, int f, mode_t m) { return fault.Now() ? -1 : real.open(p, f, m); }; }},
    {"write",
     [](PosixSyscalls& c) {
         // Half of it reaches the file, then the disk is full.
         c.write = [](int fd, const void* b, size_t n) -> ssize_t {
             if (!fault.Now()) return real.write(fd, b, n);
             // A torn write: with n = 40, 20 bytes reach the file before the -1. The real call's
             // result is ignored.
             real.write(fd, b, n / 2);
             errno = ENOSPC;
             return -1;
         };
     }},
    {"ftruncate", [](PosixSyscalls& c) { c.ftruncate = [](int fd, off_t n) { return fault.Now() ? -1 : real.ftruncate(fd, n); }; }},
    {"fsync", [](PosixSyscalls& c) { c.fsync = [](int fd) { return fault.Now() ? -1 : real.fsync(fd); }; }},
    {"fchown",
     [](PosixSyscalls& c) { c.fchown = [](int fd, uid_t u, gid_t g) { return fault.Now() ? -1 : real.fchown(fd, u, g); }; }},
    {"fchmod", [](PosixSyscalls& c) { c.fchmod = [](int fd, mode_t m) { return fault.Now() ? -1 : real.fchmod(fd, m); }; }},
    {"perm_copy_fd",
     [](PosixSyscalls& c) {
         c.perm_copy_fd = [](const char* a, int b, const char* d, int e, error_context* x) {
             return fault.Now() ? -1 : real.perm_copy_fd(a, b, d, e, x);
         };
     }},
    {"attr_copy_fd",
     [](PosixSyscalls& c) {
         c.attr_copy_fd = [](const char* a, int b, const char* d, int e, int (*k)(const char*, error_context*),
                             error_context* x) { return fault.Now() ? -1 : real.attr_copy_fd(a, b, d, e, k, x); };
     }},
    {"renameat2",
     [](PosixSyscalls& c) {
         c.renameat2 = [](int a, const char* b, int d, const char* e, unsigned f) {
             return fault.Now() ? -1 : real.renameat2(a, b, d, e, f);
         };
     }},
    {"rename", [](PosixSyscalls& c) { c.rename = [](const char* a, const char* b) { return fault.Now() ? -1 : real.rename(a, b); }; }},
    {"unlink", [](PosixSyscalls& c) { c.unlink = [](const char* p) { return fault.Now() ? -1 : real.unlink(p); }; }},
    {"lock",
     [](PosixSyscalls& c) {
         c.lock = [](int fd, int command, struct flock* range) { return fault.Now() ? -1 : real.lock(fd, command, range); };
     }},
};

// The order must match kSetupNames, which EntryAndSetupName indexes by the enum's value.
enum class Setup { kPlain, kAclAndAttribute, kOtherOwner, kLinked };
const char* const kSetupNames[] = {"Plain", "AclAndAttribute", "OtherOwner", "Linked"};

using SyscallFaults = test::SyscallFaultTest<PosixSyscalls, sys::Syscalls, real, Setup>;

TEST_P(SyscallFaults, EachFailureLeavesTheFileAsTheStorePromises) {
    const auto [entry, setup] = GetParam();
    const passwd* nobody = getpwnam("nobody");
    // Only kOtherOwner is skipped; chown to another user needs root.
    if (setup == Setup::kOtherOwner && (geteuid() != 0 || !nobody)) GTEST_SKIP() << "needs root and user nobody";
    const std::vector<std::string> states = test::FaultStates();

    int reported = 0;
    // k grows until a run makes fewer than k calls to this entry. If a run calls fsync 5 times, k
    // = 6 never fires and the loop ends after 5 faulted runs.
    for (int k = 1;; ++k) {
        SCOPED_TRACE(std::string(entry.name) + " #" + std::to_string(k));
        // A fresh directory for every k, so each try starts from kFaultOriginal with no leftovers
        // from the last one.
        test::FaultFiles files;
        const std::string& path = files.path;
        switch (setup) {
            case Setup::kPlain: break;
            case Setup::kAclAndAttribute:
                // Only a user attribute is set; its survival is checked after the run.
                ASSERT_EQ(setxattr(path.c_str(), "user.note", "kept", 4, 0), 0);
                break;
            case Setup::kOtherOwner:
                ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
                break;
            case Setup::kLinked:
                files.Link();
                break;
        }
        struct stat before {};
        // Kept to compare owner, group and mode after the run.
        ASSERT_EQ(stat(path.c_str(), &before), 0);

        // Arm must come before install, since the wrappers start counting on their first call.
        fault.Arm(k);
        entry.install(sys::Syscalls());
        const test::FaultRun run = test::EraseUnderFault(path, sys::NewStoreFiles());
        // The real table goes back at once, so the checks and the recovery run below are not
        // faulted.
        sys::Syscalls() = real;
        if (!fault.fired) break;
        // Counts the runs that reported their fault through EIniFileException.
        reported += run.failed;

        if (setup == Setup::kLinked) {
            // Both names must show the same content, the state after the erases that returned.
            EXPECT_EQ(ReadBytes(files.link), states[run.returned]);
        }
        // Whatever file is in place is still the file it was: owner,
        // permissions, attribute.
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        // st_mode covers both the file type and the permission bits.
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (setup == Setup::kAclAndAttribute) {
            char value[8] = {};
            // 4 is the length of "kept", set before the run.
            EXPECT_EQ(getxattr(path.c_str(), "user.note", value, sizeof value), 4);
        }
        // The factory gives the recovery run fresh store files over the real table.
        test::ExpectPromisesKept(files.dir, path, run, files.listing, [&] { return sys::NewStoreFiles(); });
    }
    test::ReportFaults(entry.name, kSetupNames[static_cast<int>(setup)], fault, reported);
}

// 12 entries by 4 setups give 48 tests, named like "fsync_Linked".
INSTANTIATE_TEST_SUITE_P(EachCall, SyscallFaults,
                         testing::Combine(testing::ValuesIn(kEntries),
                                          testing::Values(Setup::kPlain, Setup::kAclAndAttribute,
                                                          Setup::kOtherOwner, Setup::kLinked)),
                         [](const auto& info) { return test::EntryAndSetupName(info, kSetupNames); });

}  // namespace
}  // namespace vantorel
