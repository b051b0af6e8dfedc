// Names meet headers as characters of the user's code page, through the
// platform's own tables (Windows: the system's; Linux: the C library's
// iconv), so both builds run the same tables of cases.
#include "store/code_page.h"

#include <gtest/gtest.h>

#include <map>
#ifndef _WIN32
#include <iconv.h>
#endif

#include "platform/system.h"
#include "support/case_name.h"
#include "support/utf16.h"

namespace vantorel {
namespace {

const ini::CodePage& CodePage(unsigned number) {
    static std::map<unsigned, std::unique_ptr<ini::CodePage>> made;
    std::unique_ptr<ini::CodePage>& code_page = made[number];
    if (!code_page) code_page = sys::NewCodePage(number);
    if (!code_page) throw std::runtime_error("no code page " + std::to_string(number) + " on this system");
    return *code_page;
}

// A file's bytes in UTF-16 with its byte-order mark, from UTF-8.
std::string Utf16File(std::string_view utf8, bool big_endian) {
    std::u16string wide;
    EXPECT_TRUE(ini::Utf8ToUtf16(utf8, wide)) << utf8;
    return test::Utf16(wide, big_endian);
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// What erasing the listed name leaves of the file, as the store decides it;
// looked up through the index and by scanning every header, which must
// agree (the index's hashes alone would hide a fault in the comparison).
std::string Erased(const std::string& file, const std::string& name, const ini::CodePage& code_page) {
    std::string erased[2];
    int at = 0;
    for (auto indexing : {ini::SectionIndex::Indexing::kHashed, ini::SectionIndex::Indexing::kNever}) {
        const ini::SectionIndex index(file, code_page.Leads(), indexing);
        const ini::Named named = ini::FirstNamed(index, ini::IsCodePageText(file), ini::ReadingsOf(name, code_page));
        erased[at++] = ini::WithoutRanges(file, named.ranges);
    }
    EXPECT_EQ(erased[0], erased[1]) << "the index and the scan disagree";
    return erased[0];
}

struct MatchCase {
    const char* title;
    unsigned code_page;
    std::string file;
    std::string name;  // as the list reader hands it on
    std::string expected;
};

const MatchCase kMatchCases[] = {
    // Code page 932: "ア" is 83 41 and "ヂ" 83 61, a second byte that is an
    // ASCII letter in either case.
    {"932 second byte A is no letter", 932, "[\x83\x41]\r\na=1\r\n[\x83\x61]\r\nb=2\r\n", "\x83\x41",
     "[\x83\x61]\r\nb=2\r\n"},
    {"932 second byte a is no letter", 932, "[\x83\x41]\r\na=1\r\n[\x83\x61]\r\nb=2\r\n", "\x83\x61",
     "[\x83\x41]\r\na=1\r\n"},
    // "ゾーン": ゾ is 83 5D, a second byte that is ']'; ー is 81 5B ('[').
    {"932 second byte ] does not end the name", 932, "[\x83\x5D\x81\x5B\x83\x93]\r\nk=v\r\n[Keep]\r\n",
     "\x83\x5D\x81\x5B\x83\x93", "[Keep]\r\n"},
    {"932 the name is not cut at a second byte ]", 932, "[\x83\x5D\x81\x5B\x83\x93]\r\nk=v\r\n", "\x83",
     "[\x83\x5D\x81\x5B\x83\x93]\r\nk=v\r\n"},
    // "表" is 95 5C, a second byte that is a backslash.
    {"932 second byte backslash", 932, "[\x95\x5C]\r\nk=v\r\n[\x95\x5C\x95\x5C]\r\n", "\x95\x5C",
     "[\x95\x5C\x95\x5C]\r\n"},
    {"932 ASCII letters still fold beside two-byte ones", 932, "[Tab\x83\x41]\r\nk=v\r\n[Keep]\r\n", "TAB\x83\x41",
     "[Keep]\r\n"},
    {"932 blanks around a two-byte name", 932, "[ \x83\x41 ]\r\nk=v\r\n[Keep]\r\n", "\t\x83\x41 ", "[Keep]\r\n"},
    {"932 UTF-8 name, ANSI file", 932, "[\x83\x41]\r\na=1\r\n[\x83\x61]\r\nb=2\r\n", "\xE3\x82\xA2",
     "[\x83\x61]\r\nb=2\r\n"},
    {"932 ANSI name, UTF-16 file", 932, Utf16File("[\xE3\x82\xA2]\r\n[\xE3\x83\x82]\r\n", false), "\x83\x41",
     Utf16File("[\xE3\x83\x82]\r\n", false)},
    {"932 ANSI name, UTF-8 marked file", 932, "\xEF\xBB\xBF[\xE3\x82\xA2]\r\nk=v\r\n[Keep]\r\n", "\x83\x41",
     "\xEF\xBB\xBF[Keep]\r\n"},
    // WAVE DASH (U+301C) is not in code page 932, whose 81 60 is FULLWIDTH
    // TILDE (U+FF5E); YEN SIGN is not its 5C. No look-alike is erased.
    {"932 no best fit for a wave dash", 932, "[\x81\x60]\r\nk=v\r\n", "\xE3\x80\x9C", "[\x81\x60]\r\nk=v\r\n"},
    {"932 no best fit for a yen sign", 932, "[\\]\r\nk=v\r\n", "\xC2\xA5", "[\\]\r\nk=v\r\n"},
    {"932 fullwidth tilde itself", 932, "[\x81\x60]\r\nk=v\r\n", "\xEF\xBD\x9E", ""},
    // A lead byte alone is no text in 932: no form in a Unicode file, not
    // even the empty name.
    {"932 a lone lead byte is not the empty name", 932, Utf16File("[]\r\nk=v\r\n", false), "\x83",
     Utf16File("[]\r\nk=v\r\n", false)},
    // A file with a mark is read as UTF-8, never with the code page's lead
    // bytes: in "ぁ" (E3 81 81) the last byte is a lead byte of 932. Read
    // as 932 bytes, the name is no text, so its UTF-8 reading is the one.
    {"932 UTF-8 marked file, a UTF-8 byte that 932 takes for a lead byte", 932,
     "\xEF\xBB\xBF[\xE3\x81\x81]\r\nk=v\r\n[Keep]\r\n", "\xE3\x81\x81", "\xEF\xBB\xBF[Keep]\r\n"},
    // Half-width katakana ("ｱ" is B1): one byte in 932, three in UTF-8.
    {"932 half-width katakana, UTF-16 file", 932, Utf16File("[" + Repeat("\xEF\xBD\xB1", 40) + "]\r\n", false),
     Repeat("\xB1", 40), Utf16File("", false)},
    // Code page 950: "設定" is B3 5D A9 77, second bytes ']' and 'w'.
    {"950 settings", 950, "[\xB3\x5D\xA9\x77]\r\nk=v\r\n[Keep]\r\n", "\xB3\x5D\xA9\x77", "[Keep]\r\n"},
    {"950 second byte case matters", 950, "[\xB3\x5D\xA9\x77]\r\nk=v\r\n", "\xB3\x5D\xA9\x57",
     "[\xB3\x5D\xA9\x77]\r\nk=v\r\n"},
    {"950 UTF-8 name, ANSI file", 950, "[\xB3\x5D\xA9\x77]\r\nk=v\r\n[Keep]\r\n", "\xE8\xA8\xAD\xE5\xAE\x9A",
     "[Keep]\r\n"},
    // Code pages 936 and 949: second bytes A and a.
    {"936 second byte A", 936, "[\x81\x41]\r\nk=1\r\n[\x81\x61]\r\nk=2\r\n", "\x81\x41", "[\x81\x61]\r\nk=2\r\n"},
    {"949 second byte a", 949, "[\x81\x41]\r\nk=1\r\n[\x81\x61]\r\nk=2\r\n", "\x81\x61", "[\x81\x41]\r\nk=1\r\n"},
    // Code page 1251: "Иван" is C8 E2 E0 ED.
    {"1251 ANSI name, UTF-16 file", 1251, Utf16File("[\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD]\r\nk=v\r\n", true),
     "\xC8\xE2\xE0\xED", Utf16File("", true)},
    {"1251 UTF-8 name, ANSI file", 1251, "[\xC8\xE2\xE0\xED]\r\nk=v\r\n[Keep]\r\n",
     "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "[Keep]\r\n"},
    // Half-width katakana ﾃｽ (C3 BD) are valid UTF-8 for ý, which code page
    // 932 lacks: the line is its katakana, never guessed to be ý.
    {"932 half-width katakana are not guessed as UTF-8", 932, Utf16File("[\xC3\xBD]\r\nk=v\r\n", false),
     "\xC3\xBD", Utf16File("[\xC3\xBD]\r\nk=v\r\n", false)},
    {"932 half-width katakana name themselves", 932, Utf16File("[\xEF\xBE\x83\xEF\xBD\xBD]\r\nk=v\r\n", false),
     "\xC3\xBD", Utf16File("", false)},
    // Ні (CD B3) is valid UTF-8 for U+0373, which 1251 lacks.
    {"1251 text that is UTF-8 for what the code page lacks", 1251, "\xEF\xBB\xBF[\xCD\xB3]\r\nk=v\r\n",
     "\xCD\xB3", "\xEF\xBB\xBF[\xCD\xB3]\r\nk=v\r\n"},
    // Bytes a code page leaves unassigned in 80 to 9F are, as Windows maps
    // them, the control characters of the same numbers; 1255's CA is a
    // Hebrew point.
    {"1251 an unassigned byte is its control character", 1251, Utf16File("[\xC2\x98]\r\nk=v\r\n", false), "\x98",
     Utf16File("", false)},
    {"1255 holam haser for vav", 1255, Utf16File("[\xD7\x95\xD6\xBA]\r\nk=v\r\n", false), "\xE5\xCA",
     Utf16File("", false)},
    // "Юля" is DE EB FF: the last byte of the code page.
    {"1251 the last byte, UTF-8 name, ANSI file", 1251, "[\xDE\xEB\xFF]\r\nk=v\r\n[Keep]\r\n",
     "\xD0\xAE\xD0\xBB\xD1\x8F", "[Keep]\r\n"},
    {"1251 the last byte, ANSI name, UTF-16 file", 1251, Utf16File("[\xD0\xAE\xD0\xBB\xD1\x8F]\r\nk=v\r\n", false),
     "\xDE\xEB\xFF", Utf16File("", false)},
    // 98 is a character of its own (the control character U+0098), never
    // nothing: a name that holds it is not the name without it.
    {"1251 a byte that is no character is not dropped", 1251, Utf16File("[Ab]\r\nk=v\r\n", false), "Ab\x98",
     Utf16File("[Ab]\r\nk=v\r\n", false)},
    // 1253 has no character at AA, which is never dropped from a name.
    {"1253 a byte that is no character is not dropped", 1253, Utf16File("[Ab]\r\nk=v\r\n", false), "Ab\xAA",
     Utf16File("[Ab]\r\nk=v\r\n", false)},
    // UTF-8 as the ANSI code page, as Windows has it for locales without an
    // 8-bit one: a file without a mark is UTF-8 too.
    {"65001 a UTF-16 list against a file without a mark", 65001, "[Gr\xC3\xB6\xC3\x9F" "e]\r\nk=v\r\n[Keep]\r\n",
     "\xEF\xBB\xBFGR\xC3\xB6\xC3\x9F" "E", "[Keep]\r\n"},
    {"65001 an ANSI name against a UTF-16 file", 65001, Utf16File("[\xE0\xA4\xA8]\r\nk=v\r\n", false), "\xE0\xA4\xA8",
     Utf16File("", false)},
    {"1251 non-ASCII case is not folded", 1251, "[\xC8\xE2\xE0\xED]\r\nk=v\r\n", "\xE8\xE2\xE0\xED",
     "[\xC8\xE2\xE0\xED]\r\nk=v\r\n"},
    // Code page 1252 against Unicode files: Windows-1252, not Latin-1.
    {"1252 euro sign, UTF-16 file", 1252, Utf16File("[\xE2\x82\xAC]\r\n[Keep]\r\n", false), "\x80",
     Utf16File("[Keep]\r\n", false)},
    {"1252 OE and S caron, UTF-8 marked file", 1252, "\xEF\xBB\xBF[\xC5\x92\xC5\xA0]\r\nk=v\r\n", "\x8C\x8A",
     "\xEF\xBB\xBF"},
    // Windows gives its five unassigned bytes the control characters of the
    // same numbers.
    {"1252 unassigned byte 81, UTF-16 file", 1252, Utf16File("[\xC2\x81]\r\n[Keep]\r\n", false), "\x81",
     Utf16File("[Keep]\r\n", false)},
    // A line behind a UTF-8 mark that is no UTF-8 (an ANSI list whose first
    // bytes happen to be a mark) is read as code-page bytes.
    {"1252 behind a mark but not UTF-8, ANSI file", 1252, "[Gr\xF6\xDF" "e]\r\nk=v\r\n[Keep]\r\n",
     "\xEF\xBB\xBFGr\xF6\xDF" "e", "[Keep]\r\n"},
    {"1252 a character it lacks matches nothing", 1252, "[?]\r\nk=v\r\n", "\xE2\x88\x9E", "[?]\r\nk=v\r\n"},
};

void PrintTo(const MatchCase& c, std::ostream* out) { *out << '"' << c.title << '"'; }

class MatchBytes : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchBytes, ErasesExactlyTheNamedSections) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(Erased(c.file, c.name, CodePage(c.code_page)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, MatchBytes, testing::ValuesIn(kMatchCases), test::ByTitle());

// Every list encoding against every file encoding, in each code page: the
// named section goes, the other stays.
TEST(CodePages, EveryListEncodingMeetsEveryFileEncoding) {
    const struct {
        unsigned code_page;
        std::string utf8, ansi;  // one name in both encodings
    } names[] = {
        {932, "\xE3\x82\xBE\xE3\x83\xBC\xE3\x83\xB3", "\x83\x5D\x81\x5B\x83\x93"},  // ゾーン
        {936, "\xE8\xAE\xBE\xE7\xBD\xAE", "\xC9\xE8\xD6\xC3"},                      // 设置
        {949, "\xEC\x84\xA4\xEC\xA0\x95", "\xBC\xB3\xC1\xA4"},                      // 설정
        {950, "\xE8\xA8\xAD\xE5\xAE\x9A", "\xB3\x5D\xA9\x77"},                      // 設定
        {1251, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xC8\xE2\xE0\xED"},             // Иван
        {1252, "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC", "Gr\xF6\xDF" "e \x80"},        // Größe €
    };
    for (const auto& n : names) {
        const ini::CodePage& code_page = CodePage(n.code_page);
        const std::string text_utf8 = "[" + n.utf8 + "]\r\nk=v\r\n[Keep]\r\n";
        const std::string text_ansi = "[" + n.ansi + "]\r\nk=v\r\n[Keep]\r\n";
        const struct {
            const char* encoding;
            std::string file, expected;
        } files[] = {
            {"ANSI", text_ansi, "[Keep]\r\n"},
            {"UTF-8 marked", "\xEF\xBB\xBF" + text_utf8, "\xEF\xBB\xBF[Keep]\r\n"},
            {"UTF-16LE", Utf16File(text_utf8, false), Utf16File("[Keep]\r\n", false)},
            {"UTF-16BE", Utf16File(text_utf8, true), Utf16File("[Keep]\r\n", true)},
        };
        const struct {
            const char* encoding;
            std::string name;
        } lists[] = {
            {"ANSI", n.ansi},
            {"UTF-8", n.utf8},
            {"UTF-8 with a mark, or UTF-16", "\xEF\xBB\xBF" + n.utf8},
        };
        for (const auto& file : files) {
            for (const auto& list : lists) {
                SCOPED_TRACE(std::to_string(n.code_page) + ": " + list.encoding + " list, " + file.encoding + " file");
                EXPECT_EQ(Erased(file.file, list.name, code_page), file.expected);
            }
        }
    }
}

// Lines are found byte by byte, which holds only while no second byte of a
// two-byte character is CR, LF, NUL or Ctrl-Z; and a byte the lead bytes do
// not hold never begins a two-byte character.
TEST(CodePages, LineBytesAreNeverSecondBytesAndLeadBytesAreComplete) {
    for (unsigned number : {932u, 936u, 949u, 950u}) {
        SCOPED_TRACE(number);
        const ini::CodePage& code_page = CodePage(number);
        const ini::LeadBytes leads = code_page.Leads();
        EXPECT_EQ(leads.count(), number == 932 ? 60u : 126u);
        for (unsigned first = 0x80; first < 0x100; ++first) {
            for (unsigned second = 0; second < 0x100; ++second) {
                const std::string pair{static_cast<char>(first), static_cast<char>(second)};
                std::string utf8, alone_first, alone_second;
                if (!code_page.ToUtf8(pair, utf8)) continue;
                const bool two_characters = code_page.ToUtf8(pair.substr(0, 1), alone_first) &&
                                            code_page.ToUtf8(pair.substr(1), alone_second) &&
                                            utf8 == alone_first + alone_second;
                if (two_characters) continue;
                ASSERT_TRUE(leads.test(first)) << std::hex << first << " " << second;
                for (unsigned line_byte : {0x00u, 0x0Au, 0x0Du, 0x1Au}) ASSERT_NE(second, line_byte) << std::hex << first;
            }
        }
    }
}

// One byte of Windows-1252 in UTF-8, as the system's own table has it. The
// C library's table lacks the five characters Windows gives the bytes it
// leaves unassigned (81, 8D, 8F, 90, 9D): the control characters of the
// same numbers.
std::string SystemWindows1252(unsigned char byte) {
    const std::string bytes(1, static_cast<char>(byte));
    std::string utf8;
#ifdef _WIN32
    if (!sys::NewCodePage(1252)->ToUtf8(bytes, utf8)) return "(none)";
#else
    const iconv_t cd = iconv_open("UTF-8", "CP1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP1252 in iconv");
    char in_bytes[1] = {bytes[0]}, out_bytes[8];
    char *in = in_bytes, *out = out_bytes;
    std::size_t in_left = 1, out_left = sizeof out_bytes;
    const bool converted = iconv(cd, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    utf8 = converted ? std::string(out_bytes, out) : std::string{'\xC2', static_cast<char>(byte)};
#endif
    return utf8;
}

// The store's own table of Windows-1252 (the Linux build's) is the system's,
// byte for byte, and each character converts back to its byte.
TEST(CodePages, Windows1252IsTheSystemsTable) {
    const ini::Windows1252 table;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const std::string bytes(1, static_cast<char>(byte));
        std::string utf8, back;
        ASSERT_TRUE(table.ToUtf8(bytes, utf8)) << std::hex << byte;
        EXPECT_EQ(utf8, SystemWindows1252(static_cast<unsigned char>(byte))) << std::hex << byte;
        EXPECT_TRUE(table.FromUtf8(utf8, back)) << std::hex << byte;
        EXPECT_EQ(back, bytes) << std::hex << byte;
    }
}

// The ways a line is read, and their forms in each kind of file.
TEST(NameReadings, OneLineOneReadingAtATimeOwnBytesFirst) {
    const ini::CodePage& code_page = CodePage(1252);
    // Plain ASCII: one reading, the same everywhere.
    auto readings = ini::ReadingsOf("Lister", code_page);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].In(true), "Lister");
    EXPECT_EQ(readings[0].In(false), "Lister");
    // UTF-8 that is also text in the code page: its bytes first.
    readings = ini::ReadingsOf("\xC3\xA4", code_page);
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[0].code_page, "\xC3\xA4");
    EXPECT_EQ(readings[0].unicode, "\xC3\x83\xC2\xA4");  // "Ã¤"
    EXPECT_EQ(readings[1].code_page, "\xE4");
    EXPECT_EQ(readings[1].unicode, "\xC3\xA4");
    // Behind a UTF-8 byte-order mark: UTF-8 only.
    readings = ini::ReadingsOf("\xEF\xBB\xBF\xC3\xA4", code_page);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].code_page, "\xE4");
    // Not UTF-8: code-page bytes only.
    EXPECT_EQ(ini::ReadingsOf("\xE4", code_page).size(), 1u);
    // Text in the code page whose UTF-8 reading the code page lacks (∞ in
    // 1252, ý in 932): its bytes only. Behind a mark, a character the code
    // page lacks has no code-page form.
    EXPECT_EQ(ini::ReadingsOf("\xE2\x88\x9E", code_page).size(), 1u);
    EXPECT_EQ(ini::ReadingsOf("\xC3\xBD", CodePage(932)).size(), 1u);
    readings = ini::ReadingsOf("\xEF\xBB\xBF\xE2\x88\x9E", code_page);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_FALSE(readings[0].code_page.has_value());
    EXPECT_EQ(readings[0].unicode, "\xE2\x88\x9E");
    EXPECT_EQ(ini::ReadingsOf("\xE3\x82\xA2", CodePage(932)).size(), 2u);  // ア in UTF-8, also 932 text
    // Bytes that are no text in a double-byte code page have no Unicode form.
    readings = ini::ReadingsOf("\x83", CodePage(932));
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_FALSE(readings[0].unicode.has_value());
}

}  // namespace
}  // namespace vantorel
