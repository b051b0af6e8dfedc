#include "app/system_platform.h"
#include "platform/system.h"
#include "tool/purge_run.h"

int main() {
    vantorel::sys::PrepareProcess();
    int status;
    {
        std::unique_ptr<vantorel::Platform> platform = vantorel::sys::MakeSystemPlatform();
        status = vantorel::RunProgram(*platform);
        platform->FlushOutput();
    }
    vantorel::sys::ExitWithStatus(status);
}
