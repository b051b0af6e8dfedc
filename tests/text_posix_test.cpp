// The Linux build reads ANSI text in the code page wine gives a Windows
// program in the same locale.
#include "platform/text_posix.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(LocaleCodePage, IsTheOneWineGivesTheLocale) {
    // As wine 8.0 gives them (GetACP in each locale).
    const struct {
        const char* locale;
        unsigned code_page;
    } cases[] = {
        {"ja_JP.UTF-8", 932},   {"ja_JP.eucJP", 932},    {"ja", 932},           {"zh_CN.UTF-8", 936},
        {"zh_SG.GBK", 936},     {"zh_TW.UTF-8", 950},    {"zh_HK.UTF-8", 950},  {"ko_KR.UTF-8", 949},
        {"th_TH.UTF-8", 874},   {"ru_RU.UTF-8", 1251},   {"uk_UA", 1251},       {"pl_PL.UTF-8", 1250},
        {"cs_CZ", 1250},        {"sr_RS.UTF-8@latin", 1250},                    {"el_GR.UTF-8", 1253},
        {"tr_TR.UTF-8", 1254},  {"he_IL.UTF-8", 1255},   {"ar_EG.UTF-8", 1256}, {"fa_IR", 1256},
        {"ur_PK", 1256},        {"lt_LT.UTF-8", 1257},   {"lv_LV", 1257},       {"vi_VN", 1258},
        {"uz_UZ.UTF-8@cyrillic", 1251},                  {"hi_IN.UTF-8", 65001}, {"kk_KZ.UTF-8", 65001},
        // A modifier without a codeset, or one that names no script.
        {"sr_RS@latin", 1250},  {"ja@euro", 932},        {"el_GR.UTF-8@euro", 1253},
        // Locales wine does not know get en-US's code page.
        {"sr_RS.UTF-8", 1252},  {"ar_IN.UTF-8", 1252},   {"az_AZ", 1252},       {"be_BY.UTF-8@latin", 1252},
        {"de_DE.UTF-8", 1252},  {"en_US.UTF-8", 1252},   {"fr_FR@euro", 1252},  {"C", 1252},
        {"POSIX", 1252},        {"C.UTF-8", 1252},       {"", 1252},            {"jax_XX", 1252},
    };
    for (const auto& c : cases) EXPECT_EQ(sys::CodePageOfLocale(c.locale), c.code_page) << c.locale;
}

}  // namespace
}  // namespace vantorel
