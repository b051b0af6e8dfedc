#include "store/ini_edit.h"

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/utf16.h"

namespace vantorel {
namespace {

using namespace test;

struct EraseCase {
    const char* title;
    std::string file;
    std::string name;
    std::string expected;
};

std::string S(const char* bytes, std::size_t size) { return std::string(bytes, size); }

const EraseCase kEraseCases[] = {
    {"middle section, CR LF", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n\r\n[c]\r\nz=3\r\n", "b",
     "[a]\r\nx=1\r\n[c]\r\nz=3\r\n"},
    {"first section after a preamble", "; top\nk=v\n[a]\nx=1\n[b]\n", "a", "; top\nk=v\n[b]\n"},
    {"last section without final break", "[a]\nx=1\n[b]\ny=2", "b", "[a]\nx=1\n"},
    {"only section", "[a]\r\nx=1\r\n", "a", ""},
    {"missing name leaves the bytes", "[a]\nx=1\n", "b", "[a]\nx=1\n"},
    {"case of ASCII letters is ignored", "[Lister]\nx=1\n[Keep]\n", "lISTER", "[Keep]\n"},
    {"case folding reaches the last letter", "[Zone]\nx=1\n[zone]\ny=2\n[Keep]\n", "zONE", "[Keep]\n"},
    // Every character counts, not only the last (the scan without the
    // index meets such names, as a lookup would on a hash collision).
    {"names that differ only before their last letter", "[Colors]\nx=1\n[Dolors]\ny=2\n", "colors",
     "[Dolors]\ny=2\n"},
    {"non-ASCII bytes compare exactly", "[\xC4]\nx=1\n[\xE4]\ny=2\n", "\xE4", "[\xC4]\nx=1\n"},
    {"header name trimmed of spaces and tabs", " \t[ \tColors\t ] trailing\nx=1\n[k]\n", "Colors",
     "[k]\n"},
    {"requested name trimmed of spaces", "[Colors]\nx=1\n[k]\n", "  Colors ", "[k]\n"},
    {"requested name trimmed of tabs", "[Colors]\nx=1\n[k]\n", "\tColors \t", "[k]\n"},
    {"UTF-8 BOM before the requested name is ignored", "[Colors]\nx=1\n[k]\n", "\xEF\xBB\xBF" "Colors",
     "[k]\n"},
    {"BOM elsewhere in the name is part of it", "[Colors]\nx=1\n", "Col\xEF\xBB\xBF" "ors",
     "[Colors]\nx=1\n"},
    {"UTF-16LE file, BOM before the requested name", Utf16(u"[a]\r\nx=1\r\n[b]\r\n", false),
     "\xEF\xBB\xBF" "a\t", Utf16(u"[b]\r\n", false)},
    {"header without closing bracket", "[open\nx=1\n[k]\n", "open", "[k]\n"},
    {"text after the closing bracket is not the name", "[a]b\nx=1\n", "ab", "[a]b\nx=1\n"},
    {"comments inside the section stay", "[a]\n;c1\nx=1\n  ; c2\n\n[b]\n", "a", ";c1\n  ; c2\n[b]\n"},
    {"every duplicate goes", "[a]\nx=1\n[b]\ny=2\n[A]\nz=3\n", "a", "[b]\ny=2\n"},
    {"preamble is never a section", "k=v\n\n[a]\n", "", "k=v\n\n[a]\n"},
    {"empty name erases empty headers only", "k=v\n[]\nx=1\n[  ]\ny=2\n[a]\n", "", "k=v\n[a]\n"},
    {"all-space name is the empty name", "[]\nx=1\n[a]\n", "   ", "[a]\n"},
    {"lone CR line breaks", "[a]\rx=1\r[b]\ry=2\r", "a", "[b]\ry=2\r"},
    {"mixed line breaks kept around the cut", "p\r[a]\r\nx\n[b]\ry\r\n", "a", "p\r[b]\ry\r\n"},
    {"NUL and Ctrl-Z bytes survive", S("[a]\nx=\0\x1A\n[b]\nk=\0\x1Av\n", 20), "a",
     S("[b]\nk=\0\x1Av\n", 11)},
    {"UTF-8 BOM kept, first header found", "\xEF\xBB\xBF[a]\r\nx=1\r\n[b]\r\n", "a",
     "\xEF\xBB\xBF[b]\r\n"},
    {"UTF-8 name in a UTF-8 file", "[Gr\xC3\xBC\xC3\x9F" "e]\nx=1\n[k]\n", "Gr\xC3\xBC\xC3\x9F" "e",
     "[k]\n"},
    {"long line in a removed section", "[a]\n" + std::string(100000, 'v') + "\n[b]\n", "a", "[b]\n"},
    {"long line kept", "[b]\n" + std::string(100000, 'v') + "\n[a]\n", "a",
     "[b]\n" + std::string(100000, 'v') + "\n"},
    {"UTF-16LE", Utf16(u"[a]\r\nx=1\r\n[b]\r\ny=2\r\n", false), "a",
     Utf16(u"[b]\r\ny=2\r\n", false)},
    {"UTF-16BE", Utf16(u"[a]\r\nx=1\r\n[b]\r\ny=2\r\n", true), "B", Utf16(u"[a]\r\nx=1\r\n", true)},
    {"UTF-16LE, UTF-8 name with umlaut", Utf16(u"[\u00C4pfel]\r\nx=1\r\n[k]\r\n", false),
     "\xC3\x84pfel", Utf16(u"[k]\r\n", false)},
    {"UTF-16LE, a name that is not UTF-8 names nothing", Utf16(u"[\u00C4pfel]\r\nx=1\r\n", false), "\xC4pfel",
     Utf16(u"[\u00C4pfel]\r\nx=1\r\n", false)},
    {"UTF-16LE, name beyond the BMP", Utf16(u"[\U0001F600]\r\nx=1\r\n[k]\r\n", false),
     "\xF0\x9F\x98\x80", Utf16(u"[k]\r\n", false)},
    {"UTF-16LE, non-ASCII case is not folded", Utf16(u"[\u00C4]\r\nx=1\r\n", false), "\xC3\xA4",
     Utf16(u"[\u00C4]\r\nx=1\r\n", false)},
    {"UTF-16LE, a unit holding 0x0A in its high byte is no line break",
     Utf16(u"[a]\r\nx=\u0A0D\r\n[b]\r\n", false), "a", Utf16(u"[b]\r\n", false)},
    {"UTF-16LE, odd trailing byte kept", Utf16(u"[a]\r\nx=1\r\n", false) + "Z", "a",
     Utf16(u"", false) + "Z"},
    {"UTF-16LE, lone CR line breaks", Utf16(u"[a]\rx=1\r[b]\ry=2\r", false), "a", Utf16(u"[b]\ry=2\r", false)},
    // A name that is not UTF-8 is no text a UTF-16 file can hold: not even
    // the empty name, whatever part of it decodes.
    {"UTF-16LE, a name that is not UTF-8 is not the empty name", Utf16(u"[]\r\nx=1\r\n", false), "\xC4",
     Utf16(u"[]\r\nx=1\r\n", false)},
    // "ä" in three bytes, "€" in four: too long for their points.
    {"UTF-16LE, a three-byte overlong form names nothing", Utf16(u"[\u00E4]\r\nx=1\r\n", false),
     "\xE0\x83\xA4", Utf16(u"[\u00E4]\r\nx=1\r\n", false)},
    {"UTF-16LE, a four-byte overlong form names nothing", Utf16(u"[\u20AC]\r\nx=1\r\n", false),
     "\xF0\x82\x82\xAC", Utf16(u"[\u20AC]\r\nx=1\r\n", false)},
    {"UTF-16LE, a byte of 80 and above that is no continuation", Utf16(u"[\u00E4]\r\nx=1\r\n", false),
     "\xC3\xE4", Utf16(u"[\u00E4]\r\nx=1\r\n", false)},
    // Surrogates written in UTF-8 are not UTF-8, even where a file holds
    // the same unit alone.
    {"UTF-16LE, U+D800 in UTF-8 names nothing", Utf16(u"[\xD800]\r\nx=1\r\n", false), "\xED\xA0\x80",
     Utf16(u"[\xD800]\r\nx=1\r\n", false)},
    {"UTF-16LE, U+DFFF in UTF-8 names nothing", Utf16(u"[\xDFFF]\r\nx=1\r\n", false), "\xED\xBF\xBF",
     Utf16(u"[\xDFFF]\r\nx=1\r\n", false)},
    {"UTF-16LE, the last code point", Utf16(u"[\U0010FFFF]\r\nx=1\r\n[k]\r\n", false), "\xF4\x8F\xBF\xBF",
     Utf16(u"[k]\r\n", false)},
    {"bytes that look like UTF-16 without a BOM are bytes", S("[\0a\0]\0\n[b]\n", 9), "a",
     S("[\0a\0]\0\n[b]\n", 9)},
};

// A failing case shows its title, not its bytes.
void PrintTo(const EraseCase& c, std::ostream* out) { *out << '"' << c.title << '"'; }

class EraseBytes : public testing::TestWithParam<EraseCase> {};

TEST_P(EraseBytes, RemovesExactlyTheSection) {
    const EraseCase& c = GetParam();
    EXPECT_EQ(ini::EraseSection(c.file, c.name), c.expected);
    // Lookups through the index and by scanning agree.
    using Indexing = ini::SectionIndex::Indexing;
    for (Indexing indexing : {Indexing::kHashed, Indexing::kNever}) {
        ini::SectionIndex index(c.file, {}, indexing);
        EXPECT_EQ(ini::WithoutRanges(c.file, index.Ranges(c.name)), c.expected);
    }
    // The ranges cut out of the file in its own buffer leave the same.
    std::string in_place = c.file;
    ini::RemoveRanges(in_place, ini::SectionRanges(c.file, c.name));
    EXPECT_EQ(in_place, c.expected);
    // A second erase of the same name finds nothing more.
    EXPECT_TRUE(ini::SectionRanges(c.expected, c.name).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, EraseBytes, testing::ValuesIn(kEraseCases), ByTitle());

TEST(SectionIndex, OneIndexServesManyLookups) {
    const std::string file = "[a]\r\nx=1\r\n[B]\r\ny=2\r\n[c]\r\n; note\r\nz=3\r\n[b]\r\nw=4\r\n";
    ini::SectionIndex index(file);
    EXPECT_EQ(index.SectionCount(), 4u);
    EXPECT_EQ(ini::WithoutRanges(file, index.Ranges("b")), "[a]\r\nx=1\r\n[c]\r\n; note\r\nz=3\r\n");
    EXPECT_EQ(ini::WithoutRanges(file, index.Ranges("C")),
              "[a]\r\nx=1\r\n[B]\r\ny=2\r\n; note\r\n[b]\r\nw=4\r\n");
    EXPECT_TRUE(index.Ranges("d").empty());
}

TEST(SectionIndex, FileOfManyTinySectionsIsIndexedToo) {
    std::string file;
    for (int i = 0; i < 100000; ++i) file += "[s" + std::to_string(i) + "]\n";
    ini::SectionIndex index(file);
    EXPECT_EQ(index.SectionCount(), 100000u);
    EXPECT_EQ(index.Ranges("s500"), (std::vector<ini::ByteRange>{{file.find("[s500]"), file.find("[s501]")}}));
    EXPECT_TRUE(index.Ranges("s100000").empty());
    // The filter in front of the hashes never turns away a name a header
    // bears, and turns away most that none bears.
    int turned_away = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::string number = std::to_string(i);
        ASSERT_TRUE(index.MayBear(std::string("S").append(number))) << i;
        turned_away += !index.MayBear(std::string("absent").append(number));
    }
    EXPECT_GT(turned_away, 80000);
}

// An index moved onto what an erase left finds what a fresh index of those
// bytes finds, in every kind of file: each section that stayed, and nothing
// of the name erased, though a comment of that section ("; s7") now
// stands where its header stood.
TEST(SectionIndex, RebasedIndexFindsWhatAFreshIndexFinds) {
    // Names of the form <prefix>s<n>; in code page 932 the prefix is ゾ,
    // whose second byte is ']'.
    const auto text = [](const std::string& prefix) {
        std::string file;
        for (int i = 0; i < 3000; ++i) {
            const std::string name = prefix + "s" + std::to_string(i % 1000);
            file += "[" + name + "]\r\n; " + name + "\r\nk=" + std::to_string(i) + "\r\n";
        }
        return file;
    };
    const auto utf16 = [](const std::string& ascii) {
        return test::Utf16(std::u16string(ascii.begin(), ascii.end()), false);
    };
    const struct {
        const char* kind;
        std::string file, prefix;
        ini::LeadBytes leads;
    } files[] = {
        {"bytes", text(""), "", {}},
        {"UTF-8 marked", "\xEF\xBB\xBF" + text(""), "", {}},
        {"UTF-16LE", utf16(text("")), "", {}},
        {"code page 932", text("\x83\x5D"), "\x83\x5D", ini::KnownLeadBytes(932)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.kind);
        ini::SectionIndex index(f.file, f.leads);
        const std::vector<ini::ByteRange> removed = index.Ranges(f.prefix + "s7");
        const std::string after = ini::WithoutRanges(f.file, removed);
        ASSERT_NE(after, f.file);
        index.Rebase(after, removed);
        const ini::SectionIndex fresh(after, f.leads);
        for (const char* number : {"0", "6", "7", "8", "999"}) {
            const std::string name = f.prefix + "s" + number;
            SCOPED_TRACE(name);
            const std::string expected = ini::WithoutRanges(after, fresh.Ranges(name));
            EXPECT_EQ(ini::WithoutRanges(after, index.Ranges(name)), expected);
            // Every section of the name goes, but for the one erased before.
            EXPECT_EQ(expected == after, std::string(number) == "7");
        }
    }
}

}  // namespace
}  // namespace vantorel
