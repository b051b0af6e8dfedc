// The INI store over the platform's real files, on both builds, and with
// each of its file operations failing in turn.
#include "store/ini_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/system.h"
#include "support/faulty_store_files.h"
#include "support/temp_dir.h"
#include "support/utf16.h"
#include "tool/exceptions.h"

namespace vantorel {
namespace {

using namespace test;
namespace fs = std::filesystem;

const std::string kOriginal = "; keep me\r\n[Lister]\r\nx=1\r\n\r\n[Colors]\r\nBack=0\r\n";
const std::string kWithoutLister = "; keep me\r\n[Colors]\r\nBack=0\r\n";

void MakeOld(const std::string& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
}

store::FileVersion VersionOf(const std::string& path) {
    store::FileVersion version;
    EXPECT_TRUE(sys::NewStoreFiles()->Version(path, version)) << path;
    return version;
}

// Whether the platform's versions carry a change time, which an in-place
// rewrite moves even when the writer puts the last-write time back.
bool VersionsSeeChangeTime(const std::string& path) { return VersionOf(path).changed != 0; }

// The platform's files writing by replacement wherever they can, which
// under wine the Windows build does only when asked.
std::unique_ptr<store::StoreFiles> Files() { return sys::NewStoreFiles({.replace_under_wine = true}); }

// The platform's files, with hooks run at chosen moments, for simulating
// another program then.
class HookedFiles final : public store::StoreFiles {
public:
    explicit HookedFiles(std::unique_ptr<store::StoreFiles> inner) : inner_(std::move(inner)) {}
    std::function<void()> before_replace;
    std::function<void()> after_replace;
    // Runs once just before the next in-place write of `write_path`.
    std::function<void()> before_write_in_place;
    std::string write_path;
    // When set, runs in place of the next in-place write and gives its
    // outcome.
    std::function<store::FileStatus()> instead_of_write_in_place;
    // What the next tries to lock give, in turn, before the platform's own;
    // and how often the store paused between them.
    std::vector<store::FileStatus> lock_outcomes;
    int pauses = 0;
    int pause_lasts = 0;  // what each pause reports it took, when set

    std::string Resolve(const std::string& p) override { return inner_->Resolve(p); }
    store::FileStatus Read(const std::string& p, std::string& c, store::FileFacts& f) override {
        return inner_->Read(p, c, f);
    }
    store::FileStatus Facts(const std::string& p, store::FileFacts& f) override { return inner_->Facts(p, f); }
    bool Version(const std::string& p, store::FileVersion& v) override { return inner_->Version(p, v); }
    store::FileStatus WriteNew(const std::string& t, store::NewKind kind, const std::vector<std::string_view>& pieces,
                               store::NewFile& made) override {
        const store::FileStatus status = inner_->WriteNew(t, kind, pieces, made);
        if (before_replace) std::exchange(before_replace, nullptr)();
        return status;
    }
    store::FileStatus WriteInPlace(const std::string& t, const std::vector<std::string_view>& pieces,
                                   const store::FileVersion* expected) override {
        if (instead_of_write_in_place) return std::exchange(instead_of_write_in_place, nullptr)();
        if (before_write_in_place && t == write_path) std::exchange(before_write_in_place, nullptr)();
        return inner_->WriteInPlace(t, pieces, expected);
    }
    bool SyncDirectory(const std::string& p) override { return inner_->SyncDirectory(p); }
    store::FileStatus Replace(const store::NewFile& n, const std::string& t, const store::FileVersion* e) override {
        const store::FileStatus status = inner_->Replace(n, t, e);
        if (after_replace) std::exchange(after_replace, nullptr)();
        return status;
    }
    std::vector<std::string> Beside(const std::string& t, const std::string& m) override {
        return inner_->Beside(t, m);
    }
    bool Remove(const std::string& p, const store::FileId& id) override { return inner_->Remove(p, id);
    }
    store::FileStatus Lock(const std::string& t, std::unique_ptr<store::Hold>& held) override {
        if (lock_outcomes.empty()) return inner_->Lock(t, held);
        const store::FileStatus outcome = lock_outcomes.front();
        lock_outcomes.erase(lock_outcomes.begin());
        return outcome;
    }
    int Pause(int milliseconds) override {
        ++pauses;
        const int took = inner_->Pause(milliseconds);
        return pause_lasts > 0 ? pause_lasts : took;
    }
    void Flush(const std::string& t) override { inner_->Flush(t); }
    std::uint64_t Seed() override { return inner_->Seed(); }

private:
    std::unique_ptr<store::StoreFiles> inner_;
};

// Writes a rollback copy as the store writes its own: private to its owner.
void PlantOwnCopy(const std::string& target, const std::string& path, const std::string& bytes) {
    store::NewFile made{path, {}, nullptr};
    ASSERT_EQ(Files()->WriteNew(target, store::NewKind::kPrivateCopy, {bytes}, made), store::FileStatus::kDone);
}

class IniStore : public testing::Test {
protected:
    TempDir dir;
    std::string path = dir / "wincmd.ini";
    Faults faults;

    std::unique_ptr<TIniFile> Store() {
        return std::make_unique<TIniFile>(path, std::make_unique<FaultyStoreFiles>(Files(), faults));
    }
};

TEST_F(IniStore, ErasesExactlyTheSectionAndLeavesNoOtherFile) {
    WriteBytes(path, kOriginal);
    auto store = Store();
    store->EraseSection("lister");
    EXPECT_EQ(ReadBytes(path), kWithoutLister);
    store->UpdateFile();
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
}

TEST_F(IniStore, EveryDuplicateAndEmptyHeadersByTheEmptyName) {
    WriteBytes(path, "top=1\r\n[Keep]\r\na=1\r\n[Lister]\r\nb=2\r\n[]\r\nc=3\r\n[LISTER]\r\nd=4\r\n");
    auto store = Store();
    store->EraseSection("Lister");
    store->EraseSection("");
    EXPECT_EQ(ReadBytes(path), "top=1\r\n[Keep]\r\na=1\r\n");
}

TEST_F(IniStore, NameEndsAtANulByte) {
    WriteBytes(path, kOriginal);
    Store()->EraseSection(std::string("Lister\0Colors", 13));
    EXPECT_EQ(ReadBytes(path), kWithoutLister);
}

TEST_F(IniStore, NothingToRemoveLeavesTheFileUntouched) {
    WriteBytes(path, kOriginal);
    MakeOld(path);
    const store::FileVersion before = VersionOf(path);
    auto store = Store();
    store->EraseSection("NoSuchSection");
    store->EraseSection("; keep me");
    store->UpdateFile();
    EXPECT_EQ(VersionOf(path), before);
    EXPECT_EQ(ReadBytes(path), kOriginal);
    EXPECT_EQ(faults.counts[Call::kWriteNew], 0);
}

TEST_F(IniStore, MissingFileIsNotCreated) {
    auto store = Store();
    store->EraseSection("Lister");
    store->UpdateFile();
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"wincmd.ini.vantorel-lock"});
}

TEST_F(IniStore, ReadOnlyFileIsNeverModified) {
    WriteBytes(path, kOriginal);
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    auto store = Store();
    store->EraseSection("NoSuchSection");  // nothing to write: no failure
    try {
        store->EraseSection("Lister");
        FAIL() << "erase of a read-only file succeeded";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + path);
        EXPECT_STREQ(e.ClassName(), "EIniFileException");
    }
    store.reset();  // a run lets go of its store when a failure leaves it
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(ReadBytes(path), kOriginal);
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
}

TEST_F(IniStore, DirectoryInPlaceOfTheFileFails) {
    fs::create_directory(path);
    EXPECT_THROW(Store()->EraseSection("Lister"), EIniFileException);
}

TEST_F(IniStore, StaleTempFilesOfAKilledRunAreRemovedAndNothingElse) {
    WriteBytes(path, kOriginal);
    const std::vector<std::string> stale = {"wincmd.ini.vantorel-tmp-abc123-0123456789abcdef0123456789abcdef",
                                            "wincmd.ini.vantorel-tmp-0z9y8x-ffffffffffffffffffffffffffffffff"};
    std::vector<std::string> others = {"other.ini.vantorel-tmp-abc123-0123456789abcdef0123456789abcdef",
                                       "wincmd.ini.vantorel-tmp-abc1234-0123456789abcdef0123456789abcdef",
                                       "wincmd.ini.vantorel-tmp-abc123",
                                       "wincmd.ini.vantorel-tmp-abc123-0123456789abcdef0123456789abcdeg",
                                       "wincmd.ini.vantorel-tmp-abc123-0123456789abcdef0123456789abcde",
                                       "wincmd.ini.bak"};
    for (const auto& name : stale) WriteBytes(dir / name, "half");
    for (const auto& name : others) WriteBytes(dir / name, "keep");
    fs::create_directory(dir / "wincmd.ini.vantorel-tmp-dir123-0123456789abcdef0123456789abcdef");

    Store()->EraseSection("NoSuchSection");  // cleans up even when nothing is removed
    others.push_back("wincmd.ini");
    others.push_back("wincmd.ini.vantorel-lock");
    others.push_back("wincmd.ini.vantorel-tmp-dir123-0123456789abcdef0123456789abcdef");
    std::sort(others.begin(), others.end());
    EXPECT_EQ(Listing(dir.Path()), others);
    EXPECT_EQ(ReadBytes(path), kOriginal);
}

TEST_F(IniStore, EmptyListRunStillCleansUpOnRelease) {
    WriteBytes(path, kOriginal);
    WriteBytes(dir / "wincmd.ini.vantorel-tmp-abc123-0123456789abcdef0123456789abcdef", "half");
    Store()->UpdateFile();
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
    EXPECT_EQ(faults.counts[Call::kFlush], 1);
}

TEST_F(IniStore, AbsentNamesOfAnUnchangedFileCostNoReread) {
    WriteBytes(path, kOriginal);
    auto store = Store();
    for (int i = 0; i < 1000; ++i) store->EraseSection("Absent" + std::to_string(i));
    EXPECT_EQ(faults.counts[Call::kRead], 1);
    store->EraseSection("Lister");  // still finds what is there
    EXPECT_EQ(ReadBytes(path), kWithoutLister);
    // What is written comes from a read made for it.
    EXPECT_EQ(faults.counts[Call::kRead], 2);
}

// The shortcut for names the cached file does not bear asks each reading
// of the name for its form in that kind of file: a name is erased by
// whichever reading names the section, also once the file is cached.
TEST_F(IniStore, AbsentNameShortcutAsksEveryReadingInTheFilesEncoding) {
    const std::string utf8_name = "Gr\xC3\xB6\xC3\x9F" "e", ansi_name = "Gr\xF6\xDF" "e";  // "Größe"
    const std::string ansi_file = "[" + ansi_name + "]\r\nx=1\r\n[Keep]\r\n";
    const std::string utf16_file = Utf16(u"[Gr\u00F6\u00DFe]\r\nx=1\r\n[Keep]\r\n", false);
    const struct {
        const char* title;
        std::string name, file, expected;
    } cases[] = {
        {"UTF-8 name, ANSI file: the second reading", utf8_name, ansi_file, "[Keep]\r\n"},
        {"ANSI name, UTF-16 file", ansi_name, utf16_file, Utf16(u"[Keep]\r\n", false)},
        {"UTF-8 name behind a mark, UTF-16 file", "\xEF\xBB\xBF" + utf8_name, utf16_file,
         Utf16(u"[Keep]\r\n", false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        WriteBytes(path, c.file);
        auto store = Store();
        store->EraseSection("Absent");  // the file is read and cached
        store->EraseSection(c.name);
        EXPECT_EQ(ReadBytes(path), c.expected);
    }
}

// Another program rewrites the file in place just after our new file took
// its place, so the version in place already holds their change: the next
// erase must still not write our copy back over it.
TEST_F(IniStore, ChangeRightAfterOurReplacementIsKept) {
    const struct {
        const char* next;  // erased after theirs: a name we know, or only theirs
        const char* expected;
    } cases[] = {
        {"B", "[C]\r\nc=1\r\n[D]\r\nd=1\r\n"},
        {"D", "[B]\r\nb=1\r\n[C]\r\nc=1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        WriteBytes(path, "[A]\r\na=1\r\n[B]\r\nb=1\r\n[C]\r\nc=1\r\n");
        auto hooked = std::make_unique<HookedFiles>(Files());
        HookedFiles& files = *hooked;
        TIniFile store(path, std::move(hooked));
        bool changed = false;
        files.after_replace = [&] {
            WriteBytes(path, ReadBytes(path) + "[D]\r\nd=1\r\n");
            changed = true;
        };
        store.EraseSection("A");
        if (!changed) GTEST_SKIP() << "this platform writes in place here, without a replacement";
        store.EraseSection(c.next);
        store.UpdateFile();
        EXPECT_EQ(ReadBytes(path), c.expected);
    }
}

// Runs take turns: while one run holds the file another's lock is busy,
// and free again once it lets go.
TEST_F(IniStore, LockIsBusyWhileAnotherRunHoldsIt) {
    WriteBytes(path, kOriginal);
    auto files = Files();
    std::unique_ptr<store::Hold> first, second;
    ASSERT_EQ(files->Lock(path, first), store::FileStatus::kDone);
    EXPECT_EQ(Files()->Lock(path, second), store::FileStatus::kBusy);
    EXPECT_EQ(second, nullptr);
    first.reset();
    EXPECT_EQ(Files()->Lock(path, second), store::FileStatus::kDone);
}

// The store waits for another run's lock, and for nothing else: a lock that
// cannot be had for another reason is reported at once.
TEST_F(IniStore, WaitsForAnotherRunOnlyWhileItsLockIsBusy) {
    using store::FileStatus;
    WriteBytes(path, kOriginal);
    {
        auto hooked = std::make_unique<HookedFiles>(Files());
        HookedFiles& files = *hooked;
        files.lock_outcomes = {FileStatus::kBusy, FileStatus::kBusy, FileStatus::kBusy};
        TIniFile waiting(path, std::move(hooked));
        waiting.EraseSection("Lister");
        EXPECT_EQ(files.pauses, 3);
        EXPECT_EQ(ReadBytes(path), kWithoutLister);
    }
    // Refused (no file can be made here): reported at once, for a name
    // that needs a write; names the file does not bear need none.
    auto hooked = std::make_unique<HookedFiles>(Files());
    HookedFiles& files = *hooked;
    files.lock_outcomes = {FileStatus::kFailed};
    TIniFile refused(path, std::move(hooked));
    EXPECT_NO_THROW(refused.EraseSection("Absent"));
    EXPECT_THROW(refused.EraseSection("Colors"), EIniFileException);
    EXPECT_NO_THROW(refused.EraseSection("Lister"));  // already gone
    refused.UpdateFile();
    EXPECT_EQ(files.pauses, 0);
    EXPECT_EQ(ReadBytes(path), kWithoutLister);
}

// The minute another run is waited for is a minute of the clock, however
// long each pause lasts: pauses of 20 s end the wait after three.
TEST_F(IniStore, WaitsAMinuteByTheClockNotByCountedPauses) {
    WriteBytes(path, kOriginal);
    auto hooked = std::make_unique<HookedFiles>(Files());
    HookedFiles& files = *hooked;
    files.lock_outcomes.assign(10, store::FileStatus::kBusy);
    files.pause_lasts = 20000;
    TIniFile waiting(path, std::move(hooked));
    EXPECT_THROW(waiting.EraseSection("Lister"), EIniFileException);
    EXPECT_EQ(files.pauses, 3);
    EXPECT_EQ(ReadBytes(path), kOriginal);
}

// A line is read one way: first as its own bytes in the code page, then,
// where those name no section and it is UTF-8, as UTF-8; a line behind a
// UTF-8 byte-order mark only as UTF-8. Each reading meets a file in the
// code page as code-page bytes, and a file marked as UTF-8 or UTF-16 as
// characters.
TEST_F(IniStore, ALineIsReadOneWayItsOwnBytesFirst) {
    const std::string utf8_name = "Gr\xC3\xB6\xC3\x9F" "e";  // "Größe" in UTF-8
    const std::string ansi_header = "[Gr\xF6\xDF" "e]\r\nx=1\r\n";  // in Windows-1252
    const std::string bytes_header = "[" + utf8_name + "]\r\ny=2\r\n";  // "GrÃ¶ÃŸe" in Windows-1252
    const struct {
        const char* title;
        std::string name, file, expected;
    } cases[] = {
        {"UTF-8 name, ANSI file", utf8_name, ansi_header + "[Keep]\r\n", "[Keep]\r\n"},
        {"its own bytes name a section: only that goes", utf8_name, ansi_header + bytes_header + "[Keep]\r\n",
         ansi_header + "[Keep]\r\n"},
        {"behind a byte-order mark only UTF-8", "\xEF\xBB\xBF" + utf8_name, ansi_header + bytes_header,
         bytes_header},
        {"ANSI name, ANSI file", "Gr\xF6\xDF" "e", ansi_header + bytes_header, bytes_header},
        {"UTF-8 marked file keeps an ANSI header", utf8_name, "\xEF\xBB\xBF" + ansi_header,
         "\xEF\xBB\xBF" + ansi_header},
        {"UTF-8 marked file, UTF-8 header", utf8_name, "\xEF\xBB\xBF[" + utf8_name + "]\r\n[Keep]\r\n",
         "\xEF\xBB\xBF[Keep]\r\n"},
        {"ANSI name, UTF-8 marked file", "Gr\xF6\xDF" "e", "\xEF\xBB\xBF[" + utf8_name + "]\r\n[Keep]\r\n",
         "\xEF\xBB\xBF[Keep]\r\n"},
        // "Ã©tÃ©" typed in UTF-8 is the header whose Windows-1252 bytes
        // happen to be UTF-8 for "été".
        {"a UTF-8 name whose code-page form is UTF-8", "\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9",
         "[\xC3\xA9t\xC3\xA9]\r\nx=1\r\n[Keep]\r\n", "[Keep]\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        WriteBytes(path, c.file);
        Store()->EraseSection(c.name);
        EXPECT_EQ(ReadBytes(path), c.expected);
    }
}

// A repeated line is read the way its first erase read it: one name never
// erases sections under both readings in a run.
TEST_F(IniStore, ARepeatedLineIsReadTheSameWayAgain) {
    const std::string utf8_name = "Gr\xC3\xB6\xC3\x9F" "e";
    const std::string ansi_section = "[Gr\xF6\xDF" "e]\r\nx=1\r\n";
    WriteBytes(path, ansi_section + "[" + utf8_name + "]\r\ny=2\r\n");
    {
        std::unique_ptr<TIniFile> store = Store();
        store->EraseSection(utf8_name);
        store->EraseSection(utf8_name);
        store->UpdateFile();
    }
    EXPECT_EQ(ReadBytes(path), ansi_section);
    // A new run reads it afresh.
    Store()->EraseSection(utf8_name);
    EXPECT_EQ(ReadBytes(path), "");
}

// A rollback copy left by a killed run of an earlier version is read by
// this one: the format, its checksum included, stays byte for byte what
// runs have written. A copy whose checksum no longer matched would pass for
// one cut short and be removed, though the file might need it.
TEST_F(IniStore, RollbackCopyFormatIsTheOneEarlierRunsWrote) {
    const std::string golden = "vantorel rollback copy 2\n46\n1\nbe17d58d8efa741a\n11\n31\n" + kOriginal;
    EXPECT_EQ(TIniFile::RollbackBytes({{11, 31}}, kOriginal), golden);
    std::vector<ini::ByteRange> ranges;
    std::string old_content;
    ASSERT_EQ(TIniFile::ParseRollback(golden, ranges, old_content), TIniFile::Rollback::kWhole);
    EXPECT_EQ(old_content, kOriginal);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].begin, 11u);
    EXPECT_EQ(ranges[0].end, 31u);
}

// Recovery whose own step fails leaves the copy for the next run: never
// kept as kept-*, never removed while the file does not hold the old
// content; the next run puts it back.
TEST_F(IniStore, RecoveryWhoseOwnStepFailsLeavesTheCopyForTheNextRun) {
    const std::string copy = TIniFile::RollbackBytes(ini::SectionRanges(kOriginal, "Lister"), kOriginal);
    const std::string rollback_name = "wincmd.ini.vantorel-rollback-abc123";
    // The file's read comes after the copy's; the write-back is the first
    // in-place write.
    for (const auto& [call, k] : {std::pair{Call::kRead, 2}, std::pair{Call::kWriteInPlace, 1}}) {
        SCOPED_TRACE(CallName(call));
        for (const std::string& name : Listing(dir.Path())) fs::remove(dir / name);
        WriteBytes(path, kWithoutLister);
        PlantOwnCopy(path, dir / rollback_name, copy);
        faults = {};
        faults.Arm(call, k);
        Store()->UpdateFile();
        EXPECT_TRUE(faults.fired);
        // A failed write-back may have left the file torn: the copy says how.
        if (call == Call::kRead) {
            EXPECT_EQ(ReadBytes(path), kWithoutLister);
        }
        EXPECT_EQ(Listing(dir.Path()),
                  (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock", rollback_name}));
        faults = {};
        Store()->UpdateFile();
        EXPECT_EQ(ReadBytes(path), kOriginal);
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
    }
}

// A copy with a second name is no file of ours: anyone may link a file of
// theirs under the copy's name. Never applied, never removed.
TEST_F(IniStore, ACopyWithASecondLinkIsNeverApplied) {
    const std::string copy = TIniFile::RollbackBytes(ini::SectionRanges(kOriginal, "Lister"), kOriginal);
    const std::string rollback_name = "wincmd.ini.vantorel-rollback-abc123";
    WriteBytes(path, kWithoutLister);
    PlantOwnCopy(path, dir / rollback_name, copy);
    fs::create_hard_link(dir / rollback_name, dir / "elsewhere");
    Store()->UpdateFile();
    EXPECT_EQ(ReadBytes(path), kWithoutLister);
    EXPECT_EQ(ReadBytes(dir / rollback_name), copy);
}

// Nor is a new file with a second name ours, whatever it holds: never
// removed.
TEST_F(IniStore, ANewFileWithASecondLinkIsNeverRemoved) {
    WriteBytes(path, kOriginal);
    const std::string temp = dir / ("wincmd.ini.vantorel-tmp-abc123-" + std::string(32, '0'));
    WriteBytes(temp, "someone's file\r\n");
    fs::create_hard_link(temp, dir / "elsewhere");
    Store()->UpdateFile();
    EXPECT_EQ(ReadBytes(temp), "someone's file\r\n");
    EXPECT_EQ(ReadBytes(path), kOriginal);
}

// Every section one reading names goes in one write: a failure of it
// leaves them all.
TEST_F(IniStore, TheSectionsOfAReadingGoInOneWrite) {
    const std::string both = "[Gr\xF6\xDF" "e]\r\nx=1\r\n[GR\xF6\xDF" "E]\r\ny=2\r\n[Keep]\r\n";
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "in place" : "replacing");
        for (const std::string& name : Listing(dir.Path())) fs::remove(dir / name);
        WriteBytes(path, both);
        if (linked) fs::create_hard_link(path, dir / "second-name.ini");
        faults = {};
        faults.Arm(linked ? Call::kWriteInPlace : Call::kReplace, 1);
        EXPECT_THROW(Store()->EraseSection("Gr\xC3\xB6\xC3\x9F" "e"), EIniFileException);
        EXPECT_EQ(ReadBytes(path), both);
        faults = {};
        Store()->EraseSection("Gr\xC3\xB6\xC3\x9F" "e");
        EXPECT_EQ(ReadBytes(path), "[Keep]\r\n");
        EXPECT_EQ(faults.counts[linked ? Call::kWriteInPlace : Call::kReplace], 1);
    }
}

// Another program rewrites the file between two erases.
TEST_F(IniStore, ChangesByOthersBetweenErasesAreSeen) {
    const std::string next = "[Colors]\r\nBack=1\r\n[Added]\r\nk=v\r\n[Lister]\r\ny=2\r\n";
    struct Change {
        const char* how;
        void (*apply)(const std::string& path, const std::string& bytes);
    };
    const Change changes[] = {
        {"replaced by rename",
         [](const std::string& path, const std::string& bytes) {
             WriteBytes(path + ".new", bytes);
             fs::rename(path + ".new", path);
         }},
        {"rewritten in place, time stamp put back",
         [](const std::string& path, const std::string& bytes) {
             const auto time = fs::last_write_time(path);
             WriteBytes(path, bytes);
             fs::last_write_time(path, time);
         }},
    };
    for (bool old_file : {true, false}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(change.how) + (old_file ? ", old file" : ", fresh file"));
            // Same size as the original, so only identity and time stamps tell.
            std::string original = next;
            original.replace(original.find("[Added]"), 7, "[Other]");
            WriteBytes(path, original);
            if (old_file) MakeOld(path);
            auto store = Store();
            store->EraseSection("NoSuchSection");  // the store has now seen the file
            change.apply(path, next);
            store->EraseSection("added");
            if (change.apply == changes[1].apply && !VersionsSeeChangeTime(path)) {
                // Without a change time an in-place rewrite of the same size
                // that puts the old time stamp back cannot be seen; the erase
                // still never writes back a stale copy.
                EXPECT_NE(ReadBytes(path).find("Back=1"), std::string::npos);
            } else {
                EXPECT_EQ(ReadBytes(path), "[Colors]\r\nBack=1\r\n[Lister]\r\ny=2\r\n");
            }
        }
    }
}

// Another program replaces the file after the store read it and before it
// puts its new file in place: that change is kept and the erase redone on it.
TEST_F(IniStore, ChangeBetweenReadAndReplaceIsNotOverwritten) {
    WriteBytes(path, kOriginal);
    auto hooked = std::make_unique<HookedFiles>(Files());
    HookedFiles& files = *hooked;
    TIniFile store(path, std::move(hooked));
    const std::string theirs = "[Lister]\r\nx=2\r\n[Theirs]\r\nk=v\r\n";
    files.before_replace = [&] {
        WriteBytes(path + ".new", theirs);
        fs::rename(path + ".new", path);
    };
    store.EraseSection("Lister");
    store.UpdateFile();
    EXPECT_EQ(ReadBytes(path), "[Theirs]\r\nk=v\r\n");
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
}

// Another program rewrites the file in place after the store read it and
// before it writes: same size, last-write time put back, so only the change
// time (which no program sets) tells. In both ways of writing, on both
// builds, that change is kept and the erase redone on it.
TEST_F(IniStore, SameSizeChangeWithItsTimeStampPutBackIsNotOverwritten) {
    const std::string theirs = "; keep me\r\n[Lister]\r\nx=2\r\n\r\n[Colors]\r\nBack=1\r\n";
    ASSERT_EQ(theirs.size(), kOriginal.size());
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "in place" : "replacing");
        for (const std::string& name : Listing(dir.Path())) fs::remove(dir / name);
        WriteBytes(path, kOriginal);
        MakeOld(path);
        if (linked) fs::create_hard_link(path, dir / "second-name.ini");
        auto hooked = std::make_unique<HookedFiles>(Files());
        HookedFiles& files = *hooked;
        TIniFile store(path, std::move(hooked));
        bool changed = false;
        auto change = [&] {
            const auto time = fs::last_write_time(path);
            // The change time moves by at least a tick of the file system's clock.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.write(theirs.data(), static_cast<std::streamsize>(theirs.size()));
            file.close();
            fs::last_write_time(path, time);
            changed = true;
        };
        if (linked) {
            files.write_path = files.Resolve(path);
            files.before_write_in_place = change;
        } else {
            files.before_replace = change;
        }
        store.EraseSection("Lister");
        store.UpdateFile();
        ASSERT_TRUE(changed);
        EXPECT_EQ(ReadBytes(path), "; keep me\r\n[Colors]\r\nBack=1\r\n");
    }
}

// An in-place write fails while another program holds the file, and that
// program then saves its own change: the failure is reported, and the old
// content is never written back over their change.
TEST_F(IniStore, FailedInPlaceWriteNeverPutsOldContentOverAnotherProgramsChange) {
    const std::string theirs = kOriginal + "[NewByOther]\r\nk=v\r\n";
    for (store::FileStatus outcome : {store::FileStatus::kUntouched, store::FileStatus::kFailed}) {
        SCOPED_TRACE(outcome == store::FileStatus::kUntouched ? "nothing written" : "maybe torn");
        for (const std::string& name : Listing(dir.Path())) fs::remove(dir / name);
        WriteBytes(path, kOriginal);
        fs::create_hard_link(path, dir / "second-name.ini");  // written in place
        {
            auto hooked = std::make_unique<HookedFiles>(Files());
            HookedFiles& files = *hooked;
            TIniFile store(path, std::move(hooked));
            files.instead_of_write_in_place = [&] {
                WriteBytes(path, theirs);
                return outcome;
            };
            EXPECT_THROW(store.EraseSection("Lister"), EIniFileException);
            EXPECT_EQ(ReadBytes(path), theirs);
        }
        // What the next run makes of it: their file stays; a copy left for
        // a write that may have been torn is kept beside it, not applied,
        // and the run reports it.
        bool kept = false;
        for (const std::string& name : Listing(dir.Path())) {
            kept |= TIniFile::IsOwnName(std::string_view(name).substr(10), TIniFile::kRollbackMark);
        }
        EXPECT_EQ(kept, outcome == store::FileStatus::kFailed);
        if (kept) {
            EXPECT_THROW(TIniFile(path, Files()).UpdateFile(), EIniFileException);
        } else {
            EXPECT_NO_THROW(TIniFile(path, Files()).UpdateFile());
        }
        EXPECT_EQ(ReadBytes(path), theirs);
        for (const std::string& name : Listing(dir.Path())) {
            EXPECT_TRUE(name == "wincmd.ini" || name == "second-name.ini" || name == "wincmd.ini.vantorel-lock" ||
                        (kept && TIniFile::IsOwnName(std::string_view(name).substr(10), TIniFile::kKeptMark)))
                << name;
        }
    }
}

// What a run finds when a killed run left a rollback copy of an in-place
// write beside the file.
TEST_F(IniStore, RollbackCopyOfAKilledRunIsPutRight) {
    const std::string old_content = kOriginal;
    const std::string written = kWithoutLister;
    const std::string copy = TIniFile::RollbackBytes(ini::SectionRanges(old_content, "Lister"), old_content);
    std::string torn = written + old_content.substr(written.size());
    std::string zeroed_body = copy;
    std::fill(zeroed_body.begin() + static_cast<std::ptrdiff_t>(copy.find('\n') + 1), zeroed_body.end(), '\0');
    const std::string rollback_name = "wincmd.ini.vantorel-rollback-abc123";
    struct Case {
        const char* title;
        std::string file;       // as the kill left it
        std::string copy;       // the rollback copy as the kill left it
        std::string expected;   // the file after the next run
        bool kept;              // the copy kept beside it
    };
    const Case cases[] = {
        {"killed before the write", old_content, copy, old_content, false},
        // The old content is put back: a state the killed run passed
        // through, and what a run that reported the failure promised.
        {"killed after the write", written, copy, old_content, false},
        {"killed during the write", torn, copy, old_content, false},
        {"killed while putting the old content back", old_content.substr(0, written.size() + 5), copy,
         old_content, false},
        // A copy that does not check out whole was cut short before the file
        // was touched, or emptied once the write was done.
        {"killed while writing the copy", old_content, copy.substr(0, copy.size() - 5), old_content, false},
        {"killed as the copy was made", old_content, "", old_content, false},
        {"killed within the copy's head", old_content, copy.substr(0, 9), old_content, false},
        {"power cut: the copy's length without its data", old_content, std::string(copy.size(), '\0'), old_content,
         false},
        {"power cut: the copy's head line, zeros after", old_content, zeroed_body, old_content, false},
        {"power cut: one byte of the copy lost", old_content, copy.substr(0, copy.size() - 1) + "?", old_content,
         false},
        {"emptied after the write, then killed", written, "", written, false},
        {"two sections in one range, killed after the write", "; keep me\r\n[Colors]\r\n",
         TIniFile::RollbackBytes({{11, 31}},
                                 "; keep me\r\n[Gr\xF6\xDF" "e]\r\n[Gr\xC3\xB6\xC3\x9F" "e]\r\n[Colors]\r\n"),
         "; keep me\r\n[Gr\xF6\xDF" "e]\r\n[Gr\xC3\xB6\xC3\x9F" "e]\r\n[Colors]\r\n", false},
        {"changed by someone else since", "[Other]\r\nk=v\r\n", copy, "[Other]\r\nk=v\r\n", true},
        // Changes that only look torn are someone else's too.
        {"cut to less than either", old_content.substr(0, 10), copy, old_content.substr(0, 10), true},
        {"a NUL where neither has one", written.substr(0, 5) + '\0' + written.substr(6), copy,
         written.substr(0, 5) + '\0' + written.substr(6), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        for (const std::string& name : Listing(dir.Path())) {
            // A kept copy is read-only on Windows.
            fs::permissions(dir / name, fs::perms::owner_write, fs::perm_options::add);
            fs::remove(dir / name);
        }
        WriteBytes(path, c.file);
        PlantOwnCopy(path, dir / rollback_name, c.copy);
        if (c.kept) {
            // Reported, by this run and by every run after it while the
            // copy is kept.
            for (int run = 0; run < 2; ++run) {
                try {
                    Store()->UpdateFile();
                    ADD_FAILURE() << "a kept copy was not reported";
                } catch (const EIniFileException& e) {
                    EXPECT_NE(e.Message().find(".vantorel-kept-"), std::string::npos) << e.Message();
                }
            }
        } else {
            Store()->UpdateFile();
        }
        EXPECT_EQ(ReadBytes(path), c.expected);
        const std::vector<std::string> listing = Listing(dir.Path());
        if (c.kept) {
            ASSERT_EQ(listing.size(), 3u);
            EXPECT_TRUE(TIniFile::IsOwnName(std::string_view(listing[1]).substr(10), TIniFile::kKeptMark))
                << listing[1];
            EXPECT_EQ(ReadBytes(dir / listing[1]), c.copy);  // nothing lost
        } else {
            EXPECT_EQ(listing, (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
        }
    }
}

// A file with a rollback copy's name that the store cannot tell is its own
// (anyone who may create files in the directory can write one) is never
// applied and never removed, whatever it holds.
TEST_F(IniStore, RollbackCopyAnyoneCouldHaveWrittenIsLeftAlone) {
    const std::string planted =
        TIniFile::RollbackBytes({{kOriginal.size(), kOriginal.size() + 22}}, kOriginal + "[Evil]\r\ncmd=calc.exe\r\n");
    const std::string rollback = dir / "wincmd.ini.vantorel-rollback-abc123";
    WriteBytes(path, kOriginal);
    WriteBytes(rollback, planted);  // readable by others: not a copy the store made
    Store()->UpdateFile();
    EXPECT_EQ(ReadBytes(path), kOriginal);
    EXPECT_EQ(ReadBytes(rollback), planted);
    // The same bytes as a copy of its own are applied.
    fs::remove(rollback);
    PlantOwnCopy(path, rollback, planted);
    Store()->UpdateFile();
    EXPECT_EQ(ReadBytes(path), kOriginal + "[Evil]\r\ncmd=calc.exe\r\n");
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"wincmd.ini", "wincmd.ini.vantorel-lock"}));
}

// In both ways of writing: a new file replacing the old one, and in place
// (the file has a second link, which a replacement would split).
struct FaultCase {
    Call call;
    bool linked;
};

class IniStoreFaults : public IniStore, public testing::WithParamInterface<FaultCase> {};

TEST_P(IniStoreFaults, FailedCallLeavesTheFileAsItWasOrTheEraseDone) {
    const Call call = GetParam().call;
    const bool linked = GetParam().linked;
    const std::string link = dir / "second-name.ini";
    std::vector<std::string> expected_listing = {"wincmd.ini", "wincmd.ini.vantorel-lock"};
    if (linked) expected_listing.insert(expected_listing.begin(), "second-name.ini");
    // The file after each number of erases that returned.
    const std::vector<std::string> names = {"NoSuch", "Lister", "Colors"};
    const std::vector<std::string> states = {kOriginal, kOriginal, kWithoutLister, "; keep me\r\n"};
    for (int k = 1;; ++k) {
        SCOPED_TRACE(std::string(test::CallName(call)) + " #" + std::to_string(k));
        fs::remove(link);
        WriteBytes(path, kOriginal);
        if (linked) fs::create_hard_link(path, link);
        faults.Arm(call, k);
        bool reported = false;
        std::size_t returned = 0;
        {
            auto store = Store();
            try {
                for (; returned < names.size(); ++returned) store->EraseSection(names[returned]);
                store->UpdateFile();
            } catch (const EIniFileException&) {
                reported = true;
            }
        }
        EXPECT_EQ(ReadBytes(path), states[returned]);
        EXPECT_EQ(reported, returned < names.size());
        if (linked) {
            EXPECT_EQ(ReadBytes(link), states[returned]);
        }
        if (call == Call::kRemove && faults.fired) {
            // A file of ours that could not be removed goes with the next run,
            // which changes nothing else.
            Store()->UpdateFile();
            EXPECT_EQ(ReadBytes(path), states[returned]);
        }
        // The lock file stays, once made.
        std::vector<std::string> listing = expected_listing;
        if (call == Call::kLock && faults.fired) listing.pop_back();
        EXPECT_EQ(Listing(dir.Path()), listing);
        if (!faults.fired) break;
        // Failures to read or write the file are always reported.
        // (A failed write of a rollback copy's emptying is not one: its
        // removal stands in for it.)
        if (call == Call::kRead || call == Call::kWriteNew || call == Call::kReplace ||
            call == Call::kReplaceSync || (call == Call::kWriteInPlace && faults.fired_on == path) ||
            call == Call::kLock || call == Call::kSyncDirectory) {
            EXPECT_TRUE(reported);
        }
    }
    // The erases wrote the file; the linked one in place.
    EXPECT_GT(faults.counts[Call::kReplace] + faults.counts[Call::kWriteInPlace], 0);
    if (linked) {
        EXPECT_GT(faults.counts[Call::kWriteInPlace], 0);
        EXPECT_EQ(faults.counts[Call::kReplace], 0);
    } else {
        EXPECT_GT(faults.counts[Call::kReplace], 0);
    }
}

std::vector<FaultCase> AllFaultCases() {
    std::vector<FaultCase> cases;
    for (bool linked : {false, true})
        for (Call call : test::kEveryCall) cases.push_back({call, linked});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EachCall, IniStoreFaults, testing::ValuesIn(AllFaultCases()),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             return std::string(test::CallName(info.param.call)) +
                                    (info.param.linked ? "_InPlace" : "_Replacing");
                         });

}  // namespace
}  // namespace vantorel
