#include "text_posix.h"

#include <array>
#include <cerrno>
#include <clocale>
#include <iconv.h>
#include <initializer_list>
#include <string>

#include "system.h"

namespace vantorel::sys {

namespace {

// Converts with the C library's iconv; false where the input is not valid
// text in `from` or holds a character `to` lacks (no transliteration is
// asked for, so none is made).
bool Convert(const char* to, const char* from, std::string_view in, std::string& out) {
    out.clear();
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* in_at = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    std::string buffer(in.size() * 4 + 16, '\0');
    char* out_at = buffer.data();
    std::size_t out_left = buffer.size();
    // Each byte of input makes at most four of output, and a flush of a
    // pending character at most four more: the buffer holds it all.
    bool done = iconv(cd, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1) &&
                iconv(cd, nullptr, nullptr, &out_at, &out_left) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!done) return false;
    out.assign(buffer.data(), buffer.size() - out_left);
    return true;
}

// A code page through iconv. A code page of one byte a character is read
// byte by byte from a table, so that no combining mark is ever merged into
// the letter before it (iconv composes in 1255 and 1258; Windows does not).
// Its lead bytes are those Windows defines, so that a header's name ends
// where it ends for the Windows build.
class IconvCodePage final : public ini::CodePage {
public:
    explicit IconvCodePage(unsigned number)
        : number_(number), name_("CP" + std::to_string(number)), leads_(ini::KnownLeadBytes(number)) {
        if (leads_.any()) return;
        for (unsigned byte = 0; byte < 256; ++byte) {
            std::string utf8;
            if (Convert("UTF-8", name_.c_str(), std::string(1, static_cast<char>(byte)), utf8))
                byte_to_utf8_[byte] = utf8;
        }
    }

    bool Usable() const {
        std::string utf8;
        return Convert("UTF-8", name_.c_str(), "A", utf8) && utf8 == "A";
    }

    unsigned Number() const override { return number_; }
    ini::LeadBytes Leads() const override { return leads_; }

    bool ToUtf8(std::string_view bytes, std::string& utf8) const override {
        if (leads_.any()) return Convert("UTF-8", name_.c_str(), bytes, utf8);
        utf8.clear();
        for (char c : bytes) {
            const std::string& character = byte_to_utf8_[static_cast<unsigned char>(c)];
            if (character.empty()) return false;
            utf8 += character;
        }
        return true;
    }

    bool FromUtf8(std::string_view utf8, std::string& bytes) const override {
        if (leads_.any()) return Convert(name_.c_str(), "UTF-8", utf8, bytes);
        // Character by character against the table: a character is the
        // UTF-8 of one byte or none.
        bytes.clear();
        for (std::size_t at = 0; at < utf8.size();) {
            bool found = false;
            for (unsigned byte = 0; byte < 256 && !found; ++byte) {
                const std::string& character = byte_to_utf8_[byte];
                if (!character.empty() && utf8.compare(at, character.size(), character) == 0) {
                    bytes += static_cast<char>(byte);
                    at += character.size();
                    found = true;
                }
            }
            if (!found) return false;
        }
        return true;
    }

private:
    const unsigned number_;
    const std::string name_;
    const ini::LeadBytes leads_;
    std::array<std::string, 256> byte_to_utf8_;  // empty where the byte is no character
};

}  // namespace

unsigned CodePageOfLocale(std::string_view locale) {
    const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
    std::string_view territory;
    if (const std::size_t underscore = locale.find('_'); underscore != std::string_view::npos) {
        territory = locale.substr(underscore + 1);
        territory = territory.substr(0, territory.find_first_of(".@"));
    }
    const std::size_t at = locale.find('@');
    const std::string_view modifier = at == std::string_view::npos ? std::string_view() : locale.substr(at + 1);

    if (language == "zh") return territory == "TW" || territory == "HK" || territory == "MO" ? 950 : 936;
    if (language == "sr" && modifier == "latin") return 1250;
    const struct {
        unsigned code_page;
        std::initializer_list<std::string_view> languages;
    } kTable[] = {
        {932, {"ja"}},
        {949, {"ko"}},
        {874, {"th"}},
        {1251, {"ru", "uk", "be", "bg", "mk", "sr", "kk", "ky", "tt", "mn", "ba", "tg", "cv", "sah"}},
        {1250, {"cs", "sk", "pl", "hu", "sl", "hr", "bs", "ro", "sq", "hsb", "dsb", "tk"}},
        {1253, {"el"}},
        {1254, {"tr", "az", "uz"}},
        {1255, {"he", "yi"}},
        {1256, {"ar", "fa", "ur", "ps", "ug", "ckb", "sd"}},
        {1257, {"lt", "lv", "et"}},
        {1258, {"vi"}},
    };
    for (const auto& entry : kTable) {
        for (std::string_view name : entry.languages) {
            if (name == language) return entry.code_page;
        }
    }
    return 1252;
}

unsigned AnsiCodePage() {
    // The locale as wine takes it: setlocale() over all categories from
    // LC_ALL, LC_CTYPE and LANG (C where such a locale is not installed),
    // then the name of its character category. The program's own locale
    // goes back to C at once.
    const char* set = std::setlocale(LC_ALL, "");
    const char* ctype = set ? std::setlocale(LC_CTYPE, nullptr) : nullptr;
    const std::string locale = ctype ? ctype : "C";
    std::setlocale(LC_ALL, "C");
    return CodePageOfLocale(locale);
}

std::unique_ptr<ini::CodePage> NewCodePage(unsigned number) {
    // Windows-1252 from the store's own table: the C library's lacks the
    // five characters Windows gives its unassigned bytes.
    if (number == 1252) return std::make_unique<ini::Windows1252>();
    auto code_page = std::make_unique<IconvCodePage>(number);
    if (!code_page->Usable()) return nullptr;
    return code_page;
}

}  // namespace vantorel::sys
