/*
 * Carries out the purge and reports what escapes it. PurgeRun writes the banner and checks for
 * wincmd.ini, then sections.ini, beside the executable. It then binds the store and erases each
 * section the list names, line by line, before flushing the store. RunProgram first looks for a
 * help request and, on finding one, shows the usage instead. Otherwise it runs PurgeRun inside
 * handlers that reduce a tool exception, an allocation failure or a standard exception to a class
 * name, message and raise address. It then writes a formatted report to standard error and returns
 * status 1.
 */
#include "purge_run.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <new>
#include <typeinfo>

#include "section_list.h"

namespace vantorel {

namespace {

// Shared by the three checks on the list; the message names the list's full path.
[[noreturn]] void RaiseListUnreadable(const std::string& list_path) {
    throw EInOutError("Unable to read " + list_path, CallerAddress());
}

// Falls back to the raw name when demangling fails; the result is malloc'ed, hence free, which
// accepts null.
std::string DemangledName(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string result = (status == 0 && name) ? name : type.name();
    std::free(name);
    return result;
}

}  // namespace

// The configuration is checked first: with both files missing the status is 1 and the message is
// printed; with only sections.ini missing it is 2 and nothing follows the banner.
int PurgeRun(Platform& platform, std::string& current_section) {
    platform.WriteLine(kBanner);

    // The directory keeps its delimiter, so "/opt/tool/" + "wincmd.ini" gives
    // "/opt/tool/wincmd.ini".
    const std::string directory = platform.DirectoryPart(platform.ExecutablePath());
    const std::string config_path = directory + kConfigName;
    if (!platform.FileExists(config_path)) {
        platform.WriteLine(kConfigMissing);
        return kExitFailed;
    }
    const std::string list_path = directory + kListName;
    if (!platform.FileExists(list_path)) return kExitListMissing;

    // If an exception leaves the run, the unique_ptr frees the store without UpdateFile, so
    // nothing is flushed.
    std::unique_ptr<TCustomIniFile> store = platform.BindIniFile(config_path);
    SectionList list(platform.NewInputFile());
    list.Open(list_path);
    // A list that exists but cannot be read must not pass for a finished one.
    if (list.Failed()) RaiseListUnreadable(list_path);

    // AtEnd is also true after a failure, so a read error ends the loop; the check after the loop
    // catches it.
    while (!list.AtEnd()) {
        list.ReadLine(current_section);
        // A line cut short by a read error is no name to act on.
        if (list.Failed()) RaiseListUnreadable(list_path);
        // An empty line still gives a name, empty or just the UTF-8 mark, and still reaches
        // EraseSection.
        store->EraseSection(current_section);
    }
    if (list.Failed()) RaiseListUnreadable(list_path);

    list.Close();
    store->UpdateFile();
    store.reset();
    return kExitDone;
}

// Kept on purpose for compatibility: docs/compatibility.md.
std::string FormatReport(const char* class_name, const std::string& module_name,
                         std::uint32_t code_address, const std::string& message) {
    // Eight hex digits plus the terminator: 0x1A2B prints as 00001A2B.
    char address[9];
    std::snprintf(address, sizeof address, "%08X", static_cast<unsigned>(code_address));
    // A stop is added only to a non-empty message lacking one: "Unable to read x" becomes "Unable
    // to read x."
    const bool needs_stop = !message.empty() && message.back() != '.';
    return std::string("Exception ") + class_name + " in module " + module_name + " at " +
           address + ".\r\n" + message + (needs_stop ? "." : "") + "\r\n";
}

// Only ASCII letters are lowered and whole arguments compared: "/HELP" matches, "--helpme" does
// not.
bool IsHelpRequest(const std::string& argument) {
    std::string lower = argument;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const char* spelling : {"--help", "-h", "-?", "/?", "/h", "/help"}) {
        if (lower == spelling) return true;
    }
    return false;
}

int ShowUsage(Platform& platform) {
    platform.WriteLine(kBanner);
    const std::string directory = platform.DirectoryPart(platform.ExecutablePath());
    for (const std::string& line : {
             std::string("Erases from wincmd.ini every section named in sections.ini (one name per"),
             std::string("line), header and entries, and leaves the rest of the file as it was."),
             std::string("It always works on the two files beside its own executable:"),
             "  " + directory + kConfigName,
             "  " + directory + kListName,
             std::string("It takes no options: run it without arguments. Close the file manager first."),
             std::string("Save sections.ini as ANSI, UTF-8 or UTF-16 (Notepad's \"Unicode\"). Names match as"),
             std::string("characters, whatever the encodings of the two files; ASCII letters in any case."),
             "ANSI here is code page " + std::to_string(platform.AnsiCodePage()) + ".",
             std::string("Exit status: 0 done; 1 wincmd.ini missing, or a failure reported on standard"),
             std::string("error (an erase, or reading sections.ini); 2 sections.ini missing."),
         }) {
        platform.WriteLine(line);
    }
    return kExitDone;
}

// The first help request anywhere wins; any other argument is ignored and the purge runs.
int RunProgram(Platform& platform, const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (IsHelpRequest(argument)) return ShowUsage(platform);
    }
    std::string current_section;
    std::string class_name;
    std::string message;
    std::uintptr_t raise_address = 0;
    try {
        return PurgeRun(platform, current_section);
    } catch (const Exception& e) {
        class_name = e.ClassName();
        message = e.Message();
        raise_address = e.RaiseAddress();
    } catch (const std::bad_alloc&) {
        class_name = "EOutOfMemory";
        message = "Out of memory";
    } catch (const std::exception& e) {
        class_name = DemangledName(typeid(e));
        message = e.what();
    }

    // Flushing first puts the banner and earlier output ahead of the report.
    platform.FlushOutput();
    const std::string exe_path = platform.ExecutablePath();
    // The module name is whatever follows the directory part, the executable's bare file name.
    const std::string module_name = exe_path.substr(platform.DirectoryPart(exe_path).size());
    // Addresses count from the start of the executable's image; an unknown
    // raising site shows as zero.
    const std::uint32_t code_address =
        raise_address ? static_cast<std::uint32_t>(raise_address - platform.ImageBase()) : 0;
    // A raise at 0x401234 in an image based at 0x400000 prints as 00001234.
    std::string report = FormatReport(class_name.c_str(), module_name, code_address, message);
    // The report already ends in CR LF, so this extra CR LF leaves a blank line after it.
    platform.WriteError(platform.ToOem(std::move(report)) + "\r\n");  // the OEM code page: docs/compatibility.md
    return kExitFailed;
}

}  // namespace vantorel
