#include "process.h"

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

int OpenForOutput(const std::string& path) {
    return open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
        if (!ended && ready) {
            // Closed with nothing left to read: only the end is to come.
            waitpid(child, &status, 0);
            break;
        }
        if (ended) break;
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    return shown;
}

int StatusOf(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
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
    int wait_status = 0;
    if (stdout_mode == Stdout::kTerminal) {
        int terminal = -1;
        // Wide enough that no line the tool writes is wrapped.
        winsize size = {50, 1000, 0, 0};
        const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
        if (child < 0) throw std::runtime_error("cannot open a terminal");
        if (child == 0) {
            dup2(OpenForOutput(err_path), 2);
            Exec(command);
        }
        outcome.out = ReadTerminal(terminal, child, wait_status);
        close(terminal);
    } else {
        const pid_t child = fork();
        if (child < 0) throw std::runtime_error("cannot start a process");
        if (child == 0) {
            dup2(OpenForOutput(out_path), 1);
            dup2(OpenForOutput(err_path), 2);
            if (stdout_mode == Stdout::kClosed) close(1);
            if (stdout_mode == Stdout::kFullDevice) dup2(open("/dev/full", O_WRONLY), 1);
            Exec(command);
        }
        waitpid(child, &wait_status, 0);
        if (stdout_mode == Stdout::kCaptured) outcome.out = ReadBytes(out_path);
    }
    outcome.status = StatusOf(wait_status);
    outcome.err = ReadBytes(err_path);
    return outcome;
}

pid_t Start(const Command& command, const std::string& out_file, const std::string& err_file) {
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot start a process");
    if (child == 0) {
        dup2(OpenForOutput(out_file), 1);
        dup2(OpenForOutput(err_file), 2);
        Exec(command);
    }
    return child;
}

int WaitForExit(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return StatusOf(status);
}

}  // namespace vantorel::test
