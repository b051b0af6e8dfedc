// The run's platform as the program uses it: the system's operations, and
// the INI store over the system's files.
#pragma once

#include <memory>

#include "platform/system.h"
#include "tool/platform_api.h"

namespace vantorel::sys {

std::unique_ptr<Platform> MakeSystemPlatform(StoreFilesOptions store_options = {});

}  // namespace vantorel::sys
