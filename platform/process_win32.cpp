#include <windows.h>

#include "system.h"

// The linker's name for the start of the executable's image.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace vantorel::sys {

void PrepareProcess() {
    // An unattended console tool: no error dialog boxes waiting for a click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

std::uintptr_t ImageBase() { return reinterpret_cast<std::uintptr_t>(&__ImageBase); }

void ExitWithStatus(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace vantorel::sys
