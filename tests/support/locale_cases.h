// The locales whole runs are tried in, each with section names that a store
// comparing bytes rather than characters of the locale's code page gets
// wrong: a second byte that is an ASCII letter or ']', a letter outside
// ASCII whose case differs, a character where Windows-1252 is not Latin-1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/utf16.h"

namespace vantorel::test {

struct LocaleCase {
    const char* locale;  // as LC_ALL names it; compiled into the tests' LOCPATH
    unsigned code_page;  // the ANSI code page wine gives a program there
    // One file's text and one list's, in the code page and in UTF-16, and
    // the file once the list's sections are gone.
    std::string ansi_file;
    std::u16string unicode_file;
    std::string ansi_list;
    std::u16string unicode_list;
    std::string ansi_expected;
    std::u16string unicode_expected;
};

inline const std::vector<LocaleCase>& LocaleCases() {
    static const std::vector<LocaleCase> cases = {
        // ア 83 41 and ヂ 83 61; ゾーン 83 5D 81 5B 83 93.
        {"ja_JP.UTF-8", 932,
         "[\x83\x41]\r\na=1\r\n[\x83\x61]\r\nb=2\r\n[\x83\x5D\x81\x5B\x83\x93]\r\nc=3\r\n[Keep]\r\nd=4\r\n",
         u"[\u30A2]\r\na=1\r\n[\u30C2]\r\nb=2\r\n[\u30BE\u30FC\u30F3]\r\nc=3\r\n[Keep]\r\nd=4\r\n",
         "\x83\x41\r\n\x83\x5D\x81\x5B\x83\x93\r\n", u"\u30A2\r\n\u30BE\u30FC\u30F3\r\n",
         "[\x83\x61]\r\nb=2\r\n[Keep]\r\nd=4\r\n", u"[\u30C2]\r\nb=2\r\n[Keep]\r\nd=4\r\n"},
        // 設定 B3 5D A9 77 and 設坪 B3 5D A9 57.
        {"zh_TW.UTF-8", 950, "[\xB3\x5D\xA9\x77]\r\na=1\r\n[\xB3\x5D\xA9\x57]\r\nb=2\r\n[Keep]\r\nd=4\r\n",
         u"[\u8A2D\u5B9A]\r\na=1\r\n[\u8A2D\u576A]\r\nb=2\r\n[Keep]\r\nd=4\r\n", "\xB3\x5D\xA9\x77\r\n",
         u"\u8A2D\u5B9A\r\n", "[\xB3\x5D\xA9\x57]\r\nb=2\r\n[Keep]\r\nd=4\r\n",
         u"[\u8A2D\u576A]\r\nb=2\r\n[Keep]\r\nd=4\r\n"},
        // Иван C8 E2 E0 ED, and иван, which no ASCII folding joins to it.
        {"ru_RU.UTF-8", 1251, "[\xC8\xE2\xE0\xED]\r\na=1\r\n[\xE8\xE2\xE0\xED]\r\nb=2\r\n[Keep]\r\nd=4\r\n",
         u"[\u0418\u0432\u0430\u043D]\r\na=1\r\n[\u0438\u0432\u0430\u043D]\r\nb=2\r\n[Keep]\r\nd=4\r\n",
         "\xC8\xE2\xE0\xED\r\n", u"\u0418\u0432\u0430\u043D\r\n",
         "[\xE8\xE2\xE0\xED]\r\nb=2\r\n[Keep]\r\nd=4\r\n", u"[\u0438\u0432\u0430\u043D]\r\nb=2\r\n[Keep]\r\nd=4\r\n"},
        // größe matches Größe (an ASCII letter's case), not GRÖßE; € is 80.
        {"de_DE.UTF-8", 1252,
         "[Gr\xF6\xDF" "e]\r\na=1\r\n[GR\xD6\xDF" "E]\r\nb=2\r\n[\x80uro]\r\nc=3\r\n[Keep]\r\nd=4\r\n",
         u"[Gr\u00F6\u00DFe]\r\na=1\r\n[GR\u00D6\u00DFE]\r\nb=2\r\n[\u20ACuro]\r\nc=3\r\n[Keep]\r\nd=4\r\n",
         "gr\xF6\xDF" "e\r\n\x80uro\r\n", u"gr\u00F6\u00DFe\r\n\u20ACuro\r\n",
         "[GR\xD6\xDF" "E]\r\nb=2\r\n[Keep]\r\nd=4\r\n", u"[GR\u00D6\u00DFE]\r\nb=2\r\n[Keep]\r\nd=4\r\n"},
    };
    return cases;
}

// 16-bit text of the Basic Multilingual Plane as UTF-8.
inline std::string Utf8(std::u16string_view text) {
    std::string out;
    for (char16_t unit : text) {
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | unit >> 6);
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | unit >> 12);
            out += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

// One file and one list of a case, each in one encoding, and what the file
// must become.
struct LocaleRun {
    std::string title;
    std::string file, list, expected;
};

// Every file encoding (the code page, UTF-8 and UTF-16LE with their
// byte-order marks) against every list
// encoding (the code page, UTF-8 without a mark as today's Notepad saves
// it, UTF-16LE).
inline std::vector<LocaleRun> LocaleRuns(const LocaleCase& c) {
    const struct {
        const char* name;
        std::string file, expected;
    } files[] = {
        {"ANSI file", c.ansi_file, c.ansi_expected},
        {"UTF-8 file", "\xEF\xBB\xBF" + Utf8(c.unicode_file), "\xEF\xBB\xBF" + Utf8(c.unicode_expected)},
        {"UTF-16 file", Utf16(c.unicode_file, false), Utf16(c.unicode_expected, false)},
    };
    const struct {
        const char* name;
        std::string list;
    } lists[] = {
        {"ANSI list", c.ansi_list},
        {"UTF-8 list", Utf8(c.unicode_list)},
        {"UTF-16 list", Utf16(c.unicode_list, false)},
    };
    std::vector<LocaleRun> runs;
    for (const auto& file : files) {
        for (const auto& list : lists)
            runs.push_back({std::string(c.locale) + ", " + list.name + ", " + file.name, file.file, list.list,
                            file.expected});
    }
    return runs;
}

// The environment that starts a program in the locale, from the locales
// compiled into `locales_dir`.
inline std::vector<std::string> LocaleEnvironment(const std::string& locales_dir, const char* locale) {
    return {std::string("LC_ALL=") + locale, "LOCPATH=" + locales_dir};
}

}  // namespace vantorel::test
