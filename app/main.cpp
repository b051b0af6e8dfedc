#include "app/system_platform.h"
#include "platform/system.h"
#include "tool/purge_run.h"

int main(int argc, char** argv) {
    vantorel::sys::PrepareProcess();
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status;
    {
        std::unique_ptr<vantorel::Platform> platform = vantorel::sys::MakeSystemPlatform();
        status = vantorel::RunProgram(*platform, arguments);
        platform->FlushOutput();
    }
    vantorel::sys::ExitWithStatus(status);
}
