#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "system.h"

// First byte of the executable's image, placed there by the linker.
extern "C" char __executable_start;

namespace vantorel::sys {

void PrepareProcess() {
    // A closed standard stream would hand its descriptor number to the next
    // file opened, and console output would land in that file.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            int null = open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
    // A reader that went away, or a file size limit, must not kill the run
    // halfway through: the write fails instead and is reported.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

std::uintptr_t ImageBase() { return reinterpret_cast<std::uintptr_t>(&__executable_start); }

void ExitWithStatus(int status) { std::exit(status); }

}  // namespace vantorel::sys
