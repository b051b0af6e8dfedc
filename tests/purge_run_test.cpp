/*
 * Drives RunProgram against a fake Platform that writes every file check, store binding, erase,
 * flush and store release into one Journal, so each test compares the whole order of events at
 * once. FakeIniFile stands in for the INI store and can throw EIniFileException on a chosen erase.
 * FakePlatform holds the executable path, the set of existing files, the list's bytes and the
 * fault settings, and it keeps standard output pending until FlushOutput or a terminal takes it.
 * The tests cover normal runs, help requests, missing files, erase and read failures, and the
 * failure report's text and address.
 */
#include "tool/purge_run.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/memory_input_file.h"
#include "support/utf16.h"

namespace vantorel {
namespace {

// Everything the run did, in order, as one log.
struct Journal {
    // Each entry is a short tagged string, appended in call order across the store and the
    // platform.
    std::vector<std::string> events;
    std::string stdout_bytes;   // bytes that reached standard output
    std::string stderr_bytes;
};

class FakeIniFile : public TCustomIniFile {
public:
    // fail_on_erase counts EraseSection calls from 1, so 0 never matches and no erase fails.
    FakeIniFile(std::string path, Journal& journal, int fail_on_erase)
        : TCustomIniFile(std::move(path)), journal_(journal), fail_on_erase_(fail_on_erase) {}
    // Logging the release shows where the run frees the store, e.g. after "flush" on success but
    // before "stderr" on failure.
    ~FakeIniFile() override { journal_.events.push_back("free"); }

    void EraseSection(const std::string& section) override {
        ++erases_;
        // Handed on as a zero-terminated string.
        std::string name = section.substr(0, section.find('\0'));
        // With fail_on_erase 3 and the list "one two three four", the third call logs "erase
        // failed: three" and throws, and nothing later is erased.
        if (erases_ == fail_on_erase_) {
            journal_.events.push_back("erase failed: " + name);
            // The message carries the store's path; the report test expects it back as "Unable to
            // write to /opt/vantorel/bin/wincmd.ini." with a full stop added.
            throw EIniFileException("Unable to write to " + FileName(), CallerAddress());
        }
        journal_.events.push_back("erase: " + name);
    }
    void UpdateFile() override { journal_.events.push_back("flush"); }

private:
    Journal& journal_;
    int fail_on_erase_;
    int erases_ = 0;
};

// Public fields are set per test before RunProgram; journal and list_log are read afterwards.
class FakePlatform : public Platform {
public:
    std::string exe_path = "/opt/vantorel/bin/vantorel";
    std::set<std::string> files = {"/opt/vantorel/bin/wincmd.ini", "/opt/vantorel/bin/sections.ini"};
    std::string list_bytes;
    bool list_opens = true;
    // A byte count after which reading the list fails, as the read-error tests set it; kNoFailure
    // leaves reads whole.
    std::size_t list_fails_after = test::MemoryInputFile::kNoFailure;
    int fail_on_erase = 0;
    bool stdout_is_terminal = false;
    // The reported address is measured from this base.
    std::uintptr_t image_base = 0x400000;
    // The help text names this code page, which the help test looks for as "code page 932."
    unsigned ansi_code_page = 932;
    Journal journal;
    test::MemoryFileLog list_log;

    std::string ExecutablePath() override { return exe_path; }
    std::string DirectoryPart(const std::string& path) override {
        // rfind gives npos for a name without '/', and npos + 1 wraps to 0, so the result is
        // empty; otherwise the slash is kept, e.g. "/opt/vantorel/bin/".
        return path.substr(0, path.rfind('/') + 1);
    }
    bool FileExists(const std::string& path) override {
        journal.events.push_back("exists? " + path);
        return files.count(path) != 0;
    }
    // Lines gather in pending_ with CR LF; only a terminal sends each one on at once, so tests
    // check Pending() for what a pipe or file would still hold.
    void WriteLine(std::string_view line) override {
        pending_ += std::string(line) + "\r\n";
        if (stdout_is_terminal) FlushOutput();
    }
    void FlushOutput() override {
        journal.stdout_bytes += pending_;
        pending_.clear();
    }
    void WriteError(std::string_view bytes) override {
        journal.events.push_back("stderr");
        journal.stderr_bytes += bytes;
    }
    // The "<oem>" prefix shows in the report that the text went through ToOem.
    std::string ToOem(std::string text) override { return "<oem>" + text; }
    std::uintptr_t ImageBase() override { return image_base; }
    unsigned AnsiCodePage() override { return ansi_code_page; }
    std::unique_ptr<TCustomIniFile> BindIniFile(const std::string& path) override {
        journal.events.push_back("bind: " + path);
        return std::make_unique<FakeIniFile>(path, journal, fail_on_erase);
    }
    std::unique_ptr<InputFile> NewInputFile() override {
        // Each call gives a fresh in-memory file over list_bytes; opens and closes are counted in
        // list_log.
        return std::make_unique<test::MemoryInputFile>(list_bytes, &list_log, 1 << 20,
                                                       list_fails_after, list_opens);
    }

    // What standard output still holds, not yet written.
    const std::string& Pending() const { return pending_; }

private:
    std::string pending_;
};

const std::string kBannerLine = std::string(kBanner) + "\r\n";
const std::string kConfig = "/opt/vantorel/bin/wincmd.ini";
const std::string kList = "/opt/vantorel/bin/sections.ini";

TEST(PurgeRun, ErasesEveryLineInOrderThenClosesAndFlushes) {
    FakePlatform p;
    // The explicit length 44 keeps the embedded zero byte: the duplicate "Lister" is erased twice,
    // the empty line as "", the padding untouched and "A\0B" cut to "A".
    p.list_bytes = std::string("Lister\r\n[Colors]\r\n\r\n  padded \r\nLister\r\nA\0B\r\n", 44);
    EXPECT_EQ(RunProgram(p), 0);
    EXPECT_EQ(p.journal.events,
              (std::vector<std::string>{"exists? " + kConfig, "exists? " + kList, "bind: " + kConfig,
                                        "erase: Lister", "erase: [Colors]", "erase: ",
                                        "erase:   padded ", "erase: Lister", "erase: A", "flush",
                                        "free"}));
    EXPECT_EQ(p.list_log.opens, 1);
    EXPECT_EQ(p.list_log.closes, 1);
    // Not a terminal, so the banner is still held when the run returns.
    EXPECT_EQ(p.Pending(), kBannerLine);  // buffered until program end
    EXPECT_EQ(p.journal.stderr_bytes, "");
}

TEST(PurgeRun, HelpRequestShowsTheUsageAndTouchesNoFile) {
    // Six forms, tried in several letter cases.
    for (const char* spelling : {"--help", "-h", "-?", "/?", "/h", "/help", "--HELP", "/H", "/Help", "-H"}) {
        SCOPED_TRACE(spelling);
        FakePlatform p;
        p.list_bytes = "Lister\r\n";
        EXPECT_EQ(RunProgram(p, {"ignored", spelling}), 0);
        // Neither file is looked at, the store never bound.
        EXPECT_EQ(p.journal.events, std::vector<std::string>{});
        EXPECT_EQ(p.list_log.opens, 0);
        p.FlushOutput();
        const std::string& out = p.journal.stdout_bytes;
        EXPECT_EQ(out.rfind(kBannerLine, 0), 0u) << out;
        // The usage names both paths, each on its own line indented by two spaces.
        EXPECT_NE(out.find("\r\n  " + kConfig + "\r\n  " + kList + "\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("no options"), std::string::npos) << out;
        EXPECT_NE(out.find("Exit status: 0"), std::string::npos) << out;
        EXPECT_NE(out.find("code page 932."), std::string::npos) << out;
        // Every line ends with CR LF.
        std::size_t lf = 0, crlf = 0;
        // Counts every LF and those preceded by CR; equal counts mean no bare LF.
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] == '\n') {
                ++lf;
                if (i > 0 && out[i - 1] == '\r') ++crlf;
            }
        }
        EXPECT_EQ(lf, crlf);
        EXPECT_EQ(out.back(), '\n');
    }
}

TEST(PurgeRun, OtherArgumentsAreIgnored) {
    for (const char* argument : {"--version", "-help", "help", "/??", "wincmd.ini", ""}) {
        SCOPED_TRACE(argument);
        FakePlatform p;
        p.list_bytes = "Lister\r\n";
        EXPECT_EQ(RunProgram(p, {argument}), 0);
        EXPECT_EQ(p.journal.events,
                  (std::vector<std::string>{"exists? " + kConfig, "exists? " + kList, "bind: " + kConfig,
                                            "erase: Lister", "flush", "free"}));
    }
}

// With no names the store is still bound and flushed once.
TEST(PurgeRun, EmptyListStillBindsAndFlushesOnce) {
    FakePlatform p;
    EXPECT_EQ(RunProgram(p), 0);
    EXPECT_EQ(p.journal.events, (std::vector<std::string>{"exists? " + kConfig, "exists? " + kList,
                                                          "bind: " + kConfig, "flush", "free"}));
}

// Status 1 and the message go to standard output; the list is never checked.
TEST(PurgeRun, MissingConfigurationEndsBeforeTheListIsLookedFor) {
    FakePlatform p;
    p.files.clear();
    EXPECT_EQ(RunProgram(p), 1);
    EXPECT_EQ(p.journal.events, (std::vector<std::string>{"exists? " + kConfig}));
    EXPECT_EQ(p.Pending(), kBannerLine + "wincmd.ini not found here\r\n");
    EXPECT_EQ(p.journal.stderr_bytes, "");
}

// Status 2; the list's bytes are never opened because the file is not in the set.
TEST(PurgeRun, MissingListEndsWithStatusTwoAndOnlyTheBanner) {
    FakePlatform p;
    p.files.erase(kList);
    p.list_bytes = "Lister\n";
    EXPECT_EQ(RunProgram(p), 2);
    EXPECT_EQ(p.journal.events, (std::vector<std::string>{"exists? " + kConfig, "exists? " + kList}));
    EXPECT_EQ(p.Pending(), kBannerLine);
}

TEST(PurgeRun, TerminalGetsTheBannerAtOnce) {
    FakePlatform p;
    p.stdout_is_terminal = true;
    p.files.clear();
    EXPECT_EQ(RunProgram(p), 1);
    EXPECT_EQ(p.journal.stdout_bytes, kBannerLine + "wincmd.ini not found here\r\n");
}

// The store is released unflushed before the report is written.
TEST(PurgeRun, FailureOnTheThirdEraseStopsTheRunWithAReport) {
    FakePlatform p;
    p.list_bytes = "one\r\ntwo\r\nthree\r\nfour\r\n";
    p.fail_on_erase = 3;
    EXPECT_EQ(RunProgram(p), 1);
    EXPECT_EQ(p.journal.events,
              (std::vector<std::string>{"exists? " + kConfig, "exists? " + kList, "bind: " + kConfig,
                                        "erase: one", "erase: two", "erase failed: three", "free",
                                        "stderr"}));
    // No flush, no close of the list on this path.
    EXPECT_EQ(p.list_log.closes, 0);
    // Standard output was written out before the report.
    EXPECT_EQ(p.journal.stdout_bytes, kBannerLine);
    EXPECT_EQ(p.Pending(), "");

    const std::string& report = p.journal.stderr_bytes;
    const std::string head = "<oem>Exception EIniFileException in module vantorel at ";
    ASSERT_EQ(report.substr(0, head.size()), head);
    // The address is eight uppercase hex digits.
    const std::string address = report.substr(head.size(), 8);
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
    EXPECT_EQ(report.substr(head.size() + 8),
              ".\r\nUnable to write to /opt/vantorel/bin/wincmd.ini.\r\n\r\n");
}

// Both runs fail on their first erase; raising the base by 0x1000 lowers the printed address by
// 0x1000, and the mask to 32 bits keeps the difference right if the lower value wraps.
TEST(PurgeRun, ReportedAddressCountsFromTheImageBase) {
    FakePlatform low, high;
    low.list_bytes = high.list_bytes = "x\n";
    low.fail_on_erase = high.fail_on_erase = 1;
    low.image_base = 0;
    high.image_base = 0x1000;
    RunProgram(low);
    RunProgram(high);
    const std::size_t at = low.journal.stderr_bytes.find(" at ") + 4;
    unsigned long a = std::stoul(low.journal.stderr_bytes.substr(at, 8), nullptr, 16);
    unsigned long b = std::stoul(high.journal.stderr_bytes.substr(at, 8), nullptr, 16);
    EXPECT_EQ((a - b) & 0xFFFFFFFFul, 0x1000ul);
}

// The store is already bound when the list fails to open, so it is released without a flush and
// the failure is EInOutError.
TEST(PurgeRun, UnopenableListIsAFailureNotADoneRun) {
    FakePlatform p;
    p.list_opens = false;
    EXPECT_EQ(RunProgram(p), 1);
    EXPECT_EQ(p.journal.events,
              (std::vector<std::string>{"exists? " + kConfig, "exists? " + kList, "bind: " + kConfig,
                                        "free", "stderr"}));
    EXPECT_NE(p.journal.stderr_bytes.find("Exception EInOutError in module vantorel at "),
              std::string::npos);
    EXPECT_NE(p.journal.stderr_bytes.find(".\r\nUnable to read " + kList + ".\r\n\r\n"),
              std::string::npos);
}

TEST(PurgeRun, ReadErrorKeepsEarlierErasesAndSkipsTheCutLine) {
    FakePlatform p;
    p.list_bytes = "one\ntwo\nthree\n";
    // Ten bytes cut "three" mid-line, so only "one" and "two" are erased.
    p.list_fails_after = 10;  // "one\ntwo\nth"
    EXPECT_EQ(RunProgram(p), 1);
    EXPECT_EQ(p.journal.events,
              (std::vector<std::string>{"exists? " + kConfig, "exists? " + kList, "bind: " + kConfig,
                                        "erase: one", "erase: two", "free", "stderr"}));
    EXPECT_NE(p.journal.stderr_bytes.find("Unable to read " + kList), std::string::npos);
}

// A UTF-16 list too: the names read whole before the error are erased.
TEST(PurgeRun, ReadErrorInAUtf16ListKeepsEarlierErases) {
    FakePlatform p;
    p.list_bytes = test::Utf16(u"one\ntwo\nthree\n", false);
    // Two bytes of byte order mark plus eight two-byte units for "one\ntwo\n".
    p.list_fails_after = 2 + 2 * 8;  // the mark, "one\ntwo\n"
    EXPECT_EQ(RunProgram(p), 1);
    const std::string mark = "\xEF\xBB\xBF";
    EXPECT_EQ(p.journal.events,
              (std::vector<std::string>{"exists? " + kConfig, "exists? " + kList, "bind: " + kConfig,
                                        "erase: " + mark + "one", "erase: " + mark + "two", "free", "stderr"}));
    EXPECT_NE(p.journal.stderr_bytes.find("Unable to read " + kList), std::string::npos);
}

TEST(PurgeRun, ReadErrorAtALineStartIsAFailureToo) {
    FakePlatform p;
    p.list_bytes = "one\ntwo\n";
    // Four bytes end exactly after "one\n": "one" is erased and the failure on the next read is
    // still reported.
    p.list_fails_after = 4;
    EXPECT_EQ(RunProgram(p), 1);
    EXPECT_EQ(p.journal.events[3], "erase: one");
    EXPECT_EQ(p.journal.events.back(), "stderr");
}

TEST(FailureReport, FormatAndFullStopRule) {
    // A full stop is added unless the message ends with one; the address is padded to eight
    // uppercase hex digits, and an empty message leaves an empty line.
    EXPECT_EQ(FormatReport("EIniFileException", "vantorel.exe", 0x1A2B, "Unable to write to C:\\x"),
              "Exception EIniFileException in module vantorel.exe at 00001A2B.\r\n"
              "Unable to write to C:\\x.\r\n");
    EXPECT_EQ(FormatReport("E", "m", 0xDEADBEEF, "Ends with a stop."),
              "Exception E in module m at DEADBEEF.\r\nEnds with a stop.\r\n");
    EXPECT_EQ(FormatReport("E", "m", 0, ""), "Exception E in module m at 00000000.\r\n\r\n");
}

class OutOfMemoryIniFile : public FakeIniFile {
public:
    using FakeIniFile::FakeIniFile;
    // A failure outside the store's own exception type is reported through the same path, as
    // EOutOfMemory.
    void EraseSection(const std::string&) override { throw std::bad_alloc(); }
};

TEST(PurgeRun, OtherFailuresTakeTheSamePath) {
    // Changes only the store binding; every other call stays FakePlatform's.
    struct Platform : FakePlatform {
        std::unique_ptr<TCustomIniFile> BindIniFile(const std::string& path) override {
            return std::make_unique<OutOfMemoryIniFile>(path, journal, 0);
        }
    } p;
    p.list_bytes = "x\n";
    EXPECT_EQ(RunProgram(p), 1);
    EXPECT_EQ(p.journal.stderr_bytes,
              "<oem>Exception EOutOfMemory in module vantorel at 00000000.\r\nOut of memory.\r\n\r\n");
}

}  // namespace
}  // namespace vantorel
