// The purge run: from the banner to the exit status.
#pragma once

#include <string>
#include <vector>

#include "exceptions.h"
#include "platform_api.h"
#include "version.h"

namespace vantorel {

// Kept on purpose for compatibility: docs/compatibility.md.
inline constexpr const char kBanner[] = "Vantorel " VANTOREL_VERSION "  " VANTOREL_COPYRIGHT;
inline constexpr const char kConfigName[] = "wincmd.ini";
inline constexpr const char kListName[] = "sections.ini";
inline constexpr const char kConfigMissing[] = "wincmd.ini not found here";

enum ExitStatus : int {
    kExitDone = 0,
    kExitFailed = 1,  // configuration missing, or a failure escaped the run
    kExitListMissing = 2,
};

// Runs the purge over the two files beside the executable. Failures travel
// out of it as exceptions. `current_section` holds the line last read.
int PurgeRun(Platform& platform, std::string& current_section);

// PurgeRun under the top-level handler: a failure that escapes the run is
// reported on standard error and ends in status 1. Arguments are ignored,
// except that a help request shows the usage instead of running.
int RunProgram(Platform& platform, const std::vector<std::string>& arguments = {});

// True for --help, -h, -?, /?, /h and /help, in any letter case.
bool IsHelpRequest(const std::string& argument);

// Writes the banner and the usage, naming the two files as a run forms
// their paths, and touches no file.
int ShowUsage(Platform& platform);

// The failure report, before its conversion to the OEM character set.
std::string FormatReport(const char* class_name, const std::string& module_name,
                         std::uint32_t code_address, const std::string& message);

}  // namespace vantorel
