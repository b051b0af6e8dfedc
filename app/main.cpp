#include "app/system_platform.h"
#include "platform/system.h"
#include "tool/purge_run.h"

// The test build of the Windows program that writes by replacing under wine
// too (tests/CMakeLists.txt); the program users get never does.
#ifdef VANTOREL_TEST_REPLACE_UNDER_WINE
constexpr vantorel::sys::StoreFilesOptions kStoreOptions{.replace_under_wine = true};
#else
constexpr vantorel::sys::StoreFilesOptions kStoreOptions{};
#endif

int main(int argc, char** argv) {
    vantorel::sys::PrepareProcess();
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status;
    {
        std::unique_ptr<vantorel::Platform> platform = vantorel::sys::MakeSystemPlatform(kStoreOptions);
        status = vantorel::RunProgram(*platform, arguments);
        platform->FlushOutput();
    }
    vantorel::sys::ExitWithStatus(status);
}
