// Starting the built tool as a process with its output discarded, waiting
// for its end, and taking its path from a test program's command line.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace vantorel::test {

// Starts `exe`, through `launcher` (wine, say) when one is given; its
// standard error goes to `error_file` when one is named.
inline pid_t StartQuietly(const std::string& exe, const std::string& launcher = "",
                          const std::string& error_file = "") {
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(error_file.empty() ? null : open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        if (launcher.empty()) {
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        } else {
            execlp(launcher.c_str(), launcher.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    return child;
}

// The tool's absolute path from a command line of `--tool=PATH` alone;
// false, with the usage printed, for anything else.
inline bool ToolFromArguments(int argc, char** argv, const char* program, std::string& tool) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--tool=", 0) != 0) {
            tool.clear();
            break;
        }
        tool = std::filesystem::absolute(arg.substr(7)).string();
    }
    if (tool.empty()) std::fprintf(stderr, "usage: %s --tool=PATH\n", program);
    return !tool.empty();
}

// The exit status, or minus the signal that ended the process.
inline int WaitForExit(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace vantorel::test
