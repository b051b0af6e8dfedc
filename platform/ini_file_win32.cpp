// The INI store on Windows: the platform's own profile calls.
#include <windows.h>

#include <vector>

#include "../tool/exceptions.h"
#include "ini_file.h"

namespace vantorel {

struct TIniFile::State {};

namespace {

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// How many sections of the file bear `name`, as the profile calls match
// names (case-insensitive, blanks around the name ignored); also the total
// number of sections.
struct SectionCount {
    std::size_t matching = 0;
    std::size_t total = 0;
};

SectionCount CountSections(const std::string& path, const std::string& name) {
    std::vector<char> names(4096);
    for (;;) {
        DWORD length = GetPrivateProfileSectionNamesA(names.data(), static_cast<DWORD>(names.size()),
                                                      path.c_str());
        if (length + 2 < names.size()) {
            names.resize(length + 1);
            break;
        }
        names.resize(names.size() * 4);  // cut short: try a larger buffer
    }
    SectionCount count;
    const std::string wanted(TrimBlanks(name));
    for (std::size_t pos = 0; pos < names.size() && names[pos] != '\0';) {
        std::string section(names.data() + pos);
        pos += section.size() + 1;
        ++count.total;
        if (lstrcmpiA(std::string(TrimBlanks(section)).c_str(), wanted.c_str()) == 0) ++count.matching;
    }
    return count;
}

}  // namespace

TIniFile::TIniFile(std::string file_name)
    : TCustomIniFile(std::move(file_name)), state_(std::make_unique<State>()) {}

TIniFile::~TIniFile() = default;

void TIniFile::EraseSection(const std::string& section) {
    // An absent section name would make the call a flush: the name always
    // goes as a string, the empty name as "".
    const char* name = section.c_str();
    if (!WritePrivateProfileStringA(name, nullptr, nullptr, FileName().c_str()))
        throw EIniFileException("Unable to write to " + FileName(), CallerAddress());

    // The call removes the first section of that name; later duplicates would
    // then become the live section. Repeat until none is left, bounded by the
    // number of sections the file had.
    SectionCount count = CountSections(FileName(), name);
    for (std::size_t bound = count.total + 1; count.matching > 0 && bound > 0; --bound) {
        if (!WritePrivateProfileStringA(name, nullptr, nullptr, FileName().c_str()))
            throw EIniFileException("Unable to write to " + FileName(), CallerAddress());
        count = CountSections(FileName(), name);
    }
}

void TIniFile::UpdateFile() {
    // Flushes the profile cache to the file; the outcome is not looked at.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, FileName().c_str());
}

namespace sys {
std::unique_ptr<TCustomIniFile> NewIniFile(const std::string& path) {
    return std::make_unique<TIniFile>(path);
}
}  // namespace sys

}  // namespace vantorel
