/*
 * Tests the reader that turns a list file's bytes into section names. A table of byte inputs, with
 * the names each must give, is run with the input handed over in reads of several sizes, so a
 * result cannot depend on where a read boundary falls. Separate tests cover the 128-byte request
 * size, a failed open, a read error part way through, AtEnd taking no input, and a list that was
 * never opened.
 */
#include "tool/section_list.h"

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/memory_input_file.h"
#include "support/utf16.h"

namespace vantorel {
namespace {

using namespace test;
using Names = std::vector<std::string>;

// Calls AtEnd before every ReadLine and stops as soon as it is true, so an empty list gives an
// empty vector and no empty name is invented after the last line.
Names ReadAll(SectionList& list) {
    Names names;
    std::string name;
    while (!list.AtEnd()) {
        list.ReadLine(name);
        names.push_back(name);
    }
    return names;
}

// Reads a whole list from memory, with the bytes served `piece` at a time, and checks that no
// failure was recorded before closing.
Names ReadAll(const std::string& bytes, std::size_t piece) {
    SectionList list(std::make_unique<MemoryInputFile>(bytes, nullptr, piece));
    list.Open("sections.ini");
    Names names = ReadAll(list);
    EXPECT_FALSE(list.Failed());
    list.Close();
    return names;
}

// One table row: the title is printed when the row fails, and the names are what ReadAll must
// return for the bytes.
struct LineCase {
    const char* title;
    std::string bytes;
    Names names;
};

// Builds a string with an explicit length so embedded NULs survive: S("A\0B", 3) is three bytes,
// while "A\0B" taken as a plain C string would stop after 'A'.
std::string S(const char* bytes, std::size_t size) { return std::string(bytes, size); }
// A name of a UTF-16 list, as the reader hands it on: behind a UTF-8 mark.
std::string M(const std::string& utf8) { return "\xEF\xBB\xBF" + utf8; }

// In "CR LF split across refills", 127 'y' bytes plus the CR fill exactly 128 bytes, so with
// 128-byte reads the LF arrives only in the next read and must still be joined to its CR.
const LineCase kLineCases[] = {
    {"LF lines, final break makes no empty name", "A\nB\n", {"A", "B"}},
    {"CR LF lines, no final break", "A\r\nB", {"A", "B"}},
    {"empty line in the middle", "A\n\nB", {"A", "", "B"}},
    {"CR inside a line is dropped", "Le\rft\n", {"Left"}},
    {"lone CR at the end of the file", "A\r", {"A"}},
    {"CR CR LF", "A\r\r\nB", {"A", "B"}},
    {"CR before Ctrl-Z", "A\r\x1A" "B", {"A"}},
    {"blanks are part of the name", "  Lister \t\n", {"  Lister \t"}},
    {"brackets are part of the name", "[Colors]\r\n", {"[Colors]"}},
    {"UTF-8 BOM begins the first name", "\xEF\xBB\xBFtabs\n", {"\xEF\xBB\xBFtabs"}},
    // ... and marks every later name as UTF-8 too.
    {"UTF-8 BOM marks every later name", "\xEF\xBB\xBF" "a\nb\r\n\nc", {M("a"), M("b"), M(""), M("c")}},
    {"UTF-8 BOM alone", "\xEF\xBB\xBF", {"\xEF\xBB\xBF"}},
    {"UTF-8 BOM bytes later in the file are bytes", "a\n\xEF\xBB\xBF" "b\nc\n", {"a", "\xEF\xBB\xBF" "b", "c"}},
    {"Ctrl-Z where the third line begins", "A\nB\n\x1Ajunk\nC\n", {"A", "B"}},
    {"Ctrl-Z inside a line ends the name and the list", "AB\x1A" "CD\nE\n", {"AB"}},
    {"empty file", "", {}},
    {"file that begins with Ctrl-Z", "\x1A" "A\n", {}},
    {"a single line break is one empty name", "\n", {""}},
    {"CR LF alone is one empty name", "\r\n", {""}},
    {"NUL stays in the name", S("A\0B\nC", 5), {S("A\0B", 3), "C"}},
    {"high bytes pass unchanged", "\xC4pfel\n\xFF\n", {"\xC4pfel", "\xFF"}},
    {"a line of 1000 bytes", std::string(1000, 'x') + "\nB", {std::string(1000, 'x'), "B"}},
    {"CR LF split across refills", std::string(127, 'y') + "\r\nZ", {std::string(127, 'y'), "Z"}},
    // Notepad's "Unicode" and "Unicode big endian": the same rules on the
    // characters, each name in UTF-8 behind a UTF-8 byte-order mark.
    {"UTF-16LE lines", test::Utf16(u"Lister\r\nGr\u00f6\u00dfe\r\n[]\n", false),
     {M("Lister"), M("Gr\xC3\xB6\xC3\x9F" "e"), M("[]")}},
    {"UTF-16BE lines", test::Utf16(u"Lister\r\n\u0418\u0432\u0430\u043d", true),
     {M("Lister"), M("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD")}},
    {"UTF-16 surrogate pair", test::Utf16(u"a\U0001F600b\n", false), {M("a\xF0\x9F\x98\x80" "b")}},
    {"UTF-16 lone surrogates", test::Utf16(u"a\xD800\nb\xDC00\n", false), {M("a\xEF\xBF\xBD"), M("b\xEF\xBF\xBD")}},
    {"UTF-16 surrogate pairs at the ends of their ranges", test::Utf16(u"\U00010000\U0010FFFF\n", false),
     {M("\xF0\x90\x80\x80\xF4\x8F\xBF\xBF")}},
    {"UTF-16 lone surrogates at the ends of their ranges", test::Utf16(u"a\xDBFF\nb\xDFFF\n", false),
     {M("a\xEF\xBF\xBD"), M("b\xEF\xBF\xBD")}},
    {"UTF-16 characters at the ends of UTF-8's lengths", test::Utf16(u"\u007F\u0080\u07FF\u0800\uFFFF\n", true),
     {M("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF")}},
    {"UTF-16 CR inside a line, Ctrl-Z", test::Utf16(u"Le\rft\n\x1A" u"junk\n", false), {M("Left")}},
    {"UTF-16 NUL stays in the name", test::Utf16(std::u16string(u"A\0B\n", 4), false), {M(S("A\0B", 3))}},
    {"UTF-16 mark alone", test::Utf16(u"", false), {}},
    {"UTF-16 odd byte at the end", test::Utf16(u"A\nB", false) + "x", {M("A"), M("B\xEF\xBF\xBD")}},
    {"UTF-16 unpaired high surrogate, then an odd byte", test::Utf16(u"A\xDB05", true) + " ",
     {M("A\xEF\xBF\xBD\xEF\xBF\xBD")}},
    {"UTF-16 long line across refills", test::Utf16(std::u16string(300, u'\u00e9') + u"\r\nZ", false),
     {[] {
          // The expected name starts with the UTF-8 mark, and each of the 300 é characters adds
          // its two UTF-8 bytes C3 A9, giving 3 + 600 bytes.
          std::string e = M("");
          for (int i = 0; i < 300; ++i) e += "\xC3\xA9";
          return e;
      }(),
      M("Z")}},
    {"bytes FF FE later in the file are bytes", "A\n\xFF\xFE\n", {"A", "\xFF\xFE"}},
};

// A failing case shows its title, not its bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << '"' << c.title << '"'; }

class SectionListLines : public testing::TestWithParam<LineCase> {};

// Runs each row once for every read size in the list below.
TEST_P(SectionListLines, NamesDoNotDependOnHowReadsSplitTheBytes) {
    const LineCase& c = GetParam();
    // A read size of 1 splits every CR LF pair, every byte of the UTF-8 mark and every UTF-16 code
    // unit; 127 and 128 put boundaries right next to the 128-byte refill.
    for (std::size_t piece : {1, 2, 3, 7, 127, 128}) {
        // Tags any failure with the read size that caused it.
        SCOPED_TRACE("piece " + std::to_string(piece));
        EXPECT_EQ(ReadAll(c.bytes, piece), c.names);
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, SectionListLines, testing::ValuesIn(kLineCases), ByTitle());

// The list is 1,090 bytes (10 lines of 10 bytes and 90 of 11), so it takes at least nine requests,
// and every request the log records must be exactly 128.
TEST(SectionList, RefillsAtMost128BytesAtATime) {
    MemoryFileLog log;
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes += "section" + std::to_string(i) + "\r\n";
    SectionList list(std::make_unique<MemoryInputFile>(bytes, &log));
    list.Open("sections.ini");
    EXPECT_EQ(ReadAll(list).size(), 100u);
    ASSERT_FALSE(log.read_sizes.empty());
    // Kept on purpose (docs/compatibility.md): the list is asked for
    // in requests of 128 bytes, never more.
    for (std::size_t size : log.read_sizes) EXPECT_EQ(size, 128u);
}

// The file here is set up so that opening it fails, though it holds "A\n": the list must then
// count as ended and as failed rather than yield a name.
TEST(SectionList, FailedOpenReadsAsEndedAndIsRemembered) {
    MemoryFileLog log;
    SectionList list(std::make_unique<MemoryInputFile>("A\n", &log, 128,
                                                        MemoryInputFile::kNoFailure, false));
    list.Open("sections.ini");
    EXPECT_TRUE(list.AtEnd());
    EXPECT_TRUE(list.Failed());
    list.Close();
    EXPECT_EQ(log.closes, 0);  // nothing was opened, nothing to close
}

// With the error after 9 bytes, "first\n" takes 6 of them and only "sec" of the second line
// arrives. The partial name is still handed out, and only then do Failed and AtEnd turn true.
TEST(SectionList, ReadErrorEndsTheListAndIsRemembered) {
    SectionList list(std::make_unique<MemoryInputFile>("first\nsecond\nthird\n", nullptr, 4, 9));
    list.Open("sections.ini");
    std::string name;
    ASSERT_FALSE(list.AtEnd());
    list.ReadLine(name);
    EXPECT_EQ(name, "first");
    EXPECT_FALSE(list.Failed());
    ASSERT_FALSE(list.AtEnd());
    list.ReadLine(name);
    EXPECT_EQ(name, "sec");  // cut short by the error
    EXPECT_TRUE(list.Failed());
    EXPECT_TRUE(list.AtEnd());
}

// With one-byte reads, an AtEnd that used up a byte while peeking would shorten the next name, so
// repeated calls must leave "A" and "B" whole.
TEST(SectionList, AtEndConsumesNothing) {
    SectionList list(std::make_unique<MemoryInputFile>("A\nB", nullptr, 1));
    list.Open("sections.ini");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(list.AtEnd());
    std::string name;
    list.ReadLine(name);
    EXPECT_EQ(name, "A");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(list.AtEnd());
    list.ReadLine(name);
    EXPECT_EQ(name, "B");
    EXPECT_TRUE(list.AtEnd());
}

// A list that has never been opened reports AtEnd without reading its file.
TEST(SectionList, NotOpenedIsAtEnd) {
    SectionList list(std::make_unique<MemoryInputFile>("A\n"));
    EXPECT_TRUE(list.AtEnd());
}

}  // namespace
}  // namespace vantorel
