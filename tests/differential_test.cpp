// Both builds over one table of tricky inputs: each case runs the Linux
// build and the Windows build (through wine) beside their own copies of the
// same two files; the exit statuses and the files left must be identical.
//
//   differential_tests --linux=PATH --windows=PATH --launcher=CMD --locales=DIR
//
// Cases with a locale run both builds in it, from the locales compiled into
// --locales (LOCPATH).
#include <gtest/gtest.h>


#include <random>

#include "support/case_name.h"
#include "support/locale_cases.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_main.h"
#include "support/utf16.h"

namespace vantorel {
namespace {

using namespace test;
namespace fs = std::filesystem;

std::string linux_tool, windows_tool, launcher, locales;

struct Case {
    std::string title;
    std::string config;
    std::string list;
    const char* locale = nullptr;  // LC_ALL for both runs, where set
};

// A file manager's settings file of about 200 KB: many sections, long
// history lists, CR LF throughout.
std::string LargeConfig() {
    std::mt19937 random(99);
    std::string file = "; settings\r\n\r\n";
    for (int s = 0; file.size() < 200 * 1024; ++s) {
        file += "[Section" + std::to_string(s) + "]\r\n";
        const int entries = static_cast<int>(random() % 40);
        for (int e = 0; e < entries; ++e)
            file += std::to_string(e) + "=C:\\Path\\" + std::string(10 + random() % 60, 'a' + e % 26) + "\r\n";
        if (s % 7 == 0) file += "; a comment\r\n";
        file += "\r\n";
    }
    return file;
}

// The same list for most configurations: present and absent names, an empty
// line, a repeat, other letter cases, blanks around a name.
const std::string kList = "a\r\n\r\nNoSuch\r\nB\r\nb\r\n  c\t\r\n[d]\r\n";

std::vector<Case> Cases() {
    const std::string nul(1, '\0');
    std::vector<Case> cases = {
        {"CR LF", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n[c]\r\nz=3\r\n[k]\r\nq=1\r\n", kList},
        {"LF only", "[a]\nx=1\n[b]\ny=2\n\n[k]\nq=1\n", kList},
        {"CR only", "[a]\rx=1\r[b]\ry=2\r[k]\rq=1\r", kList},
        {"mixed breaks", "top\r[a]\r\nx=1\n[k]\rq\r\n[c]\n", kList},
        {"no final break", "[k]\r\nq=1\r\n[a]\r\nx=1", kList},
        {"blank lines everywhere", "\r\n\r\n[k]\r\n\r\nq=1\r\n\r\n[a]\r\n\r\nx=1\r\n\r\n", kList},
        {"UTF-8 BOM", "\xEF\xBB\xBF[a]\r\nx=1\r\n[k]\r\nq=1\r\n", kList},
        {"UTF-8 BOM in the list", "[a]\r\nx=1\r\n[k]\r\nq=1\r\n", "\xEF\xBB\xBF" "a\r\n"},
        {"UTF-16LE", Utf16(u"[a]\r\nx=1\r\n[k]\r\nq=1\r\n[B]\r\ny=2\r\n", false), kList},
        {"UTF-16BE", Utf16(u"[a]\r\nx=1\r\n[k]\r\nq=1\r\n[B]\r\ny=2\r\n", true), kList},
        {"UTF-16LE, odd trailing byte", Utf16(u"[a]\r\nx=1\r\n[k]\r\n", false) + "Z", kList},
        {"UTF-16BE, odd trailing byte", Utf16(u"[k]\r\nq=1\r\n[b]\r\n", true) + "Z", kList},
        {"NUL and Ctrl-Z bytes", "[a]\r\nx=" + nul + "\x1A\r\n[k]\r\nq=" + nul + "\x1Av\r\n", kList},
        {"duplicates in other letter cases", "[A]\r\nx=1\r\n[k]\r\n[a]\r\ny=2\r\n[B]\r\n[b]\r\n", kList},
        {"blanks and tabs in headers", "[ a ]\r\nx=1\r\n\t[\tb\t]\r\ny=2\r\n  [c]  \r\nz=3\r\n[k]\r\n", kList},
        {"keys and comments before the first header", "; top\r\nGlobal=1\r\n\r\n[a]\r\nx=1\r\n[k]\r\n", kList},
        {"empty headers", "top=1\r\n[]\r\nx=1\r\n[ ]\r\ny=2\r\n[k]\r\nq=1\r\n", "\r\n"},
        {"empty name with no empty header", "top=1\r\n[k]\r\nq=1\r\n", "\r\n"},
        {"comments inside a section", "[a]\r\n; keep\r\nx=1\r\n  ;also\r\n\r\n[k]\r\nq=1\r\n", kList},
        {"header without closing bracket", "[a\r\nx=1\r\n[k]\r\n", kList},
        {"bracketed name in the list", "[d]\r\nx=1\r\n[[d]]\r\ny=2\r\n[k]\r\n", kList},
        {"line of 100 KB in an erased section", "[a]\r\nx=" + std::string(100 * 1024, 'v') + "\r\n[k]\r\n", kList},
        {"line of 300 KB kept", "[k]\r\nx=" + std::string(300 * 1024, 'v') + "\r\n[a]\r\n", kList},
        {"only absent names", "[k]\r\nq=1\r\n\r\n", "NoSuch\r\nAlsoNot\r\n"},
        {"empty list", "[a]\r\nx=1\r\n", ""},
        // Lists as Notepad saves them: "Unicode", "Unicode big endian" and
        // UTF-8, against files in the ANSI code page, in UTF-8 and in UTF-16.
        {"UTF-16LE list, ANSI file",
         "[]\r\ne=1\r\n[Gr\xF6\xDF" "e]\r\nx=1\r\n[a]\r\ny=2\r\n[k]\r\n",
         Utf16(u"Gr\u00f6\u00dfe\r\nA\r\n", false)},
        {"UTF-16BE list, UTF-8 file", "[Gr\xC3\xB6\xC3\x9F" "e]\r\nx=1\r\n[]\r\ne=1\r\n[k]\r\n",
         Utf16(u"Gr\u00f6\u00dfe\r\n", true)},
        {"UTF-16LE list, UTF-16 file", Utf16(u"[\u0418\u0432\u0430\u043d]\r\nx=1\r\n[k]\r\n", false),
         Utf16(u"\u0418\u0432\u0430\u043d\r\n", false)},
        {"UTF-8 list, ANSI file", "[Gr\xF6\xDF" "e]\r\nx=1\r\n[\x80uro]\r\n[k]\r\n",
         "Gr\xC3\xB6\xC3\x9F" "e\r\n\xE2\x82\xAC" "uro\r\n"},
        {"UTF-8 list with a byte-order mark, ANSI file", "[Gr\xF6\xDF" "e]\r\nx=1\r\n[k]\r\n",
         "\xEF\xBB\xBFGr\xC3\xB6\xC3\x9F" "e\r\n"},
        {"UTF-8 list, ANSI header in a UTF-8-marked file", "\xEF\xBB\xBF[Gr\xF6\xDF" "e]\r\nx=1\r\n[k]\r\n",
         "Gr\xC3\xB6\xC3\x9F" "e\r\n"},
        {"list with a Ctrl-Z", "[a]\r\nx=1\r\n[b]\r\n", "NoSuch\r\n\x1A" "a\r\n"},
        {"list without line breaks", "[a]\r\nx=1\r\n[b]\r\n", "b"},
        {"empty file", "", kList},
        {"200 KB settings file",
         LargeConfig(),
         "Section3\r\nSection40\r\nsection41\r\nNoSuch\r\n\r\nSection40\r\nSECTION100\r\n"},
    };
    for (const LocaleCase& locale : LocaleCases()) {
        for (const LocaleRun& run : LocaleRuns(locale)) cases.push_back({run.title, run.file, run.list, locale.locale});
    }
    return cases;
}

struct Result {
    int status = -1;
    std::string config;
    std::vector<std::string> files;
};

Result RunIn(const std::string& tool, const std::string& run_launcher, const Case& c) {
    TempDir dir;
    const std::string name = fs::path(tool).filename().string();
    fs::copy_file(tool, dir / name);
    WriteBytes(dir / "wincmd.ini", c.config);
    WriteBytes(dir / "sections.ini", c.list);
    Result result;
    Command command = test::ToolCommand(run_launcher, dir / name);
    if (c.locale) command.environment = LocaleEnvironment(locales, c.locale);
    result.status = test::WaitForExit(test::Start(command));
    result.config = ReadBytes(dir / "wincmd.ini");
    for (const std::string& file : Listing(dir.Path()))
        if (file != name) result.files.push_back(file);
    return result;
}

// A failing case shows its title, not its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.title << '"'; }

class Differential : public testing::TestWithParam<Case> {};

TEST_P(Differential, BothBuildsLeaveTheSameBytes) {
    const Case& c = GetParam();
    const Result on_linux = RunIn(linux_tool, "", c);
    const Result on_windows = RunIn(windows_tool, launcher, c);
    EXPECT_EQ(on_linux.status, 0);
    EXPECT_EQ(on_windows.status, on_linux.status);
    EXPECT_EQ(on_windows.config, on_linux.config);
    EXPECT_EQ(on_linux.files, (std::vector<std::string>{"sections.ini", "wincmd.ini", "wincmd.ini.vantorel-lock"}));
    EXPECT_EQ(on_windows.files, on_linux.files);
}

INSTANTIATE_TEST_SUITE_P(Table, Differential, testing::ValuesIn(Cases()), ByTitle());

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    const char* usage = "differential_tests --linux=PATH --windows=PATH --locales=DIR [--launcher=CMD]";
    return vantorel::test::RunTestProgram(argc, argv, usage, [](const vantorel::test::Options& options) {
        vantorel::linux_tool = options.Path("linux");
        vantorel::windows_tool = options.Path("windows");
        vantorel::launcher = options.Get("launcher");
        vantorel::locales = options.Path("locales");
    });
}
