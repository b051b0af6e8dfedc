#include "text_posix.h"

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <iconv.h>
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
            if (Convert("UTF-8", name_.c_str(), std::string(1, static_cast<char>(byte)), utf8)) {
                byte_to_utf8_[byte] = utf8;
            } else if (byte >= 0x80 && byte < 0xA0) {
                // Windows gives a byte its code page leaves unassigned there
                // the control character of the same number.
                byte_to_utf8_[byte] = {static_cast<char>(0xC2), static_cast<char>(byte)};
            }
        }
        // A letter of Windows' 1255 that the C library's table lacks: HEBREW
        // POINT HOLAM HASER FOR VAV.
        if (number == 1255) byte_to_utf8_[0xCA] = "\xD6\xBA";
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
    // Parsed as wine parses it: language[_territory][.charset][@modifier];
    // of the modifiers only "latin" names another locale.
    const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
    std::string_view territory;
    if (const std::size_t underscore = locale.find('_'); underscore != std::string_view::npos) {
        territory = locale.substr(underscore + 1);
        territory = territory.substr(0, territory.find_first_of(".@"));
    }
    const std::size_t at = locale.find('@');
    const std::string_view modifier = at == std::string_view::npos ? std::string_view() : locale.substr(at + 1);
    std::string name(language);
    if (!territory.empty()) name += "_" + std::string(territory);
    if (modifier == "latin" || modifier == "cyrillic") name += "@" + std::string(modifier);

    // The locales whose ANSI code page under wine (8.0, as Debian 12 ships
    // it) is not 1252, each as language_TERRITORY, or as a language alone;
    // 65001 is UTF-8, for locales without an 8-bit code page. A locale wine
    // does not know (ar_IN, sr_RS) gets en-US's 1252, as every one not here.
    const struct {
        unsigned code_page;
        const char* names;
    } kTable[] = {
        {874, "th th_TH"},
        {932, "ja ja_JP"},
        {936, "zh zh_CN zh_SG"},
        {949, "ko ko_KR"},
        {950, "zh_HK zh_TW"},
        {1250, "cs cs_CZ hr hr_HR hu hu_HU pl pl_PL ro ro_RO sk sk_SK sl sl_SI sq sq_AL tk tk_TM sr_RS@latin"},
        {1251, "be be_BY bg bg_BG ky ky_KG mk mk_MK mn mn_MN ru ru_RU sah sah_RU tg tg_TJ tt tt_RU uk uk_UA "
               "uz_UZ@cyrillic"},
        {1253, "el el_GR"},
        {1254, "tr tr_TR"},
        {1255, "he he_IL"},
        {1256, "ar ar_AE ar_BH ar_DZ ar_EG ar_IQ ar_JO ar_KW ar_LB ar_LY ar_MA ar_OM ar_QA ar_SA ar_SY ar_TN "
               "ar_YE ckb ckb_IQ fa fa_IR ug ug_CN ur ur_IN ur_PK"},
        {1257, "et et_EE lt lt_LT lv lv_LV"},
        {1258, "vi vi_VN"},
        {65001, "am am_ET as as_IN bn bn_BD bn_IN bo bo_CN chr chr_US dv dv_MV dz dz_BT gu gu_IN hi hi_IN hy "
                "hy_AM ka ka_GE kk kk_KZ km km_KH kn kn_IN kok kok_IN lo lo_LA mi mi_NZ ml ml_IN mni mni_IN mr "
                "mr_IN mt mt_MT my my_MM ne ne_NP om om_ET or or_IN pa pa_IN ps ps_AF sa sa_IN si si_LK so "
                "so_SO st st_ZA ta ta_IN ta_LK te te_IN ti ti_ER ti_ET ts ts_ZA ve ve_ZA"},
    };
    for (const auto& entry : kTable) {
        std::string_view names = entry.names;
        while (!names.empty()) {
            const std::size_t space = names.find(' ');
            if (names.substr(0, space) == name) return entry.code_page;
            names = space == std::string_view::npos ? std::string_view() : names.substr(space + 1);
        }
    }
    return 1252;
}

unsigned AnsiCodePage() {
    // The locale as wine takes it: the character category as setlocale()
    // finds it from LC_ALL, LC_CTYPE and LANG; where that locale is not
    // installed (the category stays C), LC_ALL as it is written. The
    // program's own category goes back to C at once.
    const char* set = std::setlocale(LC_CTYPE, "");
    std::string locale = set ? set : "C";
    std::setlocale(LC_CTYPE, "C");
    if (locale == "C") {
        const char* all = std::getenv("LC_ALL");
        if (all && *all) locale = all;
    }
    return CodePageOfLocale(locale);
}

std::unique_ptr<ini::CodePage> NewCodePage(unsigned number) {
    // Windows-1252 from the store's own table (the same as iconv's with the
    // rule for unassigned bytes): the usual code page loads no converter.
    if (number == 1252) return std::make_unique<ini::Windows1252>();
    if (number == 65001) return std::make_unique<ini::Utf8CodePage>();
    auto code_page = std::make_unique<IconvCodePage>(number);
    if (!code_page->Usable()) return nullptr;
    return code_page;
}

}  // namespace vantorel::sys
