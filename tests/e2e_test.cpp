// End-to-end: the built tool, copied beside its two files in a fresh
// directory and started as a process from another working directory.
//
//   e2e_tests --tool=PATH --fixtures=DIR --locales=DIR [--launcher=CMD] [--windows] [--holder=PATH]
//
// --locales names the folder of compiled locales (LOCPATH) the locale cases
// run in.
// --launcher starts the tool through another program (wine for the Windows
// build); --windows says the tool is the Windows build, which names paths
// its own way; --holder names hold_file.exe, which holds a file open for
// the Windows build's cases. Every case expects the same of both builds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <set>

#include "store/ini_file.h"
#include "support/locale_cases.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_main.h"
#include "support/utf16.h"
#include "version.h"

namespace vantorel {
namespace {

using namespace test;
namespace fs = std::filesystem;

struct Options {
    std::string tool;
    std::string launcher;
    std::string fixtures;
    bool windows = false;
    std::string holder;  // hold_file.exe, for the Windows build
    std::string locales;  // compiled locales, for LOCPATH
};
Options options;

// The lock file every run that reaches the store leaves beside the file.
const std::string kLockName = "wincmd.ini.vantorel-lock";

// The banner names the version the build was given.
const std::string kBannerStart = "Vantorel " VANTOREL_VERSION;


// Section headers of an INI file, in order, as written.
std::vector<std::string> Headers(const std::string& bytes) {
    std::vector<std::string> headers;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(pos, end - pos);
        std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '[') {
            std::size_t close = line.find(']', first);
            headers.push_back(line.substr(first + 1, close == std::string::npos ? std::string::npos
                                                                                 : close - first - 1));
        }
        pos = end + 1;
    }
    return headers;
}

class EndToEnd : public testing::Test {
protected:
    TempDir install;   // the tool and its two files
    TempDir elsewhere; // the working directory it is started from
    std::string tool_name = fs::path(options.tool).filename().string();
    std::string config = install / "wincmd.ini";
    std::string list = install / "sections.ini";
    std::string home = install.Path();  // where the tool runs from

    void SetUp() override {
        fs::copy_file(options.tool, install / tool_name);
        // Files of the same names in the working directory must be ignored.
        WriteBytes(elsewhere / "wincmd.ini", "[Decoy]\r\nx=1\r\n");
        WriteBytes(elsewhere / "sections.ini", "Decoy\r\n");
    }
    void TearDown() override {
        EXPECT_EQ(ReadBytes(elsewhere / "wincmd.ini"), "[Decoy]\r\nx=1\r\n");
    }

    // A path as the tool names it.
    static std::string SeenByTool(const std::string& path) {
        if (!options.windows) return path;
        std::string windows = "Z:" + path;
        for (char& c : windows) if (c == '/') c = '\\';
        return windows;
    }
    std::string ConfigPathSeenByTool() const { return SeenByTool(config); }

    std::string Fixture(const std::string& name) const {
        return ReadBytes((fs::path(options.fixtures) / name).string());
    }

    // The tool and the fixture files installed in `folder` and run from
    // there: the file beside it is edited, nothing else is left.
    void RunInstalledIn(const fs::path& folder) {
        fs::create_directories(folder);
        fs::copy_file(options.tool, folder / tool_name);
        WriteBytes((folder / "wincmd.ini").string(), Fixture("wincmd.ini"));
        WriteBytes((folder / "sections.ini").string(), Fixture("sections.ini"));
        home = folder.string();
        Outcome outcome = Run();
        EXPECT_EQ(outcome.status, 0) << outcome;
        EXPECT_TRUE(ReadBytes((folder / "wincmd.ini").string()) == Fixture("wincmd.expected.ini"))
            << "the file beside the tool was not edited";
        EXPECT_EQ(Listing(folder.string()), (std::vector<std::string>{"sections.ini", tool_name, "wincmd.ini", kLockName}));
    }

    // The tool in `home`, started from `elsewhere`.
    Command ToolRun(const std::string& argument = "") const {
        Command command = ToolCommand(options.launcher, (fs::path(home) / tool_name).string());
        if (!argument.empty()) command.argv.push_back(argument);
        command.directory = elsewhere.Path();
        return command;
    }

    Outcome Run(Stdout stdout_mode = Stdout::kCaptured, const std::string& argument = "") {
        return RunTool(ToolRun(argument), stdout_mode);
    }

    // A run of the tool. Under wine a run now and then ends at once with
    // status 1 and nothing written, not even the banner that every run of
    // the tool writes before it ends, whatever happened (seen a few times in
    // thousands of runs, under load, never with wine's tracing on): wine
    // ended the program, the tool did not. Such a run, which changed
    // nothing in the tool's folder, is started once more, and said.
    Outcome RunTool(const Command& command, Stdout stdout_mode = Stdout::kCaptured) const {
        // The folder's names, and what each file holds or each link leads to.
        const auto folder = [&] {
            std::string all;
            for (const std::string& name : Listing(home)) {
                const fs::path path = fs::path(home) / name;
                all += name + '\n';
                if (fs::is_symlink(path)) {
                    all += "-> " + fs::read_symlink(path).string() + '\n';
                } else if (fs::is_regular_file(path)) {
                    std::ifstream in(path, std::ios::binary);
                    all += std::string(std::istreambuf_iterator<char>(in), {});
                }
            }
            return all;
        };
        const bool under_wine = !options.launcher.empty() && stdout_mode == Stdout::kCaptured;
        const std::string before = under_wine ? folder() : "";
        Outcome outcome = test::Run(command, stdout_mode);
        if (under_wine && outcome.status == 1 && outcome.out.empty() && outcome.err.empty() && folder() == before) {
            std::printf("  wine ended a run before the tool wrote anything (status 1); it runs once more\n");
            outcome = test::Run(command, stdout_mode);
        }
        return outcome;
    }

    // A run over `before` with `names` as the list that succeeds and leaves
    // `after`.
    void ExpectRunLeaves(const std::string& before, const std::string& names, const std::string& after) {
        WriteBytes(config, before);
        WriteBytes(list, names);
        const Outcome outcome = Run();
        EXPECT_EQ(outcome.status, 0) << outcome;
        EXPECT_EQ(ReadBytes(config), after);
    }

    // The banner line as the tool printed it, checked for its form.
    std::string BannerLine(const Outcome& outcome) {
        std::size_t end = outcome.out.find("\r\n");
        EXPECT_NE(end, std::string::npos);
        std::string line = outcome.out.substr(0, end + 2);
        EXPECT_EQ(line.rfind(kBannerStart, 0), 0u) << line;
        return line;
    }
};

TEST_F(EndToEnd, RealisticFileLosesTheListedSectionsAndNothingElse) {
    const std::string original = Fixture("wincmd.ini");
    WriteBytes(config, original);
    WriteBytes(list, Fixture("sections.ini"));

    Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, BannerLine(outcome));
    EXPECT_EQ(outcome.err, "");

    std::vector<std::string> expected_headers;
    const std::set<std::string> gone = {"LeftHistory", "RightHistory", "Command line history",
                                        "SearchName",  "SearchText",   "SearchIn",
                                        "Recent",      "1366x768 (8x16)", "Packer"};
    for (const std::string& header : Headers(original))
        if (!gone.count(header)) expected_headers.push_back(header);
    EXPECT_EQ(Headers(ReadBytes(config)), expected_headers);
    EXPECT_EQ(Listing(install.Path()),
              (std::vector<std::string>{"sections.ini", tool_name, "wincmd.ini", kLockName}));
    EXPECT_EQ(ReadBytes(config), Fixture("wincmd.expected.ini"));
}

// Folders named in scripts outside the ANSI code page (Cyrillic, Chinese)
// and inside it (Polish), the last beside a look-alike that a best-fit
// mapping of its name would reach: the file beside the tool is edited and
// the look-alike's is left byte for byte.
TEST_F(EndToEnd, FoldersOfAnyNameWork) {
    const std::string original = Fixture("wincmd.ini");
    const std::string decoy = install / "Lukasz";
    fs::create_directories(fs::path(decoy) / "FM");
    WriteBytes((fs::path(decoy) / "FM" / "wincmd.ini").string(), original);
    WriteBytes((fs::path(decoy) / "FM" / "sections.ini").string(), Fixture("sections.ini"));
    for (const char* name : {"\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", "\xe6\x9d\x8e\xe9\x9b\xb7",
                             "\xc5\x81ukasz"}) {
        SCOPED_TRACE(name);
        RunInstalledIn(fs::path(install.Path()) / name / "FM");
    }
    // The help names the folder; redirected to a file, the Windows build
    // writes it in the ANSI code page (Windows-1252 here, which has no
    // L with stroke: '?', never the look-alike's L).
    home = (fs::path(install.Path()) / "\xc5\x81ukasz" / "FM").string();
    const std::string shown =
        options.windows ? "\\?ukasz\\FM\\wincmd.ini\r\n" : "/\xc5\x81ukasz/FM/wincmd.ini\r\n";
    EXPECT_NE(Run(Stdout::kCaptured, "/?").out.find(shown), std::string::npos);
    EXPECT_TRUE(ReadBytes((fs::path(decoy) / "FM" / "wincmd.ini").string()) == original)
        << "the look-alike folder's file was edited";
}

// wincmd.ini at full paths (as the tool names them) of 240 and of 300
// characters: past the old limit of 260 for it, and for the tool's own
// files beside it.
TEST_F(EndToEnd, LongPathsWork) {
    for (std::size_t length : {240u, 300u}) {
        SCOPED_TRACE(length);
        auto seen_length = [](const fs::path& folder) { return SeenByTool((folder / "wincmd.ini").string()).size(); };
        fs::path folder = fs::path(install.Path()) / std::to_string(length);
        while (seen_length(folder) < length)
            folder /= std::string(std::min<std::size_t>(length - seen_length(folder) - 1, 100), 'd');
        fs::create_directories(folder);
        ASSERT_EQ(seen_length(folder), length);
        RunInstalledIn(folder);
    }
}

TEST_F(EndToEnd, HelpRequestShowsTheUsageAndChangesNothing) {
    const std::string original = Fixture("wincmd.ini");
    WriteBytes(config, original);
    WriteBytes(list, Fixture("sections.ini"));
    const auto old_time = fs::last_write_time(config) - std::chrono::hours(48);
    fs::last_write_time(config, old_time);
    // The configuration path as the tool names it, and the list's beside it.
    const std::string config_seen = ConfigPathSeenByTool();
    const std::string list_seen = config_seen.substr(0, config_seen.size() - 10) + "sections.ini";
    for (const char* spelling : {"--help", "-h", "-?", "/?", "/h", "/HELP"}) {
        SCOPED_TRACE(spelling);
        Outcome outcome = Run(Stdout::kCaptured, spelling);
        EXPECT_EQ(outcome.status, 0) << outcome;
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.out.rfind(BannerLine(outcome), 0), 0u);
        EXPECT_NE(outcome.out.find("  " + config_seen + "\r\n"), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.out.find("  " + list_seen + "\r\n"), std::string::npos) << outcome.out;
        EXPECT_EQ(ReadBytes(config), original);
        EXPECT_EQ(fs::last_write_time(config), old_time);
        EXPECT_EQ(Listing(install.Path()), (std::vector<std::string>{"sections.ini", tool_name, "wincmd.ini"}));
    }
}

TEST_F(EndToEnd, NeitherFilePresent) {
    Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, BannerLine(outcome) + "wincmd.ini not found here\r\n");
    EXPECT_EQ(outcome.err, "");
}

TEST_F(EndToEnd, ConfigurationThatIsADirectoryCountsAsMissing) {
    fs::create_directory(config);
    WriteBytes(list, "Lister\r\n");
    Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, BannerLine(outcome) + "wincmd.ini not found here\r\n");
}

TEST_F(EndToEnd, MissingListEndsWithStatusTwoAndTouchesNothing) {
    const std::string original = "[Lister]\r\nx=1\r\n";
    WriteBytes(config, original);
    Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, BannerLine(outcome));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadBytes(config), original);

    fs::create_directory(list);  // a directory of that name is missing too
    outcome = Run();
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(ReadBytes(config), original);
}

TEST_F(EndToEnd, ListOfAbsentNamesOrNoNamesLeavesTheFileAsItWas) {
    const std::string original = Fixture("wincmd.ini");
    WriteBytes(config, original);
    for (const char* names : {"", "NoSuch\r\nAlsoNot\r\n\r\n"}) {
        WriteBytes(list, names);
        Outcome outcome = Run();
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, BannerLine(outcome));
        EXPECT_EQ(ReadBytes(config), original);
    }
}

TEST_F(EndToEnd, ListLineRulesReachTheStore) {
    // CR inside a line is dropped; a bracketed line keeps its brackets, so it
    // names no section of the file; Ctrl-Z ends the list.
    ExpectRunLeaves("[Lister]\r\na=1\r\n[Keep]\r\nc=3\r\n[After]\r\ne=5\r\n",
                    "Lis\rter\r\n[Keep]\r\n\x1A" "After\r\n",
                    "[Keep]\r\nc=3\r\n[After]\r\ne=5\r\n");
}

TEST_F(EndToEnd, NamesAsEditorsSaveThemMatch) {
    // The blanks and a UTF-8 byte-order mark reach the store as part of the
    // name; the store matches without them.
    ExpectRunLeaves("[Font]\r\nb=2\r\n[Keep]\r\nc=3\r\n[Tabbed]\r\nd=4\r\n[Lister]\r\ne=5\r\n",
                    "\xEF\xBB\xBF" "Lister\r\n  Font  \r\nTabbed\t\r\n", "[Keep]\r\nc=3\r\n");
}

// Lists as Notepad saves them ("Unicode", "Unicode big endian", UTF-8
// without and with a byte-order mark) against a file in the ANSI code page: the named sections go, a non-ASCII
// name included, and the empty-named section stays.
TEST_F(EndToEnd, ListsInEveryNotepadEncodingMatch) {
    const std::string file = "[]\r\na=1\r\n[Lister]\r\nb=2\r\n[Gr\xF6\xDF" "e]\r\nc=3\r\n[Keep]\r\nd=4\r\n";
    for (const std::string& saved : {test::Utf16(u"Lister\r\nGr\u00f6\u00dfe\r\n", false),
                                     test::Utf16(u"Lister\r\nGr\u00f6\u00dfe\r\n", true),
                                     std::string("Lister\r\nGr\xC3\xB6\xC3\x9F" "e\r\n"),
                                     std::string("\xEF\xBB\xBFGr\xC3\xB6\xC3\x9F" "e\r\nLister\r\n")}) {
        ExpectRunLeaves(file, saved, "[]\r\na=1\r\n[Keep]\r\nd=4\r\n");
    }
}

// In each locale the tool reads names as characters of the code page wine
// gives that locale (the help says which, so a locale that did not take
// fails here), whatever the encodings of the two files.
TEST_F(EndToEnd, EachLocaleMatchesNamesAsItsCodePage) {
    for (const LocaleCase& locale : LocaleCases()) {
        SCOPED_TRACE(locale.locale);
        Command help = ToolRun("--help");
        help.environment = LocaleEnvironment(options.locales, locale.locale);
        const Outcome shown = RunTool(help);
        EXPECT_NE(shown.out.find("code page " + std::to_string(locale.code_page) + "."), std::string::npos)
            << shown.out;
        for (const LocaleRun& run : LocaleRuns(locale)) {
            SCOPED_TRACE(run.title);
            WriteBytes(config, run.file);
            WriteBytes(list, run.list);
            Command command = ToolRun();
            command.environment = help.environment;
            const Outcome outcome = RunTool(command);
            EXPECT_EQ(outcome.status, 0) << outcome;
            EXPECT_TRUE(ReadBytes(config) == run.expected) << ReadBytes(config);
        }
    }
}

// The code page comes from the locale as wine takes it: the character
// category from LC_ALL, LC_CTYPE and LANG, whatever the other categories
// say; where that locale is not installed, LC_ALL as written, else C.
TEST_F(EndToEnd, TheCodePageComesFromTheLocaleAsWineTakesIt) {
    const std::string installed = "LOCPATH=" + options.locales, missing = "LOCPATH=/nonexistent";
    const struct {
        std::vector<std::string> environment;
        unsigned code_page;
    } cases[] = {
        {{"LC_ALL=", "LC_CTYPE=", "LANG=ja_JP.UTF-8", "LC_TIME=xx_YY.UTF-8", installed}, 932},
        {{"LC_ALL=", "LC_CTYPE=ja_JP.UTF-8", "LANG=xx_YY.UTF-8", installed}, 932},
        {{"LC_ALL=zh_TW.UTF-8", "LC_CTYPE=ru_RU.UTF-8", "LANG=ja_JP.UTF-8", installed}, 950},
        {{"LC_ALL=ja_JP.UTF-8", "LC_CTYPE=", "LANG=", missing}, 932},
        {{"LC_ALL=", "LC_CTYPE=", "LANG=ja_JP.UTF-8", missing}, 1252},
    };
    for (const auto& c : cases) {
        Command help = ToolRun("--help");
        help.environment = c.environment;
        std::string trace;
        for (const std::string& variable : c.environment) trace += variable + " ";
        SCOPED_TRACE(trace);
        const Outcome shown = RunTool(help);
        EXPECT_NE(shown.out.find("code page " + std::to_string(c.code_page) + "."), std::string::npos) << shown;
    }
}

TEST_F(EndToEnd, DuplicateSectionsAllGo) {
    ExpectRunLeaves("[Lister]\r\na=1\r\n[Keep]\r\nb=2\r\n[lister]\r\nc=3\r\n", "Lister\r\n",
                    "[Keep]\r\nb=2\r\n");
}

TEST_F(EndToEnd, ReadOnlyConfigurationFailsOnTheFirstRealEraseAndStaysIntact) {
    const std::string original = Fixture("wincmd.ini");
    WriteBytes(config, original);
    WriteBytes(list, "NoSuch\r\nAlsoNot\r\nLister\r\nColors\r\n");
    ASSERT_EQ(chmod(config.c_str(), 0444), 0);

    Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, BannerLine(outcome));
    const std::string head = "Exception EIniFileException in module " + tool_name + " at ";
    ASSERT_EQ(outcome.err.substr(0, head.size()), head) << outcome.err;
    std::string address = outcome.err.substr(head.size(), 8);
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
    EXPECT_EQ(outcome.err.substr(head.size() + 8),
              ".\r\nUnable to write to " + ConfigPathSeenByTool() + ".\r\n\r\n");
    EXPECT_EQ(ReadBytes(config), original);
    EXPECT_EQ(Listing(install.Path()),
              (std::vector<std::string>{"sections.ini", tool_name, "wincmd.ini", kLockName}));
}

// Sets or clears the immutable attribute, which stops even root (and so
// wine run as root) from replacing or writing the file. False where the
// file system or the privileges do not allow it.
bool SetImmutable(const std::string& path, bool on) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

TEST_F(EndToEnd, UnwritableConfigurationFailsOnTheFirstRealEraseEvenForRoot) {
    const std::string original = "[Lister]\r\nx=1\r\n[Colors]\r\ny=2\r\n";
    WriteBytes(config, original);
    WriteBytes(list, "NoSuch\r\nAlsoNot\r\nLister\r\nColors\r\n");
    if (!SetImmutable(config, true)) GTEST_SKIP() << "cannot make a file immutable here";
    Outcome outcome = Run();
    SetImmutable(config, false);

    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, BannerLine(outcome));
    const std::string head = "Exception EIniFileException in module " + tool_name + " at ";
    ASSERT_EQ(outcome.err.substr(0, head.size()), head) << outcome.err;
    EXPECT_EQ(outcome.err.substr(head.size() + 8),
              ".\r\nUnable to write to " + ConfigPathSeenByTool() + ".\r\n\r\n");
    EXPECT_EQ(ReadBytes(config), original);
    EXPECT_EQ(Listing(install.Path()),
              (std::vector<std::string>{"sections.ini", tool_name, "wincmd.ini", kLockName}));
}

TEST_F(EndToEnd, UnreadableListIsReportedNotPassedOff) {
    const std::string original = "[Lister]\r\nx=1\r\n";
    WriteBytes(config, original);
    // Reading this file fails at once, even for root.
    fs::create_symlink("/proc/self/mem", list);
    Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, BannerLine(outcome));
    EXPECT_NE(outcome.err.find("Exception EInOutError in module " + tool_name + " at "),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("Unable to read "), std::string::npos) << outcome.err;
    EXPECT_EQ(ReadBytes(config), original);
}

TEST_F(EndToEnd, UnwritableStandardOutputChangesNothingAboutTheFile) {
    const std::string original = Fixture("wincmd.ini");
    for (Stdout mode : {Stdout::kClosed, Stdout::kFullDevice}) {
        SCOPED_TRACE(mode == Stdout::kClosed ? "closed" : "/dev/full");
        WriteBytes(config, original);
        WriteBytes(list, Fixture("sections.ini"));
        Outcome outcome = Run(mode);
        EXPECT_EQ(outcome.status, 0);
        const std::string expected = Fixture("wincmd.expected.ini");
        EXPECT_EQ(ReadBytes(config), expected);
        EXPECT_EQ(Listing(install.Path()),
                  (std::vector<std::string>{"sections.ini", tool_name, "wincmd.ini", kLockName}));

        // The statuses still tell what happened.
        fs::remove(list);
        EXPECT_EQ(Run(mode).status, 2);
        fs::remove(config);
        EXPECT_EQ(Run(mode).status, 1);
    }
}


// What a console shows: the help names the folder, here one whose name has
// letters inside the ANSI code page and outside it. On a terminal every
// letter arrives as written (wine turns the Windows build's console output
// into the terminal's UTF-8); redirected to a file, the Windows build writes
// the ANSI code page, '?' for what it lacks.
TEST_F(EndToEnd, TheConsoleShowsEveryLetterOfAPath) {
    const std::string name = "M\xc3\xbcller-\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd";  // Müller-Иван
    const fs::path folder = fs::path(install.Path()) / name;
    fs::create_directories(folder);
    fs::copy_file(options.tool, folder / tool_name);
    home = folder.string();
    const std::string seen = SeenByTool((folder / "wincmd.ini").string());

    const Outcome on_terminal = test::Run(ToolRun("/?"), Stdout::kTerminal);
    EXPECT_EQ(on_terminal.status, 0) << on_terminal.err;
    EXPECT_NE(on_terminal.out.find(seen), std::string::npos) << on_terminal.out;

    const Outcome to_file = Run(Stdout::kCaptured, "/?");
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    const std::string in_file =
        options.windows ? seen.substr(0, seen.size() - name.size() - 11) + "M\xfcller-????\\wincmd.ini" : seen;
    EXPECT_NE(to_file.out.find(in_file + "\r\n"), std::string::npos) << to_file.out;
}

// A program started for one case, killed and reaped when the case ends.
class Holder {
public:
    explicit Holder(pid_t pid) : pid_(pid) {}
    ~Holder() {
        if (ended_) return;
        kill(pid_, SIGKILL);
        test::WaitForExit(pid_);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool Running() {
        if (!ended_) {
            status_ = test::PollExit(pid_);
            ended_ = status_ != test::kStillRunning;
        }
        return !ended_;
    }
    int Status() const { return status_; }

private:
    pid_t pid_;
    bool ended_ = false;
    int status_ = test::kStillRunning;
};

// Waits until the holder has printed "held" into `said`, or has ended; a
// holder that ended says how, for the failure's report.
std::string WaitForHeld(Holder& holder, const std::string& said) {
    std::string held;
    for (int waited = 0; held.find('\n') == std::string::npos && waited < 60000; waited += 20) {
        const bool running = holder.Running();
        if (fs::exists(said)) held = ReadBytes(said);
        if (!running) {
            if (held.find('\n') == std::string::npos)
                held += "[ended with status " + std::to_string(holder.Status()) + "; errors: " + ReadBytes(said + ".err") + "]";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return held;
}

// A holder started with `command`, its standard output to `said` and its
// errors beside it; what it said once it holds the file or has ended. One
// that wine ended at once without a word (as RunTool tells) is started once
// more.
std::string StartHolder(std::unique_ptr<Holder>& holder, const Command& command, const std::string& said) {
    std::string held;
    for (int attempt = 0; attempt < 2; ++attempt) {
        holder.reset();
        fs::remove(said);
        holder = std::make_unique<Holder>(test::Start(command, said, said + ".err"));
        held = WaitForHeld(*holder, said);
        const bool lost = !holder->Running() && holder->Status() == 1 && ReadBytes(said).empty() &&
                          ReadBytes(said + ".err").empty();
        if (!lost) break;
        std::printf("  wine ended a holder before it wrote anything (status 1); it starts once more\n");
    }
    return held;
}

// A wine prefix of the test's own, whose wine server has the umask given:
// wine makes files with the server's umask. The server is stopped however
// the test ends.
class OwnWinePrefix {
public:
    explicit OwnWinePrefix(const std::string& umask = "022") : umask_(umask) {
        ok_ = test::Run(Wine("wineboot", {"-i"})).status == 0 && test::Run(Wine("wineserver", {"-w"})).status == 0;
    }
    ~OwnWinePrefix() { test::Run(Wine("wineserver", {"-k"})); }
    OwnWinePrefix(const OwnWinePrefix&) = delete;
    OwnWinePrefix& operator=(const OwnWinePrefix&) = delete;
    bool Ok() const { return ok_; }
    // A wine command (wine, wineboot, wineserver) in this prefix, under its umask.
    Command Wine(const std::string& program, std::vector<std::string> arguments) const {
        Command command;
        command.argv = {"sh", "-c", "umask " + umask_ + "; exec \"$0\" \"$@\"", program};
        command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
        command.environment = {"WINEPREFIX=" + (dir_.Path() / "prefix").string(), "WINEDEBUG=-all"};
        return command;
    }

private:
    TempDir dir_;
    std::string umask_;
    bool ok_ = false;
};

// The lock every run takes, held by another: by a Linux run (an
// open-file-description lock, as the Linux build takes it) or by a Windows
// run under another wine server (LockFileEx in a prefix of its own). A run
// of the build under test waits while it is held, without touching the
// file, and does its work once it is let go. So the Linux build and the
// Windows build, and the Windows build under two wine servers, take turns.
TEST_F(EndToEnd, RunsOfBothBuildsUnderAnyWineServerTakeTurns) {
    const std::string original = Fixture("wincmd.ini");
    const std::string expected = Fixture("wincmd.expected.ini");
    const std::string lock = config + ".vantorel-lock";
    std::vector<std::string> holders = {"a Linux run"};
    if (!options.holder.empty()) holders.push_back("a Windows run under another wine server");
    std::unique_ptr<OwnWinePrefix> other_prefix;
    for (const std::string& holder_kind : holders) {
        SCOPED_TRACE(holder_kind);
        WriteBytes(config, original);
        WriteBytes(list, Fixture("sections.ini"));
        int linux_lock = -1;
        std::unique_ptr<Holder> holder;
        if (holder_kind == "a Linux run") {
            linux_lock = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(linux_lock, 0);
            struct flock range {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            range.l_len = 1;
            ASSERT_EQ(fcntl(linux_lock, F_OFD_SETLK, &range), 0);
        } else {
            other_prefix = std::make_unique<OwnWinePrefix>();
            ASSERT_TRUE(other_prefix->Ok());
            const std::string said = elsewhere / "holder.out";
            std::string lock_seen = "Z:" + lock;
            for (char& c : lock_seen) if (c == '/') c = '\\';
            ASSERT_EQ(StartHolder(holder, other_prefix->Wine("wine", {options.holder, lock_seen, "lock", "60000"}), said),
                      "held\r\n");
        }
        const std::string errors = elsewhere / "run.err";
        const pid_t run = test::Start(ToolRun(), "", errors);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const bool waited = test::PollExit(run) == test::kStillRunning;
        EXPECT_TRUE(waited) << "the run went ahead while " << holder_kind << " held the lock";
        EXPECT_TRUE(ReadBytes(config) == original) << "the file changed while " << holder_kind << " held the lock";
        if (linux_lock >= 0) close(linux_lock);
        holder.reset();  // killed: the lock dies with it
        const int status = test::WaitForExit(run);
        EXPECT_EQ(status, 0) << ReadBytes(errors);
        EXPECT_TRUE(ReadBytes(config) == expected);
    }
}

// Another user who may create files in the folder (mode 1777, as /tmp)
// plants a symlink under each of the names the tool gives its files beside
// wincmd.ini, leading to a file of the user's elsewhere. Nothing is
// removed, made, read or applied through it: the victim stays as it was,
// or absent where the link dangles. A link in the lock file's place stops
// the run (it cannot take turns safely); under the other names it is not
// the tool's and is passed over.
TEST_F(EndToEnd, NothingIsRemovedOrAppliedThroughALinkUnderTheToolsNames) {
    const std::string original = Fixture("wincmd.ini");
    const std::string expected = Fixture("wincmd.expected.ini");
    const std::string evil = "[Evil]\r\ncmd=calc.exe\r\n";
    // A rollback copy of the user's that would put a section of the
    // planter's into the file, were it followed.
    const std::string copy = TIniFile::RollbackBytes({{original.size(), original.size() + evil.size()}}, original + evil);
    const struct {
        const char* suffix;
        std::string victim;  // empty: the link dangles
        int status;
    } cases[] = {
        {".vantorel-lock", "precious\r\n", 1},
        {".vantorel-lock", "", 1},
        {".vantorel-tmp-abcdef-0123456789abcdef0123456789abcdef", "precious\r\n", 0},
        {".vantorel-rollback-abcdef", copy, 0},
        {".vantorel-rollback-abcdef", "", 0},
        {".vantorel-kept-abcdef", "precious\r\n", 0},
    };
    ASSERT_EQ(chmod(install.Path().c_str(), 01777), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + (c.victim.empty() ? ", dangling" : ""));
        TempDir victims;
        const std::string victim = victims / "victim";
        if (!c.victim.empty()) {
            WriteBytes(victim, c.victim);
            ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        }
        for (const std::string& name : Listing(install.Path())) {
            if (name.starts_with("wincmd.ini.")) fs::remove(install / name);
        }
        fs::create_symlink(victim, config + c.suffix);
        WriteBytes(config, original);
        WriteBytes(list, Fixture("sections.ini"));
        const Outcome outcome = Run();
        EXPECT_EQ(outcome.status, c.status) << outcome;
        EXPECT_TRUE(ReadBytes(config) == (c.status == 0 ? expected : original));
        if (c.victim.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "a file was made through the link";
        } else {
            EXPECT_TRUE(fs::exists(fs::symlink_status(victim))) << "the file the link leads to was removed";
            if (fs::exists(victim)) {
                EXPECT_TRUE(ReadBytes(victim) == c.victim);
            }
        }
    }
}

// The Windows build's rollback copy under wine, whatever the umask, even in
// a folder shared with a group (setgid): no one else can write it, so no
// group member can change a copy that a later run would apply. The copy is
// caught while the run waits for another program that holds wincmd.ini
// (shared for reading only, so the in-place write waits for it, and after
// about a second gives up and removes the copy).
TEST_F(EndToEnd, RollbackCopyUnderWineNoOneElseCanWrite) {
    if (!options.windows || options.holder.empty()) GTEST_SKIP() << "the Windows build, with hold_file.exe";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a group member";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    const std::string original = Fixture("wincmd.ini");
    // The folder and the file belong to nobody's group, which nobody's
    // writes would pass for a group-writable copy.
    ASSERT_EQ(chown(install.Path().c_str(), 0, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(install.Path().c_str(), 02775), 0);
    for (const std::string umask : {"022", "002"}) {
        SCOPED_TRACE("umask " + umask);
        OwnWinePrefix prefix(umask);
        ASSERT_TRUE(prefix.Ok());
        WriteBytes(config, original);
        WriteBytes(list, Fixture("sections.ini"));
        // A second link: written in place by every build.
        const std::string link = install / "linked.ini";
        fs::remove(link);
        fs::create_hard_link(config, link);
        const std::string said = elsewhere / "holder.out";
        std::unique_ptr<Holder> holder;
        ASSERT_EQ(StartHolder(holder, prefix.Wine("wine", {options.holder, ConfigPathSeenByTool(), "read", "60000"}), said),
                  "held\r\n");
        const std::string errors = elsewhere / "run.err";
        const pid_t run = test::Start(prefix.Wine("wine", {(install / tool_name)}), "", errors);
        std::string copy;
        for (int waited = 0; copy.empty() && waited < 20000 && test::PollExit(run) == test::kStillRunning; ++waited) {
            for (const std::string& name : Listing(install.Path())) {
                if (name.starts_with("wincmd.ini.vantorel-rollback-")) copy = install / name;
            }
            if (copy.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(copy.empty()) << "no rollback copy seen; the run's errors: " << ReadBytes(errors);
        struct stat info {};
        ASSERT_EQ(stat(copy.c_str(), &info), 0);
        std::printf("  umask %s: copy mode %04o\n", umask.c_str(), static_cast<unsigned>(info.st_mode & 07777));
        EXPECT_EQ(info.st_mode & 0222, 0u) << "someone may write the copy";
        EXPECT_EQ(info.st_mode & 0007, 0u) << "others may use the copy";
        // A group member tries to open it for writing.
        const pid_t member = fork();
        if (member == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
            const int fd = open(copy.c_str(), O_WRONLY);
            _exit(fd >= 0 ? 0 : errno == EACCES ? 1 : 2);
        }
        int status = 0;
        waitpid(member, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "a group member could open the copy for writing";
        // The run gives up on the held file, reports it, and leaves nothing.
        EXPECT_EQ(test::WaitForExit(run), 1) << ReadBytes(errors);
        EXPECT_TRUE(ReadBytes(config) == original);
        EXPECT_EQ(Listing(install.Path()),
                  (std::vector<std::string>{"linked.ini", "sections.ini", tool_name, "wincmd.ini", kLockName}));
    }
}

// Another program holding wincmd.ini open, with each sharing it may ask for
// (the Windows build under wine). A short hold is waited out; a long one
// that keeps the tool from its work is reported in about a second, long
// before the holder lets go. Either way the file is the result or the
// original, and nothing is left beside it.
TEST_F(EndToEnd, AnotherProgramHoldingTheFile) {
    if (!options.windows || options.holder.empty()) GTEST_SKIP() << "Windows sharing, with hold_file.exe";
    const std::string original = Fixture("wincmd.ini");
    const std::string expected = Fixture("wincmd.expected.ini");
    for (const char* sharing : {"none", "read", "read-write", "all"}) {
        for (const int hold_ms : {100, 60000}) {
            SCOPED_TRACE(std::string(sharing) + ", held " + std::to_string(hold_ms) + " ms");
            WriteBytes(config, original);
            WriteBytes(list, Fixture("sections.ini"));
            const std::string said = elsewhere / "holder.out";
            std::unique_ptr<Holder> holder;
            ASSERT_EQ(StartHolder(holder,
                                  ToolCommand(options.launcher, options.holder,
                                              {ConfigPathSeenByTool(), sharing, std::to_string(hold_ms)}),
                                  said),
                      "held\r\n");

            const auto start = std::chrono::steady_clock::now();
            const Outcome outcome = Run();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const bool holder_still_holds = holder->Running();
            std::printf("  %-10s held %5d ms: status %d after %.2f s\n", sharing, hold_ms, outcome.status, seconds);

            if (outcome.status == 0) {
                EXPECT_EQ(outcome.err, "");
                EXPECT_TRUE(ReadBytes(config) == expected);
            } else {
                EXPECT_EQ(outcome.status, 1);
                EXPECT_NE(outcome.err.find("Unable to "), std::string::npos) << outcome;
                EXPECT_TRUE(ReadBytes(config) == original) << "a failed run changed the file";
            }
            EXPECT_EQ(Listing(install.Path()), (std::vector<std::string>{"sections.ini", tool_name, "wincmd.ini", kLockName}));
            // A long hold shared for everything is written through in place;
            // a replacement cannot take the place of a file open elsewhere.
            if (hold_ms < 1000) {
                EXPECT_EQ(outcome.status, 0) << "a hold the tool could wait out failed the run\n" << outcome;
            } else {
                EXPECT_TRUE(holder_still_holds) << "the run waited for the holder to let go";
                if (std::string(sharing) == "none") {
                    EXPECT_NE(outcome.status, 0);
                }
            }
        }
    }
}

// A user who may read the folder but not create files in it (a standard
// user with the tool under Program Files): the run never waits for what
// will not pass. Erasing a present name is reported at once; absent names
// and an empty list need no file made, and end 0. For the Windows build the
// user has a wine prefix of its own. Needs root, to become that user.
TEST_F(EndToEnd, AFolderTheUserMayNotWriteIsReportedAtOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    const test::User user = {nobody->pw_uid, nobody->pw_gid};

    TempDir user_home;
    ASSERT_EQ(chown(user_home.Path().c_str(), user.uid, user.gid), 0);
    auto as_user = [&](Command command) {
        command.user = user;
        command.environment = {"HOME=" + user_home.Path().string(),
                               "WINEPREFIX=" + (user_home.Path() / "wineprefix").string(), "WINEDEBUG=-all"};
        return command;
    };
    // For the Windows build: the prefix made, and one wine server kept for
    // the runs below and stopped however the test ends.
    struct WineServer {
        std::function<Command(Command)> as_user;
        ~WineServer() {
            if (as_user) test::Run(as_user(ToolCommand("", "wineserver", {"-k"})));
        }
    } wine_server;
    if (options.windows) {
        ASSERT_EQ(test::Run(as_user(ToolCommand("", "wineboot", {"-i"}))).status, 0);
        ASSERT_EQ(test::Run(as_user(ToolCommand("", "wineserver", {"-w"}))).status, 0);
        wine_server.as_user = as_user;
        ASSERT_EQ(test::Run(as_user(ToolCommand("", "wineserver", {"-p"}))).status, 0);
    }

    // The files are the user's own; only the folder refuses.
    const std::string original = Fixture("wincmd.ini");
    auto install_files = [&](const std::string& names) {
        WriteBytes(config, original);
        WriteBytes(list, names);
        ASSERT_EQ(chown(config.c_str(), user.uid, user.gid), 0);
        ASSERT_EQ(chown(list.c_str(), user.uid, user.gid), 0);
    };
    struct Case {
        const char* what;
        std::string list;
        int status;
    };
    for (const Case& c : {Case{"a present name", "NoSuch\r\nLister\r\n", 1},
                          Case{"absent names", "NoSuch\r\nAlsoNot\r\n", 0}, Case{"an empty list", "", 0}}) {
        SCOPED_TRACE(c.what);
        install_files(c.list);
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = RunTool(as_user(ToolRun()));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("  %s: status %d after %.2f s\n", c.what, outcome.status, seconds);
        EXPECT_EQ(outcome.status, c.status) << outcome;
        if (c.status != 0) {
            EXPECT_NE(outcome.err.find("Unable to write"), std::string::npos) << outcome.err;
        }
        // A generous bound: the report comes in a fraction of a second, the
        // old wait was a minute.
        EXPECT_LT(seconds, 10.0);
        EXPECT_TRUE(ReadBytes(config) == original);
        EXPECT_EQ(Listing(install.Path()), (std::vector<std::string>{"sections.ini", tool_name, "wincmd.ini"}));
    }

    // The same user in a folder of its own: the name is erased.
    ASSERT_EQ(chown(install.Path().c_str(), user.uid, user.gid), 0);
    install_files("NoSuch\r\nLister\r\n");
    const Outcome outcome = RunTool(as_user(ToolRun()));
    EXPECT_EQ(outcome.status, 0) << outcome;
    std::vector<std::string> kept = Headers(original);
    kept.erase(std::find(kept.begin(), kept.end(), "Lister"));
    EXPECT_EQ(Headers(ReadBytes(config)), kept);
    EXPECT_EQ(Listing(install.Path()), (std::vector<std::string>{"sections.ini", tool_name, "wincmd.ini", kLockName}));
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    const char* usage =
        "e2e_tests --tool=PATH --fixtures=DIR --locales=DIR [--launcher=CMD] [--windows] [--holder=PATH]";
    return vantorel::test::RunTestProgram(argc, argv, usage, [](const vantorel::test::Options& options) {
        vantorel::options.tool = options.Path("tool");
        vantorel::options.fixtures = options.Path("fixtures");
        vantorel::options.launcher = options.Get("launcher");
        vantorel::options.windows = options.Has("windows");
        vantorel::options.holder = options.Path("holder");
        vantorel::options.locales = options.Path("locales");
    });
}
