#include "store/ini_edit.h"
#include "system.h"

namespace vantorel::sys {

// Linux has no ANSI code page; the Windows build's usual one stands in, so
// that both builds erase the same sections.
std::string CodePageForm(std::string_view utf8) { return ini::Windows1252Form(utf8); }

}  // namespace vantorel::sys
