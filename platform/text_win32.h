// Text as the Windows build holds it and as the system takes it. Paths are
// held as UTF-8 and go to the system through the wide-character API, so
// any folder name and any length the file system allows works, and no
// best-fit mapping can turn one name into another. Section names are
// bytes; they pass through the code page's tables here only to be compared
// as characters (NewCodePage), never to be changed.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::sys {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// Non-empty wide text in `code_page`, with WideCharToMultiByte's `flags`;
// `lacking` (where given) tells whether a character had no form there.
// False, with `out` untouched, where the system cannot convert it.
bool Narrow(std::wstring_view wide, unsigned code_page, unsigned long flags, std::string& out, int* lacking = nullptr);

// The full path in the form that lifts the length limit: \\?\C:\... or
// \\?\UNC\server\share\... ('/' turned into '\', "." and ".." resolved).
std::wstring LongPath(const std::string& utf8_path);

// The system's form of a path back in the form a user writes it.
std::string WithoutLongPrefix(std::string utf8_path);

// Text in the ANSI code page, as files and pipes have always been given
// it; what that code page lacks shows as '?'.
std::string ToAnsi(std::string_view utf8);

}  // namespace vantorel::sys
