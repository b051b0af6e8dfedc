// main() of a test program with options of its own: GoogleTest takes its
// options first, ours (declared by the usage line) go to `take`, then the
// tests run.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/options.h"

namespace vantorel::test {

inline int RunTestProgram(int argc, char** argv, const std::string& usage,
                          const std::function<void(const Options&)>& take) {
    testing::InitGoogleTest(&argc, argv);
    Options options(usage);
    if (!options.Parse(argc, argv)) return 2;
    take(options);
    return RUN_ALL_TESTS();
}

}  // namespace vantorel::test
