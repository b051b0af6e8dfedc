// Starting a program as a process: the built tool, wine with the Windows
// build, a helper. The host test programs run on Linux, so this is POSIX.
#pragma once

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vantorel::test {

struct User {
    uid_t uid;
    gid_t gid;
};

struct Command {
    std::vector<std::string> argv;         // argv[0] is looked up on PATH
    std::string directory;                 // the working directory; "" keeps ours
    std::vector<std::string> environment;  // NAME=VALUE, set on top of ours
    std::optional<User> user;              // whom it runs as; ours when empty
};

// `exe` with its arguments, started through `launcher` (wine) when one is
// given.
Command ToolCommand(const std::string& launcher, const std::string& exe, std::vector<std::string> arguments = {});

// Where a run's standard output goes.
enum class Stdout {
    kCaptured,    // into Outcome::out
    kClosed,      // no standard output at all
    kFullDevice,  // /dev/full: every write fails
    kTerminal,    // a terminal of its own, read into Outcome::out
};

// A status no process ends with: the end could not be known, or (where
// asked without waiting) has not come yet.
constexpr int kNoStatus = -1000;
constexpr int kStillRunning = -1001;

struct Outcome {
    int status = kNoStatus;  // the exit status, or minus the signal that ended it
    std::string out;
    std::string err;
};

// For a failure's report: the status and both outputs.
inline std::ostream& operator<<(std::ostream& os, const Outcome& outcome) {
    return os << "status " << outcome.status << "\nstandard output:\n" << outcome.out << "\nstandard error:\n"
              << outcome.err;
}

// Runs `command` to its end; standard error is always captured.
Outcome Run(const Command& command, Stdout stdout_mode = Stdout::kCaptured);

// Starts `command` and returns at once. Its standard output and error go
// to the files named, to /dev/null where a name is empty.
pid_t Start(const Command& command, const std::string& out_file = "", const std::string& err_file = "");

// The exit status, minus the signal that ended the process, or kNoStatus.
int WaitForExit(pid_t child);

// The same without waiting: kStillRunning while the process runs.
int PollExit(pid_t child);

}  // namespace vantorel::test
