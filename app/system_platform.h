// The run's platform as the program uses it: the system's operations, and
// the INI store over the system's files.
#pragma once

#include <memory>

#include "tool/platform_api.h"

namespace vantorel::sys {

std::unique_ptr<Platform> MakeSystemPlatform();

}  // namespace vantorel::sys
