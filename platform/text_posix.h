// How the Linux build picks the ANSI code page: as wine does for a Windows
// program started in the same locale.
#pragma once

#include <string_view>

namespace vantorel::sys {

// The ANSI code page wine gives a locale named as setlocale() names it
// ("ja_JP.UTF-8", "sr_RS@latin", "C"): by its language, and for Chinese by
// its territory; Windows-1252 for any other, C and POSIX included.
unsigned CodePageOfLocale(std::string_view locale);

}  // namespace vantorel::sys
