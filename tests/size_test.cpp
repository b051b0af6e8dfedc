// Large inputs, run through the built tool as a process: the result must be
// right and the peak resident memory bounded by about twice the
// configuration file's size plus a few MB. Where a real limit is hit
// (address space, file size), the run must end in a report and status 1
// with the file untouched.
//
//   size_tests --tool=PATH
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "support/test_main.h"

namespace vantorel {
namespace {

using namespace test;
namespace fs = std::filesystem;

std::string tool_path;
constexpr std::size_t kMB = 1024 * 1024;

// A process's peak resident size counts what it held before exec, and a
// forked child starts out holding its parent's pages. The tests hold
// hundreds of MB, so the tool is started by a small spawner process forked
// before any of that exists.
struct SpawnRequest {
    int limit;
    rlim_t value;
    char exe[2048];
    char err[2048];
};
struct SpawnResult {
    int status;
    long peak_kb;
};
int to_spawner = -1, from_spawner = -1;

[[noreturn]] void SpawnerLoop(int requests, int results) {
    SpawnRequest request;
    while (read(requests, &request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
        pid_t child = fork();
        if (child == 0) {
            if (request.limit >= 0) {
                struct rlimit r = {request.value, request.value};
                setrlimit(request.limit, &r);
            }
            int null = open("/dev/null", O_WRONLY);
            int err = open(request.err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(null, 1);
            dup2(err, 2);
            execl(request.exe, request.exe, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        wait4(child, &status, 0, &usage);
        SpawnResult result = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
        if (write(results, &result, sizeof result) != static_cast<ssize_t>(sizeof result)) break;
    }
    _exit(0);
}

void StartSpawner() {
    int requests[2], results[2];
    if (pipe(requests) != 0 || pipe(results) != 0) std::abort();
    if (fork() == 0) {
        close(requests[1]);
        close(results[0]);
        SpawnerLoop(requests[0], results[1]);
    }
    close(requests[0]);
    close(results[1]);
    to_spawner = requests[1];
    from_spawner = results[0];
}

struct Outcome {
    int status = -1;
    std::size_t peak_bytes = 0;
    std::string err;
};

class Size : public testing::Test {
protected:
    TempDir dir;
    std::string exe = dir / "vantorel";
    std::string config = dir / "wincmd.ini";
    std::string list = dir / "sections.ini";

    void SetUp() override { fs::copy_file(tool_path, exe); }

    // Runs the tool; `limit` and `value` set one resource limit first.
    Outcome Run(int limit = -1, rlim_t value = 0) {
        const std::string err_path = dir / "stderr.txt";
        SpawnRequest request{limit, value, {}, {}};
        std::snprintf(request.exe, sizeof request.exe, "%s", exe.c_str());
        std::snprintf(request.err, sizeof request.err, "%s", err_path.c_str());
        SpawnResult result{-1, 0};
        EXPECT_EQ(write(to_spawner, &request, sizeof request), static_cast<ssize_t>(sizeof request));
        EXPECT_EQ(read(from_spawner, &result, sizeof result), static_cast<ssize_t>(sizeof result));
        Outcome outcome;
        outcome.status = result.status;
        outcome.peak_bytes = static_cast<std::size_t>(result.peak_kb) * 1024;
        outcome.err = ReadBytes(err_path);
        fs::remove(err_path);
        return outcome;
    }

    // A run that must succeed; its peak is shown and bounded by twice the
    // file plus `extra` and a fixed allowance.
    Outcome RunBounded(const char* what, std::size_t config_size, std::size_t extra = 0) {
        Outcome outcome = Run();
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        std::printf("%s: wincmd.ini %.1f MB, peak resident %.1f MB\n", what,
                    static_cast<double>(config_size) / kMB, static_cast<double>(outcome.peak_bytes) / kMB);
        EXPECT_LE(outcome.peak_bytes, 2 * config_size + extra + 16 * kMB);
        return outcome;
    }
};

// About 200 MB in sections of about 1 KB; returns the file, and where the
// section named "Target" sits in it.
std::string LargeFile(std::size_t target_bytes, std::size_t& cut_begin, std::size_t& cut_end) {
    std::string file;
    file.reserve(target_bytes + 4096);
    const std::string entries = [] {
        std::string e;
        for (int i = 0; i < 24; ++i) e += "key" + std::to_string(i) + "=some value of a setting\r\n";
        return e;
    }();
    for (std::size_t s = 0; file.size() < target_bytes; ++s) {
        if (s == 100000) {
            cut_begin = file.size();
            file += "[Target]\r\n" + entries + "\r\n";
            cut_end = file.size();
        }
        file += "[Section" + std::to_string(s) + "]\r\n" + entries + "\r\n";
    }
    return file;
}

TEST_F(Size, TwoHundredMegabyteConfiguration) {
    std::size_t cut_begin = 0, cut_end = 0;
    std::string original = LargeFile(200 * kMB, cut_begin, cut_end);
    ASSERT_GT(cut_end, cut_begin);
    WriteBytes(config, original);
    WriteBytes(list, "NoSuch\r\nTarget\r\nSection5\r\n");
    RunBounded("200 MB file, 3 names", original.size());

    std::string expected = original.erase(cut_begin, cut_end - cut_begin);
    const std::size_t s5 = expected.find("[Section5]\r\n");
    expected.erase(s5, expected.find("[Section6]\r\n") - s5);
    EXPECT_TRUE(ReadBytes(config) == expected);
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"sections.ini", "vantorel", "wincmd.ini", "wincmd.ini.vantorel-lock"}));
}

TEST_F(Size, FiftyMegabyteLine) {
    const std::string line = "k=" + std::string(50 * kMB, 'v') + "\r\n";
    const std::string original = "[a]\r\nx=1\r\n[Big]\r\n" + line + "[c]\r\ny=2\r\n[Keep]\r\n" + line;
    WriteBytes(config, original);
    WriteBytes(list, "Big\r\nc\r\n");
    RunBounded("two 50 MB lines", original.size());
    EXPECT_TRUE(ReadBytes(config) == "[a]\r\nx=1\r\n[Keep]\r\n" + line);
}

// A section of four million short lines goes as one piece of the file:
// what the run holds for it does not grow with its number of lines.
TEST_F(Size, SectionOfFourMillionLines) {
    std::string original = "[a]\r\nx=1\r\n[Big]\r\n";
    for (int i = 0; i < 4000000; ++i) original += "k\r\n";
    original += "[Keep]\r\ny=2\r\n";
    WriteBytes(config, original);
    WriteBytes(list, "Big\r\n");
    RunBounded("a section of 4,000,000 lines", original.size());
    EXPECT_EQ(ReadBytes(config), "[a]\r\nx=1\r\n[Keep]\r\ny=2\r\n");
}

TEST_F(Size, MillionLineList) {
    std::string original;
    for (int s = 0; s < 200; ++s) original += "[S" + std::to_string(s) + "]\r\nk=v\r\n";
    WriteBytes(config, original);
    std::string names;
    for (int i = 0; i < 1000000; ++i) names += "Absent" + std::to_string(i) + "\r\n";
    names += "S7\r\nS150\r\n";
    WriteBytes(list, names);
    RunBounded("1,000,002-line list", original.size());
    std::string expected = original;
    for (const char* gone : {"[S7]\r\nk=v\r\n", "[S150]\r\nk=v\r\n"}) expected.erase(expected.find(gone), std::strlen(gone));
    EXPECT_EQ(ReadBytes(config), expected);
}

TEST_F(Size, TenMegabyteName) {
    const std::string name = "N" + std::string(10 * kMB, 'n');
    const std::string original = "[a]\r\nx=1\r\n[" + name + "]\r\ny=2\r\n[b]\r\nz=3\r\n";
    WriteBytes(config, original);
    WriteBytes(list, name + "\r\n" + name + "x\r\n");
    // The name is held by the list reader and the store's lookup as well.
    RunBounded("10 MB name", original.size(), 3 * name.size());
    EXPECT_EQ(ReadBytes(config), "[a]\r\nx=1\r\n[b]\r\nz=3\r\n");
}

TEST_F(Size, AddressSpaceTooSmallEndsInAReportWithTheFileUntouched) {
    std::size_t cut_begin = 0, cut_end = 0;
    const std::string original = LargeFile(200 * kMB, cut_begin, cut_end);
    WriteBytes(config, original);
    WriteBytes(list, "Target\r\n");
    Outcome outcome = Run(RLIMIT_AS, 100 * kMB);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err.rfind("Exception EOutOfMemory in module vantorel at ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find("\r\nOut of memory.\r\n\r\n"), std::string::npos) << outcome.err;
    EXPECT_TRUE(ReadBytes(config) == original);
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"sections.ini", "vantorel", "wincmd.ini", "wincmd.ini.vantorel-lock"}));
}

TEST_F(Size, FileSizeLimitEndsInAReportWithTheFileUntouched) {
    std::string original;
    for (int s = 0; s < 3000; ++s) original += "[S" + std::to_string(s) + "]\r\n" + std::string(1000, 'k') + "\r\n";
    WriteBytes(config, original);
    WriteBytes(list, "S1\r\n");
    Outcome outcome = Run(RLIMIT_FSIZE, 1 * kMB);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err.rfind("Exception EIniFileException in module vantorel at ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find("\r\nUnable to write to " + config + ".\r\n\r\n"), std::string::npos)
        << outcome.err;
    EXPECT_EQ(ReadBytes(config), original);
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"sections.ini", "vantorel", "wincmd.ini", "wincmd.ini.vantorel-lock"}));
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    const char* usage = "size_tests --tool=PATH";
    return vantorel::test::RunTestProgram(argc, argv, usage, [](const vantorel::test::Options& options) {
        vantorel::tool_path = options.Path("tool");
        vantorel::StartSpawner();
    });
}
