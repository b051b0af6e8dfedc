#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "temp_dir.h"

namespace vantorel::test {

namespace {

// In the child: `fd` (standard output or error) goes to that file, or to
// /dev/null; a file that cannot be opened ends the child.
void Redirect(int fd, const std::string& path) {
    const int file = open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0 || dup2(file, fd) < 0) _exit(125);
}

// The child's end: its exit status, minus the signal that ended it, or
// kNoStatus when it cannot be known.
int Reap(pid_t child, int options = 0) {
    int status = 0;
    pid_t got;
    do {
        got = waitpid(child, &status, options);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return kStillRunning;
    if (got < 0) return kNoStatus;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// In the child: the rest of the command's setting, then the program. The
// descriptors are in place already; files are opened before the user
// changes, so a run as another user can still write them.
[[noreturn]] void Exec(const Command& command) {
    if (!command.directory.empty() && chdir(command.directory.c_str()) != 0) _exit(126);
    for (const std::string& setting : command.environment) putenv(const_cast<char*>(setting.c_str()));
    if (command.user) {
        if (setgroups(0, nullptr) != 0 || setgid(command.user->gid) != 0 || setuid(command.user->uid) != 0)
            _exit(126);
    }
    std::vector<char*> args;
    for (const std::string& arg : command.argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Everything a terminal shows until its program ends. Reading stops at the
// program's end, not at the terminal's close: a process it left behind may
// keep the terminal open.
std::string ReadTerminal(int terminal, pid_t child, int& status) {
    std::string shown;
    char buffer[4096];
    bool ended = false;
    for (;;) {
        pollfd wanted = {terminal, POLLIN, 0};
        const bool ready = poll(&wanted, 1, ended ? 0 : 100) > 0;
        if (ready && (wanted.revents & POLLIN)) {
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got > 0) {
                shown.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
        }
        if (ended) break;
        if (ready) {
            // Closed with nothing left to read: only the end is to come.
            status = Reap(child);
            break;
        }
        status = Reap(child, WNOHANG);
        ended = status != kStillRunning;
    }
    return shown;
}

}  // namespace

Command ToolCommand(const std::string& launcher, const std::string& exe, std::vector<std::string> arguments) {
    Command command;
    if (!launcher.empty()) command.argv.push_back(launcher);
    command.argv.push_back(exe);
    command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
    return command;
}

Outcome Run(const Command& command, Stdout stdout_mode) {
    TempDir outputs;
    const std::string out_path = outputs / "stdout";
    const std::string err_path = outputs / "stderr";
    Outcome outcome;
    if (stdout_mode == Stdout::kTerminal) {
        int terminal = -1;
        // Wide enough that no line the tool writes is wrapped.
        winsize size = {50, 1000, 0, 0};
        const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
        if (child < 0) throw std::runtime_error("cannot open a terminal");
        if (child == 0) {
            Redirect(2, err_path);
            Exec(command);
        }
        outcome.out = ReadTerminal(terminal, child, outcome.status);
        close(terminal);
    } else {
        const pid_t child = fork();
        if (child < 0) throw std::runtime_error("cannot start a process");
        if (child == 0) {
            Redirect(1, stdout_mode == Stdout::kFullDevice ? "/dev/full" : out_path);
            Redirect(2, err_path);
            if (stdout_mode == Stdout::kClosed) close(1);
            Exec(command);
        }
        outcome.status = Reap(child);
        if (stdout_mode == Stdout::kCaptured) outcome.out = ReadBytes(out_path);
    }
    outcome.err = ReadBytes(err_path);
    return outcome;
}

pid_t Start(const Command& command, const std::string& out_file, const std::string& err_file) {
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot start a process");
    if (child == 0) {
        Redirect(1, out_file);
        Redirect(2, err_file);
        Exec(command);
    }
    return child;
}

int WaitForExit(pid_t child) { return Reap(child); }

int PollExit(pid_t child) { return Reap(child, WNOHANG); }

}  // namespace vantorel::test
