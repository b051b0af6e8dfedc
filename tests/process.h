// Starting the built tool as a process with its output discarded, and
// waiting for its end.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vantorel::test {

// Starts `exe`, through `launcher` (wine, say) when one is given.
inline pid_t StartQuietly(const std::string& exe, const std::string& launcher = "") {
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (launcher.empty()) {
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        } else {
            execlp(launcher.c_str(), launcher.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    return child;
}

// The exit status, or minus the signal that ended the process.
inline int WaitForExit(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace vantorel::test
