// The test programs' own command-line options, read after GoogleTest has
// taken its own. The usage line is the whole declaration:
//
//   Options options("e2e_tests --tool=PATH [--launcher=CMD] [--windows]");
//
// names --tool as required, --launcher as optional with a value and
// --windows as a flag; a value written N must be a number.
#pragma once

#include <map>
#include <string>

namespace vantorel::test {

class Options {
public:
    explicit Options(std::string usage);

    // False, with the usage printed, for anything but a declared --option,
    // a value given to a flag or taken from an option, a number that is
    // not one, or a required option missing.
    bool Parse(int argc, char** argv);

    bool Has(const std::string& name) const { return values_.count(name) != 0; }
    std::string Get(const std::string& name) const;
    // The value as an absolute path, "" when absent.
    std::string Path(const std::string& name) const;
    int Number(const std::string& name, int absent) const;

private:
    struct Declared {
        bool required = false;
        bool takes_value = false;
        bool number = false;  // its value is written N in the usage line
    };
    std::string usage_;
    std::map<std::string, Declared> declared_;
    std::map<std::string, std::string> values_;
};

}  // namespace vantorel::test
