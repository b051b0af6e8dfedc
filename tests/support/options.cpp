/*
 * Turns the usage line into a table of declared options, then checks argv against it and keeps
 * each given value by name. The constructor fills the table that Parse checks against, and Get,
 * Path and Number read only what Parse kept.
 */
#include "options.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

namespace vantorel::test {

Options::Options(std::string usage) : usage_(std::move(usage)) {
    std::istringstream words(usage_);
    std::string word;
    words >> word;  // the program's name
    while (words >> word) {
        Declared declared;
        declared.required = word.front() != '[';
        // A bracketed word is optional; its brackets are stripped, so "[--launcher=CMD]" becomes
        // "--launcher=CMD".
        if (!declared.required) word = word.substr(1, word.size() - 2);
        const std::size_t equals = word.find('=');
        declared.takes_value = equals != std::string::npos;
        declared.number = declared.takes_value && word.substr(equals + 1) == "N";
        // The key skips the leading "--" and stops before '=', so "--launcher=CMD" is stored as
        // "launcher".
        declared_[word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2)] = declared;
    }
}

bool Options::Parse(int argc, char** argv) {
    bool ok = true;
    for (int i = 1; i < argc && ok; ++i) {
        const std::string arg = argv[i];
        ok = arg.rfind("--", 0) == 0;
        if (!ok) break;
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
        const auto found = declared_.find(name);
        // A number must be 1 to 9 digits, so at most 999999999, which std::stoi in Number turns
        // into an int without overflow.
        ok = found != declared_.end() && found->second.takes_value == (equals != std::string::npos) &&
             (!found->second.number ||
              (!value.empty() && value.size() < 10 && value.find_first_not_of("0123456789") == std::string::npos));
        if (ok) values_[name] = value;
    }
    // A required option given an empty value, as "--tool=", counts as missing, since Get returns
    // "" for both.
    for (const auto& [name, declared] : declared_)
        if (declared.required && Get(name).empty()) ok = false;
    if (!ok) std::fprintf(stderr, "usage: %s\n", usage_.c_str());
    return ok;
}

std::string Options::Get(const std::string& name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? "" : found->second;
}

std::string Options::Path(const std::string& name) const {
    const std::string value = Get(name);
    return value.empty() ? "" : std::filesystem::absolute(value).string();
}

int Options::Number(const std::string& name, int absent) const {
    return Has(name) ? std::stoi(Get(name)) : absent;
}

}  // namespace vantorel::test
