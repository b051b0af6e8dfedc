// Table cases are named by their titles, so that a failure names its case
// and adding a case renames none of the others.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vantorel::test {

// A title as a GoogleTest name: each run of characters other than ASCII
// letters and digits becomes one '_', none at either end. GoogleTest stops
// the program at a name that is empty or repeated in one table, so titles
// must differ in more than punctuation.
inline std::string NameFromTitle(std::string_view title) {
    std::string name;
    bool gap = false;
    for (char ch : title) {
        const bool kept = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (!kept) {
            gap = true;
            continue;
        }
        if (gap && !name.empty()) name += '_';
        gap = false;
        name += ch;
    }
    return name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P over cases that have a
// `title`.
struct ByTitle {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return NameFromTitle(info.param.title);
    }
};

}  // namespace vantorel::test
